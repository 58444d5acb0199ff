// Video devices and preview: page functions of the engine's name table.
#include <algorithm>
#include <string>

#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"

// Where a name has a twin ending in `WithID`, the plain one acts for the engine's own `userId` and
// the twin takes the publisher from the request's `identifier`.
void RegisterVideoFunctions(VQEImple::FuncTable& table) {
  table.emplace("EnumVideoDevices", &VQEImple::EnumVideoDevices);
  table.emplace("SetVideoDevice", &VQEImple::SetVideoDevice);
  table.emplace("SetVideoDeviceWithID", &VQEImple::SetVideoDeviceWithID);
  table.emplace("SetWideScreen", &VQEImple::SetWideScreen);
  table.emplace("SetWideScreenWithID", &VQEImple::SetWideScreenWithID);
  table.emplace("PopupCameraSettingWindow",
                &VQEImple::PopupCameraSettingWindow);
  table.emplace("PopupVideoWindow", &VQEImple::PopupVideoWindow);
  table.emplace("BeautifyAndDenoise", &VQEImple::BeautifyAndDenoise);
  table.emplace("BeautifyAndDenoiseWithID",
                &VQEImple::BeautifyAndDenoiseWithID);
  table.emplace("SetScreenShareQuality", &VQEImple::SetScreenShareQuality);
  table.emplace("SetScreenShareQualityWithID",
                &VQEImple::SetScreenShareQualityWithID);
  table.emplace("SetPreviewCamera", &VQEImple::SetPreviewCamera);
  table.emplace("SetPreviewCameraWidescreen",
                &VQEImple::SetPreviewCameraWidescreen);
  table.emplace("SetPreviewCameraBeauty", &VQEImple::SetPreviewCameraBeauty);
  table.emplace("StartPlayLocalVideo", &VQEImple::StartPlayLocalVideo);
  table.emplace("StopPlayLocalVideo", &VQEImple::StopPlayLocalVideo);
  table.emplace("StopPlayLocalVideoWithID",
                &VQEImple::StopPlayLocalVideoWithID);
}

namespace {

using vqe_keys::Answer;
using vqe_keys::Keys;

// The capture format of a camera choice; `identifier` is read only when the
// page names the publisher.
const char* SelectCamera(VQEImple& engine,
                         Json::Value& params,
                         const std::string* user_id) {
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  // A failed read is remembered in `keys`, so all the values can be read in a row and tested once
  // before the library is called.
  Keys keys(params);
  std::string camera = keys.Text("cameraGuid");
  int width = keys.Int("cameraWidth");
  int height = keys.Int("cameraHeight");
  // Rates outside the range are moved to its nearest end and not refused: 60 becomes 30 and 0
  // becomes 1.
  int fps = std::clamp(keys.Int("cameraFps"), 1, 30);
  int bandwidth = keys.Int("cameraBandwidth");
  int keyframe_interval = keys.Int("cameraKeyframeInterval");
  // With `user_id` given, `identifier` is never looked up, so a request without it is still
  // complete.
  std::string identifier = user_id ? *user_id : keys.Text("identifier");
  // The three picture switches are read with a fallback of false, so the page may leave them out.
  bool crop = keys.Flag("crop", false);
  bool hflip = keys.Flag("hflip", false);
  bool vflip = keys.Flag("vflip", false);
  // Has to come before the library call: after a failed read the locals do not hold what the page
  // asked for.
  if (!keys)
    return engine.FailedCode("");
  return Answer(engine,
                engine.strovaInterface->SelectCamera(
                    camera.c_str(), width, height, fps, bandwidth,
                    keyframe_interval, identifier.c_str(), crop, hflip, vflip));
}

// A switch for one publisher: "enable", then "identifier" unless the user's
// own id stands in for it.
template <bool (StrovaInterface::*kSwitch)(bool, const char*)>
const char* PublisherSwitch(VQEImple& engine,
                            Json::Value& params,
                            const std::string* user_id) {
  // The library method is a template argument, so wide screen and beautifying share this body and
  // cannot differ in how they read their keys.
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  Keys keys(params);
  bool on = keys.Flag("enable");
  std::string identifier = user_id ? *user_id : keys.Text("identifier");
  if (!keys)
    return engine.FailedCode("");
  // The parentheses are needed because a call binds more tightly than `->*`.
  return Answer(engine,
                (engine.strovaInterface->*kSwitch)(on, identifier.c_str()));
}

// `max_level` is the highest level accepted: 5 for the user's own share and 3 when the page names
// the publisher. Level 4 therefore passes through `SetScreenShareQuality` but fails through
// `SetScreenShareQualityWithID`.
const char* ShareQuality(VQEImple& engine,
                         Json::Value& params,
                         int max_level,
                         const std::string* user_id) {
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  Keys keys(params);
  int level = keys.Int("level");
  // A level out of range is refused, not clamped as the camera rate is. Testing `keys` here as
  // well keeps a failed read from being taken for a level.
  if (!keys || level < 0 || level > max_level)
    return engine.FailedCode("");
  std::string identifier = user_id ? *user_id : keys.Text("identifier");
  // The second test covers `identifier`, which is read only after the level has passed.
  if (!keys)
    return engine.FailedCode("");
  return Answer(engine, engine.strovaInterface->SetShareQualityLevel(
                            level, identifier.c_str()));
}

// A preview switch: "identifier", then the switch under `key`.
template <bool (StrovaInterface::*kSwitch)(const char*, bool)>
const char* PreviewSwitch(VQEImple& engine,
                          Json::Value& params,
                          const char* key) {
  // Separate from `PublisherSwitch` because these library methods take the identifier first and
  // the switch second, and the switch has a different key for each function.
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  Keys keys(params);
  std::string identifier = keys.Text("identifier");
  bool on = keys.Flag(key);
  if (!keys)
    return engine.FailedCode("");
  return Answer(engine,
                (engine.strovaInterface->*kSwitch)(identifier.c_str(), on));
}

}  // namespace

