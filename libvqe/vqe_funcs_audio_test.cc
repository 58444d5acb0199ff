#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "libvqe/vqe_family_test.h"
#include "libvqe/vqe_impl.h"

namespace {

using vqe_testing::LibraryCallCase;

// The inherited set-up starts the engine, sets the user id and clears the call log before each
// test, so those first calls do not show up in the expected lists.
class AudioTest : public vqe_testing::LibraryCallTest {};

// The override is the text the library would return. The rows cover an empty list, a filled one, a
// null answer and JSON that breaks off; the last two fail with different "data".
TEST_F(AudioTest, DeviceLists) {
  RunCases({
      {"EnumAudioDevices",
       "",
       {R"(["ListAudioDevices"])"},
       "{\"code\":0,\"data\":[]}\n",
       {{"ListAudioDevices", "[]"}}},
      {"EnumAudioDevices",
       "",
       {R"(["ListAudioDevices"])"},
       "{\"code\":0,\"data\":{\"mic\":[{\"guid\":\"hw:0,0\"}]}}\n",
       {{"ListAudioDevices", R"({"mic":[{"guid":"hw:0,0"}]})"}}},
      {"EnumAudioDevices",
       "",
       {R"(["ListAudioDevices"])"},
       "{\"code\":-1,\"data\":\"return NULL\"}\n",
       {{"ListAudioDevices", Json::Value()}}},
      {"EnumAudioDevices",
       "",
       {R"(["ListAudioDevices"])"},
       kFailed,
       {{"ListAudioDevices", "{\"mic\":"}}},
  });
  // Without an override the list is the machine's own.
  EXPECT_EQ(
      Call("{\"funcName\":\"EnumAudioDevices\"}").rfind("{\"code\":0,", 0), 0u);
}

// Besides plain forwarding, the rows fix how values are read: 5 passes as the text "5", "10" does
// not pass as a number, and 7.9 becomes 7. Params of "" send a request without "params", while
// "[1]" sends an array; both must fail before the library is called. A volume of -1 is data for
// the microphone but a failure for the speaker.
TEST_F(AudioTest, DevicesAndVolumes) {
  RunCases({
      {"SetAudioDevice",
       R"({"micGuid":"m","speakerGuid":"s"})",
       {R"(["SelectAudioDevices","m","s"])"},
       kOk},
      {"SetAudioDevice",
       R"({"micGuid":5,"speakerGuid":"s"})",
       {R"(["SelectAudioDevices","5","s"])"},
       kOk},
      {"SetAudioDevice",
       R"({"micGuid":"m","speakerGuid":"s"})",
       {R"(["SelectAudioDevices","m","s"])"},
       kFailed,
       {{"SelectAudioDevices", false}}},
      {"SetAudioDevice", R"({"micGuid":"m","speakerGuid":null})", {}, kFailed},
      {"SetAudioDevice", "[1]", {}, kFailed},
      {"SetAudioDevice", "", {}, kFailed},
      {"PopupSoundCplWindow", "", {}, kOk},
      {"SetAudioDevicesVolume",
       R"({"micVolume":10,"speakerVolume":20})",
       {R"(["SetDeviceVolumes",10,20])"},
       kOk},
      {"SetAudioDevicesVolume",
       R"({"micVolume":"10","speakerVolume":20})",
       {},
       kFailed},
      {"SetAudioDevicesVolume", R"({"micVolume":10})", {}, kFailed},
      {"SetMicVolume",
       R"({"micVolume":7.9})",
       {R"(["SetMicrophoneVolume",7])"},
       kOk},
      {"SetMicVolume",
       R"({"micVolume":7})",
       {R"(["SetMicrophoneVolume",7])"},
       kFailed,
       {{"SetMicrophoneVolume", false}}},
      {"SetMicVolume", "{}", {}, kFailed},
      {"GetMicVolume",
       "",
       {R"(["GetMicrophoneVolume"])"},
       "{\"code\":0,\"data\":{\"micVolume\":-1}}\n",
       {{"GetMicrophoneVolume", -1}}},
      {"SetMicScaling",
       R"({"level":3})",
       {R"(["SetMicrophoneScaling",3])"},
       kOk},
      {"SetMicScaling", R"({"level":[3]})", {}, kFailed},
      {"GetMicScaling",
       "",
       {R"(["GetMicrophoneScaling"])"},
       "{\"code\":0,\"data\":{\"level\":4}}\n",
       {{"GetMicrophoneScaling", 4}}},
      {"GetSpeakerVolume",
       "",
       {R"(["QuerySpeakerVolume"])"},
       "{\"code\":0,\"data\":{\"speakerVolume\":0}}\n",
       {{"QuerySpeakerVolume", 0}}},
      {"GetSpeakerVolume",
       "",
       {R"(["QuerySpeakerVolume"])"},
       kFailed,
       {{"QuerySpeakerVolume", -1}}},
      {"GetSpeechLevel",
       "",
       {R"(["QuerySpeechLevel"])"},
       "{\"code\":0,\"data\":{\"speechLevel\":12}}\n",
       {{"QuerySpeechLevel", 12}}},
  });
}

// The switches share their reading and answering rules, so one set of rows is built for each from
// its page names and library names.
TEST_F(AudioTest, ProcessingSwitches) {
  struct Switch {
    const char* set;
    const char* get;
    const char* enable;
    const char* query;
  } switches[] = {
      {"SetAGC", "GetAGC", "EnableGainControl", "IsGainControlOn"},
      {"SetNS", "GetNS", "EnableNoiseSuppression", "IsNoiseSuppressionOn"},
      {"SetEC", "GetEC", "EnableEchoCancellation", "IsEchoCancellationOn"},
      {"MicPlayback", nullptr, "EnableMicrophonePlayback", nullptr},
  };
  for (const Switch& s : switches) {
    std::string on = std::string("[\"") + s.enable + "\",true]";
    std::string off = std::string("[\"") + s.enable + "\",false]";
    // The row with 1 shows that a number works as a flag. In the next one the request is well
    // formed and the call is logged, but the library's false turns the answer into a failure. The
    // last three must not reach the library.
    std::vector<LibraryCallCase> cases = {
        {s.set, R"({"enable":false})", {off}, kOk},
        {s.set, R"({"enable":1})", {on}, kOk},
        {s.set, R"({"enable":true})", {on}, kFailed, {{s.enable, false}}},
        {s.set, R"({"enable":"yes"})", {}, kFailed},
        {s.set, "{}", {}, kFailed},
        {s.set, "null", {}, kFailed},
    };
    // MicPlayback has no getter. The check also guards the line below, since appending a null
    // `query` to a string is undefined.
    if (s.get) {
      std::string query = std::string("[\"") + s.query + "\"]";
      cases.push_back({s.get,
                       "",
                       {query},
                       "{\"code\":0,\"data\":{\"enabled\":false}}\n",
                       {{s.query, false}}});
      cases.push_back({s.get,
                       "",
                       {query},
                       "{\"code\":0,\"data\":{\"enabled\":true}}\n",
                       {{s.query, true}}});
    }
    RunCases(cases);
  }
}

// In the first row the library answers false and the request still succeeds. The row with 1 marks
// the difference from the other switches, where a number is accepted.
TEST_F(AudioTest, AiDenoiseTakesOnlyABooleanAndIgnoresTheAnswer) {
  RunCases({
      {"SetAiDenoise",
       R"({"enable":true})",
       {R"(["EnableAiDenoise",true])"},
       kOk,
       {{"EnableAiDenoise", false}}},
      {"SetAiDenoise",
       R"({"enable":false})",
       {R"(["EnableAiDenoise",false])"},
       kOk},
      {"SetAiDenoise", R"({"enable":1})", {}, kFailed},
      {"SetAiDenoise", R"({"enable":"true"})", {}, kFailed},
      {"SetAiDenoise", "{}", {}, kFailed},
      {"SetAiDenoise", "", {}, kFailed},
  });
}

TEST_F(AudioTest, ChannelFixAndBoost) {
  RunCases({
      {"FixChannelBug",
       R"({"enable":true,"left":false,"right":true})",
       {R"(["FixChannels",true,false,true,false])"},
       kOk},
      {"FixChannelBug",
       R"({"enable":true,"left":true,"right":false,"auto":true})",
       {R"(["FixChannels",true,true,false,true])"},
       kFailed,
       {{"FixChannels", false}}},
      {"FixChannelBug", R"({"enable":true,"left":false})", {}, kFailed},
      {"FixChannelBug", "null", {}, kFailed},
      {"GetBoostParam",
       "",
       {R"(["GetBoostRange"])"},
       "{\"code\":0,\"data\":{\"curLevel\":0.0,\"maxLevel\":10.0,\"step\":1.0}}"
       "\n"},
      // Places the library leaves untouched read 0.
      {"GetBoostParam",
       "",
       {R"(["GetBoostRange"])"},
       "{\"code\":0,\"data\":{\"curLevel\":0.0,\"maxLevel\":0.0,\"step\":0.0}}"
       "\n",
       {{"GetBoostRange", true}}},
      {"GetBoostParam",
       "",
       {R"(["GetBoostRange"])"},
       kFailed,
       {{"GetBoostRange", false}}},
      {"SetBoostLevel", "{}", {R"(["ApplyBoostLevel",0.0])"}, kOk},
      {"SetBoostLevel",
       R"({"level":2.5})",
       {R"(["ApplyBoostLevel",2.5])"},
       kOk},
      {"SetBoostLevel",
       R"({"level":2})",
       {R"(["ApplyBoostLevel",2.0])"},
       kFailed,
       {{"ApplyBoostLevel", false}}},
      {"SetBoostLevel", R"({"level":"2"})", {}, kFailed},
      {"SetBoostLevel", "null", {}, kFailed},
  });
}

// This relies on no SpeakerTest.wav lying beside the test program; with one there, the start
// request would reach the library and the empty call list would not match. Stopping is forwarded
// even though nothing was started.
TEST_F(AudioTest, SpeakerTestSound) {
  // The test program's folder holds no sound: nothing is played.
  RunCases({
      {"StartPlayingWaveFile", "", {}, kFailed},
      {"StopPlayingWaveFile", "", {R"(["StopWaveFilePlayback"])"}, kOk},
      {"StopPlayingWaveFile",
       "",
       {R"(["StopWaveFilePlayback"])"},
       kFailed,
       {{"StopWaveFilePlayback", false}}},
  });
}

// Passing the program path explicitly lets the test lay out a bundle in its temporary folder
// instead of depending on where the test program lives.
TEST_F(AudioTest, BundleResourcesAreFoundBesideTheProgram) {
  namespace fs = std::filesystem;
  fs::path contents = dir_ / "Lorvan.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  fs::create_directories(contents / "Resources");
  // The lookup uses only the path of this file and never reads or runs it.
  std::ofstream(contents / "MacOS" / "Lorvan") << "x";
  std::string program = (contents / "MacOS" / "Lorvan").string();
  // The Resources folder exists but is still empty, so the answer must be "" rather than a path to
  // a missing file.
  EXPECT_EQ(MainBundleResourcePath("SpeakerTest", "wav", program), "");
  // The unnamed stream closes at the end of the statement, so the file is in place before the next
  // lookup.
  std::ofstream(contents / "Resources" / "SpeakerTest.wav") << "RIFF";
  EXPECT_EQ(MainBundleResourcePath("SpeakerTest", "wav", program),
            (contents / "Resources" / "SpeakerTest.wav").string());
  // A folder of that name is no sound file.
  fs::create_directories(contents / "Resources" / "Other.wav");
  EXPECT_EQ(MainBundleResourcePath("Other", "wav", program), "");
  // A program outside a bundle looks in its own folder.
  fs::path flat = dir_ / "flat";
  fs::create_directories(flat);
  std::ofstream(flat / "SpeakerTest.wav") << "RIFF";
  // "program" is never created: only its parent folder matters when a path is given.
  EXPECT_EQ(
      MainBundleResourcePath("SpeakerTest", "wav", (flat / "program").string()),
      (flat / "SpeakerTest.wav").string());
}

}  // namespace
