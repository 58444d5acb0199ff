// Display, sleep and eye care: page functions of the engine's name table.
#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"
#include "platform/desktop/display_gamma.h"
#include "platform/desktop/sleep_blocker.h"
#include "shared_files/file_logger.h"

void RegisterDisplayFunctions(VQEImple::FuncTable& table) {
  table.emplace("OpenEyeCareModel", &VQEImple::OpenEyeCareModel);
  table.emplace("CloseEyeCareModel", &VQEImple::CloseEyeCareModel);
  table.emplace("JudgeEyeCareState", &VQEImple::JudgeEyeCareState);
  table.emplace("DisableSleep", &VQEImple::DisableSleep);
}

namespace {

// Offsets of the warm eye-care tables, per channel.
constexpr int kEyeCareRed = 82;
constexpr int kEyeCareGreen = 66;
constexpr int kEyeCareBlue = 43;

}  // namespace

const char* VQEImple::OpenEyeCareModel(Json::Value& params) {
  if (eyeCareOn == 1)
    return SucceededCode("");
  if (!lorvan::desktop::OpenEyeCare(kEyeCareRed, kEyeCareGreen, kEyeCareBlue,
                                    gammaSaved))
    return FailedCode("");
  eyeCareOn = 1;
  return SucceededCode("");
}

const char* VQEImple::CloseEyeCareModel(Json::Value& params) {
  if (eyeCareOn != 0) {
    if (gammaSaved) {
      lorvan::desktop::CloseEyeCare();
      gammaSaved = false;
    }
    eyeCareOn = 0;
  }
  return SucceededCode("");
}

const char* VQEImple::JudgeEyeCareState(Json::Value& params) {
  Json::Value data(Json::objectValue);
  data["state"] = eyeCareOn != 0 ? 1 : 0;
  return SucceededCode(data);
}

const char* VQEImple::DisableSleep(Json::Value& params) {
  vqe_keys::Keys keys(params, /*need_object=*/false);
  bool enable = keys.Flag("enable");
  if (!keys)
    return FailedCode("");
  VQE_LOG(5, "enable:%d", enable ? 1 : 0);
  // The blocker holds at most one pair of inhibitors, so a second enable
  // takes nothing more and a disable releases everything.
  lorvan::desktop::SleepBlocker::Get().DisableSleep(enable);
  return SucceededCode("");
}
