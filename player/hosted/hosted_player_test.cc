// The built player plug-in driven as a page would drive it, under the real
// Pepper host with its audio captured: page actions in, posted messages,
// trace lines, pictures, files and sound out.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/testing/http_test_server.h"
#include "media_ext/testing/media_files.h"
#include "player/hosted/hosted_player.h"
#include "ppapi/var/var_json.h"

namespace hosted {
namespace {

namespace fs = std::filesystem;
using media_ext_testing::ReadFileBytes;
using media_ext_testing::WriteFileBytes;
using nlohmann::json;

using PlayerHostedTest = HostedPlayer;

// The bytes of a "screenshoted" message's picture.
std::string PictureOf(const json& message) {
  std::string bytes;
  if (message.is_object()) {
    lorvan::Base64Decode(
        message["data"]["picture"].value(lorvan::ppapi::kArrayBufferKey, ""),
        &bytes);
  }
  return bytes;
}

TEST_F(PlayerHostedTest, SrcTakesATextUrlAndResetsWithTheHost) {
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  std::string first = MakeClip({.seconds = 3});
  std::string second = MakeClip({.seconds = 1, .video = false});
  server.ServeDirectory("/", root());
  PP_Instance instance = Create(first);
  Mark at = 0;
  json duration = Await("durationchange", &at);
  EXPECT_NEAR(TimeOf(duration), 3, 0.2);

  // Nothing but a URL text is taken: no trace line, no new player.
  for (const json& data :
       {json(7), json(1.5), json::object({{"url", 7}, {"host", "h"}}),
        json::object({{"host", "h"}}), json::array({second})}) {
    SCOPED_TRACE(lorvan::ppapi::JsonText(data));
    Mark before = Now();
    Send(instance, "src", data);
    host().Sync();
    EXPECT_EQ(Count("loadstart", before), 0);
  }
  EXPECT_EQ(TraceCount("player set url:"), 0);

  std::string path = "/" + fs::path(second).filename().string();
  std::string url = server.url(path);
  at = Now();
  Send(instance, "src", {{"url", url}, {"host", "class.example"}});
  EXPECT_EQ(TraceCount("player set host:class.example"), 1);
  EXPECT_EQ(TraceCount("player set url:"), 1);
  Await("loadstart", &at);
  duration = Await("durationchange", &at);
  EXPECT_NEAR(TimeOf(duration), 1, 0.2);
  Await("ended", &at);
  EXPECT_EQ(Count("ready"), 1);
  EXPECT_EQ(Count("loadstart"), 2);
  auto requests = server.RequestsFor(path);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("Host"), "class.example");

  // A host that would add header lines is dropped; the URL is still taken.
  server.ClearRequests();
  at = Now();
  Send(instance, "src", {{"url", url}, {"host", "a.example\r\nX-Added: 1"}});
  EXPECT_EQ(TraceCount("player set host:"), 1);
  EXPECT_EQ(TraceCount("player host dropped"), 1);
  Await("ended", &at);
  requests = server.RequestsFor(path);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].Header("Host"), server.host_port());
  EXPECT_FALSE(requests[0].HasHeader("X-Added"));
}

TEST_F(PlayerHostedTest, AResetKeepsThePagesDeviceChoice) {
  std::string clip = MakeClip({.seconds = 1, .audio = false});
  PP_Instance instance = Create(clip);
  View(instance, 320, 240);
  Mark at = 0;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(Await("gpustatus", &at)["data"], "off");
    Await("ended", &at);
    if (pass == 0)
      Send(instance, "src", clip);
  }
  EXPECT_EQ(Presented(/*is_3d=*/true), 0u);
}

