#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/host_callback/testing/recording_host_callback.h"
#include "platform/strova/av_devices.h"
#include "platform/strova/strova_interface.h"
#include "platform/strova/strova_testing.h"
#include "platform/strova/testing/child_call_log.h"
#include "platform/strova/testing/fixture_av_devices.h"

namespace {

class StrovaStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before Create, since a create failure left set would make it answer null.
    strova_testing::Reset();
    object_ = StrovaInterface::Create();
    ASSERT_NE(object_, nullptr);
    // Create is logged too, so the log is emptied after it; otherwise exact log comparisons would
    // start with Create's entry.
    strova_testing::ClearCallLog();
  }
  void TearDown() override {
    StrovaInterface::Terminate(object_);
    EXPECT_EQ(object_, nullptr);
    // A test that creates a further object must terminate it itself, or the count here is above 0.
    EXPECT_EQ(strova_testing::LiveObjects(), 0);
    strova_testing::Reset();
  }
  StrovaInterface* object_ = nullptr;
};

TEST_F(StrovaStandInTest, RecordsEveryCallWithItsArguments) {
  object_->SetProductPrefix("zor");
  object_->SelectCamera("/dev/video0", 640, 480, 30, 500, 5, "u1", false, true,
                        false);
  object_->SetPlayingVolume("s1", 0.5f);
  object_->SetUserInfo("u1", nullptr);
  float cur = -1, max = -1, step = -1;
  object_->GetBoostRange(cur, max, step);
  Json::Value message;
  message["messageType"] = 3;
  object_->RelayRoomMessage(message);
  GlobalConfig::AddConfigItem("use_hw_accelerate_en", "1");
  // Comparing the whole vector pins the order and the count as well, so an extra entry from an
  // internal call would fail here.
  EXPECT_EQ(
      strova_testing::CallLog(),
      (std::vector<std::string>{
          R"(["SetProductPrefix","zor"])",
          R"(["SelectCamera","/dev/video0",640,480,30,500,5,"u1",false,true,false])",
          R"(["SetPlayingVolume","s1",0.5])",
          R"(["SetUserInfo","u1",null])",
          R"(["GetBoostRange"])",
          R"(["RelayRoomMessage",{"messageType":3}])",
          R"(["GlobalConfig::AddConfigItem","use_hw_accelerate_en","1"])",
      }));
  EXPECT_EQ(strova_testing::CallsOf("SetUserInfo").size(), 1u);
  EXPECT_EQ(strova_testing::ConfigItems().at("use_hw_accelerate_en"), "1");
}

TEST_F(StrovaStandInTest, KeepsPlausibleState) {
  object_->SetInClass(true);
  object_->EnterRoom("r1", "u1", 2);
  object_->StartPublishing("st", "ip", "", "1935", "0", 1, "u1", 1, 1, false,
                           20, 3);
  object_->StartPlaying("remote", "ip", "", "80", "mgclient", "0", "u2", 500,
                        true, 1, "ip", "80", "u1", 0, 0, 0);
  object_->SetMicrophoneVolume(42);
  EXPECT_EQ(object_->GetMicrophoneVolume(), 42);
  object_->EnableNoiseSuppression(false);
  EXPECT_FALSE(object_->IsNoiseSuppressionOn());
  // Equal arguments still give a new number, 1 and then 2, so the answer does not identify the
  // stream by its settings.
  EXPECT_EQ(object_->AddRoomStream("r1", 1, 1, 0, 15, "", true, 1, 1, 1), 1u);
  EXPECT_EQ(object_->AddRoomStream("r1", 1, 1, 0, 15, "", true, 1, 1, 1), 2u);

  Json::Value state = strova_testing::State();
  EXPECT_TRUE(state["inClass"].asBool());
  EXPECT_EQ(state["rooms"]["r1"].asString(), "u1");
  EXPECT_EQ(state["publishing"]["u1"].asString(), "st");
  EXPECT_TRUE(state["playing"].isMember("remote"));
  EXPECT_FALSE(state["playing"]["remote"]["published"].asBool());

  // A stream this object publishes plays back, and keeps its settings.
  object_->StartPlaying("st", "ip", "", "80", "mgclient", "0", "u2", 500, true,
                        1, "ip", "80", "u1", 0, 0, 0);
  object_->SetPlayingBuffer("st", 1500);
  object_->SetPlayingAudio("st", false);
  // A setting for a stream that is not playing must be dropped. The check below uses isMember
  // because operator[] on a non-const Json::Value would itself add the missing key.
  object_->SetPlayingBuffer("absent", 1);
  state = strova_testing::State();
  EXPECT_TRUE(state["playing"]["st"]["published"].asBool());
  EXPECT_EQ(state["playing"]["st"]["bufferMs"].asInt(), 1500);
  EXPECT_FALSE(state["playing"]["st"]["hasAudio"].asBool());
  EXPECT_FALSE(state["playing"].isMember("absent"));

  object_->ReleaseAllPlaying();
  object_->ExitRoom();
  state = strova_testing::State();
  EXPECT_TRUE(state["playing"].empty());
  EXPECT_TRUE(state["rooms"].empty());
}

