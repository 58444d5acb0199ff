/*
 * Calls the relay functions by name against a test library that records its calls, then compares
 * the whole answer text and the recorded calls with a table. The cases cover good params, missing
 * or mistyped ones, an engine without a library object, and the settings that go to the global
 * configuration. The call log, prepared answers and configuration items outlive a single call, so
 * the loops that compare them case by case start each case from a clean state. HasMutedParam is
 * tested directly, without an engine.
 */
#include <gtest/gtest.h>

#include <json/reader.h>

#include <map>
#include <string>
#include <vector>

#include "libvqe/family_test_support.h"
#include "libvqe/vqe_exports.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Calls = std::vector<std::string>;

// Adds nothing to its base; it gives these tests a suite name of their own and takes the engine
// from FamilyTest.
class RelayFunctionsTest : public vqe_testing::FamilyTest {};

// Good params must give both the expected answer and the expected library call. For bad params the
// call list is empty, which proves that a handler stops before it touches the library.
TEST_F(RelayFunctionsTest, SettingsReachTheLibrary) {
  struct Case {
    const char* name;
    const char* params;
    // The complete answer text, including the newline at its end.
    const char* answer;
    // One JSON array per expected call: the library method's name, then its arguments in order.
    // This shows values as the library got them, such as 2000 for a requested 1500.
    Calls library_calls;
  } cases[] = {
      {"GetQuillonSignalingVersion",
       "null",
       "{\"code\":0,\"data\":{\"quillonSingalingVersion\":\"1.0.0\"}}\n",
       {R"(["QuerySignalingVersion"])"}},
      {"NewMessageNotify",
       "{\"hasNewMessage\":true}",
       kOk,
       {R"(["NotifyNewMessage",true])"}},
      {"NewMessageNotify", "{}", kOk, {R"(["NotifyNewMessage",false])"}},
      {"NewMessageNotify", "{\"hasNewMessage\":\"yes\"}", kFailed, {}},
      {"NewMessageNotify", "null", kFailed, {}},
      {"SwapVideoWb",
       "{\"enable\":true}",
       kOk,
       {R"(["SwapVideoAndWhiteboard",true])"}},
      {"SwapVideoWb", "{}", kFailed, {}},
      {"SetLatencyThreshold",
       "{\"latencyThreshold\":800,\"switchDownlinkThreshold\":1500}",
       kOk,
       {R"(["SetLatencyThresholds",800,2000])"}},
      {"SetLatencyThreshold",
       "{\"latencyThreshold\":800,\"switchDownlinkThreshold\":2500}",
       kOk,
       {R"(["SetLatencyThresholds",800,2500])"}},
      {"SetLatencyThreshold",
       "{\"latencyThreshold\":800,\"switchDownlinkThreshold\":2000}",
       kOk,
       {R"(["SetLatencyThresholds",800,2000])"}},
      {"SetLatencyThreshold", "{\"latencyThreshold\":800}", kFailed, {}},
      {"SetLatencyThreshold",
       "{\"switchDownlinkThreshold\":2500}",
       kFailed,
       {}},
      {"EnableCallbackAudio",
       "{\"enable\":false}",
       kOk,
       {R"(["EnableAudioCallback",false])"}},
      {"EnableCallbackAudio", "[]", kFailed, {}},
      {"ControlLogReport",
       "{\"status\":true}",
       kOk,
       {R"(["EnableLogReport",true])"}},
      {"ControlLogReport", "{\"status\":1}", kFailed, {}},
      {"ChangeWaterMask",
       "{\"prefix\":\"S-\"}",
       kOk,
       {R"(["SetWatermarkPrefix","S-"])"}},
      {"ChangeWaterMask", "{\"prefix\":7}", kFailed, {}},
      {"SendRoomMessage",
       "{\"messageType\":3,\"body\":{\"t\":\"hi\"}}",
       kOk,
       {R"(["RelayRoomMessage",{"body":{"t":"hi"},"messageType":3}])"}},
      {"SendRoomMessage", "{\"messageType\":null,\"body\":1}", kFailed, {}},
      {"OnDataChannelPipeServerCreated",
       "{\"name\":\"board-7\"}",
       kOk,
       {R"(["SetDataPipeName","board-7"])"}},
      {"OnDataChannelPipeServerCreated", "{\"name\":true}", kFailed, {}},
      {"SetFlowType", "{\"flowType\":2}", kOk, {R"(["SetFlowKind",2])"}},
      {"SetFlowType", "{\"flowType\":\"2\"}", kFailed, {}},
      {"SetFlowType", "{}", kFailed, {}},
      {"SetCameraStreamUseH265",
       "{\"enable\":true,\"encoderParam\":{\"w\":1280,\"fps\":15}}",
       kOk,
       {"[\"SetCameraH265\",true,\"{\\\"fps\\\":15,\\\"w\\\":1280}\\n\"]"}},
      {"SetCameraStreamUseH265",
       "{\"enable\":false,\"encoderParam\":[1]}",
       kOk,
       {R"(["SetCameraH265",false,""])"}},
      {"SetCameraStreamUseH265",
       "{\"enable\":true}",
       kOk,
       {R"(["SetCameraH265",true,""])"}},
      {"SetCameraStreamUseH265", "{\"enable\":1}", kFailed, {}},
  };
  GiveLibrary();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.params);
    // One engine serves the whole table, so without this the log would still hold the calls of
    // earlier cases.
    strova_testing::ClearCallLog();
    EXPECT_EQ(Call(c.name, c.params), c.answer);
    EXPECT_EQ(strova_testing::CallLog(), c.library_calls);
  }
  strova_testing::ClearCallLog();
  // The table leaves the library's own answers alone. Here it refuses the prefix, and the same
  // request that succeeded above must now fail.
  strova_testing::SetAnswer("SetWatermarkPrefix", false);
  EXPECT_EQ(Call("ChangeWaterMask", "{\"prefix\":\"S-\"}"), kFailed);
}

