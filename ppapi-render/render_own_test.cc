// The plug-in's own objects under the harness: its log lines, and a
// screenshot whose conversion fails.
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "ppapi-render/graphic_render.h"
#include "ppapi-render/render_log.h"
#include "ppapi-render/testing/render_test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using render_testing::RenderHost;
using render_testing::TestUser;

// Each test gets its own host and one instance with a view of 160 x 120. The logs are read back
// from the host's data folder, so the tests see the text as it was really written.
class RenderOwnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.loaded());
    instance_ = host_.Create(159, 119);
    ASSERT_NE(instance_, 0);
  }
  // Every log line written so far.
  std::string Log() {
    // The logger writes from a queue: without this wait the last lines may not be in the files
    // yet.
    FileLogger::Instance()->core().WaitIdle(render_testing::kWait);
    std::string all;
    std::error_code ec;
    // With the error code, a log folder that does not exist yet gives an empty text instead of an
    // exception.
    for (const auto& entry : fs::recursive_directory_iterator(
             host_.data_home() / "vrnd/logs/ppapi-render", ec)) {
      if (!entry.is_regular_file())
        continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  RenderHost host_{true};
  PP_Instance instance_ = 0;
};

// Sends one good message and three that are refused in different ways, then looks for the line
// each one leaves. The phone number has 11 digits, of which the last four stay readable behind
// seven stars.
TEST_F(RenderOwnTest, PhoneIsMaskedAndInvalidMessagesLogAtLevelTwo) {
  host_.Send(instance_, {{"command", "updateUserInfo"},
                         {"userPhone", "13800001234"},
                         {"userNumber", "42"},
                         {"streamName", "cam"}});
  host_.Send(instance_, "not a dictionary");
  host_.Send(instance_, {{"command", "nosuch"}});
  // The slot is the integer 0 where a double is expected, which is what the scratchScaleSlot line
  // below reports.
  host_.Send(instance_, {{"command", "playAV"},
                         {"userNumber", "abc"},
                         {"isSelf", false},
                         {"audioOnly", 1},
                         {"scratchScaleSlot", 0}});
  // The messages have to be handled before the log is read.
  host_.Drain(instance_);
  std::string log = Log();
  EXPECT_NE(log.find("streamName :cam ,Update Graph UserInfo:userID: 42 "
                     ",userPhone :*******1234\n"),
            std::string::npos)
      << log;
  // Searched in the whole log, so the full number must not appear in any other line either.
  EXPECT_EQ(log.find("13800001234"), std::string::npos);
  EXPECT_NE(log.find("|2|video_instance.cc|"), std::string::npos);
  EXPECT_NE(log.find("|HandleMessage, invalid message, message="),
            std::string::npos);
  EXPECT_NE(log.find("|HandleMessage, Ignore message, message=nosuch\n"),
            std::string::npos);
  EXPECT_NE(log.find("scratchScaleSlot Failed\n"), std::string::npos);
}

// Even when the picture cannot be made, the page must get an answer carrying its key, with the
// bare data URL prefix, and no file may be left behind.
TEST_F(RenderOwnTest, FailedConversionAnswersFailureWithEmptyData) {
  TestUser user;
  const fs::path file = host_.data_home() / "shot.png";
  ASSERT_TRUE(host_.Play(instance_, user.id()));
  // The switch is a static of the class, not of this instance. It goes on before the request and
  // off again once the answer is in, so that it covers the conversion but not later tests.
  GraphicRender::FailConversionsForTesting(true);
  host_.Send(instance_, {{"command", "screenshootSaveFile"},
                         {"shotType", 1},
                         {"key", "k"},
                         {"filePath", file.string()}});
  ASSERT_TRUE(
      render_testing::Produce(user.id(), {"--width=64", "--height=36"}));
  json result = host_.Next(instance_, "screenshootSaveFileComplete");
  GraphicRender::FailConversionsForTesting(false);
  // Comparing the whole object also catches a missing or an extra field.
  EXPECT_EQ(result, (json{{"command", "screenshootSaveFileComplete"},
                          {"base64data", "data:image/png;base64,"},
                          {"isSucceed", false},
                          {"key", "k"}}));
  EXPECT_FALSE(fs::exists(file));
}

// Holding the flush keeps one render in flight for as long as the test likes. A second tile is
// made here because the fixture's instance was created before 3D contexts were refused.
TEST_F(RenderOwnTest, FramesWhileARenderIsPostedOrInFlightDoNotOverlapIt) {
  TestUser user;
  host_.host().SetFlushMode(lorvan::ppapi::FlushMode::kHold);
  host_.host().SetRefuseGraphics3D(true);
  PP_Instance tile = host_.Create(159, 119);
  ASSERT_NE(tile, 0);
  ASSERT_TRUE(host_.Play(tile, user.id()));
  // The main thread is kept busy while the pump takes two frames: the first
  // posts a render, the second only marks one pending.
  std::promise<void> go;
  // A shared future can be copied into the posted task; a plain one could only be moved.
  std::shared_future<void> released = go.get_future().share();
  host_.host().loop().PostTask([released] { released.wait(); });
  for (int i = 0; i < 2; ++i) {
    // Waiting until each frame is taken makes sure that the pump has seen both while the main
    // thread is still blocked.
    ASSERT_TRUE(render_testing::Produce(
        user.id(), {"--width=64", "--height=36", "--wait-taken"}));
  }
  go.set_value();
  host_.host().Sync();
  // One flush, held: nothing else started meanwhile.
  EXPECT_EQ(host_.host().held_flushes(), 1);
  // A frame now only marks pending; the held flush's completion draws it.
  ASSERT_TRUE(render_testing::Produce(
      user.id(), {"--width=64", "--height=36", "--wait-taken"}));
  host_.host().Sync();
  EXPECT_EQ(host_.host().held_flushes(), 1);
  // Back to normal before the release, so that the flush started by the held one's completion is
  // not held as well.
  host_.host().SetFlushMode(lorvan::ppapi::FlushMode::kNormal);
  EXPECT_EQ(host_.host().ReleaseHeldFlushes(), 1);
  lorvan::ppapi::Frame frame;
  // Three frames were produced after the tile began to play, but two pictures are enough: the
  // first render, and one more for everything that was marked pending during it.
  EXPECT_TRUE(
      host_.host().WaitForFrame(tile, 2, render_testing::kWait, &frame));
  host_.Drain(tile);
  // The first completion was the held flush's, not a refused second one.
  std::string log = Log();
  EXPECT_NE(log.find(", status:0\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(", status:-11\n"), std::string::npos);
}

}  // namespace
