/*
 * Checks the engine from the page's side: the exact bytes of answers, the contents of the name
 * table, and how handlers behave with odd params or before the library object exists. The
 * DispatchTest cases work on the fixture's engine_, send requests through Call and read host
 * events from host_. The plain TEST cases build their own callback recorder or engine, because
 * they look at event texts, a null callback or the life of the process-wide engine. The last case
 * covers the two free helper functions.
 */
#include "libvqe/vqe_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/build_paths.h"
#include "libvqe/vqe_exports.h"
#include "libvqe/vqe_test_support.h"
#include "platform/desktop/main_queue.h"
#include "platform/desktop/testing/fakes.h"

namespace {

using vqe_testing::EngineTest;
using vqe_testing::RecordingHostCallback;

class DispatchTest : public EngineTest {};

// Walks CallFunc's exits in order: text that does not parse, a root or funcName of the wrong kind,
// a name not in the table, and a name that is found. Names match exactly, so "initvqe" and
// "InitVQE " with a trailing space are both unknown. The later rows show that comments before the
// object are accepted and that InitVQE and CheckMic answer normally when params is missing, null,
// an array or a number.
TEST_F(DispatchTest, AnswersTheEdgeCasesByteForByte) {
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {"{", kFailed},
      {"", kFailed},
      {"{}", kFailed},
      {"{\"funcName\":null}", kFailed},
      {"{\"params\":{}}", kFailed},
      {"[1,2]", kFailed},
      {"\"InitVQE\"", kFailed},
      {"42", kFailed},
      {"{\"funcName\":[1]}", kFailed},
      {"{\"funcName\":{\"a\":1}}", kFailed},
      {"{\"funcName\":5}",
       "{\"code\":-1,\"data\":\"cannot find function:5\"}\n"},
      {"{\"funcName\":true}",
       "{\"code\":-1,\"data\":\"cannot find function:true\"}\n"},
      {"{\"funcName\":\"Nope\"}",
       "{\"code\":-1,\"data\":\"cannot find function:Nope\"}\n"},
      {"{\"funcName\":\"initvqe\"}",
       "{\"code\":-1,\"data\":\"cannot find function:initvqe\"}\n"},
      {"{\"funcName\":\"InitVQE \"}",
       "{\"code\":-1,\"data\":\"cannot find function:InitVQE \"}\n"},
      {"{\"funcName\":\"InitVQE\"}", "{\"code\":0,\"data\":{\"initVQE\":1}}\n"},
      {"// a comment first\n{\"funcName\":\"InitVQE\"}",
       "{\"code\":0,\"data\":{\"initVQE\":1}}\n"},
      {"/* block */ {\"funcName\":\"InitVQE\",\"params\":[1,2]}",
       "{\"code\":0,\"data\":{\"initVQE\":1}}\n"},
      {"{\"funcName\":\"InitVQE\",\"params\":null}",
       "{\"code\":0,\"data\":{\"initVQE\":1}}\n"},
      {"{\"funcName\":\"CheckMic\",\"params\":5}", kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Call(c.request), c.answer);
  }
  // The null pointer goes straight to CallFunc, which must answer before strlen would read it.
  EXPECT_EQ(std::string(engine_->CallFunc(nullptr)), kFailed);
}

TEST_F(DispatchTest, ResultTextsAreCompactSortedAndEndInANewline) {
  EXPECT_EQ(std::string(engine_->SucceededCode("")), kOk);
  // {"code":0,"data":""} is 20 characters, and the final newline makes 21.
  EXPECT_EQ(std::string(engine_->SucceededCode("")).size(), 21u);
  Json::Value data(Json::objectValue);
  // The keys go in as zeta, alpha, mid and come out as alpha, mid, zeta, because jsoncpp keeps
  // object members sorted by name. The quote inside "mid" must come out escaped.
  data["zeta"] = 1;
  data["alpha"] = Json::Value(Json::arrayValue);
  data["mid"] = "t\"x";
  // An answer points into the engine's resultText, which the next result overwrites, so each one
  // is copied or compared before another is made.
  EXPECT_EQ(
      std::string(engine_->FailedCode(data, 2)),
      "{\"code\":2,\"data\":{\"alpha\":[],\"mid\":\"t\\\"x\",\"zeta\":1}}\n");
  EXPECT_EQ(std::string(engine_->FailedCode("why")),
            "{\"code\":-1,\"data\":\"why\"}\n");
  // A null value is written as null, unlike the empty text, which is written as "".
  EXPECT_EQ(std::string(engine_->SucceededCode(Json::Value())),
            "{\"code\":0,\"data\":null}\n");
}

