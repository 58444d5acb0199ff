/*
 * Loads the example plug-in into a PluginHost and steers its 3D drawing from outside with JSON
 * "gl" commands. The plug-in answers with messages told apart by their key, such as "swapCall" and
 * "swapped", and the tests wait for these before they look at the presented frame. State carries
 * over between commands within a test, so the order of cases and reads matters.
 */
#include <gtest/gtest.h>

#include "ppapi/host/plugin_host.h"
#include "ppapi/var/var_json.h"

namespace lorvan::ppapi {
namespace {

using nlohmann::json;
constexpr auto kWait = std::chrono::seconds(30);

class Graphics3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so the tests can rely on a loaded
    // plug-in and a live instance.
    std::string error;
    ASSERT_TRUE(host_.Load(LORVAN_EXAMPLE_PLUGIN, &error)) << error;
    instance_ = host_.CreateInstance({});
    ASSERT_NE(instance_, 0);
  }
  json Next(const std::string& key) {
    // EXPECT rather than ASSERT, because a function that returns a value can't use gtest's fatal
    // macros; a timeout is recorded and the test goes on. Queued() is evaluated only when the wait
    // fails.
    PostedMessage m;
    EXPECT_TRUE(host_.WaitForMessage(
        [&](const PostedMessage& p) { return p.data.contains(key); }, kWait,
        &m))
        << key << " missing; queued: " << Queued();
    return m.data;
  }
  std::string Queued() {
    std::string out;
    for (const auto& q : host_.TakeMessages())
      out += JsonText(q.data) + " ";
    return out;
  }
  // A process has at most one live host. This works as a member because gtest destroys each test's
  // fixture before it builds the next.
  PluginHost host_;
  PP_Instance instance_ = 0;
};

TEST_F(Graphics3DTest, SwapReadsBackClearedColour) {
  // Drawn on the main thread, then on a worker with the swap on the main
  // thread (the player's pattern).
  struct {
    bool worker;
    json color;
    Rgba expect;
  } cases[] = {
      {false, {1.0, 0.0, 0.0, 1.0}, {255, 0, 0, 255}},
      {false, {0.0, 0.0, 1.0, 1.0}, {0, 0, 255, 255}},
      {true, {0.0, 1.0, 0.0, 1.0}, {0, 255, 0, 255}},
      {true, {0.0, 0.0, 0.0, 0.0}, {0, 0, 0, 0}},
  };
  // Instance serials start at 0 and grow by one per presented frame, so the first wait is for 1.
  // Carrying the last serial forward keeps an earlier case's frame from passing for the new one.
  uint64_t serial = 0;
  for (const auto& c : cases) {
    host_.SendMessage(instance_, {{"cmd", "gl"},
                                  {"size", {40, 30}},
                                  {"color", c.color},
                                  {"worker", c.worker}});
    json reply = Next("swapCall");
    ASSERT_EQ(reply["swapCall"], PP_OK_COMPLETIONPENDING);
    EXPECT_EQ(Next("swapped")["swapped"], PP_OK);
    Frame frame;
    ASSERT_TRUE(host_.WaitForFrame(instance_, serial + 1, kWait, &frame));
    serial = frame.serial;
    EXPECT_EQ(frame.width, 40);
    EXPECT_EQ(frame.height, 30);
    EXPECT_EQ(frame.PixelAt(0, 0), c.expect);
    // The last pixel of 40x30; with (0, 0) it checks opposite corners.
    EXPECT_EQ(frame.PixelAt(39, 29), c.expect);
  }
}

TEST_F(Graphics3DTest, ResizedBuffersGiveFramesOfTheNewSize) {
  // Order matters: the refused {0, 8} expects 64x8, the size left by the case before it, not the
  // 40x30 in its own command.
  struct {
    json resize;
    bool worker;
    int w, h;
  } cases[] = {{nullptr, false, 40, 30},
               {{20, 10}, false, 20, 10},
               {{64, 8}, true, 64, 8},
               {{0, 8}, false, 64, 8}};  // refused: the size stays
  for (const auto& c : cases) {
    host_.SendMessage(instance_, {{"cmd", "gl"},
                                  {"size", {40, 30}},
                                  {"resize", c.resize},
                                  {"color", {1, 1, 0, 1}},
                                  {"worker", c.worker}});
    if (c.resize.is_array()) {
      // A refused case is one whose expected width differs from the requested one: 20 == 20 gives
      // PP_OK, 64 against 0 gives PP_ERROR_BADARGUMENT.
      EXPECT_EQ(Next("resized")["resized"],
                c.w == c.resize[0] ? PP_OK : PP_ERROR_BADARGUMENT);
    }
    ASSERT_EQ(Next("swapped")["swapped"], PP_OK);
    Frame frame;
    ASSERT_TRUE(host_.GetFrame(instance_, &frame));
    EXPECT_EQ(frame.width, c.w);
    EXPECT_EQ(frame.height, c.h);
    EXPECT_EQ(frame.PixelAt(c.w - 1, c.h - 1), (Rgba{255, 255, 0, 255}));
  }
}

TEST_F(Graphics3DTest, LostContextIsReportedAndRefusesSwaps) {
  host_.SendMessage(instance_,
                    {{"cmd", "gl"}, {"size", {8, 8}}, {"color", {0, 1, 0, 1}}});
  // Both replies of the good swap are read before the loss, so the later reads can't pick them up.
  ASSERT_EQ(Next("swapCall")["swapCall"], PP_OK_COMPLETIONPENDING);
  ASSERT_EQ(Next("swapped")["swapped"], PP_OK);
  host_.LoseGraphics3DContexts(instance_);
  EXPECT_EQ(Next("contextLost")["contextLost"], true);
  host_.SendMessage(instance_,
                    {{"cmd", "gl"}, {"size", {8, 8}}, {"color", {0, 1, 0, 1}}});
  EXPECT_EQ(Next("swapCall")["swapCall"], PP_ERROR_CONTEXT_LOST);
  EXPECT_EQ(Next("swapped")["swapped"], PP_ERROR_CONTEXT_LOST);
}

TEST_F(Graphics3DTest, RefusedCreationGivesNoContextUntilAllowedAgain) {
  // Set before the first "gl" command, so that creation itself is what gets refused.
  host_.SetRefuseGraphics3D(true);
  host_.SendMessage(instance_,
                    {{"cmd", "gl"}, {"size", {8, 8}}, {"color", {0, 1, 0, 1}}});
  EXPECT_EQ(Next("glError")["glError"], "no context");
  host_.SetRefuseGraphics3D(false);
  host_.SendMessage(instance_,
                    {{"cmd", "gl"}, {"size", {8, 8}}, {"color", {0, 1, 0, 1}}});
  EXPECT_EQ(Next("swapped")["swapped"], PP_OK);
}

}  // namespace
}  // namespace lorvan::ppapi
