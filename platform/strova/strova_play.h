// Stand-in operations of playing streams, their statistics, the RTMP agent
// and third-party streams.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_PLAY_H_
#define LORVAN_PLATFORM_STROVA_STROVA_PLAY_H_

#include <string>

#include "platform/strova/strova_publish.h"

namespace strova_stand_in {

// Keeps the streams being played, their volumes, the RTMP agent's flag and third-party streams as
// members of the shared state. StartPlaying creates an entry under the stream name, the setters
// for buffer and audio change it, and the close and release calls erase it. Whether a played
// stream is the object's own is worked out from the publishing member that PublishOps fills, so
// publishing has to start first for that to show. Pausing and the requests for statistics are
// recorded and succeed, with no event sent in reply.
class PlayOps : public PublishOps {
 public:
  bool SetPlaySwitchLimits(int first_switch_limit,
                           int play_switch_limit,
                           int play_switch_offset) override {
    return Succeed("SetPlaySwitchLimits",
                   {first_switch_limit, play_switch_limit, play_switch_offset});
  }
  // Most of the arguments are only recorded; the entry holds the identifier, the buffer, the audio
  // flag and the derived published flag.
  bool StartPlaying(const char* stream_name,
                    const char* play_ip,
                    const char* domain,
                    const char* play_port,
                    const char* mount,
                    const char* audio_only,
                    const char* identifier,
                    int buffer_ms,
                    bool has_audio_stream,
                    int link_type,
                    const char* publish_ip,
                    const char* publish_port,
                    const char* user_id,
                    int video_codec,
                    int video_width,
                    int video_height) override {
    return Apply(
        "StartPlaying",
        {stream_name, play_ip, domain, play_port, mount, audio_only, identifier,
         buffer_ms, has_audio_stream, link_type, publish_ip, publish_port,
         user_id, video_codec, video_width, video_height},
        [&](Json::Value& s) {
          Json::Value stream(Json::objectValue);
          stream["identifier"] = Text(identifier);
          stream["bufferMs"] = buffer_ms;
          stream["hasAudio"] = has_audio_stream;
          // Whether one of this object's own publishers sends the stream:
          // that one plays back what is sent.
          bool published = false;
          // The publishing member maps an identifier to a stream name, so the values are compared,
          // not the keys. With {"cam": "s1"} there, playing "s1" gives true and playing "s2" gives
          // false. The result is fixed here: publishers that start or close later do not change
          // it.
          for (const Json::Value& name : s["publishing"])
            published = published || name.asString() == Text(stream_name);
          stream["published"] = published;
          // The entry is built anew and assigned whole, so starting a name that already plays
          // drops what SetPlayingBuffer and SetPlayingAudio had changed.
          s["playing"][Text(stream_name)] = stream;
        });
  }
  bool ClosePlaying(const char* stream_name) override {
    return Apply("ClosePlaying", {stream_name}, [&](Json::Value& s) {
      s["playing"].removeMember(Text(stream_name));
    });
  }
  // Has the same effect on the state as ClosePlaying; the two differ in the name that is recorded.
  bool ReleasePlaying(const char* stream_name) override {
    return Apply("ReleasePlaying", {stream_name}, [&](Json::Value& s) {
      s["playing"].removeMember(Text(stream_name));
    });
  }
  bool ReleaseAllPlaying() override {
    return Apply("ReleaseAllPlaying", {}, [](Json::Value& s) {
      // Assigns an empty object instead of removing the member, so readers of the state still find
      // playing as an object.
      s["playing"] = Json::Value(Json::objectValue);
    });
  }
  bool PausePlaying(const char* stream_name, bool pause) override {
    return Succeed("PausePlaying", {stream_name, pause});
  }
  bool SetPlayingBuffer(const char* stream_name, int buffer_ms) override {
    return Apply("SetPlayingBuffer", {stream_name, buffer_ms},
                 [&](Json::Value& s) {
                   std::string name = Text(stream_name);
                   // Without this check, operator[] would create an entry holding nothing but
                   // bufferMs, and a stream that never started would appear to play. For an
                   // unknown name the call changes nothing and still returns true.
                   if (s["playing"].isMember(name))
                     s["playing"][name]["bufferMs"] = buffer_ms;
                 });
  }
  bool SetPlayingAudio(const char* stream_name,
                       bool has_audio_stream) override {
    return Apply("SetPlayingAudio", {stream_name, has_audio_stream},
                 [&](Json::Value& s) {
                   std::string name = Text(stream_name);
                   // Guards against creating an entry, as in SetPlayingBuffer.
                   if (s["playing"].isMember(name))
                     s["playing"][name]["hasAudio"] = has_audio_stream;
                 });
  }
  // Volumes live outside the playing entries, so one can be set before StartPlaying and stays
  // after ClosePlaying. The float is widened to double when stored: 0.5 stays exact, while 0.1
  // reads back as about 0.1000000015, which matters to a test that compares for equality.
  bool SetPlayingVolume(const char* stream_name, float volume) override {
    return Apply("SetPlayingVolume", {stream_name, volume},
                 [&](Json::Value& s) {
                   s["streamVolumes"][Text(stream_name)] = volume;
                 });
  }
  bool RequestStreamsInfo() override {
    return Succeed("RequestStreamsInfo", {});
  }
  bool RequestBitRateReport() override {
    return Succeed("RequestBitRateReport", {});
  }
  bool RequestLinksVolume() override {
    return Succeed("RequestLinksVolume", {});
  }

  bool RestartRtmpAgent() override {
    return Apply("RestartRtmpAgent", {},
                 [](Json::Value& s) { s["rtmpAgent"] = true; });
  }
  bool StopRtmpAgent() override {
    return Apply("StopRtmpAgent", {},
                 [](Json::Value& s) { s["rtmpAgent"] = false; });
  }
  // False until RestartRtmpAgent is called, since the constructor of the core sets the flag to
  // false.
  bool IsRtmpAgentAvailable() override {
    return Query<bool>("IsRtmpAgentAvailable", {},
                       [](Json::Value& s) { return s["rtmpAgent"].asBool(); });
  }
  // The fixed text does not depend on the rtmpAgent flag, so it is the same while the agent is
  // stopped.
  const char* QueryRtmpAgentURL() override {
    return Reply("QueryRtmpAgentURL", {}, "rtmp://127.0.0.1:1935/live");
  }
  bool RequestThirdPartyStreams() override {
    return Succeed("RequestThirdPartyStreams", {});
  }
  // Holds one address per user: a second start for the same user replaces the first. The
  // push_audio argument is only recorded.
  bool StartThirdPartyStream(const char* user_id,
                             const char* uri,
                             bool push_audio) override {
    return Apply(
        "StartThirdPartyStream", {user_id, uri, push_audio},
        [&](Json::Value& s) { s["thirdParty"][Text(user_id)] = Text(uri); });
  }
  bool StopThirdPartyStream(const char* user_id) override {
    return Apply("StopThirdPartyStream", {user_id}, [&](Json::Value& s) {
      s["thirdParty"].removeMember(Text(user_id));
    });
  }
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_PLAY_H_