// Compares the whole table with a text file that holds one name per line. The map yields its names
// in ascending byte order, so the file must be sorted the same way. A new page function needs a
// line in the file and a change to both counts below.
TEST_F(DispatchTest, TheTableHoldsTheGoldenNamesAndTheThreeAliases) {
  std::ifstream in(lorvan::SourceDir() + "/libvqe/testdata/function_names.txt");
  std::vector<std::string> golden;
  for (std::string line; std::getline(in, line);)
    golden.push_back(line);
  std::vector<std::string> names;
  std::vector<VQEImple::Handler> handlers;  // member pointers: no order
  for (const auto& [name, handler] : engine_->funcTable) {
    names.push_back(name);
    if (std::find(handlers.begin(), handlers.end(), handler) == handlers.end())
      handlers.push_back(handler);
  }
  // A file that cannot be opened yields no lines and shows up here as a size of 0.
  EXPECT_EQ(golden.size(), 226u);
  EXPECT_EQ(names, golden);
  // One less than the number of names, because exactly one handler is entered twice:
  // AddAudioStream_v2 and AddVideoStream_v2 share it.
  EXPECT_EQ(handlers.size(), 225u);
  const auto& table = engine_->funcTable;
  // This name and ToggleFullScreen differ from the member they call, but each has that member to
  // itself, so they do not lower the handler count.
  EXPECT_EQ(table.at("InitStreamBuffer"), &VQEImple::SetPlayStreamLimits);
  EXPECT_EQ(table.at("ToggleFullScreen"), &VQEImple::ToggleFullscreen);
  EXPECT_EQ(table.at("AddAudioStream_v2"), table.at("AddVideoStream_v2"));
  EXPECT_EQ(table.at("PlayAV2"), &VQEImple::PlayAV2);
  // PlayAV2 has a handler of its own and must not become another name for PlayAV.
  EXPECT_NE(table.at("PlayAV2"), table.at("PlayAV"));
}

// Runs the whole table, so a newly registered handler is covered without a change here. It checks
// only the outer form of an answer, an opening brace and a final newline, and not whether the call
// succeeded.
TEST_F(DispatchTest, EveryNameAnswersAResultWithAnyParams) {
  // Some names open panels, viewers, gamma or sleep inhibitors: keep them
  // off this machine's desktop.
  lorvan::desktop::testing::FakeFilePanel panel;
  lorvan::desktop::testing::FakeLauncher launcher;
  lorvan::desktop::testing::FakeGammaDisplay display;
  lorvan::desktop::testing::FakeSleepBlocker sleep_blocker;
  for (const auto& [name, handler] : engine_->funcTable) {
    // One text for each shape params can take: null, object, array, string and number. A handler
    // that asks jsoncpp for a conversion it refuses throws, and CallFunc's catch still has to give
    // a well-formed answer.
    for (const char* params : {"null", "{}", "[1]", "\"x\"", "7"}) {
      std::string answer = Call(name, params);
      SCOPED_TRACE(name + " " + params);
      // rfind with position 0 can match only at the start, so this picks names that begin with
      // GetBeauty and contain Info, such as GetBeautyBaseInfo. They are still called above; only
      // the checks of the form are skipped.
      if (name.rfind("GetBeauty", 0) == 0 &&
          name.find("Info") != std::string::npos)
        continue;  // the three beauty queries answer the empty text
      // Must be an ASSERT: front and back on an empty string are undefined.
      ASSERT_FALSE(answer.empty());
      EXPECT_EQ(answer.front(), '{');
      EXPECT_EQ(answer.back(), '\n');
    }
  }
  // Queued panel blocks must finish while the fakes still stand.
  EXPECT_TRUE(lorvan::desktop::WaitForMainQueueForTesting());
}

