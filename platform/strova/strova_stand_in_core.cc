#include "platform/strova/strova_stand_in_core.h"

#include <json/writer.h>

#include "platform/host_callback/cef_async_callback.h"

// FastWriter is the event texts' compact form.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace strova_stand_in {

StandInCore::StandInCore() {
  // Preset as empty objects so that a state copy shows {} and not a missing member before the
  // first operation.
  for (const char* member :
       {"publishing", "playing", "rooms", "cameras", "sources", "audioSources",
        "muted", "localVideo", "thirdParty", "roomStreams", "streamVolumes"})
    state_[member] = Json::Value(Json::objectValue);
  state_["inClass"] = false;
  state_["micVolume"] = 100;
  state_["speakerVolume"] = 100;
  state_["micScaling"] = 0;
  state_["boostLevel"] = 0.0;
  state_["noiseSuppression"] = true;
  state_["echoCancellation"] = true;
  state_["gainControl"] = true;
  state_["micPlayback"] = false;
  state_["rtmpAgent"] = false;
  state_["beauty"] = false;
}

StandInCore::~StandInCore() = default;

bool StandInCore::Relay(const char* name, const Json::Value& params) {
  // Loaded once, so the null check and the call use the same pointer even if SetHostCallback runs
  // in between.
  CEFAsyncCallback* callback = callback_.load();
  if (!callback)
    return false;
  Json::Value event;
  event["funcName"] = Text(name);
  event["params"] = params;
  // An event "x" with {"a": 1} becomes {"funcName":"x","params":{"a":1}} and a newline, which
  // FastWriter appends. The text is local and ends when Relay returns.
  std::string text = Json::FastWriter().write(event);
  callback->DispatchStatusEventAsync(nullptr, text.c_str());
  return true;
}

}  // namespace strova_stand_in
