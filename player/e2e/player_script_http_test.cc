// The player plug-in under pepper_host reading FLV over http from servers
// that cut the body and answer its re-requests badly: what the page is told
// against what it is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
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

  // The clip at "/cut.flv" without ranges, its body cut after `fifths`.
  void ServeCutClip(lorvan::HttpTestServer& server, int fifths = 3) {
    lorvan::HttpTestResponse r;
    r.body = clip_;
    r.ranges = false;
    r.cut_after_body_bytes = static_cast<int64_t>(clip_.size() * fifths / 5);
    server.SetResponse("/cut.flv", r);
    ASSERT_TRUE(server.Start());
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

  // A 6 s clip whose grey brightens frame by frame, so the centre of a
  // presented frame tells its time (keyframes each second), made once per
  // test that asks.
  const std::string& LevelClip() {
    if (level_clip_.empty()) {
      const fs::path flv = home_ / "level.flv";
      EXPECT_TRUE(MakeGreyRampClip({"16+N*1.4", 6, 6, 0, 25},
                                   {"-flvflags", "add_keyframe_index"}, flv));
      level_clip_ = media_ext_testing::ReadFileBytes(flv);
    }
    return level_clip_;
  }
  // The level (green) at the centre of frame n of the level clip.
  static double LevelOf(int n) { return 1.164 * (1.4 * n); }

  // An 8 s playlist of 2 s segments ("seg0.ts" ...) in "hls/", its grey
  // brightening frame by frame.
  fs::path MakePlaylist() {
    const fs::path dir = home_ / "hls";
    fs::create_directories(dir);
    EXPECT_TRUE(
        MakeGreyRampClip({"16+N", 8, 8},
                         {"-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
                          "-hls_segment_filename", (dir / "seg%d.ts").string()},
                         dir / "index.m3u8"));
    return dir;
  }

  // `server` cuts `clip` at two fifths and answers the re-requests with a
  // head and no body.
  static void CutThenHeadsOnly(lorvan::HttpTestServer* server,
                               const std::string& clip) {
    Script(server, {RangedCut(clip, clip.size() * 2 / 5), RangedCut(clip, 0)});
  }

  // Steps playing `url` up to its first picture.
  static json UpToFirstPicture(const std::string& url) {
    return {Create(url, {{"gpu", "off"}}),
            View(320, 240),
            WaitForEvent("canplay"),
            {{"cmd", "waitFrame"}, {"timeout", 10000}}};
  }

  // `server` with the whole clip, then a head and no body for a new
  // connection; steps playing it, pausing it and, once all of it has
  // arrived, seeking to 1 s.
  json SeekPausedOnceAllArrived(lorvan::HttpTestServer* server) {
    Script(server, {Ranged(clip_), RangedCut(clip_, 0)});
    return {Create(server->url("/clip.flv"), {{"gpu", "off"}}),
            View(320, 240),
            WaitForEvent("canplay"),
            Action("pause"),
            WaitForEvent("pause"),
            WaitForEvent("suspend"),
            Action("seek", 1)};
  }

  // The playlist of MakePlaylist() in `dir`, served with the answers
  // `seg1` for "seg1.ts" in turn (the last one repeats), played until it
  // ends or, unless it `recovers`, until the error; the time never jumps
  // over a segment. Played through, "seg1.ts" was asked for twice;
  // otherwise the first request and six tries were made, the page was told
  // of an error once and the clip never ended.
  void PlayPlaylist(const fs::path& dir,
                    const std::vector<lorvan::HttpTestResponse>& seg1,
                    bool recovers,
                    ScriptRun* run,
                    std::vector<lorvan::HttpTestRequest>* asked) {
    lorvan::HttpTestServer server;
    server.ServeDirectory("/", dir);
    server.SetResponses("/seg1.ts", seg1);
    ASSERT_TRUE(server.Start());
    *run = Run({Create(server.url("/index.m3u8"), {{"gpu", "off"}}),
                View(320, 240),
                WaitForEvent(recovers ? "ended" : "error"),
                {{"cmd", "destroy"}}});
    ASSERT_EQ(run->exit_status, 0) << run->output;
    *asked = server.RequestsFor("/seg1.ts");
    const std::vector<double> times = Times(*run);
    for (size_t i = 1; i < times.size(); ++i)
      EXPECT_LE(times[i] - times[i - 1], 1.0) << i << "\n" << run->output;
    if (recovers) {
      EXPECT_EQ(asked->size(), 2u);
      EXPECT_EQ(run->Count("error"), 0) << run->output;
      ASSERT_FALSE(times.empty());
      EXPECT_GE(times.back(), 7.0) << run->output;
    } else {
      EXPECT_EQ(asked->size(), 1u + 6);
      EXPECT_EQ(run->Count("error"), 1) << run->output;
      EXPECT_EQ(run->Count("ended"), 0) << run->output;
    }
  }

  std::string clip_;
  std::string level_clip_;
};

