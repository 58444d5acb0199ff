// The page protocol and the play life cycle of the built plug-in, with
// frames from the producer program.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/spawn.h"
#include "ppapi-render/testing/render_test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using render_testing::Produce;
using render_testing::RenderHost;
using render_testing::TestUser;

// Gives each test its own harness and one 319 x 239 tile. A failed ASSERT in SetUp() keeps the
// test body from running, so the bodies can rely on instance_.
class VideoInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.loaded());
    instance_ = host_.Create(319, 239);
    ASSERT_NE(instance_, 0);
  }
  void Send(const json& message) { host_.Send(instance_, message); }
  std::vector<json> Drain() { return host_.Drain(instance_); }

  RenderHost host_;
  PP_Instance instance_ = 0;
};

// "errmsg" is left out without an error, as the plug-in does, because the tests compare whole
// objects and an extra key would fail them.
json Reply(bool ok, const char* error = nullptr) {
  json r = {{"command", "playAVCompleteNotify"}, {"isSucessed", ok}};
  if (error)
    r["errmsg"] = error;
  return r;
}

// Each case pairs the exact replies with whether the user's frame file appears, which shows if the
// call went on to open it. A bad "isSelf" gives two replies and still opens, while a bad
// "audioOnly" gives one and does not.
TEST_F(VideoInstanceTest, PlayAVParameterErrors) {
  TestUser user;
  struct {
    const char* name;
    json params;
    std::vector<json> replies;
    bool opens;
  } cases[] = {
      {"numeric userNumber",
       {{"userNumber", 1234}, {"isSelf", false}, {"audioOnly", 0}},
       {Reply(false, "userNumber error")},
       false},
      {"numeric isSelf",
       {{"userNumber", user.id()}, {"isSelf", 1}, {"audioOnly", 0}},
       {Reply(false, "isSelf error"), Reply(true)},
       true},
      {"string audioOnly",
       {{"userNumber", user.id()}, {"isSelf", true}, {"audioOnly", "0"}},
       {Reply(false, "audioOnly error")},
       false},
      {"double audioOnly 0.0",
       {{"userNumber", user.id()}, {"isSelf", true}, {"audioOnly", 0.0}},
       {Reply(true)},
       true},
      {"int32 scratchScaleSlot",
       {{"userNumber", user.id()},
        {"isSelf", true},
        {"audioOnly", 0},
        {"scratchScaleSlot", 0}},
       {Reply(true)},
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the case before would spoil the existence check below.
    fs::remove(user.file());
    json message = c.params;
    message["command"] = "playAV";
    Send(message);
    EXPECT_EQ(Drain(), c.replies);
    EXPECT_EQ(fs::exists(user.file()), c.opens);
    Send({{"command", "playAVClose"}});
  }
}

// With "audioOnly" 1 the new user is stored but the reader stays, so the tile goes on drawing the
// first user until a later 0 closes that play and opens the recorded one.
TEST_F(VideoInstanceTest, AudioOnlyRecordsTheUserAndALaterZeroOpensIt) {
  TestUser playing, recorded;
  ASSERT_TRUE(host_.Play(instance_, playing.id()));
  Send({{"command", "playAV"},
        {"userNumber", recorded.id()},
        {"isSelf", false},
        {"audioOnly", 1}});
  EXPECT_EQ(Drain(), std::vector<json>{});
  EXPECT_FALSE(fs::exists(recorded.file()));
  // The old play goes on: its frames are still drawn.
  ASSERT_TRUE(Produce(playing.id(), {"--width=64", "--height=36"}));
  EXPECT_TRUE(host_.Next(instance_, "playFirstFrameNotify").is_object());
  Send({{"command", "playAV"},
        {"userNumber", recorded.id()},
        {"isSelf", false},
        {"audioOnly", 0}});
  EXPECT_EQ(Drain(), std::vector<json>{Reply(true)});
  struct stat st;
  ASSERT_EQ(stat(recorded.file().c_str(), &st), 0);
  // 8 x 1024 x 1024 bytes: the open alone gives the file its full size, as no producer has run for
  // this user.
  EXPECT_EQ(st.st_size, 8'388'608);
}

// Fields are checked in the order phone, number, stream name, and the reply names the first bad
// one. A missing "userNumber" counts as not a string and is reported as "userID error".
TEST_F(VideoInstanceTest, UpdateUserInfoAnswersEachCall) {
  struct {
    json params;
    json reply;
  } cases[] = {
      {{{"userPhone", "13800001234"},
        {"userNumber", "42"},
        {"streamName", "LocalCameraVideoStream"}},
       {{"command", "updateUserInfoCompleteNotify"}, {"isSucessed", true}}},
      {{{"userPhone", "1"}, {"userNumber", "42"}, {"streamName", "cam"}},
       {{"command", "updateUserInfoCompleteNotify"}, {"isSucessed", true}}},
      {{{"userPhone", 5}, {"userNumber", "42"}, {"streamName", "cam"}},
       {{"command", "updateUserInfoCompleteNotify"},
        {"isSucessed", false},
        {"errmsg", "userPhone error"}}},
      {{{"userPhone", "1"}, {"streamName", "cam"}},
       {{"command", "updateUserInfoCompleteNotify"},
        {"isSucessed", false},
        {"errmsg", "userID error"}}},
      {{{"userPhone", "1"}, {"userNumber", "42"}, {"streamName", true}},
       {{"command", "updateUserInfoCompleteNotify"},
        {"isSucessed", false},
        {"errmsg", "streamName error"}}},
  };
  for (const auto& c : cases) {
    json message = c.params;
    message["command"] = "updateUserInfo";
    Send(message);
    EXPECT_EQ(host_.Next(instance_, "updateUserInfoCompleteNotify"), c.reply)
        << message.dump();
  }
}

// Covers values that are no dictionary, commands that are missing, not a string or in the wrong
// case, and then known commands that post no reply here, such as "wbFullScreen" with a number for
// "enable".
TEST_F(VideoInstanceTest, MessagesWithoutAKnownCommandGetNoReply) {
  for (const json& message :
       {json("playAV"), json(5), json::array({"playAV"}), json::object(),
        json{{"command", 3}}, json{{"command", "PlayAV"}},
        json{{"command", "wbFullScreen"}, {"enable", 1}},
        json{{"command", "screenshootSaveFile"}, {"key", "k"}},
        json{{"command", "openImageFile"}}, json{{"command", "playAVClose"}}}) {
    Send(message);
  }
  EXPECT_EQ(Drain(), std::vector<json>{});
}

// These ids are strings, so they pass the parameter check and fail in InitSHM(); the reply
// therefore has no "errmsg".
TEST_F(VideoInstanceTest, UnusableUserIdFailsTheOpen) {
  for (const char* id : {"../1234", "", "12/34"}) {
    Send({{"command", "playAV"},
          {"userNumber", id},
          {"isSelf", false},
          {"audioOnly", 0}});
    EXPECT_EQ(Drain(), std::vector<json>{Reply(false)}) << id;
  }
}

// A successful open resets the announced flag, so the second round gets its own notice. Next()
// takes that notice, and the empty Drain() shows that the other two of the three frames added
// none.
TEST_F(VideoInstanceTest, FirstFrameIsAnnouncedOncePerOpen) {
  TestUser user;
  for (int open = 0; open < 2; ++open) {
    ASSERT_TRUE(host_.Play(instance_, user.id()));
    ASSERT_TRUE(Produce(
        user.id(), {"--width=64", "--height=36", "--count=3", "--wait-taken"}));
    EXPECT_TRUE(host_.Next(instance_, "playFirstFrameNotify").is_object());
    Send({{"command", "playAVClose"}});
    EXPECT_EQ(Drain(), std::vector<json>{});
  }
}

// Four frames written before the open must be neither drawn nor announced; one more, posted after
// it, must be announced.
TEST_F(VideoInstanceTest, FrameFromBeforeTheOpenWaitsForTheNextPost) {
  TestUser user;
  ASSERT_TRUE(Produce(user.id(), {"--width=64", "--height=36", "--count=4"}));
  ASSERT_TRUE(host_.Play(instance_, user.id()));
  lorvan::ppapi::Frame frame;
  EXPECT_FALSE(host_.host().GetFrame(instance_, &frame));
  EXPECT_EQ(Drain(), std::vector<json>{});
  ASSERT_TRUE(Produce(user.id(), {"--width=64", "--height=36"}));
  EXPECT_TRUE(host_.Next(instance_, "playFirstFrameNotify").is_object());
}

// The nine bad headers must be passed over without ending the pump: the good frame after them has
// to be announced and presented.
TEST_F(VideoInstanceTest, BadHeadersShowNothingAndTheNextGoodFrameShows) {
  TestUser user;
  ASSERT_TRUE(host_.Play(instance_, user.id()));
  for (const char* kind :
       {"negative-len", "len-past-file", "zero-width", "negative-height",
        "small-stride-y", "small-stride-u", "stride-overflow",
        "planes-past-len", "alpha-past-len"}) {
    ASSERT_TRUE(
        Produce(user.id(), {"--width=64", "--height=36",
                            std::string("--bad=") + kind, "--wait-taken"}))
        << kind;
  }
  lorvan::ppapi::Frame frame;
  EXPECT_FALSE(host_.host().GetFrame(instance_, &frame));
  ASSERT_TRUE(Produce(user.id(), {"--width=64", "--height=36"}));
  EXPECT_TRUE(host_.Next(instance_, "playFirstFrameNotify").is_object());
  uint64_t serial = 0;
  EXPECT_TRUE(host_.NextFrame(instance_, &serial, &frame));
}

// The pump is waiting with no frame to come, and the stop has to wake and join it. If the join
// hung, the main thread could not answer Drain().
TEST_F(VideoInstanceTest, StopWithoutProducerReturns) {
  TestUser user;
  ASSERT_TRUE(host_.Play(instance_, user.id()));
  Send({{"command", "playAVClose"}});
  EXPECT_EQ(Drain(), std::vector<json>{});
}

TEST_F(VideoInstanceTest, StopReturnsWhenAnotherTileReadsTheSameUser) {
  TestUser user;
  PP_Instance second = host_.Create(159, 119);
  ASSERT_NE(second, 0);
  ASSERT_TRUE(host_.Play(instance_, user.id()));
  ASSERT_TRUE(host_.Play(second, user.id()));
  // Each stop posts once. From the second round on the other tile's pump
  // waits longer and is woken first: it takes that post.
  for (int round = 0; round < 3; ++round) {
    // Both pumps must be blocked before the stop, or they would not compete for its post. The
    // semaphore's key is the user id as a number.
    ASSERT_TRUE(render_testing::WaitForWaiters(std::stoi(user.id()), 2));
    Send({{"command", "playAVClose"}});
    EXPECT_EQ(Drain(), std::vector<json>{});
    ASSERT_TRUE(host_.Play(instance_, user.id()));
  }
  host_.Send(second, {{"command", "playAVClose"}});
  EXPECT_EQ(host_.Drain(second), std::vector<json>{});
}

// The first notice shows that frames are being drawn when the tile is destroyed. The producer is
// stopped afterwards, so frames can keep coming while the destructor joins the pump.
TEST_F(VideoInstanceTest, DestroyDuringPlaybackJoinsThePump) {
  TestUser user;
  ASSERT_TRUE(host_.Play(instance_, user.id()));
  lorvan::ChildProcess producer = render_testing::StartProducer(
      user.id(),
      {"--width=320", "--height=180", "--count=0", "--interval-ms=2"});
  ASSERT_TRUE(producer.running());
  EXPECT_TRUE(host_.Next(instance_, "playFirstFrameNotify").is_object());
  host_.host().DestroyInstance(instance_);
  EXPECT_TRUE(host_.host().instances().empty());
  producer.Terminate(render_testing::kWait);
}

}  // namespace
