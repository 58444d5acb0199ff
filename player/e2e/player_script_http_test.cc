// The player plug-in under pepper_host reading FLV over http from servers
// that cut the body and answer its re-requests badly: what the page is told
// against what it is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/http_test_server.h"
#include "media_ext/mx_http_test_util.h"
#include "media_ext/testing/media_files.h"
#include "player/e2e/player_script_run.h"

namespace player_e2e {
namespace {

namespace fs = std::filesystem;
using mx_http_testing::Handler;
using mx_http_testing::Ranged;
using mx_http_testing::RangedCut;
using mx_http_testing::Reply;
using mx_http_testing::Response;
using mx_http_testing::Script;
using mx_http_testing::WholeCut;
using nlohmann::json;

class PlayerHttpScriptTest : public PlayerScriptTest {
 protected:
  void SetUp() override {
    PlayerScriptTest::SetUp();
    const fs::path flv = home_ / "clip.flv";
    ASSERT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=6", "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=6",
         "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac",
         "-flvflags", "add_keyframe_index", flv.string()}));
    clip_ = media_ext_testing::ReadFileBytes(flv);
    ASSERT_GT(clip_.size(), 10000u);
  }

  // The "time" of every timeupdate, in posting order.
  static std::vector<double> Times(const ScriptRun& run) {
    std::vector<double> out;
    for (const json& m : run.messages) {
      if (m.value("event", "") == "timeupdate")
        out.push_back(m["data"]["time"].get<double>());
    }
    return out;
  }

  std::string clip_;
};

// The frames presented after the plug-in posted its first "error".
int FramesAfterError(const ScriptRun& run) {
  std::istringstream lines(run.output);
  bool failed = false;
  int frames = 0;
  for (std::string line; std::getline(lines, line);) {
    json e = json::parse(line, nullptr, false);
    if (!e.is_object())
      continue;
    if (e.value("event", "") == "message" && e["data"].is_object() &&
        e["data"].value("event", "") == "error")
      failed = true;
    else if (failed && e.value("event", "") == "frame")
      ++frames;
  }
  return frames;
}

// Steps that wait for pictures after the error, until none comes for a
// second and a half (the script then stops with "no newer frame").
void AddQuietWait(json* steps) {
  for (int i = 0; i < 10; ++i)
    steps->push_back({{"cmd", "waitFrame"}, {"timeout", 1500}});
}

bool StoppedForWantOfFrames(const ScriptRun& run) {
  return run.exit_status == 1 &&
         run.output.find("no newer frame") != std::string::npos;
}

// A server without ranges cuts the body: the read fails, the page is told
// once, and the picture stops there with the time.
TEST_F(PlayerHttpScriptTest, CutUnrangedFlvEndsPlaybackAtTheError) {
  lorvan::HttpTestServer server;
  lorvan::HttpTestResponse r;
  r.body = clip_;
  r.ranges = false;
  r.cut_after_body_bytes = static_cast<int64_t>(clip_.size() * 2 / 5);
  server.SetResponse("/cut.flv", r);
  ASSERT_TRUE(server.Start());
  json steps = {Create(server.url("/cut.flv"), {{"gpu", "off"}}),
                View(320, 240), WaitForEvent("error")};
  AddQuietWait(&steps);
  ScriptRun run = Run(steps);
  EXPECT_TRUE(StoppedForWantOfFrames(run)) << run.output;
  const int error = run.Find("error");
  ASSERT_GE(error, 0) << run.output;
  EXPECT_EQ(run.messages[error]["code"], AVERROR(EIO));
  EXPECT_EQ(run.Count("error"), 1);
  EXPECT_EQ(run.Count("ended"), 0);
  // One picture, and at most the flushes already under way after it.
  EXPECT_LE(FramesAfterError(run), 3) << run.output;
  for (double t : Times(run))
    EXPECT_LE(t, 0.5) << run.output;
}

// Re-requests after a cut that fail once, or that get the whole file
// although a range was asked: the clip plays through once, its time never
// going back.
TEST_F(PlayerHttpScriptTest, BadReRequestsStillPlayTheClipInOrder) {
  struct Case {
    const char* name;
    std::vector<Handler> script;
  } cases[] = {
      {"503 once",
       {RangedCut(clip_, clip_.size() * 2 / 5),
        Reply(Response("503 Service Unavailable", "", "")), Ranged(clip_)}},
      {"200 to a range",
       {WholeCut(clip_, clip_.size() * 2 / 5), WholeCut(clip_, clip_.size())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lorvan::HttpTestServer server;
    Script(&server, c.script);
    ScriptRun run = Run({Create(server.url("/clip.flv"), {{"gpu", "off"}}),
                         View(320, 240),
                         WaitForEvent("ended"),
                         {{"cmd", "destroy"}}});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.Count("error"), 0) << run.output;
    EXPECT_EQ(run.Count("ended"), 1);
    const std::vector<double> times = Times(run);
    ASSERT_FALSE(times.empty());
    for (size_t i = 1; i < times.size(); ++i)
      EXPECT_GE(times[i], times[i - 1]) << i << "\n" << run.output;
    EXPECT_GE(times.back(), 5.0) << run.output;
    EXPECT_LE(server.Requests().size(), 3u);
  }
}

// Re-requests that get a head and no body: the tries end, the failed read
// reaches the page as an error, also with a seek waiting.
TEST_F(PlayerHttpScriptTest, ReconnectsWithoutBodyEndInAnError) {
  lorvan::HttpTestServer server;
  Script(&server,
         {RangedCut(clip_, clip_.size() * 2 / 5), RangedCut(clip_, 0)});
  ScriptRun run = Run({Create(server.url("/clip.flv"), {{"gpu", "off"}}),
                       View(320, 240),
                       WaitForEvent("canplay"),
                       Action("seek", 1),
                       WaitForEvent("error"),
                       {{"cmd", "destroy"}}});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const int error = run.Find("error");
  ASSERT_GE(error, 0) << run.output;
  EXPECT_EQ(run.messages[error]["code"], AVERROR(EIO));
  EXPECT_EQ(run.Count("error"), 1);
  // The first request and six tries (six more should the seek have run
  // first and met the same answers).
  EXPECT_GE(server.Requests().size(), 7u);
  EXPECT_LE(server.Requests().size(), 13u);
}

}  // namespace
}  // namespace player_e2e