// Every page function that calls the audio/video library.
const char* const kLibraryFunctions[] = {
    "SetIdentifier",
    // rooms
    "SetRoomEngineConfig",
    "JoinRoom",
    "JoinRoom_v2",
    "LeaveRoom",
    "LeaveRoom_v2",
    "StartWbPlayMedia",
    "SetRuntimeInfoInter",
    // audio
    "EnumAudioDevices",
    "SetAudioDevice",
    "SetAudioDevicesVolume",
    "SetMicVolume",
    "GetMicVolume",
    "GetMicScaling",
    "SetMicScaling",
    "GetSpeakerVolume",
    "SetAGC",
    "GetAGC",
    "SetNS",
    "GetNS",
    "SetEC",
    "GetEC",
    "SetAiDenoise",
    "FixChannelBug",
    "GetBoostParam",
    "SetBoostLevel",
    "MicPlayback",
    "GetSpeechLevel",
    "StartPlayingWaveFile",
    "StopPlayingWaveFile",
    // video
    "EnumVideoDevices",
    "SetVideoDevice",
    "SetVideoDeviceWithID",
    "SetWideScreen",
    "SetWideScreenWithID",
    "PopupCameraSettingWindow",
    "BeautifyAndDenoise",
    "BeautifyAndDenoiseWithID",
    "SetScreenShareQuality",
    "SetScreenShareQualityWithID",
    "SetPreviewCamera",
    "SetPreviewCameraWidescreen",
    "SetPreviewCameraBeauty",
    "StartPlayLocalVideo",
    "StopPlayLocalVideo",
    "StopPlayLocalVideoWithID",
    // publishing
    "PublishAV",
    "PublishAVWithID",
    "PublishAVClose",
    "PublishAVCloseWithID",
    "PublishAVRelease",
    "PublishAVReleaseWithID",
    "AllPublishAVRelease",
    "AttachVideo",
    "DetachVideo",
    "DetachVideoWithID",
    "AttachAudio",
    "AttachAudioWithID",
    "DetachAudio",
    "DetachAudioWithID",
    "AttachMixedAudioWithID",
    "DetachMixedAudioWithID",
    "MuteMic",
    "UnMuteMic",
    "SetPushLinkType",
    // playing
    "InitStreamBuffer",
    "PlayAV",
    "PlayAV2",
    "PlayAVClose",
    "PlayAVRelease",
    "AllPlayAVRelease",
    "SetStreamBuffer",
    "SwitchAudioStream",
    "ChangeStreamVolume",
    "GetLinksVolume",
    "GetStreamsInfo",
    "RestartRtmpAgentService",
    "StopRtmpAgentService",
    "GetRtmpAgentURL",
    "GetRtmpAgentStatus",
    "GetThirdPartyStreams",
    "StartPlayThirdPartyStream",
    "StopPlayThirdPartyStream",
    // second room interface
    "AddAudioStream_v2",
    "AddVideoStream_v2",
    "RemoveVideoStream_v2",
    "SetVideoEncoderParams_v2",
    "SwitchClientRole_v2",
    "RequestVideoStream_v2",
    "RejectVideoStream_v2",
    "RequestAudioStream_v2",
    "RejectAudioStream_v2",
    "RejectAllStream_v2",
    // media files and recording
    "PlayMediaFile",
    "SeekMediaFile",
    "SetMediaFileVolume",
    "PauseMediaFile",
    "StopMediaFile",
    "CloseMediaFile",
    "SendMicDataMediaFile",
    "StopRecord",
    "PauseRecording",
    "StartRecordFile",
    "StartWbRecord",
    "BeginWbRecord",
    "StopWbRecord",
    "PauseWbRecord",
    // beauty, screenshots, settings and relays
    "SetBeautyBase",
    "UpdateBeautyBase",
    "SwitchBeauty",
    "ScreenShot",
    "GetQuillonSignalingVersion",
    "GetOpenWindowList",
    "NewMessageNotify",
    "SwapVideoWb",
    "SetLatencyThreshold",
    "EnableCallbackAudio",
    "ChangeWaterMask",
    "SendRoomMessage",
    "OnDataChannelPipeServerCreated",
    "SetFlowType",
    "SetCameraStreamUseH265",
};

