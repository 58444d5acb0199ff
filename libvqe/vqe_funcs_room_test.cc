/*
 * Sends room requests by name to an engine and compares the answers and the recorded library calls
 * with tables. The configuration tests follow one request into InitRoomEngine and SetBizInfo and
 * check each argument by its position. They also depend on the type the engine has stored, so the
 * order of requests matters there. The other tests cover joining, leaving and two small settings,
 * including what happens when the library itself answers false.
 */
#include <gtest/gtest.h>

#include <string>

#include "libvqe/vqe_family_test.h"
#include "libvqe/vqe_impl.h"

namespace {

using vqe_testing::LibraryCallCase;

// Shortens the expected InitRoomEngine entries, which would otherwise repeat the method's name in
// each configuration case.
class RoomTest : public vqe_testing::LibraryCallTest {
 protected:
  // The arguments come as JSON text without brackets. "0," followed by kPlainRest gives the full
  // entry for a type 0 configuration.
  static std::string Init(const std::string& args) {
    return "[\"InitRoomEngine\"," + args + "]";
  }
};

// Expected after each InitRoomEngine call whose request carries no usable business ids.
constexpr const char* kBizEmpty = R"(["SetBizInfo","",""])";
// Arguments 2 to 22 of a configuration that sets nothing but the type.
constexpr const char* kPlainRest =
    R"("","",0,false,false,true,"",0,0,1,"",-1,0,-1,-1,960,720,"","",false,false)";

// The four requests build on one another. The first 0 configures, the second finds 0 stored and
// calls nothing, 3 replaces the stored type, and the last 0 therefore configures again.
TEST_F(RoomTest, TypeZeroIsConfiguredOnceUntilAnotherTypeComes) {
  RunCases({
      {"SetRoomEngineConfig",
       R"({"roomEngineType":0})",
       {Init(std::string("0,") + kPlainRest), kBizEmpty},
       kOk},
      {"SetRoomEngineConfig",
       R"({"roomEngineType":0})",
       {},
       "{\"code\":0,\"data\":\"Already init\"}\n"},
      {"SetRoomEngineConfig",
       R"({"roomEngineType":3,"roomId":"r"})",
       {Init(std::string("3,") + kPlainRest), kBizEmpty},
       kOk},
      {"SetRoomEngineConfig",
       R"({"roomEngineType":0})",
       {Init(std::string("0,") + kPlainRest), kBizEmpty},
       kOk},
  });
  // The stored type follows the last request.
  EXPECT_EQ(engine_->roomEngineType, 0);
  // The skipped request must also leave its message in the log.
  EXPECT_NE(EngineLog().find(
                "RoomEngineType is 0,so there is no need for initing twice!"),
            std::string::npos);
}

// The first case gives values that differ from the defaults, so an argument in the wrong place
// shows. The second mistypes the optional members and must get the defaults.
TEST_F(RoomTest, QuillonEngineTakesAddressesAndPublisherSettings) {
  // transferCdnUrl and bizId are present on purpose: type 1 does not read them, so the library
  // must get empty strings for both.
  const char* full = R"({"roomEngineType":1,
      "quillonServerAddr":["a",2,"b"],"maxRate":800.9,"roomId":"r1",
      "isCohost":true,"muiltiPush":true,"isNotPureVideo":true,
      "encoderParam":[{"w":1}],"encoderParamIndex":2,"pavekType":3,
      "spatialLayers":2,"appToken":"tok","publisherBitrate":1500.0,
      "roomType":4,"publisherWidth":640,"publisherHeight":360,
      "sharedOutWidth":1280,"sharedOutHeight":800,"appName":"app",
      "transferCdnUrl":"ignored","isOpenDatachannel":true,"isH265":true,
      "bizId":"ignored"})";
  // Values to note: maxRate 800.9 arrives as 800, the numeric address 2 as text, isNotPureVideo
  // true as false, and encoderParam as indented JSON.
  RunCases({
      {"SetRoomEngineConfig",
       full,
       {Init(
            R"(1,"a;2;b;","r1",800,true,true,false,"[\n\t{\n\t\t\"w\" : 1\n\t}\n]\n",2,3,2,"tok",1500,4,640,360,1280,800,"app","",true,true)"),
        kBizEmpty},
       kOk},
      // Members of the wrong type give their defaults.
      {"SetRoomEngineConfig",
       R"({"roomEngineType":1.5,
          "quillonServerAddr":[],"maxRate":1,"roomId":"r","isCohost":false,
          "muiltiPush":1,"isNotPureVideo":1,"encoderParam":{"w":1},
          "encoderParamIndex":"2","publisherBitrate":1500.5,
          "sharedOutWidth":true,"appToken":7,"isH265":"true"})",
       {Init(
            R"(1,"","r",1,false,false,true,"",0,0,1,"",-1,0,-1,-1,960,720,"","",false,false)"),
        kBizEmpty},
       kOk},
  });
}

