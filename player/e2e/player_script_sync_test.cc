// The player plug-in under pepper_host keeping time during playback: the
// picture on screen at each "timeupdate" against the time it tells, and
// timeupdates going on for clips without pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "media_ext/testing/media_files.h"
#include "player/e2e/player_script_run.h"

namespace player_e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kLevelStep = 1.4;
const std::vector<std::string> kIndexed = {"-flvflags", "add_keyframe_index"};
const std::vector<std::string> kFastStart = {"-movflags", "+faststart"};

class PlayerSyncScriptTest : public PlayerScriptTest {
 protected:
  // Sound for `audio_s` seconds from 0, and `video_s` seconds of pictures
  // from `lead_s` on, each a level brighter than the last, keeping their
  // own times (no frames made up to fill the lead).
  fs::path MakeLeadClip(const std::string& name,
                        int lead_s,
                        int video_s,
                        int audio_s,
                        const std::vector<std::string>& format) {
    const fs::path dir = home_ / "media";
    fs::create_directories(dir);
    std::ostringstream lum;
    lum << "16+N*" << kLevelStep;
    EXPECT_TRUE(MakeGreyRampClip({lum.str(), video_s, audio_s, lead_s}, format,
                                 dir / name));
    return dir / name;
  }
};

// A clip whose sound starts before its picture: during playback the
// picture on screen is the one whose time the page is told (before the
// picture begins, its first one stands), on plain play and after a paused
// seek and resume.
TEST_F(PlayerSyncScriptTest, ThePictureShownIsTheOneOfTheToldTime) {
  struct Case {
    const char* name;
    int lead_s, video_s, audio_s;
    std::vector<std::string> format;
    double seek_s;  // < 0: plain play
    int play_ms;    // how long it plays before the end of the run
    // Where the seek lands: the target, the sound being there, unless the
    // demuxer puts the sound later (mp4 moves it to the first keyframe's
    // time, 2.9 s at the sound's frame before 3 s).
    double landing_s;
  } cases[] = {
      {"lead3.flv", 3, 6, 9, kIndexed, -1, 5500, 0},
      {"lead3s.flv", 3, 6, 9, kIndexed, 1.5, 3500, 1.5},
      {"lead3.mp4", 3, 6, 9, kFastStart, 1.5, 3500, 2.9},
      {"lead10.mp4", 10, 2, 12, kFastStart, -1, 2500, 0},
      {"lead10.flv", 10, 2, 12, kIndexed, 9.0, 2500, 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip =
        MakeLeadClip(c.name, c.lead_s, c.video_s, c.audio_s, c.format);
    json steps = {Create(clip.string(), {{"gpu", "off"}}), View(320, 240),
                  WaitForEvent("canplay")};
    if (c.seek_s >= 0) {
      steps.push_back(Action("pause"));
      steps.push_back(WaitForEvent("pause"));
      steps.push_back(Action("seek", c.seek_s));
      steps.push_back(WaitForEvent("seeked"));
      steps.push_back(Action("resume"));
      steps.push_back(WaitForEvent("play"));
    }
    steps.push_back({{"cmd", "pause"}, {"ms", c.play_ms}});
    steps.push_back({{"cmd", "destroy"}});
    ScriptRun run = Run(steps);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    if (c.seek_s >= 0) {
      const int seeked = run.Find("seeked", 0);
      ASSERT_GT(seeked, 0) << run.output;
      const int told = run.TimeUpdateBefore(seeked);
      ASSERT_GE(told, 0) << run.output;
      EXPECT_NEAR(run.messages[told]["data"]["time"].get<double>(), c.landing_s,
                  0.1)
          << run.output;
    }
    // Plain play: from the first "play"; a seek: from the resume's.
    const std::vector<Pairing> pairs = PairTimesWithPictures(
        run, "play", c.seek_s >= 0 ? 1 : 0, c.lead_s, kLevelStep);
    ASSERT_GE(pairs.size(), static_cast<size_t>(c.play_ms / 500 - 2))
        << run.output;
    for (const Pairing& p : pairs) {
      ASSERT_FALSE(std::isnan(p.shown)) << run.output;
      // Pictures keep pace with the told time once it reaches them.
      const double due = std::max(p.told, static_cast<double>(c.lead_s));
      EXPECT_NEAR(p.shown, due, 0.2) << "told " << p.told << "\n" << run.output;
    }
  }
}

// Clips of sound alone: the time goes on being told after a paused seek
// and resume, up to the end.
TEST_F(PlayerSyncScriptTest, SoundAloneTellsItsTimeAfterAPausedSeek) {
  const fs::path dir = home_ / "media";
  fs::create_directories(dir);
  for (const char* name : {"sound.flv", "sound.m4a"}) {
    SCOPED_TRACE(name);
    const fs::path clip = dir / name;
    ASSERT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4",
         "-c:a", "aac", clip.string()}));
    ScriptRun run = Run({Create(clip.string()),
                         WaitForEvent("canplay"),
                         Action("pause"),
                         WaitForEvent("pause"),
                         Action("seek", 1),
                         WaitForEvent("seeked"),
                         Action("resume"),
                         WaitForEvent("play"),
                         WaitForEvent("ended"),
                         {{"cmd", "destroy"}}});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const int seeked = run.Find("seeked");
    ASSERT_GE(seeked, 0);
    std::vector<double> times;
    for (size_t i = seeked + 1; i < run.messages.size(); ++i) {
      if (run.messages[i].value("event", "") == "timeupdate")
        times.push_back(run.messages[i]["data"]["time"].get<double>());
    }
    // About three seconds played: a timeupdate every half second.
    ASSERT_GE(times.size(), 4u) << run.output;
    for (size_t i = 1; i < times.size(); ++i)
      EXPECT_GE(times[i], times[i - 1]) << run.output;
    EXPECT_GE(times.back(), 3.0) << run.output;
  }
}

}  // namespace
}  // namespace player_e2e
