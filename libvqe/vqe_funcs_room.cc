// Room-engine configuration and rooms: page functions of the engine's name
// table.
#include <string>

#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"
#include "shared_files/file_logger.h"

void RegisterRoomFunctions(VQEImple::FuncTable& table) {
  table.emplace("SetRoomEngineConfig", &VQEImple::SetRoomEngineConfig);
  table.emplace("JoinRoom", &VQEImple::JoinRoom);
  table.emplace("JoinRoom_v2", &VQEImple::JoinRoom_v2);
  table.emplace("LeaveRoom", &VQEImple::LeaveRoom);
  table.emplace("LeaveRoom_v2", &VQEImple::LeaveRoom_v2);
  table.emplace("StartWbPlayMedia", &VQEImple::StartWbPlayMedia);
  table.emplace("SetRuntimeInfoInter", &VQEImple::SetRuntimeInfoInter);
}

namespace {

using vqe_keys::Answer;
using vqe_params::IsFlag;
using vqe_params::IsInt32;
using vqe_params::IsText;
using vqe_params::Member;

// Optional configuration members count only with the right JSON type; any
// other type gives the default.
std::string TextIf(const Json::Value& params,
                   const char* key,
                   const std::string& fallback = "") {
  const Json::Value& v = Member(params, key);
  return IsText(v) ? v.asString() : fallback;
}
bool FlagIf(const Json::Value& params, const char* key, bool fallback) {
  const Json::Value& v = Member(params, key);
  return IsFlag(v) ? v.asBool() : fallback;
}
int Int32If(const Json::Value& params, const char* key, int fallback) {
  const Json::Value& v = Member(params, key);
  return IsInt32(v) ? v.asInt() : fallback;
}

// The 22 arguments of InitRoomEngine, at the values a plain (type 0)
// configuration passes.
struct RoomEngineSetup {
  int type = 0;
  std::string address;
  std::string room_id;
  int max_rate = 0;
  bool is_cohost = false;
  bool multi_push = false;
  bool pure_video = true;
  std::string encoder_param;
  int encoder_param_index = 0;
  int engine_variant = 0;
  int spatial_layers = 1;
  std::string token;
  int publisher_bitrate = -1;
  int room_type = 0;
  int publisher_width = -1;
  int publisher_height = -1;
  int shared_out_width = 960;
  int shared_out_height = 720;
  std::string app_name;
  std::string transfer_cdn_url;
  bool open_data_channel = false;
  bool h265 = false;
  std::string biz_id;
  std::string biz_app_id;
};

// The members a type-1 engine takes; false when a required one is missing
// or of the wrong type.
bool ReadQuillonSetup(const Json::Value& params, RoomEngineSetup& setup) {
  const Json::Value& addresses = Member(params, "quillonServerAddr");
  if (!addresses.isArray())
    return false;
  for (const Json::Value& address : addresses)
    setup.address += address.asString() + ";";
  const Json::Value& max_rate = Member(params, "maxRate");
  if (!vqe_params::IsNumber(max_rate))
    return false;
  setup.max_rate = max_rate.asInt();
  const Json::Value& room_id = Member(params, "roomId");
  if (!IsText(room_id))
    return false;
  setup.room_id = room_id.asString();
  const Json::Value& is_cohost = Member(params, "isCohost");
  if (!IsFlag(is_cohost))
    return false;
  setup.is_cohost = is_cohost.asBool();

  setup.multi_push = FlagIf(params, "muiltiPush", false);
  setup.pure_video = !FlagIf(params, "isNotPureVideo", false);
  const Json::Value& encoder = Member(params, "encoderParam");
  if (encoder.isArray())
    setup.encoder_param = encoder.toStyledString();
  setup.encoder_param_index = Int32If(params, "encoderParamIndex", 0);
  setup.engine_variant = Int32If(params, "pavekType", 0);
  setup.spatial_layers = Int32If(params, "spatialLayers", 1);
  setup.token = TextIf(params, "appToken");
  setup.publisher_bitrate = Int32If(params, "publisherBitrate", -1);
  setup.room_type = Int32If(params, "roomType", 0);
  setup.publisher_width = Int32If(params, "publisherWidth", -1);
  setup.publisher_height = Int32If(params, "publisherHeight", -1);
  setup.shared_out_width = Int32If(params, "sharedOutWidth", 960);
  setup.shared_out_height = Int32If(params, "sharedOutHeight", 720);
  setup.app_name = TextIf(params, "appName");
  setup.open_data_channel = FlagIf(params, "isOpenDatachannel", false);
  setup.h265 = FlagIf(params, "isH265", false);
  return true;
}

// The members a type-2 engine takes.
bool ReadAppSetup(const Json::Value& params, RoomEngineSetup& setup) {
  setup.address = TextIf(params, "appId");
  setup.token = TextIf(params, "token");
  const Json::Value& room_id = Member(params, "roomId");
  if (!IsText(room_id))
    return false;
  setup.room_id = room_id.asString();
  const Json::Value& is_cohost = Member(params, "isCohost");
  if (!IsFlag(is_cohost))
    return false;
  setup.is_cohost = is_cohost.asBool();
  setup.biz_id = TextIf(params, "bizId");
  setup.biz_app_id = TextIf(params, "bizAppId");
  setup.transfer_cdn_url = TextIf(params, "transferCdnUrl");
  return true;
}

}  // namespace

const char* VQEImple::SetRoomEngineConfig(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& type_value = Member(params, "roomEngineType");
  if (!vqe_params::IsNumber(type_value))
    return FailedCode("");
  int type = type_value.asInt();
  if (type == 0 && roomEngineType == 0) {
    VQE_LOG(5, "RoomEngineType is 0,so there is no need for initing twice!");
    return SucceededCode("Already init");
  }
  // Kept even when a later member fails.
  roomEngineType = type;

  RoomEngineSetup s;
  s.type = type;
  if (type == 1 && !ReadQuillonSetup(params, s))
    return FailedCode("");
  if (type == 2 && !ReadAppSetup(params, s))
    return FailedCode("");
  strovaInterface->InitRoomEngine(
      s.type, s.address.c_str(), s.room_id.c_str(), s.max_rate, s.is_cohost,
      s.multi_push, s.pure_video, s.encoder_param.c_str(),
      s.encoder_param_index, s.engine_variant, s.spatial_layers,
      s.token.c_str(), s.publisher_bitrate, s.room_type, s.publisher_width,
      s.publisher_height, s.shared_out_width, s.shared_out_height,
      s.app_name.c_str(), s.transfer_cdn_url.c_str(), s.open_data_channel,
      s.h265);
  strovaInterface->SetBizInfo(s.biz_id.c_str(), s.biz_app_id.c_str());
  return SucceededCode("");
}

const char* VQEImple::JoinRoom(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  vqe_keys::Keys keys(params);
  std::string room_id = keys.Text("roomId");
  std::string user_id = keys.Text("userId");
  const Json::Value& interval = keys.Raw("keyFrameInterval");
  if (!keys || !IsInt32(interval))
    return FailedCode("");
  return Answer(*this, strovaInterface->EnterRoom(
                           room_id.c_str(), user_id.c_str(), interval.asInt()));
}

const char* VQEImple::JoinRoom_v2(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  vqe_keys::Keys keys(params);
  std::string room_id = keys.Text("roomId");
  std::string user_id = keys.Text("userId");
  std::string app_token = keys.Text("appToken");
  if (!keys)
    return FailedCode("");
  Json::Value profile = keys.Raw("roomProfile");
  return Answer(*this,
                strovaInterface->EnterRoomV2(room_id.c_str(), user_id.c_str(),
                                             profile, app_token.c_str()));
}

const char* VQEImple::LeaveRoom(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->ExitRoom());
}

const char* VQEImple::LeaveRoom_v2(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  vqe_keys::Keys keys(params);
  std::string room_id = keys.Text("roomId");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->ExitRoomV2(room_id.c_str()));
}

const char* VQEImple::StartWbPlayMedia(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& start = Member(params, "start");
  if (!IsFlag(start))
    return FailedCode("");
  strovaInterface->EnableWbMediaPlay(start.asBool());
  return SucceededCode("");
}

const char* VQEImple::SetRuntimeInfoInter(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  if (!params.isObject())
    return FailedCode("");
  const Json::Value& inter = Member(params, "inter");
  if (!vqe_params::IsNumber(inter))
    return FailedCode("");
  strovaInterface->SetRuntimeInfoInterval(inter.asUInt());
  return SucceededCode("");
}