// Two kinds of failure leave different traces: when the type was read but a later member is bad,
// the new type is stored; when the type itself is bad, the old one stays.
TEST_F(RoomTest, MissingRequiredMembersCallNothingButKeepTheType) {
  struct Case {
    const char* params;
    // The type stored after the failed request.
    int type_after;
  } cases[] = {
      {R"({"roomEngineType":1,"maxRate":1,"roomId":"r","isCohost":true})", 1},
      {R"({"roomEngineType":1,"quillonServerAddr":"a","maxRate":1,
          "roomId":"r","isCohost":true})",
       1},
      {R"({"roomEngineType":1,"quillonServerAddr":[],"maxRate":"1",
          "roomId":"r","isCohost":true})",
       1},
      {R"({"roomEngineType":1,"quillonServerAddr":[],"maxRate":1,
          "roomId":5,"isCohost":true})",
       1},
      {R"({"roomEngineType":1,"quillonServerAddr":[],"maxRate":1,
          "roomId":"r","isCohost":1})",
       1},
      {R"({"roomEngineType":2,"roomId":"r"})", 2},
      {R"({"roomEngineType":2,"isCohost":true})", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Set to a value no case sends, so that type_after proves the request stored its own type.
    engine_->roomEngineType = -1;
    EXPECT_EQ(Call("SetRoomEngineConfig", c.params), kFailed);
    EXPECT_EQ(engine_->roomEngineType, c.type_after);
  }
  // From here on the type cannot be read, and 5 must survive each request.
  engine_->roomEngineType = 5;
  for (const char* params : {"{}", R"({"roomEngineType":"1"})",
                             R"({"roomEngineType":true})", "[0]", "null"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(Call("SetRoomEngineConfig", params), kFailed);
    EXPECT_EQ(engine_->roomEngineType, 5);
  }
  // The log is not cleared in between, so this covers both loops.
  EXPECT_TRUE(LibraryCalls().empty());
}

// maxRate, spatialLayers and appName belong to type 1 and must be ignored here, giving 0, 1 and an
// empty name. In the second case the optional members are missing or, like bizId 1, mistyped, and
// become empty strings.
TEST_F(RoomTest, AppEngineTakesAppIdTokenAndBusinessIds) {
  RunCases({
      {"SetRoomEngineConfig",
       R"({"roomEngineType":2,"appId":"app1",
          "token":"t","roomId":"r","isCohost":false,"bizId":"b1",
          "bizAppId":"b2","transferCdnUrl":"rtmp://cdn","maxRate":9,
          "spatialLayers":3,"appName":"ignored"})",
       {Init(
            R"(2,"app1","r",0,false,false,true,"",0,0,1,"t",-1,0,-1,-1,960,720,"","rtmp://cdn",false,false)"),
        R"(["SetBizInfo","b1","b2"])"},
       kOk},
      {"SetRoomEngineConfig",
       R"({"roomEngineType":2,"roomId":"r","isCohost":true,"bizId":1})",
       {Init(
            R"(2,"","r",0,true,false,true,"",0,0,1,"",-1,0,-1,-1,960,720,"","",false,false)"),
        kBizEmpty},
       kOk},
  });
}