TEST_F(PlayerHostedTest, SeekTakesSecondsAsMilliseconds) {
  // Every picture a key frame, ten a second: a seek lands on its target,
  // which the paused player then reports as its position.
  PP_Instance instance = Create(
      MakeClip({.seconds = 16, .audio = false, .fps = 10, .intra = true}));
  View(instance, 320, 240);
  Mark at = 0;
  Await("canplay", &at);
  Send(instance, "pause");
  Await("pause", &at);
  struct {
    json seconds;
    const char* trace;
    double position;
  } cases[] = {
      {12, "seek to:12\n", 12.0},
      {1.5, "seek to:1.500000", 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    Send(instance, "seek", c.seconds);
    EXPECT_EQ(TraceCount(c.trace), 1);
    Await("seeking", &at);
    // Paused: a forced timeupdate comes before "seeked".
    EXPECT_NEAR(TimeOf(Await("timeupdate", &at)), c.position, 0.05);
    Await("seeked", &at);
  }
}

TEST_F(PlayerHostedTest, SeeksAndRatesTheCoreCannotTakeAreIgnored) {
  PP_Instance instance = Create(MakeClip({.seconds = 4, .video = false}));
  const Mark start = 0;
  Mark at = start;
  Await("canplay", &at);
  struct {
    const char* action;
    json data;
    const char* trace;
  } cases[] = {
      {"seek", "ten", "seek failed, data:"},
      {"seek", json::object({{"s", 1}}), "seek failed, data:"},
      {"seek", 3e9, "seek ignored"},
      {"seek", -3e9, "seek ignored"},
      {"seek", 1e300, "seek ignored"},
      {"playbackRate", 0, "playbackRate ignored"},
      {"playbackRate", -1, "playbackRate ignored"},
      {"playbackRate", -0.5, "playbackRate ignored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + lorvan::ppapi::JsonText(c.data));
    int traced = TraceCount(c.trace);
    Send(instance, c.action, c.data);
    EXPECT_EQ(TraceCount(c.trace), traced + 1);
  }
  // What the core takes afterwards is the first it got.
  Send(instance, "playbackRate", 2);
  EXPECT_EQ(Await("ratechange", &at)["code"], 20);
  Send(instance, "seek", 1);
  Await("seeked", &at);
  EXPECT_EQ(Count("ratechange", start), 1);
  EXPECT_EQ(Count("seeking", start), 1);
}

TEST_F(PlayerHostedTest, WithoutAViewCanplayComesRightBeforeEnded) {
  PP_Instance instance = Create(MakeClip({.seconds = 1}));
  ASSERT_NE(instance, 0);
  Mark at = 0;
  Await("ended", &at);
  // Reports go out on the threads that raise them and the timer on the
  // main thread, so either may come between; of the core's notifications
  // canplay comes just before.
  std::vector<std::string> events = Events();
  auto ended = std::find(events.begin(), events.end(), "ended");
  ASSERT_NE(ended, events.begin());
  EXPECT_EQ(*(ended - 1), "canplay");
  EXPECT_EQ(Count("canplay"), 1);
}

TEST_F(PlayerHostedTest, OnlyANewDevicePixelSizeReplacesTheWindow) {
  PP_Instance instance = Create(MakeClip({.seconds = 4, .audio = false}));
  View(instance, 320, 240);
  Mark at = 0;
  Await("gpustatus", &at);
  Await("canplay", &at);
  // In turn on the playing instance: the device sets itself up for a new
  // window ("view change size.") and presents at its size.
  struct {
    const char* name;
    int width, height;
    float scale;
    int replaced;
    int frame_width;
  } cases[] = {
      {"same size", 320, 240, 1, 0, 320},
      {"same device pixels at scale 2", 160, 120, 2, 0, 320},
      {"zero width", 0, 240, 1, 0, 320},
      {"new size", 400, 300, 1, 1, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int sized = TraceCount("view change size.");
    View(instance, c.width, c.height, c.scale);
    // The refresh thread hands a new window to the device before it
    // presents the next picture.
    ASSERT_TRUE(WaitForPresented(false, Presented(false) + 2));
    EXPECT_EQ(TraceCount("view change size.") - sized, c.replaced);
    lorvan::ppapi::Frame frame;
    ASSERT_TRUE(host().GetFrame(instance, &frame));
    EXPECT_EQ(frame.width, c.frame_width);
  }
  EXPECT_EQ(Count("gpustatus"), 1);
}

TEST_F(PlayerHostedTest, ScreenshotsOutsideTheHomeFolderAreRefusedAtOnce) {
  // Refused at once: one "screenshoted" -1 with an empty picture is posted
  // before the action returns, and nothing is written.
  auto expect_refused = [&](PP_Instance instance, const json& data) {
    Mark before = Now();
    Send(instance, "screenshot", data);
    std::vector<json> posted = Messages(before);
    std::erase_if(posted, [](const json& m) {
      return m.value("event", "") != "screenshoted";
    });
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["event"], "screenshoted");
    EXPECT_EQ(posted[0]["code"], -1);
    EXPECT_EQ(posted[0]["data"]["status"], -1);
    EXPECT_EQ(PictureOf(posted[0]), "");
  };
  PP_Instance instance = Create(MakeClip({.seconds = 4, .audio = false}));
  const fs::path shot = home() / "shot.png";
  {
    SCOPED_TRACE("before a view");
    expect_refused(instance, {{"src", shot.string()}, {"width", 160}});
    EXPECT_FALSE(fs::exists(shot));
  }
  View(instance, 320, 240);
  Mark at = 0;
  Await("canplay", &at);
  Send(instance, "pause");
  Await("pause", &at);

  const fs::path outside = root() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, home() / "link");
  fs::create_symlink(outside / "target.png", home() / "linked.png");
  WriteFileBytes((home() / "notes.png").string(), "not a picture");
  fs::create_directory(home() / "folder.png");
  struct {
    const char* name;
    json src;
    fs::path unwritten;
  } cases[] = {
      {"outside home", (outside / "shot.png").string(), outside / "shot.png"},
      {"relative", "shot.png", fs::current_path() / "shot.png"},
      {"a dot folder", (home() / ".cache/shot.png").string(),
       home() / ".cache/shot.png"},
      {"a dot file", (home() / ".shot.png").string(), home() / ".shot.png"},
      {"a dot-dot step", (home() / "a/../shot.png").string(), shot},
      {"a dot step", (home() / "./shot.png").string(), shot},
      {"through a folder link", (home() / "link/shot.png").string(),
       outside / "shot.png"},
      {"onto a file link", (home() / "linked.png").string(),
       outside / "target.png"},
      {"not a text", 5, shot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(instance, {{"src", c.src}, {"width", 160}});
    EXPECT_FALSE(fs::exists(c.unwritten));
  }
  {
    SCOPED_TRACE("onto a file that is no PNG");
    expect_refused(instance, {{"src", (home() / "notes.png").string()}});
    EXPECT_EQ(ReadFileBytes((home() / "notes.png").string()), "not a picture");
  }
  {
    SCOPED_TRACE("onto a folder");
    expect_refused(instance, {{"src", (home() / "folder.png").string()}});
  }
  {
    SCOPED_TRACE("no dictionary");
    expect_refused(instance, shot.string());
  }

  // A new file in new folders, then the same file again.
  const fs::path good = home() / "shots/today/shot.png";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    at = Now();
    Send(instance, "screenshot", {{"src", good.string()}, {"width", 160}});
    json done = Await("screenshoted", &at);
    EXPECT_EQ(done["code"], 0);
    EXPECT_EQ(done["data"]["status"], 0);
    std::string picture = PictureOf(done);
    EXPECT_EQ(PngSize(picture).first, 160);
    EXPECT_EQ(ReadFileBytes(good.string()), picture);
  }
  struct stat st {};
  ASSERT_EQ(stat((home() / "shots").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Sign changes per second of the left channel over frames [from, to).
double Crossings(const std::vector<int16_t>& samples,
                 int32_t rate,
                 size_t from,
                 size_t to) {
  int changes = 0;
  for (size_t i = from + 1; i < to; ++i)
    changes += (samples[2 * i - 2] < 0) != (samples[2 * i] < 0);
  return to > from ? changes * static_cast<double>(rate) / (to - from) : 0;
}

TEST_F(PlayerHostedTest, TheToneReachesTheDeviceWholeAndInTune) {
  struct {
    double rate;
    double seconds;  // of sound captured
  } cases[] = {{1, 2}, {2, 1}};
  size_t stream = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    PP_Instance instance = Create("", {{"autoplay", "true"}, {"gpu", "off"}});
    Send(instance, "playbackRate", c.rate);
    Mark at = Now();
    Send(instance, "src", MakeClip({.seconds = 2, .video = false}));
    Await("ended", &at);
    // "ended" waits for the device to play out its ring (four buffers of
    // 512 frames, some 46 ms, that the completing pause used to drop): what
    // is missing is at most a window at each edge.
    const int32_t rate = StreamRate(stream);
    EXPECT_EQ(rate, 44100);
    const double edges = 0.02;
    ASSERT_TRUE(WaitForStreamFrames(
        stream, static_cast<uint64_t>((c.seconds - edges) * rate)))
        << StreamFrames(stream) << " frames";
    std::vector<int16_t> samples = StreamSamples(stream);
    std::vector<Loudness> windows = Windows(samples, rate);
    auto first = std::find(windows.begin(), windows.end(), Loudness::kLoud);
    auto last = std::find(windows.rbegin(), windows.rend(), Loudness::kLoud);
    ASSERT_NE(first, windows.end());
    const size_t begin = static_cast<size_t>(first - windows.begin());
    const size_t end =
        windows.size() - static_cast<size_t>(last - windows.rbegin());
    // No gap inside the sound, all of it played, a 1 kHz tone at any rate.
    EXPECT_EQ(std::count(first, windows.begin() + static_cast<ptrdiff_t>(end),
                         Loudness::kSilent),
              0);
    EXPECT_GE((end - begin) / 100.0, c.seconds - edges);
    EXPECT_LE((end - begin) / 100.0, c.seconds + 0.01);
    const size_t window = static_cast<size_t>(rate) / 100;
    EXPECT_NEAR(
        Crossings(samples, rate, (begin + 1) * window, (end - 1) * window),
        2000, 20);
    host().DestroyInstance(instance);
    ++stream;
  }
}

TEST_F(PlayerHostedTest, MuteTwiceLeavesThePlayerUnmuted) {
  std::string clip = MakeClip({.seconds = 4, .video = false});
  PP_Instance instance = Create(clip);
  // Sound, then "mute": silence, then "mute" again: sound.
  int64_t loud = WaitForWindow(0, 0, Loudness::kLoud);
  ASSERT_GE(loud, 0);
  Send(instance, "mute");
  const uint64_t muted_at = StreamFrames(0);
  int64_t silent = WaitForWindow(0, muted_at, Loudness::kSilent);
  ASSERT_GE(silent, 0);
  Send(instance, "mute");
  const uint64_t unmuted_at = StreamFrames(0);
  ASSERT_GE(WaitForWindow(0, unmuted_at, Loudness::kLoud), 0);
  const int32_t rate = StreamRate(0);
  std::vector<int16_t> samples = StreamSamples(0);
  const uint64_t window = static_cast<uint64_t>(rate) / 100;
  std::vector<Loudness> runs =
      Runs(Windows(samples, rate, static_cast<uint64_t>(loud)));
  std::erase(runs, Loudness::kMixed);
  EXPECT_EQ(Runs(runs),
            (std::vector<Loudness>{Loudness::kLoud, Loudness::kSilent,
                                   Loudness::kLoud}));
  // The silence begins after the first "mute" and lasts past the second.
  EXPECT_GE(static_cast<uint64_t>(silent) + window, muted_at);
  std::vector<Loudness> windows =
      Windows(samples, rate, static_cast<uint64_t>(silent));
  auto end = std::find(windows.begin(), windows.end(), Loudness::kLoud);
  EXPECT_GE(static_cast<uint64_t>(silent) +
                static_cast<uint64_t>(end - windows.begin() + 1) * window,
            unmuted_at);
}

TEST_F(PlayerHostedTest, AResetKeepsThePlayerMuted) {
  std::string clip = MakeClip({.seconds = 2, .video = false});
  PP_Instance instance = Create(clip);
  ASSERT_GE(WaitForWindow(0, 0, Loudness::kLoud), 0);
  Send(instance, "mute");
  // "src" resets: the new player is prepared muted and stays so.
  Mark at = Now();
  Send(instance, "src", clip);
  Await("canplay", &at);
  ASSERT_TRUE(WaitForStreamFrames(1, StreamRate(0) / 2));
  std::vector<Loudness> fresh = Windows(StreamSamples(1), StreamRate(1));
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), Loudness::kLoud), 0);
  Send(instance, "mute");
  EXPECT_GE(WaitForWindow(1, StreamFrames(1), Loudness::kLoud), 0);
  EXPECT_EQ(StreamCount(), 2u);
}

