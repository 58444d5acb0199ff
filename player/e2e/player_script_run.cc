/*
 * Runs scripted sessions of the player plug-in in a separate host process and turns what it prints
 * into data that tests can check. Static helpers build the script's steps as JSON; Run writes them
 * to a file, starts the host on it and sorts the printed JSON lines into events, messages and
 * frames. ScriptRun searches the messages by position, while PairTimesWithPictures walks the
 * unsplit events, since only they keep messages and frames in their common order. Test clips
 * encode the frame number as a grey level, which FrameNumber reads back from a presented picture.
 */
#include "player/e2e/player_script_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "base/spawn.h"
#include "media_ext/testing/media_files.h"

namespace player_e2e {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path PlayerScriptTest::clip_dir_;

namespace {

// The width in a PNG's header; -1 when `png` is no PNG.
int PngWidth(const std::string& png) {
  // 24 bytes hold the signature (8), the chunk's length (4), "IHDR" (4), the width (4) and the
  // height (4), so the reads up to byte 19 stay inside.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      png.compare(12, 4, "IHDR") != 0)
    return -1;
  int width = 0;
  // Big-endian: the bytes 00 00 00 A0 give 160.
  for (int i = 16; i < 20; ++i)
    width = width << 8 | static_cast<unsigned char>(png[i]);
  return width;
}

// Adds `shift_s` to each time of an FLV's keyframe index. The muxer writes
// them without an input's -itsoffset, so a seek by the index would land
// `shift_s` away from where it asked.
bool ShiftKeyframeTimes(const fs::path& flv, double shift_s) {
  std::string bytes = media_ext_testing::ReadFileBytes(flv);
  // The name "times" after its two-byte length, then the marker of an array. The size is passed
  // because the leading zero byte would otherwise end the literal at once.
  const std::string key("\x00\x05times\x0a", 8);
  const size_t at = bytes.find(key);
  if (at == std::string::npos)
    return false;
  size_t p = at + key.size();
  if (p + 4 > bytes.size())
    return false;
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i)
    count = count << 8 | static_cast<unsigned char>(bytes[p++]);
  // An entry is 9 bytes: a zero marker for a number, then a big-endian double. A short or
  // different entry returns before the write below, so the file is then left untouched.
  for (uint32_t i = 0; i < count; ++i, p += 9) {
    if (p + 9 > bytes.size() || bytes[p] != 0)
      return false;
    uint64_t bits = 0;
    for (int b = 1; b <= 8; ++b)
      bits = bits << 8 | static_cast<unsigned char>(bytes[p + b]);
    double t;
    memcpy(&t, &bits, sizeof(t));
    t += shift_s;
    memcpy(&bits, &t, sizeof(t));
    // Lowest byte last, so the bytes are filled in from the end; `bits` is used up on the way.
    for (int b = 8; b >= 1; --b, bits >>= 8)
      bytes[p + b] = static_cast<char>(bits & 0xff);
  }
  media_ext_testing::WriteFileBytes(flv, bytes);
  return true;
}

}  // namespace

// A null `code` matches any message with the event. The code is looked at only once the event has
// matched.
int ScriptRun::Find(const std::string& event, const json& code) const {
  for (size_t i = 0; i < messages.size(); ++i) {
    const json& m = messages[i];
    if (m.value("event", "") == event && (code.is_null() || m["code"] == code))
      return static_cast<int>(i);
  }
  return -1;
}

int ScriptRun::Count(const std::string& event) const {
  int n = 0;
  for (const json& m : messages)
    n += m.value("event", "") == event;
  return n;
}

// Steps back over "report" messages only: with a timeupdate at 3 and reports at 4 and 5, `at` 6
// gives 3. Any other message in between gives -1, as does an `at` of 0 or of -1 from a failed
// Find.
int ScriptRun::TimeUpdateBefore(int at) const {
  int told = at - 1;
  while (told > 0 && messages[told].value("event", "") == "report")
    --told;
  return told >= 0 && messages[told].value("event", "") == "timeupdate" ? told
                                                                        : -1;
}

// Rounding takes up the loss of 8-bit colour: green 163 at a step of 1.4 is 163 / 1.164 / 1.4 =
// 100.02, so frame 100.
long FrameNumber(const json& frame, double level_step) {
  // Green of a grey picture: 1.164 * (Y - 16).
  return std::lround(frame["centre"][1].get<double>() / 1.164 / level_step);
}

std::vector<Pairing> PairTimesWithPictures(const ScriptRun& run,
                                           const std::string& event,
                                           int nth,
                                           double lead,
                                           double level_step) {
  int seen = 0;
  double shown = NAN;
  std::vector<Pairing> out;
  for (const json& e : run.events) {
    if (e.value("event", "") == "frame") {
      // Frames are followed even before the `nth` message, so the first pairing already knows the
      // picture on screen. Frame 50 with a lead of 3 s is shown at 5 s.
      shown =
          lead + static_cast<double>(FrameNumber(e, level_step)) / kRampRate;
      continue;
    }
    if (e.value("event", "") != "message" || !e["data"].is_object())
      continue;
    const json& m = e["data"];
    const std::string name = m.value("event", "");
    // `seen` has to reach nth + 1: with `nth` 1 the first match makes it 1, the second 2, and
    // pairing starts with the message after that one.
    if (seen <= nth) {
      seen += name == event;
      continue;
    }
    if (name == "timeupdate")
      out.push_back({m["data"]["time"].get<double>(), shown});
  }
  return out;
}