const char* VQEImple::EnumVideoDevices(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return vqe_keys::DeviceListAnswer(*this, strovaInterface->ListVideoDevices());
}

// Passing the address of `userId` makes the request's own `identifier` irrelevant, even when the
// page sends one.
const char* VQEImple::SetVideoDevice(Json::Value& params) {
  return SelectCamera(*this, params, &userId);
}

// The null pointer makes `identifier` a required key.
const char* VQEImple::SetVideoDeviceWithID(Json::Value& params) {
  return SelectCamera(*this, params, nullptr);
}

const char* VQEImple::SetWideScreen(Json::Value& params) {
  return PublisherSwitch<&StrovaInterface::EnableCameraWideScreen>(
      *this, params, &userId);
}

const char* VQEImple::SetWideScreenWithID(Json::Value& params) {
  return PublisherSwitch<&StrovaInterface::EnableCameraWideScreen>(
      *this, params, nullptr);
}

const char* VQEImple::PopupCameraSettingWindow(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // The key is "guid" here, not the "cameraGuid" of the functions that choose a camera.
  std::string guid = keys.Text("guid");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->ShowCameraSettings(guid.c_str()));
}

// The name exists, but no window is offered.
const char* VQEImple::PopupVideoWindow(Json::Value& params) {
  return FailedCode("");
}

const char* VQEImple::BeautifyAndDenoise(Json::Value& params) {
  return PublisherSwitch<&StrovaInterface::EnableBeautifyAndDenoise>(
      *this, params, &userId);
}

const char* VQEImple::BeautifyAndDenoiseWithID(Json::Value& params) {
  return PublisherSwitch<&StrovaInterface::EnableBeautifyAndDenoise>(
      *this, params, nullptr);
}

const char* VQEImple::SetScreenShareQuality(Json::Value& params) {
  return ShareQuality(*this, params, 5, &userId);
}

const char* VQEImple::SetScreenShareQualityWithID(Json::Value& params) {
  return ShareQuality(*this, params, 3, nullptr);
}

const char* VQEImple::SetPreviewCamera(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // There is no variant for the user's own id: a preview always needs the page's `identifier`.
  std::string identifier = keys.Text("identifier");
  std::string camera = keys.Text("cameraGuid");
  int width = keys.Int("cameraWidth");
  int height = keys.Int("cameraHeight");
  // Not limited to 1 to 30 as in `SelectCamera`: a request for 60 is handed over as 60.
  int fps = keys.Int("cameraFps");  // the preview keeps its own rate
  bool crop = keys.Flag("crop", false);
  bool hflip = keys.Flag("hflip", false);
  bool vflip = keys.Flag("vflip", false);
  bool vertical = keys.Flag("verticalScreen", false);
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->StartCameraPreview(
                           identifier.c_str(), camera.c_str(), width, height,
                           fps, crop, hflip, vflip, vertical));
}

// Only the key and the library method differ from `SetPreviewCameraBeauty`; the page must send
// "wideScreen" here and "beauty" there.
const char* VQEImple::SetPreviewCameraWidescreen(Json::Value& params) {
  return PreviewSwitch<&StrovaInterface::SetPreviewWideScreen>(*this, params,
                                                               "wideScreen");
}

const char* VQEImple::SetPreviewCameraBeauty(Json::Value& params) {
  return PreviewSwitch<&StrovaInterface::SetPreviewBeauty>(*this, params,
                                                           "beauty");
}

const char* VQEImple::StartPlayLocalVideo(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string identifier = keys.Text("identifier");
  // Optional, unlike `identifier`: without it the video starts with `is_send` false.
  bool is_send = keys.Flag("isSend", false);
  if (!keys)
    return FailedCode("");
  return Answer(*this,
                strovaInterface->StartLocalVideo(identifier.c_str(), is_send));
}

// Reads no parameters, so nothing in the request can make it fail; it stops the video under the
// current `userId`. A video started under another identifier has to be stopped through
// `StopPlayLocalVideoWithID`.
const char* VQEImple::StopPlayLocalVideo(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->StopLocalVideo(userId.c_str()));
}

const char* VQEImple::StopPlayLocalVideoWithID(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string identifier = keys.Text("identifier");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->StopLocalVideo(identifier.c_str()));
}