// GiveLibrary is not called, so the engine has no library object. ControlLogReport is the one
// entry here that still succeeds; a request such as flowType 1, good in itself, must fail.
TEST_F(RelayFunctionsTest, WithoutALibraryObject) {
  struct Case {
    const char* name;
    const char* params;
    const char* answer;
  } cases[] = {
      {"GetQuillonSignalingVersion", "null", kFailed},
      {"GetOpenWindowList", "null", kFailed},
      {"NewMessageNotify", "{}", kFailed},
      {"SwapVideoWb", "{\"enable\":true}", kFailed},
      {"SetLatencyThreshold",
       "{\"latencyThreshold\":1,\"switchDownlinkThreshold\":1}", kFailed},
      {"EnableCallbackAudio", "{\"enable\":true}", kFailed},
      {"ControlLogReport", "{\"status\":true}", kOk},
      {"ChangeWaterMask", "{\"prefix\":\"S-\"}", kFailed},
      {"SendRoomMessage", "{\"messageType\":1}", kFailed},
      {"OnDataChannelPipeServerCreated", "{\"name\":\"p\"}", kFailed},
      {"SetFlowType", "{\"flowType\":1}", kFailed},
      {"SetCameraStreamUseH265", "{\"enable\":true}", kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.name, c.params), c.answer);
  }
  // Checked once after the loop: the log is not cleared between cases, so a call made by one of
  // them would still show here.
  EXPECT_TRUE(strova_testing::CallLog().empty());
}