// The frame events after the first message with `event`, in order.
std::vector<json> FramesAfter(const ScriptRun& run, const std::string& event) {
  bool after = false;
  std::vector<json> frames;
  for (const json& e : run.events) {
    if (e.value("event", "") == "message" && e["data"].is_object() &&
        e["data"].value("event", "") == event)
      after = true;
    else if (after && e.value("event", "") == "frame")
      frames.push_back(e);
  }
  return frames;
}

// Every "seeking" the page heard ends in a "seeked" (with the error when
// the seek could not be carried out).
void ExpectEverySeekEnds(const ScriptRun& run, int error) {
  int open = 0;
  for (const json& m : run.messages) {
    const std::string event = m.value("event", "");
    if (event == "seeking") {
      ++open;
    } else if (event == "seeked") {
      EXPECT_GT(open, 0) << run.output;
      EXPECT_TRUE(m["code"] == 0 || m["code"] == error) << m;
      --open;
    }
  }
  EXPECT_EQ(open, 0) << run.output;
  EXPECT_GE(run.Count("seeking"), 1) << run.output;
}

// The frames presented after the plug-in posted its first "error".
int FramesAfterError(const ScriptRun& run) {
  return static_cast<int>(FramesAfter(run, "error").size());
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
  ASSERT_NO_FATAL_FAILURE(ServeCutClip(server, 2));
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
  CutThenHeadsOnly(&server, clip_);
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

// A seek asked for while the read reconnects after a cut: the page hears
// "seeking", sees no picture from before the seek after it, and the seek
// ends (here with the reconnection's error) before the error; also a
// storm of seeks with pauses and resumes between.
TEST_F(PlayerHttpScriptTest, SeeksDuringAReconnectEndAndShowNoOlderPicture) {
  const std::string& clip = LevelClip();
  for (const bool storm : {false, true}) {
    SCOPED_TRACE(storm ? "storm" : "one seek");
    lorvan::HttpTestServer server;
    CutThenHeadsOnly(&server, clip);
    json steps = UpToFirstPicture(server.url("/clip.flv"));
    if (!storm) {
      steps.push_back(Action("seek", 1));
    } else {
      for (int i = 0; i < 15; ++i) {
        steps.push_back(Action("seek", 1 + (i % 3)));
        steps.push_back(Action(i % 2 ? "resume" : "pause"));
      }
      steps.push_back(Action("resume"));
    }
    steps.push_back(WaitForEvent("error"));
    steps.push_back({{"cmd", "pause"}, {"ms", 300}});
    steps.push_back({{"cmd", "destroy"}});
    ScriptRun run = Run(steps);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    ExpectEverySeekEnds(run, AVERROR(EIO));
    const int error = run.Find("error");
    ASSERT_GE(error, 0);
    EXPECT_EQ(run.messages[error]["code"], AVERROR(EIO));
    EXPECT_LT(run.Find("seeked"), error) << run.output;
    // No seek landed: nothing newer than the pictures before it may come,
    // and none of those after "seeking" (one flush may be under way).
    int older = 0;
    for (const json& f : FramesAfter(run, "seeking"))
      older += f["centre"][1].get<double>() < LevelOf(25) - 3;
    EXPECT_LE(older, 1) << run.output;
  }
}

// The whole clip arrived; a paused seek back needs a new connection, whose
// answers bring no body: the seek is told it failed, then the error.
TEST_F(PlayerHttpScriptTest, APausedSeekWhoseLandingReadFailsSaysSo) {
  lorvan::HttpTestServer server;
  json steps = SeekPausedOnceAllArrived(&server);
  for (const json& step : {WaitForEvent("seeked"), WaitForEvent("error"),
                           json{{"cmd", "destroy"}}})
    steps.push_back(step);
  ScriptRun run = Run(steps);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  const int seeked = run.Find("seeked");
  ASSERT_GE(seeked, 0);
  EXPECT_EQ(run.messages[seeked]["code"], AVERROR(EIO)) << run.output;
  EXPECT_LT(seeked, run.Find("error"));
  EXPECT_EQ(run.Count("seeked"), 1);
  EXPECT_GE(server.Requests().size(), 3u);
}

// A cut FLV over http: the pictures that arrived show (the first one at
// least) before playback stops at the error.
TEST_F(PlayerHttpScriptTest, ACutFlvShowsWhatArrivedBeforeTheError) {
  const fs::path shot = home_ / "shown.png";
  lorvan::HttpTestServer server;
  ASSERT_NO_FATAL_FAILURE(ServeCutClip(server));
  ScriptRun run = Run({Create(server.url("/cut.flv"), {{"gpu", "off"}}),
                       View(320, 240),
                       WaitForEvent("error"),
                       {{"cmd", "dump"}, {"path", shot.string()}},
                       {{"cmd", "destroy"}}});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  ASSERT_FALSE(run.frames.empty()) << run.output;
  EXPECT_LT(run.Find("canplay", 1), run.Find("error")) << run.output;
  EXPECT_EQ(run.Count("error"), 1);
}

// After the pause at a read error, "resume" plays what arrived and then
// ends in the error again, not in a wait for ever.
TEST_F(PlayerHttpScriptTest, ResumeAfterTheReadErrorEndsInItAgain) {
  lorvan::HttpTestServer server;
  ASSERT_NO_FATAL_FAILURE(ServeCutClip(server));
  ScriptRun run = Run({Create(server.url("/cut.flv"), {{"gpu", "off"}}),
                       View(320, 240),
                       WaitForEvent("error"),
                       Action("resume"),
                       WaitForEvent("play"),
                       WaitForEvent("error"),
                       {{"cmd", "destroy"}}});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.Count("error"), 2) << run.output;
  for (const json& m : run.messages) {
    if (m.value("event", "") == "error") {
      EXPECT_EQ(m["code"], AVERROR(EIO));
    }
  }
  EXPECT_EQ(run.Count("waiting"), 0) << run.output;
  // What arrived played on: the time reached well past the first error's.
  const std::vector<double> times = Times(run);
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times.back(), 2.0) << run.output;
}

