// Stand-in operations of media files, recordings and screenshots.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_MEDIA_H_
#define LORVAN_PLATFORM_STROVA_STROVA_MEDIA_H_

#include "platform/strova/strova_rooms.h"

namespace strova_stand_in {

// Tracks which media file and recordings are open by their paths in the shared JSON state, and
// records the remaining media calls without acting on them. Opening or starting stores a path
// through Apply, and closing the file or stopping a recording removes it, so the presence of a
// member tells whether something is open. Seeking, volume, pausing and screenshots go through
// Succeed and leave the state as it was. No order of calls is enforced: playing with no file open
// also returns true.
class MediaOps : public RoomOps {
 public:
  // There is one slot for the file: a second open replaces the first path. The identifier goes to
  // the call log and is not kept in the state.
  bool MediaFileOpen(const char* path, const char* identifier) override {
    return Apply("MediaFileOpen", {path, identifier},
                 [&](Json::Value& s) { s["mediaFile"] = Text(path); });
  }
  bool MediaFilePlay(bool pseudo_live) override {
    return Succeed("MediaFilePlay", {pseudo_live});
  }
  bool MediaFileSeek(int position) override {
    return Succeed("MediaFileSeek", {position});
  }
  bool MediaFileSetVolume(int volume) override {
    return Succeed("MediaFileSetVolume", {volume});
  }
  bool MediaFilePause() override { return Succeed("MediaFilePause", {}); }
  // Leaves mediaFile in place, so a stopped file still counts as open until MediaFileClose.
  bool MediaFileStop() override { return Succeed("MediaFileStop", {}); }
  bool MediaFileClose() override {
    return Apply("MediaFileClose", {},
                 [](Json::Value& s) { s.removeMember("mediaFile"); });
  }
  bool MediaFileSendToMic(int send_mic_data) override {
    return Succeed("MediaFileSendToMic", {send_mic_data});
  }

  bool StartLocalRecording(bool full_screen,
                           int width,
                           int height,
                           const char* path,
                           bool add_watermark,
                           bool small_class) override {
    return Apply("StartLocalRecording",
                 {full_screen, width, height, path, add_watermark, small_class},
                 [&](Json::Value& s) { s["recording"] = Text(path); });
  }
  // Removing a member that is absent does nothing in jsoncpp, so a stop without a recording also
  // returns true.
  bool StopLocalRecording() override {
    return Apply("StopLocalRecording", {},
                 [](Json::Value& s) { s.removeMember("recording"); });
  }
  bool PauseLocalRecording(bool pause) override {
    return Succeed("PauseLocalRecording", {pause});
  }
  bool StartWhiteboardRecording(const char* path,
                                int clarity,
                                bool use_hw) override {
    return Apply("StartWhiteboardRecording", {path, clarity, use_hw},
                 [&](Json::Value& s) { s["wbRecording"] = Text(path); });
  }
  // Shares wbRecording with StartWhiteboardRecording: the later of the two calls sets the path,
  // and one StopWhiteboardRecording ends either.
  bool BeginWhiteboardRecording(const char* path,
                                int width,
                                int height,
                                int clarity) override {
    return Apply("BeginWhiteboardRecording", {path, width, height, clarity},
                 [&](Json::Value& s) { s["wbRecording"] = Text(path); });
  }
  bool StopWhiteboardRecording() override {
    return Apply("StopWhiteboardRecording", {},
                 [](Json::Value& s) { s.removeMember("wbRecording"); });
  }
  bool PauseWhiteboardRecording(bool pause) override {
    return Succeed("PauseWhiteboardRecording", {pause});
  }
  // Writes no image; the file name is only recorded.
  bool TakeScreenShot(const char* file_name) override {
    return Succeed("TakeScreenShot", {file_name});
  }
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_MEDIA_H_
