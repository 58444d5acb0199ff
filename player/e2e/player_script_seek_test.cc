// Seeks of the player plug-in under pepper_host on clips with a keyframe
// every two seconds, where a seek lands before its target: what the page is
// told against the picture it is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "media_ext/testing/media_files.h"
#include "player/e2e/player_script_run.h"

namespace player_e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The mean of a picture's RGB bytes, decoded by ffmpeg from `input`
// (frame `frame` of a clip, or a PNG); NAN when it cannot be read.
double MeanLevel(const fs::path& input, int frame, const fs::path& scratch) {
  std::vector<std::string> args = {"-i", input.string()};
  if (frame >= 0)
    args.insert(
        args.end(),
        {"-vf", "select=eq(n\\," + std::to_string(frame) + ")", "-vsync", "0"});
  args.insert(args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                           "rgb24", "-y", scratch.string()});
  if (!media_ext_testing::RunFfmpeg(args))
    return NAN;
  const std::string bytes = media_ext_testing::ReadFileBytes(scratch);
  if (bytes.empty())
    return NAN;
  double sum = 0;
  for (unsigned char c : bytes)
    sum += c;
  return sum / bytes.size();
}

class PlayerSeekScriptTest : public PlayerScriptTest {
 protected:
  // A 10 s clip whose grey brightens by one level a frame (so a picture
  // tells its time), with sound, a keyframe every 50 frames and no other.
  // Paused at its first picture, a seek to `to` (seconds); the picture
  // shown then is dumped to `shot`, and the clip plays to its end.
  ScriptRun PausedSeekThenPlay(const fs::path& clip,
                               double to,
                               const fs::path& shot) {
    return Run({
        Create(clip.string(), {{"gpu", "off"}}),
        View(320, 240),
        WaitForEvent("canplay"),
        Action("pause"),
        WaitForEvent("pause"),
        {{"cmd", "waitFrame"}, {"timeout", 10000}},
        Action("seek", to),
        WaitForEvent("seeked"),
        {{"cmd", "waitFrame"}, {"timeout", 10000}},
        {{"cmd", "dump"}, {"path", shot.string()}},
        Action("resume"),
        WaitForEvent("ended"),
        {{"cmd", "destroy"}},
    });
  }

  fs::path MakeClip(const std::string& name,
                    const std::vector<std::string>& format) {
    const fs::path dir = home_ / "media";
    fs::create_directories(dir);
    EXPECT_TRUE(MakeGreyRampClip({"N", 10, 10}, format, dir / name));
    return dir / name;
  }
};