// The items live in the library's global configuration, so this test needs no library object. It
// also fixes the order of work: a missing encoder key sets nothing, a missing decoder key leaves
// the encoder's item set.
TEST_F(RelayFunctionsTest, HardwareAccelerationWorksWithoutTheLibrary) {
  struct Case {
    const char* params;
    const char* answer;
    // The complete set of items after the call; an unexpected extra item fails the comparison as
    // well.
    std::map<std::string, std::string> items;
  } cases[] = {
      {"{\"hardwareEncoder\":\"1\",\"hardwareDecoder\":\"0\"}",
       kOk,
       {{"use_hw_accelerate_en", "1"}, {"use_hw_accelerate_de", "0"}}},
      // The encoder item stays set when the decoder key is missing.
      {"{\"hardwareEncoder\":\"1\"}", kFailed, {{"use_hw_accelerate_en", "1"}}},
      {"{\"hardwareEncoder\":true,\"hardwareDecoder\":2}",
       kOk,
       {{"use_hw_accelerate_en", "true"}, {"use_hw_accelerate_de", "2"}}},
      {"{\"hardwareDecoder\":\"1\"}", kFailed, {}},
      {"{\"hardwareEncoder\":[1],\"hardwareDecoder\":\"1\"}", kFailed, {}},
      {"\"1\"", kFailed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // Items stay set between calls. Without the reset, the second case would still find the
    // decoder's "0" from the first one.
    strova_testing::Reset();
    EXPECT_EQ(Call("UseHardwareAccelerate", c.params), c.answer);
    EXPECT_EQ(strova_testing::ConfigItems(), c.items);
  }
}

// With the flag off, the frame size in params is ignored and zeros are passed. With it on, both
// sizes are required, and a bad one means no library call. The last two cases cover a null list
// and a list that is not JSON.
TEST_F(RelayFunctionsTest, OpenWindowListFollowsTheSmallClassFlag) {
  struct Case {
    bool small_class;
    const char* params;
    Json::Value library_answer;  // null: the stand-in's own list
    // Needed beside library_answer because null is itself an answer to test: with true it makes
    // the library return no list, with false nothing is prepared.
    bool answer_set;
    const char* answer;
    Calls library_calls;
  } cases[] = {
      {false,
       "{\"frameWidth\":640,\"frameHeight\":360}",
       {},
       false,
       "{\"code\":0,\"data\":[]}\n",
       {R"(["ListOpenWindows",0,0,false])"}},
      {false,
       "[1]",
       {},
       false,
       "{\"code\":0,\"data\":[]}\n",
       {R"(["ListOpenWindows",0,0,false])"}},
      {true,
       "{\"frameWidth\":640,\"frameHeight\":360}",
       "[{\"id\":7,\"title\":\"Notes\"}]",
       true,
       "{\"code\":0,\"data\":[{\"id\":7,\"title\":\"Notes\"}]}\n",
       {R"(["ListOpenWindows",640,360,true])"}},
      {true, "{\"frameWidth\":640}", {}, false, kFailed, {}},
      {true, "{\"frameWidth\":-1,\"frameHeight\":360}", {}, false, kFailed, {}},
      {true, "null", {}, false, kFailed, {}},
      {false,
       "null",
       Json::Value(),
       true,
       "{\"code\":-1,\"data\":\"return NULL\"}\n",
       {R"(["ListOpenWindows",0,0,false])"}},
      {false,
       "null",
       "not json",
       true,
       kFailed,
       {R"(["ListOpenWindows",0,0,false])"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // The loop clears neither the call log nor a prepared answer itself; it relies on the new
    // engine and library for a clean start.
    FreshEngine();
    GiveLibrary();
    // Set directly on the engine, since the flag is not part of this request's params.
    engine_->smallClass = c.small_class;
    if (c.answer_set)
      strova_testing::SetAnswer("ListOpenWindows", c.library_answer);
    EXPECT_EQ(Call("GetOpenWindowList", c.params), c.answer);
    EXPECT_EQ(strova_testing::CallLog(), c.library_calls);
  }
}

// The encoder parameters must reach the log as well as the library, in the same compact form.
TEST_F(RelayFunctionsTest, EncoderParamsAreLogged) {
  GiveLibrary();
  // The log has to be open before the call, or there is no line to find afterwards.
  std::filesystem::path log = OpenLog(FileLogger::Instance(), "vqe.log");
  EXPECT_EQ(Call("SetCameraStreamUseH265",
                 "{\"enable\":true,\"encoderParam\":{\"w\":1280}}"),
            kOk);
  std::string text = ReadLog(FileLogger::Instance(), log);
  // The level and the source file's name are fields of the log line, so this check also ties the
  // message to level 4.
  EXPECT_NE(text.find("|4|vqe_funcs_relay.cc|"), std::string::npos) << text;
  // The function's name stands directly before the message text.
  EXPECT_NE(text.find("|SetCameraStreamUseH265|{\"w\":1280}\n"),
            std::string::npos)
      << text;
}

// A plain TEST, because HasMutedParam is a free function and needs no engine.
TEST(HasMutedParamTest, ReadsMutedOnlyFromAnObject) {
  struct Case {
    const char* params;
    bool result;
    bool out;
  } cases[] = {
      {"{\"muted\":false}", true, false},
      {"{\"muted\":true}", true, true},
      {"{\"muted\":1}", true, true},
      {"{}", false, true},
      {"{\"muted\":null}", false, true},
      {"null", false, true},
      {"[true]", false, true},
      {"true", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Json::Value params;
    // ASSERT and not EXPECT: with params that did not parse, the checks below would mean nothing.
    ASSERT_TRUE(Json::Reader().parse(c.params, params));
    // Starts as true so that an untouched out can be told from one set to false: {} must leave
    // true, {"muted":false} must change it.
    bool out = true;
    EXPECT_EQ(HasMutedParam(params, out), c.result);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
