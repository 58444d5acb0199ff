// The player plug-in end to end under pepper_host: a clip played through on
// the 2D device (the core's default is the OpenGL ES one), and a dead URL
// replaced by the page's next URL.
#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "player/e2e/player_script_run.h"

namespace player_e2e {
namespace {

using nlohmann::json;

TEST_F(PlayerScriptTest, PlaysSeeksPausesAndScreenshotsToTheEnd) {
  PlayThrough({{"gpu", "off"}}, false);
}

// The dead URL makes the read thread ask the page for another; the page's
// answer plays to the end.
TEST_F(PlayerScriptTest, ADeadUrlIsReplacedByThePagesNextUrl) {
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.ServeDirectory("/media/", clip_dir_);
  const std::string good = server.url("/media/clip.mp4");
  ScriptRun run = Run({
      Create(server.url("/dead.mp4")),
      View(320, 240),
      {{"cmd", "waitFor"},
       {"key", "msg"},
       {"value", "nextUrl"},
       {"timeout", 30000}},
      Action("nextUrl", {{"code", 0}, {"url", good}, {"host", ""}}),
      WaitForEvent("canplay"),
      WaitForEvent("ended"),
      {{"cmd", "destroy"}},
  });
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const int asked = run.Find("error");
  ASSERT_GE(asked, 0) << run.output;
  // FFmpeg's own 404 error; no "id" on this one.
  EXPECT_EQ(run.messages[asked], json({{"event", "error"},
                                       {"code", -875574520},
                                       {"msg", "nextUrl"},
                                       {"data", {{"param", 0}}}}));
  EXPECT_EQ(run.Count("error"), 1) << run.output;
  EXPECT_LT(asked, run.Find("canplay"));
  EXPECT_EQ(run.Count("ended"), 1);

  // Every request for the dead URL came before the first for the good one.
  const std::vector<lorvan::HttpTestRequest> requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/dead.mp4");
  size_t last_dead = 0, first_good = requests.size();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].path == "/dead.mp4")
      last_dead = i;
    else if (requests[i].path == "/media/clip.mp4" &&
             first_good == requests.size())
      first_good = i;
  }
  EXPECT_LT(last_dead, first_good);
  EXPECT_LT(first_good, requests.size());
}

}  // namespace
}  // namespace player_e2e