TEST_F(StrovaStandInTest, AnswersWhatTheTestSets) {
  strova_testing::SetAnswer("AttachCamera", false);
  strova_testing::SetAnswer("ListAudioDevices", Json::Value());
  strova_testing::SetAnswer("ListVideoDevices", "not json");
  // The largest 64-bit unsigned value, 2^64 - 1, shows that the answer passes through neither a
  // signed integer nor a double, which would round it to 2^64.
  strova_testing::SetAnswer("AddRoomStream",
                            Json::Value(Json::UInt64(18446744073709551615u)));
  EXPECT_FALSE(object_->AttachCamera("u1"));
  EXPECT_EQ(object_->ListAudioDevices(), nullptr);
  EXPECT_STREQ(object_->ListVideoDevices(), "not json");
  EXPECT_EQ(object_->AddRoomStream("r", 0, 0, 0, 0, "", false, 0, 0, 0),
            18446744073709551615u);
  // An overridden answer changes no state.
  EXPECT_FALSE(strova_testing::State()["sources"].isMember("u1"));
}

TEST_F(StrovaStandInTest, CreateCanBeMadeToFail) {
  strova_testing::SetCreateFails(true);
  EXPECT_EQ(StrovaInterface::Create(), nullptr);
  strova_testing::SetCreateFails(false);
  // A second object lives beside the fixture's; it is terminated here so that TearDown counts 0.
  StrovaInterface* second = StrovaInterface::Create();
  ASSERT_NE(second, nullptr);
  StrovaInterface::Terminate(second);
  EXPECT_EQ(second, nullptr);
}

TEST_F(StrovaStandInTest, RelaysPostEventToTheHostCallbackOnTheCallersThread) {
  Json::Value params;
  params["code"] = 0;
  params["data"] = "CPU";
  EXPECT_FALSE(object_->PostEvent("PerformanceWarning", params));  // no host
  host_callback_testing::RecordingHostCallback sink;
  EXPECT_FALSE(object_->SetHostCallback(nullptr));
  EXPECT_TRUE(object_->SetHostCallback(&sink));
  std::thread::id other_id;
  std::thread other([&] {
    other_id = std::this_thread::get_id();
    object_->PostEvent("PerformanceWarning", params);
  });
  other.join();
  EXPECT_EQ(sink.Calls(),
            std::vector<std::string>{"DispatchStatusEventAsync(null)"});
  // The event name goes under funcName and the arguments under params, in one compact line;
  // JsonCpp sorts object keys, so code precedes data whatever the insertion order.
  EXPECT_EQ(sink.Events(),
            std::vector<std::string>{
                "{\"funcName\":\"PerformanceWarning\",\"params\":{\"code\":0,"
                "\"data\":\"CPU\"}}\n"});
  EXPECT_EQ(sink.EventThreads(), std::vector<std::thread::id>{other_id});
}

TEST_F(StrovaStandInTest, DeviceListsAreCompactJsonOfTheListedDevices) {
  strova_testing::FixtureAvDevices devices;
  strova_testing::SetDeviceSource(&devices);
  // The fixture marks hw:2,0 and /dev/video0 as not opening, yet both are listed, so listing does
  // not depend on whether a device opens. The quotes in the headset's name must come out escaped.
  EXPECT_STREQ(object_->ListAudioDevices(),
               "{\"mic\":[{\"guid\":\"hw:0,0\",\"name\":\"Onboard: Analog "
               "In\"},{\"guid\":\"hw:2,0\",\"name\":\"USB Headset: Mic "
               "\\\"B\\\"\"}],\"speaker\":[{\"guid\":\"hw:0,1\",\"name\":"
               "\"Onboard: Analog Out\"}]}\n");
  EXPECT_STREQ(object_->ListVideoDevices(),
               "[{\"guid\":\"/dev/video0\",\"name\":\"Built-in Camera\"},"
               "{\"guid\":\"/dev/video2\",\"name\":\"USB Camera\"}]\n");

  // No devices at all: empty lists, still JSON.
  devices.microphones.clear();
  devices.speakers.clear();
  devices.cameras.clear();
  // The lists were emptied in place without another SetDeviceSource, so the source is read again
  // at each call.
  EXPECT_STREQ(object_->ListAudioDevices(), "{\"mic\":[],\"speaker\":[]}\n");
  EXPECT_STREQ(object_->ListVideoDevices(), "[]\n");
  // The source is a local of this test and must outlive its use, so the machine's devices are put
  // back before it goes.
  strova_testing::SetDeviceSource(nullptr);

  // The machine's own lists are JSON of the same shape.
  Json::Reader reader;
  Json::Value audio, video;
  ASSERT_TRUE(reader.parse(object_->ListAudioDevices(), audio));
  ASSERT_TRUE(reader.parse(object_->ListVideoDevices(), video));
  EXPECT_TRUE(audio["mic"].isArray());
  EXPECT_TRUE(audio["speaker"].isArray());
  EXPECT_TRUE(video.isArray());
}

TEST(AvDevicesTest, AFolderWithoutVideoNodesListsNoCamera) {
  EXPECT_TRUE(lorvan::ListV4l2Cameras("/nonexistent-folder").empty());
}

}  // namespace

namespace {

TEST(StrovaCallLogFileTest, EntriesGoToTheFileNamedByTheEnvironment) {
  std::vector<std::string> lines =
      strova_testing::CallLogOfChild("LORVAN_STROVA_CALL_LOG", [] {
        // Runs in the forked child, where a failed EXPECT would not reach the parent; the lines in
        // the file are what comes back.
        StrovaInterface* object = StrovaInterface::Create();
        object->SetSkin("dark");
        StrovaInterface::Terminate(object);
      });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"(["Create"])");
  EXPECT_EQ(lines[1], R"(["SetSkin","dark"])");
  // Terminate's entry goes on with a pointer value that differs between runs, so its start alone
  // is compared: rfind with position 0 can match at index 0 and nowhere else.
  EXPECT_EQ(lines[2].rfind(R"(["Terminate",)", 0), 0u);
}

}  // namespace
