// Stand-in operations of publishing: publishers, the sources attached to
// them, the window list, microphones and the push link.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_PUBLISH_H_
#define LORVAN_PLATFORM_STROVA_STROVA_PUBLISH_H_

#include "platform/strova/strova_video.h"

namespace strova_stand_in {

// Keeps who publishes what, which video source feeds each publisher, where audio sources go and
// who is muted. Publishers, video sources and audio sources are separate maps in the shared state,
// all keyed by the publisher's identifier, and none of them is checked against the others. A
// source can thus be attached before its publisher starts, and closing the publisher leaves the
// source until it is detached. The video attach and detach calls all pass through the private
// Attach and Detach, which record the public operation's name. PlayOps reads the publishing map to
// recognise the object's own streams.
class PublishOps : public VideoOps {
 public:
  // The key is the identifier and the value the stream name: starting "cam" with "s1" gives
  // {"cam": "s1"}, and starting "cam" again with "s2" leaves {"cam": "s2"}. PlayOps relies on this
  // direction when it searches the values.
  bool StartPublishing(const char* stream_name,
                       const char* publish_ip,
                       const char* domain,
                       const char* publish_port,
                       const char* push_hls,
                       int link_type,
                       const char* identifier,
                       int audio_codec,
                       int video_codec,
                       bool send_to_server,
                       int fps,
                       int source_type) override {
    return Apply("StartPublishing",
                 {stream_name, publish_ip, domain, publish_port, push_hls,
                  link_type, identifier, audio_codec, video_codec,
                  send_to_server, fps, source_type},
                 [&](Json::Value& s) {
                   s["publishing"][Text(identifier)] = Text(stream_name);
                 });
  }
  // Only the identifier selects the publisher; source_type is recorded but not compared. An
  // identifier that is not there leaves the map unchanged, and the call still returns true.
  bool ClosePublishing(const char* identifier, int source_type) override {
    return Apply("ClosePublishing", {identifier, source_type},
                 [&](Json::Value& s) {
                   s["publishing"].removeMember(Text(identifier));
                 });
  }
  bool ReleasePublishing(const char* identifier, int source_type) override {
    return Apply("ReleasePublishing", {identifier, source_type},
                 [&](Json::Value& s) {
                   s["publishing"].removeMember(Text(identifier));
                 });
  }
  // Empties the publishers only. Entries in sources and audioSources stay until their own detach
  // calls.
  bool ReleaseAllPublishing() override {
    return Apply("ReleaseAllPublishing", {}, [](Json::Value& s) {
      s["publishing"] = Json::Value(Json::objectValue);
    });
  }
  bool AttachCamera(const char* identifier) override {
    return Attach("AttachCamera", {identifier}, identifier, "camera");
  }
  // The change_source flag reaches the call log but does not alter what Detach does, here and in
  // the other detach calls that take it.
  bool DetachCamera(const char* identifier, bool change_source) override {
    return Detach("DetachCamera", {identifier, change_source}, identifier);
  }
  bool AttachStream(const char* identifier) override {
    return Attach("AttachStream", {identifier}, identifier, "stream");
  }
  bool DetachStream(const char* identifier) override {
    return Detach("DetachStream", {identifier}, identifier);
  }
  // The identifier is passed twice, once among the recorded arguments and once as the key for the
  // state; both must be the same one. Frame rate, keyframe interval and bitrate are only recorded.
  bool AttachDesktop(const char* identifier,
                     bool first_flag,
                     bool second_flag,
                     uint32_t fps,
                     uint32_t keyframe_interval,
                     uint32_t bitrate) override {
    return Attach(
        "AttachDesktop",
        {identifier, first_flag, second_flag, fps, keyframe_interval, bitrate},
        identifier, "desktop");
  }
  bool DetachDesktop(const char* identifier, bool change_source) override {
    return Detach("DetachDesktop", {identifier, change_source}, identifier);
  }
  // The state keeps just the kind "window"; to learn which window was chosen, a test has to look
  // at the recorded arguments.
  bool AttachWindow(const char* identifier,
                    const char* window_name,
                    uint32_t fps,
                    uint32_t keyframe_interval,
                    uint32_t bitrate,
                    bool fixed_window,
                    bool fix_black_window) override {
    return Attach("AttachWindow",
                  {identifier, window_name, fps, keyframe_interval, bitrate,
                   fixed_window, fix_black_window},
                  identifier, "window");
  }
  bool DetachWindow(const char* identifier, bool change_source) override {
    return Detach("DetachWindow", {identifier, change_source}, identifier);
  }
  // Answers with an empty JSON array, so a caller sees no windows unless a test sets another
  // answer.
  const char* ListOpenWindows(uint32_t frame_width,
                              uint32_t frame_height,
                              bool small_class) override {
    return Reply("ListOpenWindows", {frame_width, frame_height, small_class},
                 "[]");
  }
  bool AttachWhiteboard(const char* identifier,
                        uint32_t fps,
                        uint32_t keyframe_interval,
                        uint32_t bitrate) override {
    return Attach("AttachWhiteboard",
                  {identifier, fps, keyframe_interval, bitrate}, identifier,
                  "whiteboard");
  }
  bool DetachWhiteboard(const char* identifier, bool change_source) override {
    return Detach("DetachWhiteboard", {identifier, change_source}, identifier);
  }
  bool AttachImage(const char* identifier) override {
    return Attach("AttachImage", {identifier}, identifier, "image");
  }
  bool DetachImage(const char* identifier) override {
    return Detach("DetachImage", {identifier}, identifier);
  }
  // Audio sources have a map apart from the video sources, so one identifier can hold both at
  // once. A second attach for the identifier replaces the user.
  bool AttachAudioSource(const char* identifier, const char* to_user) override {
    return Apply("AttachAudioSource", {identifier, to_user},
                 [&](Json::Value& s) {
                   s["audioSources"][Text(identifier)] = Text(to_user);
                 });
  }
  bool DetachAudioSource(const char* identifier) override {
    return Apply("DetachAudioSource", {identifier}, [&](Json::Value& s) {
      s["audioSources"].removeMember(Text(identifier));
    });
  }
  // Mixed audio is recorded only and does not appear in audioSources.
  bool AttachMixedAudioSource(const char* identifier) override {
    return Succeed("AttachMixedAudioSource", {identifier});
  }
  bool DetachMixedAudioSource(const char* identifier) override {
    return Succeed("DetachMixedAudioSource", {identifier});
  }
  bool MuteMicrophone(const char* user_id) override {
    return Apply("MuteMicrophone", {user_id},
                 [&](Json::Value& s) { s["muted"][Text(user_id)] = true; });
  }
  bool UnmuteMicrophone(const char* user_id) override {
    return Apply("UnmuteMicrophone", {user_id}, [&](Json::Value& s) {
      // The key is erased, not set to false, so being present in muted is what marks a user as
      // muted. Unmuting a user who was not muted changes nothing.
      s["muted"].removeMember(Text(user_id));
    });
  }
  bool SetPushLinkKind(int push_link_type) override {
    return Succeed("SetPushLinkKind", {push_link_type});
  }

 private:
  // The video source a publisher sends: one kind per identifier.
  bool Attach(const char* operation,
              Args args,
              const char* identifier,
              const char* kind) {
    // Apply runs the lambda before it returns, which is why capturing the pointers by reference is
    // sound. A later attach overwrites the kind: camera and then desktop on "p" leaves {"p":
    // "desktop"}.
    return Apply(operation, args, [&](Json::Value& s) {
      s["sources"][Text(identifier)] = kind;
    });
  }
  // Erases by identifier alone, whatever kind is stored there.
  bool Detach(const char* operation, Args args, const char* identifier) {
    return Apply(operation, args, [&](Json::Value& s) {
      s["sources"].removeMember(Text(identifier));
    });
  }
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_PUBLISH_H_