// Sends each listed name twice while no library object exists. With the full params, a failure
// cannot be put down to a missing field; with the empty object, the answer must still be the plain
// failure and not some other message. A handler that starts to use the library belongs in the list
// above, under its page name: InitStreamBuffer is there, not SetPlayStreamLimits.
TEST_F(DispatchTest, BeforeStartUpLibraryFunctionsAnswerFailureAndCallNothing) {
  // Complete enough for any of them to get past its own checks.
  const std::string params = R"({"userid":"u","roomId":"r","userId":"u",
      "keyFrameInterval":2,"appToken":"t","roomEngineType":0,"start":true,
      "inter":1,"micGuid":"m","speakerGuid":"s","micVolume":1,
      "speakerVolume":1,"level":1,"enable":true,"left":true,"right":true,
      "cameraGuid":"c","cameraWidth":1,"cameraHeight":1,"cameraFps":1,
      "cameraBandwidth":1,"cameraKeyframeInterval":1,"identifier":"i",
      "guid":"g","wideScreen":true,"beauty":true,"streamName":"s",
      "publishIp":"p","publishPort":"1","pushHLS":"0","linkType":1,
      "source":"camera","pushLinkType":1,"firstSwitchLimit":1,
      "playSwitchLimit":1,"playSwitchOffset":1,"playIp":"p","playPort":"1",
      "audioOnly":0,"streamBuffer":1,"hasAudioStream":true,"volume":1,
      "streamURI":"u","width":1,"height":1,"type":1,"fps":1,
      "userSetting":"x","singleVideoSource":true,"spatialLayers":1,
      "temporalLayers":1,"streamId":"1","maxBitRate":1,"minBitRate":1,
      "startBitRate":1,"videoCodecMode":1,"clientRole":1,"position":1,
      "sendMicData":1,"filePath":"/tmp/x.mp4","key":"smooth","value":1,
      "state":1,"fileName":"/tmp/x.png","frameWidth":1,"frameHeight":1,
      "hasNewMessage":true,"latencyThreshold":1,
      "switchDownlinkThreshold":1,"prefix":"p","messageType":1,"name":"n",
      "flowType":1})";
  for (const char* name : kLibraryFunctions) {
    SCOPED_TRACE(name);
    // A misspelt entry stops the test here, instead of failing below with a "cannot find function"
    // answer.
    ASSERT_TRUE(engine_->funcTable.count(name));
    EXPECT_EQ(Call(name, params), kFailed);
    EXPECT_EQ(Call(name, "{}"), kFailed);
  }
  // The failure answer alone would not show that a handler called the library first and failed
  // afterwards, so the call log must be empty too.
  EXPECT_TRUE(strova_testing::CallLog().empty());
  // No handler may create the library object on demand.
  EXPECT_EQ(strova_testing::LiveObjects(), 0);
}

// Covers the operations the host calls directly, without a JSON request. The engine has not been
// started, so SetParentWindow must refuse and leave parentWindow null.
TEST_F(DispatchTest, InterfaceOperations) {
  EXPECT_TRUE(engine_->InitPipe());
  EXPECT_FALSE(engine_->cefRunSucceed);
  EXPECT_TRUE(engine_->SetCefRunSucceed());
  EXPECT_TRUE(engine_->cefRunSucceed);
  engine_->SetLoginURL("https://example.test/login");
  EXPECT_EQ(engine_->loginURL, "https://example.test/login");
  engine_->SetFullscreenState("1");
  EXPECT_EQ(engine_->fullscreenState, "1");
  int window = 0;
  EXPECT_FALSE(engine_->SetParentWindow(&window));  // no library yet
  EXPECT_EQ(engine_->parentWindow, nullptr);

  struct {
    const char* prefix;
    bool serves;
  } prefixes[] = {{"zor", true}, {"zor ", false}, {"ZOR", false},
                  {"", false},   {"zo", false},   {"zorr", false}};
  // StartHttpServer compares the whole prefix and minds case: "zo" and "zorr" rule out a partial
  // match, and "zor " shows that spaces are not trimmed. Each round also shows that SetLogPrefix
  // replaces the earlier value.
  for (const auto& p : prefixes) {
    engine_->SetLogPrefix(p.prefix);
    EXPECT_EQ(engine_->StartHttpServer(), p.serves) << p.prefix;
  }

  engine_->OperationNotAllowed();
  // Stops the test when no event arrived, since indexing an empty vector below would be undefined.
  ASSERT_EQ(host_.Events().size(), 1u);
  EXPECT_EQ(host_.Events()[0],
            "{\"funcName\":\"OperationNotAllowed\",\"params\":{\"code\":-1,"
            "\"data\":\"\"}}\n");
  // The event text travels in a later argument; the first one handed to the host is null.
  EXPECT_EQ(host_.Calls()[0], "DispatchStatusEventAsync(null)");
}