bool PlayerScriptTest::MakeGreyRampClip(const GreyRamp& ramp,
                                        const std::vector<std::string>& format,
                                        const fs::path& path) {
  const std::string sound = "sine=frequency=440:sample_rate=44100:duration=" +
                            std::to_string(ramp.audio_s);
  const std::string picture =
      "color=c=black:s=320x240:r=" + std::to_string(kRampRate) +
      ":d=" + std::to_string(ramp.video_s) + ",geq=lum='" + ramp.lum +
      "':cb=128:cr=128";
  std::vector<std::string> args;
  // -itsoffset acts on the input that follows it, so the sound goes first to stay at 0 and only
  // the pictures are delayed. The maps then put the picture back as the first stream.
  if (ramp.lead_s > 0) {
    args = {"-f",    "lavfi",      "-i",
            sound,   "-itsoffset", std::to_string(ramp.lead_s),
            "-f",    "lavfi",      "-i",
            picture, "-map",       "1:v",
            "-map",  "0:a"};
  } else {
    args = {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound};
  }
  const std::string gop = std::to_string(ramp.gop);
  // Equal upper and lower keyframe distances, with scene cuts off, pin the keyframes: a `gop` of
  // 50 at 25 frames a second puts one at 0, 2, 4 s and so on. Seek tests count on these places.
  args.insert(args.end(),
              {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", gop,
               "-keyint_min", gop, "-sc_threshold", "0", "-c:a", "aac"});
  if (ramp.lead_s > 0)
    args.insert(args.end(), {"-vsync", "0"});
  // ffmpeg applies output options to the file named after them, so the path must come last.
  args.insert(args.end(), format.begin(), format.end());
  args.push_back(path.string());
  if (!media_ext_testing::RunFfmpeg(args))
    return false;
  const bool indexed = std::find(format.begin(), format.end(),
                                 "add_keyframe_index") != format.end();
  // Only a delayed clip with a keyframe index needs its times moved. For such a clip a missing or
  // unreadable index counts as failure.
  return ramp.lead_s == 0 || !indexed || ShiftKeyframeTimes(path, ramp.lead_s);
}

// Runs once for each suite derived from this fixture; the statics are filled again after the
// previous suite's teardown has reset them.
void PlayerScriptTest::SetUpTestSuite() {
  clip_temp_.emplace("player_e2e_clip");
  clip_dir_ = clip_temp_->path();
  ASSERT_FALSE(clip_dir_.empty());
  ASSERT_TRUE(media_ext_testing::RunFfmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f",
       "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-c:v",
       "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-movflags",
       "+faststart", (clip_dir_ / "clip.mp4").string()}));
}

void PlayerScriptTest::TearDownTestSuite() {
  clip_temp_.reset();
}

void PlayerScriptTest::SetUp() {
  home_ = home_temp_.path();
  // A fatal failure here keeps the test body from running, where an empty `home_` would turn the
  // script and output into relative paths.
  ASSERT_FALSE(home_.empty());
}

ScriptRun PlayerScriptTest::Run(const json& steps) {
  const fs::path script = home_ / "script.json";
  const fs::path out = home_ / "out.jsonl";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the host starts.
  std::ofstream(script) << json({{"steps", steps}}).dump();
  ScriptRun run;
  // Truncating matters for tests that call Run in a loop: the file is the same each time, and old
  // lines must not count for the new run.
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  // The exit status and the output file are read right after Spawn, so the process must have ended
  // by then.
  options.wait = true;
  options.search_path = false;
  options.fds = {{1, fd}};
  // Should the outside audio device be chosen after all, it plays nothing.
  options.env = {"HOME=" + home_.string(),
                 "XDG_DATA_HOME=" + (home_ / "share").string(),
                 "LORVAN_SELVO_OUTPUT=none"};
  lorvan::SpawnResult result =
      lorvan::Spawn({LORVAN_PEPPER_HOST, "--plugin", LORVAN_PLAYER_PLUGIN,
                     "--audio", "silent", "--script", script.string()},
                    options);
  close(fd);
  EXPECT_TRUE(result.started) << result.error;
  run.exit_status = result.exit_status;
  run.output = media_ext_testing::ReadFileBytes(out);
  std::istringstream lines(run.output);
  // The plug-in's console lines share the output; only JSON lines count.
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is no JSON gives a discarded value, which is not an object
    // and is skipped below.
    json event = json::parse(line, nullptr, false);
    if (!event.is_object())
      continue;
    // `messages` holds the unwrapped "data", not the event around it, so a position there is no
    // position in `events`.
    run.events.push_back(event);
    if (event.value("event", "") == "message" && event["data"].is_object())
      run.messages.push_back(event["data"]);
    else if (event.value("event", "") == "frame")
      run.frames.push_back(event);
  }
  return run;
}

