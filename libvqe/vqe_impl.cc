/*
 * Turns a page's JSON request into a call of an engine member function and keeps the single engine
 * of the process. The constructor fills funcTable through the Register functions; CallFunc parses
 * the text, looks funcName up there and passes params on, and the handler's text is the answer.
 * CreateVQE and DestroyVQE share vqeInstance under a lock. The destructor ends the monitor thread
 * first, then the library object, the device checker, the gamma change and the loggers.
 */
#include "libvqe/vqe_impl.h"

#include <json/reader.h>

#include <cstring>
#include <exception>
#include <mutex>

#include "libvqe/vqe_exports.h"
#include "platform/desktop/display_gamma.h"
#include "shared_files/file_logger.h"

// Reader is the comment-tolerant reader the page texts are pinned to.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

const char VQEImple::kEmptyAnswer[] = "";

namespace {

std::mutex vqeInstanceLock;
VQEImple* vqeInstance = nullptr;

}  // namespace

VQEImple::VQEImple(CEFAsyncCallback* callback) : hostCallback(callback) {
  devChecker = dev_checker::DevCheckerInterface::CreateDevChecker(
      &VQEImple::CheckResult, this);
  RegisterStartupFunctions(funcTable);
  RegisterRoomFunctions(funcTable);
  RegisterDeviceCheckFunctions(funcTable);
  RegisterAudioFunctions(funcTable);
  RegisterVideoFunctions(funcTable);
  RegisterPublishFunctions(funcTable);
  RegisterPlayFunctions(funcTable);
  RegisterRoomV2Functions(funcTable);
  RegisterSystemFunctions(funcTable);
  RegisterWindowFunctions(funcTable);
  RegisterMediaFunctions(funcTable);
  RegisterBeautyFunctions(funcTable);
  RegisterDisplayFunctions(funcTable);
  RegisterFilesFunctions(funcTable);
  RegisterRelayFunctions(funcTable);
  RegisterDiagFunctions(funcTable);
}

VQEImple::~VQEImple() {
  {
    // Setting the flag under the lock keeps the monitor from testing it, missing the notify and
    // then sleeping out its pause.
    std::lock_guard<std::mutex> hold(monitorLock);
    stopMonitor = true;
  }
  monitorWake.notify_all();
  // The thread is not joinable if it was never started; destroying a joinable std::thread would
  // end the process.
  if (monitorThread.joinable())
    monitorThread.join();
  if (strovaInterface)
    StrovaInterface::Terminate(strovaInterface);
  // Joins the checker's thread, so no CheckResult runs after this.
  if (devChecker)
    dev_checker::DevCheckerInterface::FreeDevChecker(devChecker);
  // X11 keeps gamma ramps after the process ends: give the display its own
  // tables back when eye care is still on.
  lorvan::desktop::RestoreDisplayGamma();
  FileLogger::Destroy(FileLogger::Instance());
  FileLogger::Destroy(FileLogger::Instance2());
}

void VQEImple::SetLogPrefix(const char* prefix) {
  logPrefix = prefix ? prefix : "";
}

const char* VQEImple::CallFunc(const char* request) {
  if (!request)
    return FailedCode("");
  // jsoncpp throws for conversions it refuses (a text read as a number, a
  // member looked up in an array, ...); such a request, or a handler that
  // meets one, answers code -1 with empty data.
  try {
    Json::Value root;
    Json::Reader reader(Json::Features::all());
    if (!reader.parse(request, request + std::strlen(request), root, false))
      return FailedCode("");
    const Json::Value& name_value = vqe_params::Member(root, "funcName");
    if (name_value.isNull())
      return FailedCode("");
    // asString turns 5 into "5" and true into "true", so these fail as unknown names; an array or
    // object throws into the catch below.
    std::string name = name_value.asString();
    auto it = funcTable.find(name);
    if (it == funcTable.end())
      return FailedCode(("cannot find function:" + name).c_str());
    Json::Value params = vqe_params::Member(root, "params");
    return (this->*(it->second))(params);
  } catch (const std::exception&) {
    return FailedCode("");
  }
}

bool VQEImple::SetCefRunSucceed() {
  cefRunSucceed = true;
  return true;
}

bool VQEImple::InitPipe() {
  return true;
}

void VQEImple::SetLoginURL(const char* url) {
  loginURL = url ? url : "";
}

bool VQEImple::SetParentWindow(void* window) {
  // A window given before the library object exists is not remembered, so the host has to set it
  // again later.
  if (!strovaInterface)
    return false;
  parentWindow = window;
  strovaInterface->SetMainWindow(window);
  return true;
}

void VQEImple::SetFullscreenState(const char* state) {
  fullscreenState = state ? state : "";
}

void VQEImple::OperationNotAllowed() {
  Json::Value params(Json::objectValue);
  params["code"] = -1;
  params["data"] = "";
  DispatchStatusEventAsync(hostCallback, "OperationNotAllowed", params);
}

bool VQEImple::StartHttpServer() {
  return logPrefix == "zor";
}

VQEInterface* CreateVQE(CEFAsyncCallback* callback) {
  std::lock_guard<std::mutex> hold(vqeInstanceLock);
  if (!vqeInstance)
    vqeInstance = new VQEImple(callback);
  // When an engine already exists, the callback passed in is ignored and the first one stays in
  // use.
  return vqeInstance;
}

void DestroyVQE(VQEInterface** engine) {
  std::lock_guard<std::mutex> hold(vqeInstanceLock);
  // Deletes the process's engine whatever *engine points to; with no engine this does nothing.
  delete vqeInstance;
  vqeInstance = nullptr;
  if (engine)
    *engine = nullptr;
}

void ReplaceAll(std::wstring& text,
                const std::wstring& search,
                const std::wstring& replacement) {
  // find matches an empty search at every position, so the loop would not end.
  if (search.empty())
    return;
  size_t at = 0;
  while ((at = text.find(search, at)) != std::wstring::npos) {
    text.replace(at, search.size(), replacement);
    // Resuming behind the inserted text keeps a replacement that contains the search text from
    // being replaced again.
    at += replacement.size();
  }
}

void GetMachineID(char* buffer) {}
