// Stand-in operations of rooms and the streams of the second room
// interface.
#ifndef LORVAN_PLATFORM_STROVA_STROVA_ROOMS_H_
#define LORVAN_PLATFORM_STROVA_STROVA_ROOMS_H_

#include <string>

#include "platform/strova/strova_play.h"

namespace strova_stand_in {

// Keeps the rooms entered and the streams added to them, and hands out stream ids. Both ways of
// entering fill the same rooms map from room id to user id, while the streams have a map of their
// own from stream id to room id. The two maps are not tied together: leaving a room does not
// remove its streams, and adding a stream does not require having entered. Roles, encoder settings
// and the request and reject calls are recorded and leave no trace in the state.
class RoomOps : public PlayOps {
 public:
  bool EnterRoom(const char* room_id,
                 const char* user_id,
                 int keyframe_interval) override {
    return Apply(
        "EnterRoom", {room_id, user_id, keyframe_interval},
        [&](Json::Value& s) { s["rooms"][Text(room_id)] = Text(user_id); });
  }
  // Shares the map with EnterRoom, so entering a room again by either call replaces its user. The
  // profile and the token are only recorded.
  bool EnterRoomV2(const char* room_id,
                   const char* user_id,
                   Json::Value& room_profile,
                   const char* app_token) override {
    return Apply(
        "EnterRoomV2", {room_id, user_id, room_profile, app_token},
        [&](Json::Value& s) { s["rooms"][Text(room_id)] = Text(user_id); });
  }
  // Takes no room id and so empties the whole map, including rooms entered through EnterRoomV2;
  // ExitRoomV2 removes a single room.
  bool ExitRoom() override {
    return Apply("ExitRoom", {}, [](Json::Value& s) {
      s["rooms"] = Json::Value(Json::objectValue);
    });
  }
  bool ExitRoomV2(const char* room_id) override {
    return Apply("ExitRoomV2", {room_id}, [&](Json::Value& s) {
      s["rooms"].removeMember(Text(room_id));
    });
  }
  bool EnableWbMediaPlay(bool start) override {
    return Succeed("EnableWbMediaPlay", {start});
  }
  bool SetRuntimeInfoInterval(uint32_t interval) override {
    return Succeed("SetRuntimeInfoInterval", {interval});
  }

  // Uses Query although it changes the state, because the caller needs the id and not a bool. A
  // test's answer is returned in place of an id, and then the counter does not move and no stream
  // is stored.
  uint64_t AddRoomStream(const char* room_id,
                         int width,
                         int height,
                         int type,
                         int fps,
                         const char* user_setting,
                         bool single_video_source,
                         int keyframe_interval,
                         int spatial_layers,
                         int temporal_layers) override {
    return Query<uint64_t>(
        "AddRoomStream",
        {room_id, width, height, type, fps, user_setting, single_video_source,
         keyframe_interval, spatial_layers, temporal_layers},
        [&](Json::Value& s) {
          // Counting up before use makes the first id 1, and the counter is not lowered on
          // removal. Adding to "r1" returns 1 and stores {"1": "r1"}; after that stream is
          // removed, the next add returns 2. The state lock held by Query covers the counter too.
          uint64_t id = ++last_stream_id_;
          s["roomStreams"][std::to_string(id)] = Text(room_id);
          return id;
        });
  }
  // The id arrives as decimal text, matching the key that std::to_string made. The room id is
  // recorded but not compared with the stored one.
  bool RemoveRoomStream(const char* room_id, const char* stream_id) override {
    return Apply("RemoveRoomStream", {room_id, stream_id}, [&](Json::Value& s) {
      s["roomStreams"].removeMember(Text(stream_id));
    });
  }
  bool SwitchRoomRole(const char* room_id, int client_role) override {
    return Succeed("SwitchRoomRole", {room_id, client_role});
  }
  bool SetRoomEncoderParams(const char* room_id,
                            int max_bitrate,
                            int min_bitrate,
                            int start_bitrate,
                            int video_codec_mode,
                            int keyframe_interval,
                            int spatial_layers,
                            int temporal_layers) override {
    return Succeed(
        "SetRoomEncoderParams",
        {room_id, max_bitrate, min_bitrate, start_bitrate, video_codec_mode,
         keyframe_interval, spatial_layers, temporal_layers});
  }
  bool RequestRoomVideo(const char* room_id,
                        const char* stream_id,
                        int width,
                        int height) override {
    return Succeed("RequestRoomVideo", {room_id, stream_id, width, height});
  }
  bool RequestRoomAudio(const char* room_id, const char* stream_id) override {
    return Succeed("RequestRoomAudio", {room_id, stream_id});
  }
  bool RejectRoomVideo(const char* room_id, const char* stream_id) override {
    return Succeed("RejectRoomVideo", {room_id, stream_id});
  }
  bool RejectRoomAudio(const char* room_id, const char* stream_id) override {
    return Succeed("RejectRoomAudio", {room_id, stream_id});
  }
  bool RejectAllRoomStreams(const char* room_id) override {
    return Succeed("RejectAllRoomStreams", {room_id});
  }
};

}  // namespace strova_stand_in

#endif  // LORVAN_PLATFORM_STROVA_STROVA_ROOMS_H_
