// Stand-in operations of the camera preview and the local video.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_VIDEO_H_
#define LORVAN_PLATFORM_STROVA_STROVA_VIDEO_H_

#include "platform/strova/strova_audio.h"

namespace strova_stand_in {

// The preview calls hand their name and arguments to Succeed without a state change; the local
// video calls go through Apply, whose lambda edits the "localVideo" object of the state. The text
// given as name is what the log shows and what SetAnswer matches, so it has to equal the method's
// name.
class VideoOps : public AudioOps {
 public:
  bool StartCameraPreview(const char* identifier,
                          const char* camera_id,
                          int width,
                          int height,
                          int fps,
                          bool crop,
                          bool hflip,
                          bool vflip,
                          bool vertical_screen) override {
    return Succeed("StartCameraPreview",
                   {identifier, camera_id, width, height, fps, crop, hflip,
                    vflip, vertical_screen});
  }
  bool SetPreviewWideScreen(const char* identifier, bool on) override {
    return Succeed("SetPreviewWideScreen", {identifier, on});
  }
  bool SetPreviewBeauty(const char* identifier, bool on) override {
    return Succeed("SetPreviewBeauty", {identifier, on});
  }
  bool StartLocalVideo(const char* identifier, bool is_send) override {
    return Apply("StartLocalVideo", {identifier, is_send}, [&](Json::Value& s) {
      // Stored even when is_send is false, so a started video is told by the key's presence, not
      // by its value.
      s["localVideo"][Text(identifier)] = is_send;
    });
  }
  bool StopLocalVideo(const char* identifier) override {
    return Apply("StopLocalVideo", {identifier}, [&](Json::Value& s) {
      // Stopping before a start removes nothing: operator[] gives a null value and removeMember
      // leaves it as it is.
      s["localVideo"].removeMember(Text(identifier));
    });
  }
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_VIDEO_H_