// A resume a while after the error, playing or paused at the first picture
// when it came: the time told never runs ahead of the pictures shown, and
// the error is told again once what arrived (2.4 s) is played.
TEST_F(PlayerHttpScriptTest,
       AResumeAWhileAfterTheErrorKeepsTimeWithThePictures) {
  const std::string& clip = LevelClip();
  struct Case {
    const char* name;
    bool paused;
    int wait_ms;
  } cases[] = {{"playing, 8 s", false, 8000}, {"paused, 4 s", true, 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lorvan::HttpTestServer server;
    CutThenHeadsOnly(&server, clip);
    json steps = UpToFirstPicture(server.url("/clip.flv"));
    if (c.paused) {
      steps.push_back(Action("pause"));
      steps.push_back(WaitForEvent("pause"));
    }
    for (const json& step :
         {WaitForEvent("error"), json{{"cmd", "pause"}, {"ms", c.wait_ms}},
          Action("resume"), WaitForEvent("play"),
          json{{"cmd", "waitFor"},
               {"key", "event"},
               {"value", "error"},
               {"timeout", 10000}},
          json{{"cmd", "pause"}, {"ms", 600}}, json{{"cmd", "destroy"}}})
      steps.push_back(step);
    ScriptRun run = Run(steps);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    EXPECT_EQ(run.Count("error"), 2) << run.output;
    // From the resume's "play" on.
    for (const Pairing& p : PairTimesWithPictures(run, "play", 1, 0, 1.4)) {
      ASSERT_FALSE(std::isnan(p.shown)) << run.output;
      EXPECT_NEAR(p.shown, p.told, 0.2) << "told " << p.told << "\n"
                                        << run.output;
    }
    // Nor further than the last picture that arrived.
    double last_shown = 0;
    for (const json& f : run.frames)
      last_shown = std::max(
          last_shown, static_cast<double>(FrameNumber(f, 1.4)) / kRampRate);
    for (double t : Times(run))
      EXPECT_LE(t, last_shown + 0.2) << run.output;
  }
}

// A playlist whose second segment is cut at half: the segment is asked for
// again from where it was cut, by the reconnection rules of the playlist's
// own connection, and plays on without a jump; when those tries fail, the
// page hears the error rather than playback skipping the rest.
TEST_F(PlayerHttpScriptTest, ACutPlaylistSegmentIsAskedForAgainFromTheCut) {
  const fs::path dir = MakePlaylist();
  const std::string segment = media_ext_testing::ReadFileBytes(dir / "seg1.ts");
  ASSERT_GT(segment.size(), 10000u);
  const size_t cut = segment.size() / 2;
  for (const bool recovers : {true, false}) {
    SCOPED_TRACE(recovers ? "the re-request is answered" : "it is not");
    lorvan::HttpTestResponse first;
    first.body = segment;
    first.cut_after_body_bytes = static_cast<int64_t>(cut);
    lorvan::HttpTestResponse again;
    again.body = segment;
    if (!recovers)
      again.cut_after_body_bytes = 0;  // the head alone
    ScriptRun run;
    std::vector<lorvan::HttpTestRequest> asked;
    ASSERT_NO_FATAL_FAILURE(
        PlayPlaylist(dir, {first, again}, recovers, &run, &asked));
    ASSERT_GE(asked.size(), 2u);
    for (size_t i = 1; i < asked.size(); ++i)
      EXPECT_EQ(asked[i].Header("Range"), "bytes=" + std::to_string(cut) + "-");
    if (!recovers) {
      const int error = run.Find("error");
      ASSERT_GE(error, 0);
      EXPECT_EQ(run.messages[error]["code"], AVERROR(EIO));
    }
  }
}

// A playlist segment whose body stalls half way without the connection
// closing is asked for again from where it stalled, once the read times
// out, and the clip plays through.
TEST_F(PlayerHttpScriptTest, AStalledPlaylistSegmentIsAskedForAgain) {
  const fs::path dir = MakePlaylist();
  const std::string segment = media_ext_testing::ReadFileBytes(dir / "seg1.ts");
  ASSERT_GT(segment.size(), 10000u);
  lorvan::HttpTestResponse stalls;
  stalls.body = segment;
  stalls.chunk_size = segment.size() / 2 + 1;
  stalls.delay_between_chunks = std::chrono::hours(24);
  lorvan::HttpTestResponse good;
  good.body = segment;
  ScriptRun run;
  std::vector<lorvan::HttpTestRequest> asked;
  ASSERT_NO_FATAL_FAILURE(
      PlayPlaylist(dir, {stalls, good}, true, &run, &asked));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].Header("Range"),
            "bytes=" + std::to_string(segment.size() / 2 + 1) + "-");
}

