/*
 * Calls the playback, statistics and third-party stream functions by their page names and compares
 * the answer and the library calls they cause. A table case gives the name, the parameters, the
 * expected calls, the expected answer and, where needed, the result a library call is to return.
 * An empty call list with a failed answer means the request was refused before the library was
 * reached. Some tests then make single calls in sequence, because they depend on state that the
 * earlier calls left behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "libvqe/vqe_family_test.h"
#include "libvqe/vqe_impl.h"

namespace {

using vqe_testing::LibraryCallCase;

class PlayTest : public vqe_testing::LibraryCallTest {};

// The required keys of a play request, with the mount and the optional
// video keys left to each case.
std::string PlayKeys(const char* extra = "") {
  // The extra text goes in just before the closing brace, so it must be empty or start with a
  // comma. A key that is already in the fixed part then occurs twice, and the later value counts:
  // the case with "audioOnly":"1" appended is refused although the 1 before it is valid.
  return std::string(
             R"({"streamName":"s1","playIp":"10.0.0.2","playPort":"1935",)"
             R"("audioOnly":1,"identifier":"p","streamBuffer":1.5,)"
             R"("hasAudioStream":true,"linkType":2,"publishIp":"10.0.0.1",)"
             R"("publishPort":"8080")") +
         extra + "}";
}

// The expected log entry of one StartPlaying call. `domain_mount` is ready JSON for three
// arguments (domain, port, mount) with its own quotes and commas, while `audio_only` is bare text
// that gets its quotes here. The default tail holds the buffer of 1.5 seconds as 1500 and ends
// with the user id and zeros for the absent video codec, width and height.
std::string Started(
    const char* domain_mount,
    const char* audio_only,
    const char* rest = "1500,true,2,\"10.0.0.1\",\"8080\",\"u1\",0,0,0") {
  return std::string(R"(["StartPlaying","s1","10.0.0.2",)") + domain_mount +
         ",\"" + audio_only + "\",\"p\"," + rest + "]";
}

// A missing domain becomes an empty string and a missing mount becomes "mgclient", but a mount
// that is present as null is refused instead of getting the default.
TEST_F(PlayTest, PlayPassesThePortBeforeTheMount) {
  std::string plain = PlayKeys();
  std::string full = PlayKeys(
      R"(,"domain":"d","mount":"live","videoCodec":7,"videoWidth":1280,)"
      R"("videoHeight":720)");
  // A true flag and the number 1 both reach the library as the text "1". The text "1" and a
  // negative number are refused.
  std::string flag_audio = PlayKeys(R"(,"audioOnly":true)");
  std::string null_mount = PlayKeys(R"(,"mount":null)");
  std::string text_audio = PlayKeys(R"(,"audioOnly":"1")");
  std::string negative_audio = PlayKeys(R"(,"audioOnly":-1)");
  // Both names must give identical calls and answers, so they share one table of eight cases.
  for (const char* name : {"PlayAV", "PlayAV2"}) {
    RunCases({
        {name, plain.c_str(), {Started(R"("","1935","mgclient")", "1")}, kOk},
        {name,
         full.c_str(),
         {Started(R"("d","1935","live")", "1",
                  "1500,true,2,\"10.0.0.1\",\"8080\",\"u1\",7,1280,720")},
         kFailed,
         {{"StartPlaying", false}}},
        {name,
         flag_audio.c_str(),
         {Started(R"("","1935","mgclient")", "1")},
         kOk},
        {name, null_mount.c_str(), {}, kFailed},
        {name, text_audio.c_str(), {}, kFailed},
        {name, negative_audio.c_str(), {}, kFailed},
        {name,
         R"({"streamName":"s1","playIp":"i","playPort":"1"})",
         {},
         kFailed},
        {name, "null", {}, kFailed},
    });
  }
  // Both names log from the same handler, also when they fail.
  std::string log = EngineLog();
  // Two names times eight cases make 16 entries. The closing bar in the pattern keeps a "PlayAV2"
  // entry from matching, so the count holds only if calls under the second name are logged as
  // PlayAV too.
  size_t count = 0;
  for (size_t at = log.find("|PlayAV|\n"); at != std::string::npos;
       at = log.find("|PlayAV|\n", at + 1))
    ++count;
  EXPECT_EQ(count, 16u) << log;
}

TEST_F(PlayTest, BufferSecondsBecomeWholeMilliseconds) {
  RunCases({
      {"SetStreamBuffer",
       R"({"streamName":"s","streamBuffer":1.5})",
       {R"(["SetPlayingBuffer","s",1500])"},
       kOk},
      {"SetStreamBuffer",
       R"({"streamName":"s","streamBuffer":0.0019})",
       {R"(["SetPlayingBuffer","s",1])"},
       kOk},
      {"SetStreamBuffer",
       R"({"streamName":"s","streamBuffer":-0.0019})",
       {R"(["SetPlayingBuffer","s",-1])"},
       kOk},
      {"SetStreamBuffer",
       R"({"streamName":"s","streamBuffer":3})",
       {R"(["SetPlayingBuffer","s",3000])"},
       kFailed,
       {{"SetPlayingBuffer", false}}},
      // Beyond the 32-bit range of milliseconds: refused, not wrapped.
      {"SetStreamBuffer",
       R"({"streamName":"s","streamBuffer":3000000})",
       {},
       kFailed},
      {"SetStreamBuffer",
       R"({"streamName":"s","streamBuffer":"1"})",
       {},
       kFailed},
      {"SetStreamBuffer", R"({"streamName":"s"})", {}, kFailed},
  });
}

// The three switch limits have no defaults, so leaving one out refuses the request. A volume may
// be written as a whole number; 2 arrives at the library as 2.0, while text is refused.
TEST_F(PlayTest, PerStreamSettings) {
  RunCases({
      {"InitStreamBuffer",
       R"({"firstSwitchLimit":1,"playSwitchLimit":2,"playSwitchOffset":3})",
       {R"(["SetPlaySwitchLimits",1,2,3])"},
       kOk},
      {"InitStreamBuffer",
       R"({"firstSwitchLimit":1,"playSwitchLimit":2,"playSwitchOffset":3})",
       {R"(["SetPlaySwitchLimits",1,2,3])"},
       kFailed,
       {{"SetPlaySwitchLimits", false}}},
      {"InitStreamBuffer",
       R"({"firstSwitchLimit":1,"playSwitchLimit":2})",
       {},
       kFailed},
      {"PlayAVClose",
       R"({"streamName":"s"})",
       {R"(["ClosePlaying","s"])"},
       kOk},
      {"PlayAVClose", "{}", {}, kFailed},
      {"PlayAVRelease",
       R"({"streamName":"s"})",
       {R"(["ReleasePlaying","s"])"},
       kFailed,
       {{"ReleasePlaying", false}}},
      {"AllPlayAVRelease", "", {R"(["ReleaseAllPlaying"])"}, kOk},
      {"SwitchAudioStream",
       R"({"streamName":"s","hasAudioStream":false})",
       {R"(["SetPlayingAudio","s",false])"},
       kOk},
      {"SwitchAudioStream", R"({"streamName":"s"})", {}, kFailed},
      {"ChangeStreamVolume",
       R"({"streamName":"s","volume":0.5})",
       {R"(["SetPlayingVolume","s",0.5])"},
       kOk},
      {"ChangeStreamVolume",
       R"({"streamName":"s","volume":2})",
       {R"(["SetPlayingVolume","s",2.0])"},
       kFailed,
       {{"SetPlayingVolume", false}}},
      {"ChangeStreamVolume",
       R"({"streamName":"s","volume":"loud"})",
       {},
       kFailed},
  });
}

// The bit rate and link reports answer null data without a library call, whatever the parameters.
// The volume and stream requests answer whether the library accepted the request, not the data
// itself.
TEST_F(PlayTest, StatisticsAndTheRtmpAgent) {
  RunCases({
      {"GetBitRateReport", "", {}, "{\"code\":0,\"data\":null}\n"},
      {"GetLinksInfo", "[1]", {}, "{\"code\":0,\"data\":null}\n"},
      {"GetLinksVolume", "", {R"(["RequestLinksVolume"])"}, kOk},
      {"GetLinksVolume",
       "",
       {R"(["RequestLinksVolume"])"},
       kFailed,
       {{"RequestLinksVolume", false}}},
      {"GetStreamsInfo",
       "",
       {R"(["RequestStreamsInfo"])"},
       kFailed,
       {{"RequestStreamsInfo", false}}},
      {"GetThirdPartyStreams", "", {R"(["RequestThirdPartyStreams"])"}, kOk},
      {"RestartRtmpAgentService", "", {R"(["RestartRtmpAgent"])"}, kOk},
      {"StopRtmpAgentService",
       "",
       {R"(["StopRtmpAgent"])"},
       kFailed,
       {{"StopRtmpAgent", false}}},
      {"GetRtmpAgentURL",
       "",
       {R"(["QueryRtmpAgentURL"])"},
       "{\"code\":0,\"data\":{\"agentURL\":\"rtmp://127.0.0.1:1/x\"}}\n",
       {{"QueryRtmpAgentURL", "rtmp://127.0.0.1:1/x"}}},
      {"GetRtmpAgentStatus",
       "",
       {R"(["IsRtmpAgentAvailable"])"},
       "{\"code\":0,\"data\":{\"available\":true}}\n",
       {{"IsRtmpAgentAvailable", true}}},
  });
  // The agent's state follows restart and stop.
  EXPECT_EQ(Call("{\"funcName\":\"RestartRtmpAgentService\"}"), kOk);
  // No result is set for these calls, so the answer comes from the state the test library keeps.
  // It has to be read once after the restart and again after the stop.
  EXPECT_EQ(Call("{\"funcName\":\"GetRtmpAgentStatus\"}"),
            "{\"code\":0,\"data\":{\"available\":true}}\n");
  EXPECT_EQ(Call("{\"funcName\":\"StopRtmpAgentService\"}"), kOk);
  EXPECT_EQ(Call("{\"funcName\":\"GetRtmpAgentStatus\"}"),
            "{\"code\":0,\"data\":{\"available\":false}}\n");
}

// These parameters are read leniently: a URI that is not text becomes empty and a pushAudio that
// is not a flag becomes true, so 5 and 0 still start a stream. A failed start returns the URI as
// its data, and the stop answers success even when the library reports failure.
TEST_F(PlayTest, ExternalStreams) {
  RunCases({
      {"StartPlayThirdPartyStream",
       R"({"streamURI":"rtmp://h/a","pushAudio":false})",
       {R"(["StartThirdPartyStream","u1","rtmp://h/a",false])"},
       kOk},
      {"StartPlayThirdPartyStream",
       R"({"streamURI":5,"pushAudio":0})",
       {R"(["StartThirdPartyStream","u1","",true])"},
       kOk},
      {"StartPlayThirdPartyStream",
       "",
       {R"(["StartThirdPartyStream","u1","",true])"},
       kOk},
      {"StartPlayThirdPartyStream",
       R"({"streamURI":"rtmp://h/b"})",
       {R"(["StartThirdPartyStream","u1","rtmp://h/b",true])"},
       "{\"code\":-1,\"data\":\"rtmp://h/b\"}\n",
       {{"StartThirdPartyStream", false}}},
      {"StartPlayThirdPartyStream", "[1]", {}, kFailed},
      {"StopPlayThirdPartyStream",
       "",
       {R"(["StopThirdPartyStream","u1"])"},
       kOk,
       {{"StopThirdPartyStream", false}}},
  });
}

TEST_F(PlayTest, ThePublishedStreamPlays) {
  std::string publish =
      R"({"streamName":"s1","publishIp":"10.0.0.1","publishPort":"8080",
          "pushHLS":"0","linkType":2})";
  // Both calls must succeed before the state is worth reading, hence assertions that end the test.
  // The stream name "s1" is the same in both requests, which is what links the playing entry to
  // the published one.
  ASSERT_EQ(Call("PublishAV", publish), kOk);
  ASSERT_EQ(Call("PlayAV", PlayKeys()), kOk);
  Json::Value state = strova_testing::State();
  EXPECT_EQ(state["playing"]["s1"]["identifier"].asString(), "p");
  EXPECT_TRUE(state["playing"]["s1"]["published"].asBool());
  EXPECT_EQ(Call("PlayAVClose", R"({"streamName":"s1"})"), kOk);
  // The state is fetched again because `state` is a copy taken before the close.
  EXPECT_FALSE(strova_testing::State()["playing"].isMember("s1"));
}

// The few functions of these families that never call the library answer
// the same before start-up.
class NotStartedTest : public vqe_testing::EngineTest {};

// PopupVideoWindow answers failure here as its usual answer, not because the library is absent.
TEST_F(NotStartedTest, FunctionsWithoutLibraryCallsAnswerAsUsual) {
  struct Case {
    const char* name;
    const char* answer;
  } cases[] = {
      {"PopupSoundCplWindow", kOk},
      {"PopupVideoWindow", kFailed},
      {"GetBitRateReport", "{\"code\":0,\"data\":null}\n"},
      {"GetLinksInfo", "{\"code\":0,\"data\":null}\n"},
  };
  for (const Case& c : cases) {
    // The cases share one EXPECT line, so the trace names the function that failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.name, "{}"), c.answer);
  }
  EXPECT_TRUE(strova_testing::CallLog().empty());
}

}  // namespace
