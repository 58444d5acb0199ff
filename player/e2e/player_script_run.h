// The bundle's player plug-in in its own pepper_host process, driven by a
// script as a page drives it. Each test gets a fresh HOME and XDG_DATA_HOME
// (the trace log lands there) and shares one clip made by ffmpeg.
#ifndef LORVAN_PLAYER_E2E_PLAYER_SCRIPT_RUN_H_
#define LORVAN_PLAYER_E2E_PLAYER_SCRIPT_RUN_H_

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/temp_dir.h"

namespace player_e2e {

// The frame rate of PlayerScriptTest::MakeGreyRampClip's clips.
inline constexpr int kRampRate = 25;

// What one script run printed.
struct ScriptRun {
  int exit_status = -1;
  std::string output;                    // every line, for failure messages
  std::vector<nlohmann::json> messages;  // the plug-in's, in posting order
  std::vector<nlohmann::json> frames;    // the "frame" events
  std::vector<nlohmann::json> events;    // every event, in order

  // Position of the first message with this "event" (and this "code" when
  // given); -1 when none.
  int Find(const std::string& event,
           const nlohmann::json& code = nullptr) const;
  int Count(const std::string& event) const;
  // The timeupdate just before message `at` (reports of the player's
  // threads may come between); -1 when there is none.
  int TimeUpdateBefore(int at) const;
};

// A timeupdate and the picture presented last before it was posted.
struct Pairing {
  double told;   // seconds
  double shown;  // the picture's time, seconds; NAN before any
};

// The frame number a presented grey picture tells, for a clip whose frame
// n has the grey level 16 + n * `level_step`.
long FrameNumber(const nlohmann::json& frame, double level_step);

// Pairs every timeupdate posted after the `nth` (from 0) message with
// `event` with the picture shown then, for a clip whose frame n has the
// grey level 16 + n * `level_step` and starts at `lead` seconds.
std::vector<Pairing> PairTimesWithPictures(const ScriptRun& run,
                                           const std::string& event,
                                           int nth,
                                           double lead,
                                           double level_step);

class PlayerScriptTest : public ::testing::Test {
 protected:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  // A 4 s 320x240 H.264/AAC clip, made once.
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // Runs `steps` under `pepper_host --audio silent` on the plug-in.
  ScriptRun Run(const nlohmann::json& steps);
  std::string TraceLog() const;

  // Script steps.
  // An embed element with "src", "autoplay" "true" and the Pepper audio
  // device, then `extra`.
  static nlohmann::json Create(const std::string& src,
                               const Attributes& extra = {});
  static nlohmann::json View(int width, int height);
  static nlohmann::json Action(const std::string& action,
                               const nlohmann::json& data = nullptr);
  // Up to 30 s: failures only, the runs take seconds.
  static nlohmann::json WaitForEvent(const std::string& event);

  // A 320x240 clip at kRampRate frames a second whose grey is `lum` (an
  // ffmpeg geq expression of the frame number N), so that a picture tells
  // its time: `video_s` seconds of pictures from `lead_s` on, `audio_s`
  // seconds of sound from 0, a keyframe every `gop` frames and no other.
  // A lead keeps the pictures' own times (no frames made up to fill it).
  struct GreyRamp {
    std::string lum;
    int video_s;
    int audio_s;
    int lead_s = 0;
    int gop = 50;
  };
  // Makes `ramp` at `path`, the muxer's `format` options before it.
  static bool MakeGreyRampClip(const GreyRamp& ramp,
                               const std::vector<std::string>& format,
                               const std::filesystem::path& path);

  // Plays the clip through: seek, rate, pause, screenshot, resume to the
  // end, checking what the page sees. `extra_attrs` choose the video
  // device; `is_3d` is the kind of frame it presents.
  void PlayThrough(const Attributes& extra_attrs, bool is_3d);

  static inline std::optional<lorvan::TempDir> clip_temp_;
  static std::filesystem::path clip_dir_;
  lorvan::TempDir home_temp_{"player_e2e_home"};
  std::filesystem::path home_;
};

}  // namespace player_e2e

#endif  // LORVAN_PLAYER_E2E_PLAYER_SCRIPT_RUN_H_