// Every "seeked" after the first "seeking" carries `error`, no "canplay"
// or "playing" comes after it (nothing plays on), and the time told with
// each answer is none of the `targets` (seconds).
void ExpectSeeksFailWithoutPlaying(const ScriptRun& run,
                                   int error,
                                   const std::vector<double>& targets) {
  const int seeking = run.Find("seeking");
  ASSERT_GE(seeking, 0) << run.output;
  for (size_t i = seeking; i < run.messages.size(); ++i) {
    const json& m = run.messages[i];
    const std::string event = m.value("event", "");
    EXPECT_NE(event, "canplay") << i << "\n" << run.output;
    EXPECT_NE(event, "playing") << i << "\n" << run.output;
    if (event != "seeked")
      continue;
    EXPECT_EQ(m["code"], error) << i << "\n" << run.output;
    const int told = run.TimeUpdateBefore(static_cast<int>(i));
    if (told < 0)
      continue;
    const double t = run.messages[told]["data"]["time"].get<double>();
    for (double target : targets)
      EXPECT_GT(std::fabs(t - target), 0.01) << told << "\n" << run.output;
  }
}

// Seeks during a reconnect that ends in an error, two to one point, and
// after the error two past the end (cut to 3.08 s, three before the end),
// playing and paused: each is answered with the error, none tells its
// target as the time, and nothing claims to play.
TEST_F(PlayerHttpScriptTest, SeeksThatDoNotLandAreAnsweredWithTheError) {
  const std::string& clip = LevelClip();
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    lorvan::HttpTestServer server;
    CutThenHeadsOnly(&server, clip);
    json steps = UpToFirstPicture(server.url("/clip.flv"));
    if (paused) {
      steps.push_back(Action("pause"));
      steps.push_back(WaitForEvent("pause"));
    }
    for (const json& step :
         {Action("seek", 1.5), Action("seek", 1.5), WaitForEvent("error"),
          Action("seek", 100), Action("seek", 100),
          json{{"cmd", "pause"}, {"ms", 500}}, json{{"cmd", "destroy"}}})
      steps.push_back(step);
    ScriptRun run = Run(steps);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    ExpectEverySeekEnds(run, AVERROR(EIO));
    ExpectSeeksFailWithoutPlaying(run, AVERROR(EIO), {1.5, 3.08});
    EXPECT_EQ(run.Count("seeked"), 4) << run.output;
  }
}