std::string PlayerScriptTest::TraceLog() const {
  return media_ext_testing::ReadFileBytes(home_ / "share" / "vrnd" / "logs" /
                                          "vek" / "trace.log");
}

json PlayerScriptTest::Create(const std::string& src, const Attributes& extra) {
  // Sound through the Pepper audio device, which pepper_host plays into
  // nothing; without "audiodev" the first device of the table would win,
  // the outside device plug-in's where it is installed.
  json attrs =
      json::array({json::array({"src", src}), json::array({"autoplay", "true"}),
                   json::array({"audiodev", "pepper"})});
  for (const auto& [name, value] : extra)
    attrs.push_back(json::array({name, value}));
  return {{"cmd", "create"}, {"attrs", attrs}};
}

json PlayerScriptTest::View(int width, int height) {
  return {{"cmd", "view"}, {"rect", {0, 0, width, height}}, {"scale", 1}};
}

json PlayerScriptTest::Action(const std::string& action, const json& data) {
  json message = {{"action", action}};
  if (!data.is_null())
    message["data"] = data;
  return {{"cmd", "message"}, {"data", message}};
}

json PlayerScriptTest::WaitForEvent(const std::string& event) {
  return {{"cmd", "waitFor"},
          {"key", "event"},
          {"value", event},
          {"timeout", 30000}};
}

void PlayerScriptTest::PlayThrough(const Attributes& extra_attrs, bool is_3d) {
  // Nothing here creates the "shots" directory; the file comparison below holds only if the run
  // does.
  const fs::path shot = home_ / "shots" / "shot.png";
  // Waiting for an action's event before the next action keeps the steps from overtaking each
  // other; the clip's 4 s leave time for them before "ended".
  ScriptRun run = Run({
      Create((clip_dir_ / "clip.mp4").string(), extra_attrs),
      View(320, 240),
      WaitForEvent("canplay"),
      Action("seek", 1),
      WaitForEvent("seeking"),
      WaitForEvent("seeked"),
      Action("playbackRate", 2),
      WaitForEvent("ratechange"),
      Action("pause"),
      WaitForEvent("pause"),
      Action("screenshot", {{"src", shot.string()}, {"width", 160}}),
      WaitForEvent("screenshoted"),
      Action("resume"),
      WaitForEvent("ended"),
      {{"cmd", "destroy"}},
  });
  ASSERT_EQ(run.exit_status, 0) << run.output;
  // "ready" comes first; only the reports of the player made at
  // construction may go before it.
  const int ready = run.Find("ready");
  ASSERT_GE(ready, 0) << run.output;
  for (int i = 0; i < ready; ++i)
    EXPECT_EQ(run.messages[i].value("event", ""), "report") << run.messages[i];

  // The road to the first picture, then the end, once.
  const int order[] = {ready,
                       run.Find("loadstart"),
                       run.Find("loadedmetadata"),
                       run.Find("loadeddata"),
                       run.Find("play"),
                       run.Find("canplay", 1),
                       run.Find("ended")};
  for (size_t i = 0; i < std::size(order); ++i) {
    // Checked apart from the order, since a missing event is -1 and would pass as earlier than its
    // successor.
    EXPECT_GE(order[i], 0) << i << "\n" << run.output;
    if (i > 0) {
      EXPECT_LT(order[i - 1], order[i]) << i << "\n" << run.output;
    }
  }
  EXPECT_EQ(run.Count("ended"), 1);
  EXPECT_LT(run.Find("seeking"), run.Find("seeked"));
  EXPECT_GE(run.Find("ratechange", 20), 0) << run.output;

  // The picture comes in the message and in the file: the same PNG,
  // 160 wide.
  const int shot_at = run.Find("screenshoted");
  ASSERT_GE(shot_at, 0);
  const json& screenshoted = run.messages[shot_at];
  EXPECT_EQ(screenshoted["code"], 0);
  EXPECT_EQ(screenshoted["data"]["status"], 0);
  std::string picture;
  ASSERT_TRUE(lorvan::Base64Decode(
      screenshoted["data"]["picture"].value("$arraybuffer", ""), &picture));
  // This also rules out an empty picture, which would equal a missing file's empty contents in the
  // next check.
  EXPECT_EQ(PngWidth(picture), 160);
  EXPECT_EQ(picture, media_ext_testing::ReadFileBytes(shot));

  // The chosen video device presented the pictures.
  ASSERT_FALSE(run.frames.empty());
  for (const json& frame : run.frames)
    ASSERT_EQ(frame["is3d"], is_3d) << frame;

  // HOME is fresh for the test, so these lines can only come from this run.
  const std::string trace = TraceLog();
  for (const char* line : {"log in", "player created", "log out"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

}  // namespace player_e2e