TEST_F(RoomTest, JoiningAndLeaving) {
  Json::Value profile;
  // A last entry such as EnterRoom with false makes the library refuse. The call is still expected
  // in the log, but the answer turns into a failure; with bad params there is no call at all.
  RunCases({
      {"JoinRoom",
       R"({"roomId":"r","userId":"u","keyFrameInterval":2})",
       {R"(["EnterRoom","r","u",2])"},
       kOk},
      {"JoinRoom",
       R"({"roomId":12,"userId":"u","keyFrameInterval":2})",
       {R"(["EnterRoom","12","u",2])"},
       kFailed,
       {{"EnterRoom", false}}},
      {"JoinRoom",
       R"({"roomId":"r","userId":"u","keyFrameInterval":"2"})",
       {},
       kFailed},
      {"JoinRoom",
       R"({"roomId":"r","userId":"u","keyFrameInterval":2.5})",
       {},
       kFailed},
      {"JoinRoom", R"({"roomId":"r","keyFrameInterval":2})", {}, kFailed},
      {"JoinRoom_v2",
       R"({"roomId":"r","userId":"u","appToken":"t","roomProfile":{"a":[1]}})",
       {R"(["EnterRoomV2","r","u",{"a":[1]},"t"])"},
       kOk},
      {"JoinRoom_v2",
       R"({"roomId":"r","userId":"u","appToken":"t"})",
       {R"(["EnterRoomV2","r","u",null,"t"])"},
       kFailed,
       {{"EnterRoomV2", false}}},
      {"JoinRoom_v2", R"({"roomId":"r","userId":"u"})", {}, kFailed},
      {"LeaveRoom", "[1]", {R"(["ExitRoom"])"}, kOk},
      {"LeaveRoom", "", {R"(["ExitRoom"])"}, kFailed, {{"ExitRoom", false}}},
      {"LeaveRoom_v2", R"({"roomId":"r"})", {R"(["ExitRoomV2","r"])"}, kOk},
      {"LeaveRoom_v2",
       R"({"roomId":"r"})",
       {R"(["ExitRoomV2","r"])"},
       kFailed,
       {{"ExitRoomV2", false}}},
      {"LeaveRoom_v2", "{}", {}, kFailed},
      {"LeaveRoom_v2", "\"r\"", {}, kFailed},
  });
}

TEST_F(RoomTest, WhiteboardMediaAndRuntimeInterval) {
  // Two cases let the library answer false and still expect success, which shows that these
  // handlers do not use its result. An interval of -1 must fail without a library call.
  RunCases({
      {"StartWbPlayMedia",
       R"({"start":true})",
       {R"(["EnableWbMediaPlay",true])"},
       kOk,
       {{"EnableWbMediaPlay", false}}},
      {"StartWbPlayMedia", R"({"start":1})", {}, kFailed},
      {"StartWbPlayMedia", "{}", {}, kFailed},
      {"SetRuntimeInfoInter",
       R"({"inter":2.7})",
       {R"(["SetRuntimeInfoInterval",2])"},
       kOk,
       {{"SetRuntimeInfoInterval", false}}},
      {"SetRuntimeInfoInter",
       R"({"inter":4000000000})",
       {R"(["SetRuntimeInfoInterval",4000000000])"},
       kOk},
      {"SetRuntimeInfoInter", R"({"inter":-1})", {}, kFailed},
      {"SetRuntimeInfoInter", R"({"inter":true})", {}, kFailed},
      {"SetRuntimeInfoInter", "{}", {}, kFailed},
  });
}

}  // namespace