// The whole clip arrived; a paused seek's landing read fails. A resume
// then plays what is buffered and ends in the error again, not in a clock
// running for ever with nothing playing.
TEST_F(PlayerHttpScriptTest, ResumeAfterAFailedPausedSeekEndsInTheError) {
  lorvan::HttpTestServer server;
  json steps = SeekPausedOnceAllArrived(&server);
  for (const json& step :
       {WaitForEvent("error"), Action("resume"), WaitForEvent("play"),
        json{{"cmd", "waitFor"},
             {"key", "event"},
             {"value", "error"},
             {"timeout", 10000}},
        json{{"cmd", "destroy"}}})
    steps.push_back(step);
  ScriptRun run = Run(steps);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(run.Count("error"), 2) << run.output;
  EXPECT_EQ(run.Count("ended"), 0) << run.output;
  ExpectSeeksFailWithoutPlaying(run, AVERROR(EIO), {1.0});
  for (const json& m : run.messages) {
    if (m.value("event", "") == "timeupdate") {
      EXPECT_LE(m["data"]["time"].get<double>(), 6.0) << run.output;
    }
  }
}

// A playlist segment that cannot be opened (404, 503) is asked for again
// under the reconnection rules: a server that answers the second time
// plays the clip through; one that never does ends in the error, the time
// never jumping over the segment.
TEST_F(PlayerHttpScriptTest, APlaylistSegmentThatFailsToOpenIsAskedForAgain) {
  const fs::path dir = MakePlaylist();
  const std::string segment = media_ext_testing::ReadFileBytes(dir / "seg1.ts");
  ASSERT_GT(segment.size(), 10000u);
  struct Case {
    const char* name;
    int status;
    bool recovers;
  } cases[] = {
      {"404 once", 404, true},
      {"503 once", 503, true},
      {"404 for ever", 404, false},
      {"503 for ever", 503, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lorvan::HttpTestResponse failing;
    failing.status = c.status;
    failing.body = "no";
    lorvan::HttpTestResponse good;
    good.body = segment;
    std::vector<lorvan::HttpTestResponse> seg1 = {failing};
    if (c.recovers)
      seg1.push_back(good);
    ScriptRun run;
    std::vector<lorvan::HttpTestRequest> asked;
    ASSERT_NO_FATAL_FAILURE(PlayPlaylist(dir, seg1, c.recovers, &run, &asked));
    // Not past the failing segment.
    if (!c.recovers) {
      for (double t : Times(run))
        EXPECT_LT(t, 4.0) << run.output;
    }
  }
}

}  // namespace
}  // namespace player_e2e