// Calls the event builder directly, without an engine. Three events are sent but only two are
// expected, because the one with the null callback is dropped without a trace in the recorder.
TEST(EventTextTest, BuildsFuncNameAndParamsAndToleratesANullCallback) {
  RecordingHostCallback host;
  Json::Value params;
  params["b"] = 2;
  params["a"] = "x";
  DispatchStatusEventAsync(&host, "onSomething", params);
  DispatchStatusEventAsync(nullptr, "dropped", params);
  // A default Json::Value is null, so the event keeps its params key with the value null instead
  // of leaving it out.
  Json::Value null_params;
  DispatchStatusEventAsync(&host, "bare", null_params);
  EXPECT_EQ(
      host.Events(),
      (std::vector<std::string>{
          "{\"funcName\":\"onSomething\",\"params\":{\"a\":\"x\",\"b\":2}}\n",
          "{\"funcName\":\"bare\",\"params\":null}\n"}));

  // Built on the stack and not through CreateVQE, so the process-wide instance is not involved,
  // and its destructor runs at the end of the test.
  VQEImple engine(nullptr);  // a null host callback never crashes
  engine.OperationNotAllowed();
  // CancelCheck must succeed even though the engine has no host callback.
  EXPECT_EQ(std::string(engine.CallFunc("{\"funcName\":\"CancelCheck\"}")),
            "{\"code\":0,\"data\":\"\"}\n");
}

// Follows the shared engine through creation, a second request for it, destruction and a fresh
// start. Two separate recorders make it visible which callback an engine kept.
TEST(CreateVQETest, OneEngineForTheProcess) {
  RecordingHostCallback first, second;
  VQEInterface* a = CreateVQE(&first);
  VQEInterface* b = CreateVQE(&second);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // The second CreateVQE returned the existing engine, so its callback was not taken over.
  EXPECT_EQ(static_cast<VQEImple*>(a)->hostCallback, &first);
  VQEInterface* held = b;
  // Only the pointer passed in is cleared; a and b still hold the old address and must not be used
  // after this.
  DestroyVQE(&held);
  EXPECT_EQ(held, nullptr);
  // This address is never dereferenced: DestroyVQE deletes its own instance, which is null by now,
  // and only overwrites the caller's pointer.
  VQEInterface* stale = reinterpret_cast<VQEInterface*>(0x1234);
  DestroyVQE(&stale);  // no engine: only the pointer is cleared
  EXPECT_EQ(stale, nullptr);
  VQEInterface* fresh = CreateVQE(&second);
  EXPECT_EQ(static_cast<VQEImple*>(fresh)->hostCallback, &second);
  // Leaves no engine behind, so a later CreateVQE in the same process starts anew.
  DestroyVQE(&fresh);
}

// The row "aaa" with "a" to "aa" would never end if inserted text were searched again; the
// position moves from 0 to 2, 4 and 6, where nothing is left, giving six letters. In "abab" with
// an empty replacement the position stays at 0, and the second "ab" is found there after the first
// is removed.
TEST(ReplaceAllTest, ReplacesEveryOccurrenceAndEnds) {
  struct {
    std::wstring text, search, replacement, expected;
  } cases[] = {
      {L"a\\b\\c", L"\\", L"/", L"a/b/c"}, {L"aaa", L"a", L"aa", L"aaaaaa"},
      {L"abc", L"", L"x", L"abc"},         {L"abab", L"ab", L"", L""},
      {L"none", L"z", L"y", L"none"},
  };
  // Taken by non-const reference because ReplaceAll changes the text in place.
  for (auto& c : cases) {
    ReplaceAll(c.text, c.search, c.replacement);
    EXPECT_EQ(c.text, c.expected);
  }
  char buffer[4] = "abc";
  // GetMachineID writes nothing, so a caller must fill the buffer beforehand if it means to read
  // it.
  GetMachineID(buffer);
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace
