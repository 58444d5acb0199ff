// Room-engine configuration and rooms: page functions of the engine's name
// table.
#include <string>

#include "libvqe/vqe_impl.h"
#include "libvqe/vqe_keys.h"
#include "shared_files/file_logger.h"

// Links the names a page calls to the members that answer them. The _v2 names are entries of their
// own beside the older ones, so both forms of joining and leaving can be called.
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
using vqe_keys::Keys;
using vqe_params::IsFlag;
using vqe_params::IsInt32;
using vqe_params::IsNumber;
using vqe_params::IsText;

// The 22 arguments of InitRoomEngine, at the values a plain (type 0)
// configuration passes.
struct RoomEngineSetup {
  int type = 0;
  // For type 1 the server addresses joined with semicolons, for type 2 the appId.
  std::string address;
  std::string room_id;
  int max_rate = 0;
  bool is_cohost = false;
  bool multi_push = false;
  // The opposite of the page's isNotPureVideo.
  bool pure_video = true;
  std::string encoder_param;
  int encoder_param_index = 0;
  int engine_variant = 0;
  int spatial_layers = 1;
  // Read from appToken for type 1 and from token for type 2.
  std::string token;
  int publisher_bitrate = -1;
  int room_type = 0;
  int publisher_width = -1;
  int publisher_height = -1;
  // This default and the others here are written a second time as fallbacks in ReadQuillonSetup;
  // change both places together.
  int shared_out_width = 960;
  int shared_out_height = 720;
  std::string app_name;
  std::string transfer_cdn_url;
  bool open_data_channel = false;
  bool h265 = false;
  // These last two go to SetBizInfo and are not among InitRoomEngine's arguments.
  std::string biz_id;
  std::string biz_app_id;
};

// The members a type-1 engine takes; false when a required one is missing
// or of the wrong type.
bool ReadQuillonSetup(Keys& keys, RoomEngineSetup& setup) {
  // The list itself is required, but an empty one is accepted and gives an empty address.
  const Json::Value& addresses = keys.Raw("quillonServerAddr");
  if (!addresses.isArray())
    return false;
  // Numbers are taken as text, and the last entry gets its semicolon too: ["a",2,"b"] becomes
  // "a;2;b;".
  for (const Json::Value& address : addresses)
    setup.address += address.asString() + ";";
  // A fraction is cut off: 800.9 becomes 800. A string such as "1" fails.
  setup.max_rate = keys.Typed("maxRate", IsNumber).asInt();
  setup.room_id = keys.Typed("roomId", IsText).asString();
  setup.is_cohost = keys.Typed("isCohost", IsFlag).asBool();
  // The required members end here. Those below fall back to a default when missing or of the wrong
  // type, so they need no further test: muiltiPush 1 counts as false.
  if (!keys)
    return false;

  setup.multi_push = keys.FlagIf("muiltiPush", false);
  setup.pure_video = !keys.FlagIf("isNotPureVideo", false);
  // An array is kept as indented, multi-line JSON text; an object or another value leaves the text
  // empty.
  const Json::Value& encoder = keys.Raw("encoderParam");
  if (encoder.isArray())
    setup.encoder_param = encoder.toStyledString();
  setup.encoder_param_index = keys.Int32If("encoderParamIndex", 0);
  setup.engine_variant = keys.Int32If("pavekType", 0);
  setup.spatial_layers = keys.Int32If("spatialLayers", 1);
  setup.token = keys.TextIf("appToken");
  // A whole number written as 1500.0 is accepted, while 1500.5 gives the default -1.
  setup.publisher_bitrate = keys.Int32If("publisherBitrate", -1);
  setup.room_type = keys.Int32If("roomType", 0);
  setup.publisher_width = keys.Int32If("publisherWidth", -1);
  setup.publisher_height = keys.Int32If("publisherHeight", -1);
  setup.shared_out_width = keys.Int32If("sharedOutWidth", 960);
  setup.shared_out_height = keys.Int32If("sharedOutHeight", 720);
  setup.app_name = keys.TextIf("appName");
  setup.open_data_channel = keys.FlagIf("isOpenDatachannel", false);
  setup.h265 = keys.FlagIf("isH265", false);
  return true;
}

// The members a type-2 engine takes.
bool ReadAppSetup(Keys& keys, RoomEngineSetup& setup) {
  // The appId travels in the address argument. It and the token are optional; without them empty
  // strings are passed.
  setup.address = keys.TextIf("appId");
  setup.token = keys.TextIf("token");
  setup.room_id = keys.Typed("roomId", IsText).asString();
  setup.is_cohost = keys.Typed("isCohost", IsFlag).asBool();
  // Covers roomId and isCohost, the two members this type requires.
  if (!keys)
    return false;
  setup.biz_id = keys.TextIf("bizId");
  setup.biz_app_id = keys.TextIf("bizAppId");
  setup.transfer_cdn_url = keys.TextIf("transferCdnUrl");
  return true;
}

}  // namespace

// Reads the type first, since it decides which other members count: type 1 and type 2 each have a
// reader, and another type such as 3 passes the defaults even if params hold a roomId.
const char* VQEImple::SetRoomEngineConfig(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // Cut to a whole number, so 1.5 selects type 1. If the type cannot be read, the stored one stays
  // as it was.
  int type = keys.Typed("roomEngineType", IsNumber).asInt();
  if (!keys)
    return FailedCode("");
  // Only a repeated type 0 is skipped. Types 1 and 2 configure the library again on each request,
  // and so does 0 once another type has been stored.
  if (type == 0 && roomEngineType == 0) {
    VQE_LOG(5, "RoomEngineType is 0,so there is no need for initing twice!");
    return SucceededCode("Already init");
  }
  // Kept even when a later member fails.
  roomEngineType = type;

  RoomEngineSetup s;
  s.type = type;
  if (type == 1 && !ReadQuillonSetup(keys, s))
    return FailedCode("");
  if (type == 2 && !ReadAppSetup(keys, s))
    return FailedCode("");
  // The arguments are matched by position, and many neighbours share a type, so two swapped ones
  // would still compile. The text pointers belong to s, which lives until both calls are done.
  strovaInterface->InitRoomEngine(
      s.type, s.address.c_str(), s.room_id.c_str(), s.max_rate, s.is_cohost,
      s.multi_push, s.pure_video, s.encoder_param.c_str(),
      s.encoder_param_index, s.engine_variant, s.spatial_layers,
      s.token.c_str(), s.publisher_bitrate, s.room_type, s.publisher_width,
      s.publisher_height, s.shared_out_width, s.shared_out_height,
      s.app_name.c_str(), s.transfer_cdn_url.c_str(), s.open_data_channel,
      s.h265);
  // Called for each type that gets this far; the ids are empty unless type 2 supplied them.
  strovaInterface->SetBizInfo(s.biz_id.c_str(), s.biz_app_id.c_str());
  return SucceededCode("");
}

// A numeric roomId passes as text, 12 as "12". The interval must be a whole number: 2.5 and "2"
// fail. A false from the library makes the answer a failure.
const char* VQEImple::JoinRoom(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string room_id = keys.Text("roomId");
  std::string user_id = keys.Text("userId");
  int interval = keys.Typed("keyFrameInterval", IsInt32).asInt();
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->EnterRoom(room_id.c_str(),
                                                  user_id.c_str(), interval));
}

const char* VQEImple::JoinRoom_v2(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string room_id = keys.Text("roomId");
  std::string user_id = keys.Text("userId");
  std::string app_token = keys.Text("appToken");
  if (!keys)
    return FailedCode("");
  // Optional, hence read after the check: without the key the library gets a null profile.
  Json::Value profile = keys.Raw("roomProfile");
  return Answer(*this,
                strovaInterface->EnterRoomV2(room_id.c_str(), user_id.c_str(),
                                             profile, app_token.c_str()));
}

// Params are not read, so whatever the page sends here does not matter.
const char* VQEImple::LeaveRoom(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  return Answer(*this, strovaInterface->ExitRoom());
}

const char* VQEImple::LeaveRoom_v2(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  std::string room_id = keys.Text("roomId");
  if (!keys)
    return FailedCode("");
  return Answer(*this, strovaInterface->ExitRoomV2(room_id.c_str()));
}

// The start flag must be a real boolean. What the library returns does not change the answer.
const char* VQEImple::StartWbPlayMedia(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  bool start = keys.Typed("start", IsFlag).asBool();
  if (!keys)
    return FailedCode("");
  strovaInterface->EnableWbMediaPlay(start);
  return SucceededCode("");
}

const char* VQEImple::SetRuntimeInfoInter(Json::Value& params) {
  VQE_NEEDS_LIBRARY();
  Keys keys(params);
  // Cut to a whole number, 2.7 to 2. Read as unsigned, so 4000000000, too large for an int, still
  // gets through.
  uint32_t interval = keys.Typed("inter", IsNumber).asUInt();
  if (!keys)
    return FailedCode("");
  strovaInterface->SetRuntimeInfoInterval(interval);
  return SucceededCode("");
}