// Paused, a seek to 6.5 s shows the keyframe at 6 s: the page is told 6 s,
// and after resume the time goes on from there.
TEST_F(PlayerSeekScriptTest, PausedSeekReportsTheLandingPoint) {
  struct Case {
    const char* name;
    std::vector<std::string> format;
  } cases[] = {
      {"clip.mp4", {"-movflags", "+faststart"}},
      {"clip.flv", {"-flvflags", "add_keyframe_index"}},
      {"clip.m3u8", {"-f", "hls", "-hls_time", "2", "-hls_list_size", "0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = MakeClip(c.name, c.format);
    const fs::path shot = home_ / "shown.png";
    ScriptRun run = PausedSeekThenPlay(clip, 6.5, shot);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const int seeked = run.Find("seeked", 0);
    ASSERT_GT(seeked, 0) << run.output;
    const int told = run.TimeUpdateBefore(seeked);
    ASSERT_GE(told, 0) << run.output;
    const double landing = run.messages[told]["data"]["time"].get<double>();
    EXPECT_NEAR(landing, 6.0, 0.05) << run.output;
    double last = landing;
    int later = 0;
    for (size_t i = seeked + 1; i < run.messages.size(); ++i) {
      const json& m = run.messages[i];
      if (m.value("event", "") != "timeupdate")
        continue;
      const double t = m["data"]["time"].get<double>();
      EXPECT_GE(t, last - 0.001) << i << "\n" << run.output;
      last = t;
      ++later;
    }
    EXPECT_GE(later, 2) << run.output;

    // The picture shown is the one at the landing point, not the target's.
    const fs::path scratch = home_ / "level.rgb";
    const fs::path first = clip.parent_path() / "clip.mp4";
    const double shown = MeanLevel(shot, -1, scratch);
    const double at_landing = MeanLevel(first, 6 * kRampRate, scratch);
    const double at_target =
        MeanLevel(first, 6 * kRampRate + kRampRate / 2, scratch);
    EXPECT_LT(std::fabs(shown - at_landing), 3) << shown << " " << at_landing;
    EXPECT_LT(std::fabs(shown - at_landing), std::fabs(shown - at_target));
  }
}

// Clips whose sound starts before their picture, as `-itsoffset` makes
// them: a paused seek tells the time the sound resumes from, shows the
// picture that belongs to it (the first one while the picture has not
// begun) and the time runs on from there, never back.
TEST_F(PlayerSeekScriptTest, PausedSeekWithAnAudioLeadRunsOnFromTheToldTime) {
  struct Case {
    const char* name;
    int lead_s;
    double seek_s;
    std::vector<std::string> format;
  } cases[] = {
      {"lead1.flv", 1, 0.6, {"-flvflags", "add_keyframe_index"}},
      {"lead1.mp4", 1, 0.6, {"-movflags", "+faststart"}},
      {"lead3.flv", 3, 1.5, {"-flvflags", "add_keyframe_index"}},
      {"lead3.mp4", 3, 1.5, {"-movflags", "+faststart"}},
  };
  const fs::path dir = home_ / "media";
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = dir / c.name;
    // Each picture a level brighter than the last.
    ASSERT_TRUE(MakeGreyRampClip({"N", 6, 10, c.lead_s}, c.format, clip));
    const fs::path shot = home_ / "shown.png";
    ScriptRun run = PausedSeekThenPlay(clip, c.seek_s, shot);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const int seeked = run.Find("seeked", 0);
    ASSERT_GT(seeked, 0) << run.output;
    const int told = run.TimeUpdateBefore(seeked);
    ASSERT_GE(told, 0) << run.output;
    const double landing = run.messages[told]["data"]["time"].get<double>();
    EXPECT_LE(landing, c.lead_s + 0.05) << run.output;
    double last = landing;
    int later = 0;
    for (size_t i = seeked + 1; i < run.messages.size(); ++i) {
      const json& m = run.messages[i];
      if (m.value("event", "") != "timeupdate")
        continue;
      const double t = m["data"]["time"].get<double>();
      EXPECT_GE(t, last - 0.001) << i << "\n" << run.output;
      // Runs on from the told time, not from somewhere later either.
      if (later == 0) {
        EXPECT_LE(t, landing + 1.0) << i << "\n" << run.output;
      }
      last = t;
      ++later;
    }
    EXPECT_GE(later, 2) << run.output;

    // The picture shown is the one on screen at the told time.
    const int frame = std::max(
        0, static_cast<int>(std::floor((landing - c.lead_s) * kRampRate)));
    const fs::path scratch = home_ / "level.rgb";
    const double shown = MeanLevel(shot, -1, scratch);
    const double expected = MeanLevel(clip, frame, scratch);
    EXPECT_LT(std::fabs(shown - expected), 3)
        << shown << " " << expected << " frame " << frame;
  }
}

// A seek before the start ("back 10 s" near it) is a seek to the start:
// with another seek right before or after it, paused, each "seeking" gets
// its "seeked" and the picture ends where the last seek asked.
TEST_F(PlayerSeekScriptTest, ASeekBeforeTheStartIsASeekToIt) {
  const fs::path clip = MakeClip("clip.mp4", {"-movflags", "+faststart"});
  struct Case {
    double first, second;
    double landing;  // the last seek's keyframe
  } cases[] = {{-1, 5, 4}, {5, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ", " + std::to_string(c.second));
    ScriptRun run = Run({
        Create(clip.string(), {{"gpu", "off"}}),
        View(320, 240),
        WaitForEvent("canplay"),
        Action("pause"),
        WaitForEvent("pause"),
        Action("seek", c.first),
        Action("seek", c.second),
        WaitForEvent("seeked"),
        {{"cmd", "pause"}, {"ms", 1500}},
        {{"cmd", "destroy"}},
    });
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.Count("seeking"), 2) << run.output;
    EXPECT_EQ(run.Count("seeked"), 2) << run.output;
    int last = -1;
    for (size_t i = 0; i < run.messages.size(); ++i) {
      if (run.messages[i].value("event", "") == "seeked")
        last = static_cast<int>(i);
    }
    ASSERT_GE(last, 0) << run.output;
    EXPECT_EQ(run.messages[last]["code"], 0) << run.output;
    const int told = run.TimeUpdateBefore(last);
    ASSERT_GE(told, 0) << run.output;
    EXPECT_NEAR(run.messages[told]["data"]["time"].get<double>(), c.landing,
                0.05)
        << run.output;
  }
}

}  // namespace
}  // namespace player_e2e
