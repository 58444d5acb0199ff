// Streams of the second room interface: page functions of the engine's name
// table.
#include <string>

#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"

// Links the page's names to members. A new function of this family has to be entered here before a
// page can reach it.
void RegisterRoomV2Functions(VQEImple::FuncTable& table) {
  table.emplace("AddAudioStream_v2", &VQEImple::AddVideoStream_v2);
  table.emplace("AddVideoStream_v2", &VQEImple::AddVideoStream_v2);
  table.emplace("RemoveVideoStream_v2", &VQEImple::RemoveVideoStream_v2);
  table.emplace("SetVideoEncoderParams_v2",
                &VQEImple::SetVideoEncoderParams_v2);
  table.emplace("SwitchClientRole_v2", &VQEImple::SwitchClientRole_v2);
  table.emplace("RequestVideoStream_v2", &VQEImple::RequestVideoStream_v2);
  table.emplace("RejectVideoStream_v2", &VQEImple::RejectVideoStream_v2);
  table.emplace("RequestAudioStream_v2", &VQEImple::RequestAudioStream_v2);
  table.emplace("RejectAudioStream_v2", &VQEImple::RejectAudioStream_v2);
  table.emplace("RejectAllStream_v2", &VQEImple::RejectAllStream_v2);
}

// Every key of this family is required, and once the library is called the
// answer is success: the library reports outcomes itself.

namespace {

using vqe_keys::Keys;

// "roomId" and "streamId" (a number passes as its decimal text).
template <bool (StrovaInterface::*kOperation)(const char*, const char*)>
const char* ForRoomStream(VQEImple& engine, Json::Value& params) {
  // Tested before the keys are read, because the call below goes through this pointer.
  if (!engine.strovaInterface)
    return engine.FailedCode("");
  // Both reads happen before the one test, since Keys remembers a failure; if either key is bad,
  // the library is not called.
  Keys keys(params);
  std::string room_id = keys.Text("roomId");
  std::string stream_id = keys.Text("streamId");
  if (!keys)
    return engine.FailedCode("");
  (engine.strovaInterface->*kOperation)(room_id.c_str(), stream_id.c_str());
  // The operation's own result is not passed on; the page learns here only that the request was
  // handed over.
  return engine.SucceededCode("");
}

}  // namespace

// The one function of this family that returns data: the new stream's id, which the page needs for
// later requests about that stream.
const char* VQEImple::AddVideoStream_v2(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // Ten keys are read in a row and checked once below, so one missing key is enough to stop the
  // request before a stream is added.
  std::string room_id = keys.Text("roomId");
  int width = keys.Int("width");
  int height = keys.Int("height");
  int type = keys.Int("type");
  int fps = keys.Int("fps");
  std::string user_setting = keys.Text("userSetting");
  bool single_source = keys.Flag("singleVideoSource");
  int keyframe_interval = keys.Int("keyFrameInterval");
  int spatial_layers = keys.Int("spatialLayers");
  int temporal_layers = keys.Int("temporalLayers");
  if (!keys)
    return FailedCode("");
  // Arguments are matched by position, and width, height, type and fps are all ints: a swapped
  // pair would compile and go unnoticed.
  uint64_t id = strovaInterface->AddRoomStream(
      room_id.c_str(), width, height, type, fps, user_setting.c_str(),
      single_source, keyframe_interval, spatial_layers, temporal_layers);
  Json::Value data(Json::objectValue);
  // The cast picks one Json::Value constructor; where uint64_t is a different 64-bit type, the
  // bare value would be ambiguous. The id goes out as a number, and ForRoomStream takes a number
  // as its decimal text, so the page can send it back unchanged.
  data["streamId"] = Json::UInt64(id);
  return SucceededCode(data);
}

// The library method is a template argument, fixed at compile time, so another operation on a room
// and a stream needs one line like this. It must take two text arguments, the room first.
const char* VQEImple::RemoveVideoStream_v2(Json::Value& params) {
  return ForRoomStream<&StrovaInterface::RemoveRoomStream>(*this, params);
}

// Works on a room and takes no streamId. The eight keys are required together, so a page cannot
// change a single value without sending the others.
const char* VQEImple::SetVideoEncoderParams_v2(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string room_id = keys.Text("roomId");
  int max_bitrate = keys.Int("maxBitRate");
  int min_bitrate = keys.Int("minBitRate");
  int start_bitrate = keys.Int("startBitRate");
  int codec_mode = keys.Int("videoCodecMode");
  int keyframe_interval = keys.Int("keyFrameInterval");
  int spatial_layers = keys.Int("spatialLayers");
  int temporal_layers = keys.Int("temporalLayers");
  if (!keys)
    return FailedCode("");
  // The three bit rates go in the order maximum, minimum, start. Being ints, they would compile in
  // another order too.
  strovaInterface->SetRoomEncoderParams(
      room_id.c_str(), max_bitrate, min_bitrate, start_bitrate, codec_mode,
      keyframe_interval, spatial_layers, temporal_layers);
  return SucceededCode("");
}

// The role is passed as the page's number; which roles exist is left to the library.
const char* VQEImple::SwitchClientRole_v2(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string room_id = keys.Text("roomId");
  int role = keys.Int("clientRole");
  if (!keys)
    return FailedCode("");
  strovaInterface->SwitchRoomRole(room_id.c_str(), role);
  return SucceededCode("");
}

// Reads its keys itself instead of using ForRoomStream, because a video request also needs the
// wanted width and height.
const char* VQEImple::RequestVideoStream_v2(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string room_id = keys.Text("roomId");
  std::string stream_id = keys.Text("streamId");
  int width = keys.Int("width");
  int height = keys.Int("height");
  if (!keys)
    return FailedCode("");
  // The strings are locals, so the pointers passed here are good until this function returns.
  strovaInterface->RequestRoomVideo(room_id.c_str(), stream_id.c_str(), width,
                                    height);
  return SucceededCode("");
}

const char* VQEImple::RejectVideoStream_v2(Json::Value& params) {
  return ForRoomStream<&StrovaInterface::RejectRoomVideo>(*this, params);
}

// Audio has no size to ask for, so unlike the video request this fits the shared form.
const char* VQEImple::RequestAudioStream_v2(Json::Value& params) {
  return ForRoomStream<&StrovaInterface::RequestRoomAudio>(*this, params);
}

const char* VQEImple::RejectAudioStream_v2(Json::Value& params) {
  return ForRoomStream<&StrovaInterface::RejectRoomAudio>(*this, params);
}

// Needs the roomId alone; a streamId in params is not read, and the call applies to the room as a
// whole.
const char* VQEImple::RejectAllStream_v2(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string room_id = keys.Text("roomId");
  if (!keys)
    return FailedCode("");
  strovaInterface->RejectAllRoomStreams(room_id.c_str());
  return SucceededCode("");
}