TEST_F(PlayerHostedTest, TimeUpdatesStopWhilePausedAndEndWithOneLast) {
  PP_Instance instance = Create(MakeClip({.seconds = 2, .video = false}));
  Mark at = 0;
  Await("play", &at);
  Await("timeupdate", &at);
  Send(instance, "pause");
  Await("pause", &at);
  // The pending tick finds the player paused and posts nothing; no tick
  // follows.
  PassMainLoop(501);
  Mark paused = Now();
  PassMainLoop(501);
  EXPECT_EQ(Count("timeupdate", paused), 0);

  // Two "play" notifications (resume, then pause and resume at once) arm
  // one timer: after the end exactly one timeupdate, at the end.
  Send(instance, "resume");
  Send(instance, "pause");
  Send(instance, "resume");
  Await("ended", &at);
  const Mark ended = at;
  PassMainLoop(501);
  PassMainLoop(501);
  EXPECT_LE(Count("timeupdate", ended), 1);
  std::vector<json> posted = Messages();
  auto last = std::find_if(posted.rbegin(), posted.rend(), [](const json& m) {
    return m.value("event", "") == "timeupdate";
  });
  ASSERT_NE(last, posted.rend());
  EXPECT_NEAR(TimeOf(*last), 2, 0.3);
}

}  // namespace
}  // namespace hosted
