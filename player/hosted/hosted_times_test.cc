// Inputs that start at a time of their own, played under the real Pepper
// host: what the page hears of times and seeks against the pictures shown.
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "media_ext/testing/media_files.h"
#include "player/hosted/hosted_player.h"

namespace hosted {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using PlayerTimesTest = HostedPlayer;

TEST_F(PlayerTimesTest, TimesAndSeeksCountFromTheFirstPicture) {
  // Inputs with and without a start time (MPEG-TS and HLS start at about
  // 1.4 s), with and without sound (which makes the audio clock the
  // master, one that a flush leaves without a value while paused).
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.ServeDirectory("/", root());
  // Not a whole number: the pulled-back seek lands inside a second.
  constexpr double kSeconds = 8.5;
  struct {
    const char* format;
    bool audio;
    bool over_http;
  } cases[] = {
      {"mp4", false, false},
      {"mp4", true, false},
      {"ts", true, false},
      {"hls", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.format << (c.audio ? " with" : " without") << " sound");
    std::string clip = MakeClip({.seconds = kSeconds,
                                 .audio = c.audio,
                                 .intra = true,
                                 .shaded = true,
                                 .format = c.format});
    std::string src =
        c.over_http ? server.url("/" + fs::relative(clip, root()).string())
                    : clip;
    Mark at = Now();
    PP_Instance instance = Create(src);
    View(instance, 160, 120);
    const double duration = TimeOf(Await("durationchange", &at));
    EXPECT_NEAR(duration, kSeconds, 0.1);
    EXPECT_LT(TimeOf(Await("timeupdate", &at)), 0.5);
    // About a second of playing first: the clocks have run.
    Await("timeupdate", &at, [](const json& m) { return TimeOf(m) >= 1; });
    Send(instance, "pause");
    Await("pause", &at);
    // Every picture a key frame, an HLS segment each second: the page
    // hears where the seek landed, the picture is the target's second. A
    // file lands on the target; HLS at the start of the target's segment,
    // whose picture is shown first.
    const bool segmented = std::string(c.format) == "hls";
    struct {
      double seconds, lands;
    } seeks[] = {
        {4.5, 4.5},
        {2.5, 2.5},
        {7, kSeconds - 3},  // out of the last three seconds
    };
    for (const auto& s : seeks) {
      SCOPED_TRACE(s.seconds);
      Send(instance, "seek", s.seconds);
      // Paused: a forced timeupdate comes before "seeked".
      EXPECT_NEAR(TimeOf(Await("timeupdate", &at)),
                  segmented ? std::floor(s.lands) : s.lands, 0.05);
      Await("seeked", &at);
      EXPECT_TRUE(WaitForShownSecond(instance, static_cast<int>(s.lands)))
          << "shows " << ShownSecond(instance);
    }
    // Playing on to the end: each time is within the second shown, and
    // none passes the duration.
    Send(instance, "resume");
    const Mark resumed = at;
    for (double t = 0; t < kSeconds - 1;) {
      json m = Await("timeupdate", &at);
      if (m.is_null())
        break;
      t = TimeOf(m);
      int second = ShownSecond(instance);
      EXPECT_GE(t, second - 0.25) << "shows " << second;
      EXPECT_LT(t, second + 1.25) << "shows " << second;
    }
    Await("ended", &at);
    PassMainLoop(501);
    double last = -1;
    for (const json& m : Messages(resumed)) {
      if (m.value("event", "") != "timeupdate")
        continue;
      last = TimeOf(m);
      EXPECT_LE(last, duration);
    }
    EXPECT_NEAR(last, duration, 0.3);
    host().DestroyInstance(instance);
  }
}

TEST_F(PlayerTimesTest, APausedSeeksPictureWaitsForTheViewToBeFree) {
  // The view has not taken the picture of one paused seek (its flush is
  // held) when the next one's picture is ready: that picture is shown once
  // the view is free, though nothing else comes while paused.
  std::string clip =
      MakeClip({.seconds = 8, .audio = false, .intra = true, .shaded = true});
  Mark at = Now();
  PP_Instance instance = Create(clip);
  View(instance, 160, 120);
  Await("timeupdate", &at);
  Send(instance, "pause");
  Await("pause", &at);
  host().SetFlushMode(lorvan::ppapi::FlushMode::kHold);
  for (double target : {4.5, 2.5}) {
    SCOPED_TRACE(target);
    Send(instance, "seek", target);
    Await("seeked", &at);
    // Once a screenshot has the target's picture, the player has given it
    // to the view, busy from the first seek on.
    int second = -1;
    for (int i = 0; i < 100 && second != static_cast<int>(target); ++i)
      second = ScreenshotSecond(instance);
    ASSERT_EQ(second, static_cast<int>(target));
  }
  host().Sync();
  EXPECT_NE(ShownSecond(instance), 2);
  host().SetFlushMode(lorvan::ppapi::FlushMode::kNormal);
  EXPECT_EQ(host().ReleaseHeldFlushes(), 1);
  EXPECT_TRUE(WaitForShownSecond(instance, 2))
      << "shows " << ShownSecond(instance);
  host().DestroyInstance(instance);
}

TEST_F(PlayerTimesTest, APausedSeekDuringAStallShowsItsPicture) {
  // The network stops delivering while playing (a buffering period begins),
  // the page pauses and seeks back into what arrived: the target's picture
  // is shown while paused, though the player is paused for both reasons
  // when the seek lands.
  std::string made =
      MakeClip({.seconds = 8, .audio = false, .intra = true, .shaded = true});
  // The index first, so the first part alone plays.
  const fs::path clip = root() / "front.mp4";
  ASSERT_TRUE(
      media_ext_testing::RunFfmpeg({"-i", made, "-c", "copy", "-movflags",
                                    "+faststart", "-y", clip.string()}));
  const std::string body = media_ext_testing::ReadFileBytes(clip.string());
  ASSERT_GT(body.size(), 1000u);
  // About the first half of the pictures arrive, then every answer holds
  // its connection at that byte until released.
  const size_t stall_at = body.size() / 2;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  auto release = [&] {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  };
  lorvan::HttpTestServer server;
  // Held connections let go however the test ends, before the server stops.
  struct Releaser {
    std::function<void()> release;
    ~Releaser() { release(); }
  } releaser{release};
  ASSERT_TRUE(server.Start());
  server.SetHandler("/front.mp4", [&](const lorvan::HttpTestRequest&) {
    lorvan::HttpTestResponse r;
    r.raw = [&](int fd, const lorvan::HttpTestRequest& q) {
      size_t from = 0;
      std::sscanf(q.Header("Range").c_str(), "bytes=%zu-", &from);
      if (from >= body.size())
        return;
      char head[256];
      std::snprintf(head, sizeof(head),
                    "HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4"
                    "\r\nAccept-Ranges: bytes\r\nContent-Length: %zu\r\n"
                    "Content-Range: bytes %zu-%zu/%zu\r\n"
                    "Connection: close\r\n\r\n",
                    body.size() - from, from, body.size() - 1, body.size());
      auto put = [fd](std::string_view data) {
        while (!data.empty()) {
          ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
          if (n <= 0)
            return false;
          data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
      };
      if (!put(head))
        return;
      if (from < stall_at) {
        if (!put(std::string_view(body).substr(from, stall_at - from)))
          return;
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, kWait * 2, [&] { return released; });
        from = stall_at;
      }
      put(std::string_view(body).substr(from));
    };
    return r;
  });
  Mark at = Now();
  PP_Instance instance = Create(server.url("/front.mp4"));
  View(instance, 160, 120);
  Await("waiting", &at);
  Send(instance, "pause");
  Await("pause", &at);
  const int stalled = ShownSecond(instance);
  ASSERT_GT(stalled, 1);
  Send(instance, "seek", 1.5);
  Await("seeking", &at);
  // The read goes on, so the seek can land, while the period still holds.
  release();
  json seeked = Await("seeked", &at);
  ASSERT_TRUE(seeked.is_object());
  EXPECT_EQ(seeked["code"], 0);
  EXPECT_TRUE(WaitForShownSecond(instance, 1))
      << "shows " << ShownSecond(instance) << ", stalled at " << stalled;
  host().DestroyInstance(instance);
}

}  // namespace
}  // namespace hosted
