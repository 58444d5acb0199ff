// The engine's answers and events as the page reads them: {"code", "data"}
// texts and {"funcName", "params"} events, written compact. The function
// families and the dispatcher (vqe_impl.cc) both answer through these.
#include <json/writer.h>

#include "base/xdg_dirs.h"
#include "libvqe/vqe_impl.h"

// FastWriter is the compact writer the page texts are pinned to.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

std::string WriteCompact(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);
}

}  // namespace

void DispatchStatusEventAsync(CEFAsyncCallback* callback,
                              const char* name,
                              Json::Value& params) {
  if (!callback)
    return;
  Json::Value event(Json::objectValue);
  event["funcName"] = name ? name : "";
  event["params"] = params;
  std::string text = WriteCompact(event);
  callback->DispatchStatusEventAsync(nullptr, text.c_str());
}

std::string getDesktopPath() {
  return lorvan::UserDir("DESKTOP").string();
}

const char* VQEImple::SucceededCode(const char* data) {
  return FailedCode(Json::Value(data ? data : ""), 0);
}

const char* VQEImple::SucceededCode(const Json::Value& data) {
  return FailedCode(data, 0);
}

const char* VQEImple::FailedCode(const char* data, int code) {
  return FailedCode(Json::Value(data ? data : ""), code);
}

const char* VQEImple::FailedCode(const Json::Value& data, int code) {
  Json::Value result(Json::objectValue);
  result["code"] = code;
  result["data"] = data;
  resultText = WriteCompact(result);
  return resultText.c_str();
}
