// Device checks: the checker runs them on its own thread and each result
// becomes a page event.
#include <cstring>

#include <json/writer.h>

#include "libvqe/vqe_impl.h"
#include "shared_files/file_logger.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The strings are the funcName values a page sends, so changing one cuts off the pages that use
// it.
void RegisterDeviceCheckFunctions(VQEImple::FuncTable& table) {
  table.emplace("CheckCamera", &VQEImple::CheckCamera);
  table.emplace("CheckMic", &VQEImple::CheckMic);
  table.emplace("CheckSpeaker", &VQEImple::CheckSpeaker);
  table.emplace("ReSetMic", &VQEImple::ReSetMic);
  table.emplace("ReSetSpeaker", &VQEImple::ReSetSpeaker);
  table.emplace("CancelCheck", &VQEImple::CancelCheck);
}

// The answer only confirms the request; the outcome follows through CheckResult as
// onCheckCameraResult. Without a checker the answer is the same and no event follows.
const char* VQEImple::CheckCamera(Json::Value& params) {
  if (devChecker)
    devChecker->StartCameraCheck();
  return SucceededCode("");
}

const char* VQEImple::CheckMic(Json::Value& params) {
  if (devChecker)
    devChecker->StartMicCheck();
  return SucceededCode("");
}

const char* VQEImple::CheckSpeaker(Json::Value& params) {
  if (devChecker)
    devChecker->StartSpeakerCheck();
  return SucceededCode("");
}

// Doesn't touch the checker, so unlike CheckMic it leads to no event.
const char* VQEImple::ReSetMic(Json::Value& params) {
  return SucceededCode("");
}

const char* VQEImple::ReSetSpeaker(Json::Value& params) {
  return SucceededCode("");
}

const char* VQEImple::CancelCheck(Json::Value& params) {
  if (devChecker)
    devChecker->StopChecks();
  // Sent even when there is no checker, so a page waiting for the cancel event gets it either way.
  Json::Value event(Json::objectValue);
  event["code"] = 0;
  DispatchStatusEventAsync(hostCallback, "onCancelCheckResult", event);
  return SucceededCode("");
}

// Receives the checker's results; context carries the engine because the callback has no object of
// its own. It rebuilds the stored result for that kind of device and sends the same value to the
// page.
void VQEImple::CheckResult(void* context,
                           dev_checker::CheckType type,
                           dev_checker::DevNameResult* results,
                           int count) {
  auto* self = static_cast<VQEImple*>(context);
  if (!self)
    return;
  VQE_LOG(4, "check type:%d, devCount:%d", static_cast<int>(type), count);
  const char* event_name = nullptr;
  // These starting values also serve a type outside the switch: its list lands in
  // lastSpeakerResult, and the null name means no event is sent.
  Json::Value* kind = &self->lastSpeakerResult;
  switch (type) {
    case dev_checker::kCheckMic:
      kind = &self->lastMicResult;
      event_name = "onCheckMicResult";
      break;
    case dev_checker::kCheckSpeaker:
      event_name = "onCheckSpeakerResult";
      break;
    case dev_checker::kCheckCamera:
      kind = &self->lastCameraResult;
      event_name = "onCheckCameraResult";
      break;
  }
  *kind = Json::Value();

  enum { kSomeWorks = 0, kNoDevice = 1, kNoneWorks = 2 };
  // A count of 0 or -1 gives 1. Otherwise the code starts at 2 and drops to 0 once a device has
  // status 0: statuses 0 and 5 give 0, while 1, 2 and -1 give 2. A null array with count 2 stays
  // at 2 with an empty list.
  int state = count <= 0 ? kNoDevice : kNoneWorks;
  Json::Value list(Json::arrayValue);
  if (results) {
    for (int i = 0; i < count; ++i) {
      // A name may fill all 512 bytes without a terminating zero.
      std::string name(results[i].name,
                       strnlen(results[i].name, sizeof(results[i].name)));
      // One object per device, so two devices with the same name both stay in the list instead of
      // one replacing the other.
      Json::Value device(Json::objectValue);
      device[name] = results[i].status == 0;
      list.append(device);
      if (results[i].status == 0)
        state = kSomeWorks;
    }
  }
  (*kind)["devList"] = list;

  Json::Value event(Json::objectValue);
  event["code"] = state;
  event["data"] = *kind;
  if (event_name)
    DispatchStatusEventAsync(self->hostCallback, event_name, event);
  Json::FastWriter writer;
  VQE_LOG(4, "%s", writer.write(*kind).c_str());
}
