/*
 * Tests the seek arithmetic and the crop sizes as plain functions, and the controls and
 * screenshots on a fixture player. Commands are queued, so a test calls Drain to let them be
 * handled before it looks at the state. The tests play the other threads themselves: CompleteSeek
 * answers a seek as the read thread would, and Shoot hands over a picture as the refresh thread
 * would. The PNG writer thread is real, and its files are read back.
 */
#include "player/player/ff_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "base/testing/temp_dir.h"
#include "player/player/player_fixture_test_util.h"
#include "player/testing/player_test_util.h"

namespace {

using player_testing::PlayerFixture;
using player_testing::ReportsOf;

constexpr int64_t kSec = 1000000;

TEST(SeekTargetTest, TheLastThreeSecondsArePulledBack) {
  // msec is in milliseconds, the other times in microseconds. With offset 1460000 and 6 s, 2000 ms
  // is below the 3 s limit and gives 2000000 + 1460000 = 3460000; 3000 ms meets the limit and is
  // clamped.
  struct Row {
    int64_t msec, offset, duration, want;
    bool clamped;
  } rows[] = {
      {10000, 0, 60 * kSec, 10 * kSec, false},
      {10000, 2 * kSec, 60 * kSec, 12 * kSec, false},
      {10000, -1, 60 * kSec, 10 * kSec, false},  // unknown offset
      // The duration counts from the input's start, as the target does.
      {2000, 1460000, 6 * kSec, 3460000, false},
      {2999, 1460000, 6 * kSec, 4459000, false},
      {3000, 1460000, 6 * kSec, 4460000, true},
      {5000, 1460000, 6 * kSec, 4460000, true},
      {1000, 1460000, 3 * kSec, 1460000, true},
      {56999, 0, 60 * kSec, 56999000, false},
      {57000, 0, 60 * kSec, 57 * kSec, true},
      {59000, 0, 60 * kSec, 57 * kSec, true},
      {1000, 0, 3 * kSec, 0, true},                  // too short for the rule
      {90000, 0, 0, 90 * kSec, false},               // duration unknown
      {INT32_MAX, 0, 0, INT32_MAX * 1000LL, false},  // no int overflow
      // Before the start ("back 10 s" near it): the start, never a target
      // the bookkeeping could take for "none".
      {-1000, 0, 60 * kSec, 0, false},
      {-10000, 1460000, 6 * kSec, 1460000, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.msec << " " << r.duration);
    bool clamped;
    EXPECT_EQ(seek_target(r.msec, r.offset, r.duration, &clamped), r.want);
    EXPECT_EQ(clamped, r.clamped);
  }
}

class ControlTest : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    // stream_toggle_pause locks this mutex, so it must exist before a test pauses or starts
    // anything.
    ffp_->is.pause_mutex = SDL_CreateMutex();
  }
  void TearDown() override { PlayerFixture::TearDown(); }
  // What the read thread does with a seek request: takes it and reports
  // the completion.
  int64_t CompleteSeek() {
    EXPECT_TRUE(ffp_->is.seek_req);
    int64_t pos = ffp_->is.seek_pos;
    // Cleared before the notification, as stream_seek ignores a request while this is set and the
    // waiting seek would be lost.
    ffp_->is.seek_req = 0;
    ffp_notify(ffp_, kNotifySeeked, 0);
    Drain();
    return pos;
  }
};

TEST_F(ControlTest, ANearEndSeekIsReportedAndPulledBack) {
  ffp_->input_duration = 60 * kSec;
  ASSERT_EQ(ffp_seek(ffp_, 59000), 0);
  // Holds before Drain, because ffp_seek stores it directly; seek_pos follows only when the loop
  // has handled the command.
  EXPECT_EQ(ffp_->seek_last, 57 * kSec);
  auto r = ReportsOf(rec_, kReportTracEnd);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].text.find(">real seek pos:57000000, video duration:60000000"),
            std::string::npos);
  Drain();
  EXPECT_EQ(ffp_->is.seek_pos, 57 * kSec);
  EXPECT_EQ(ffp_seek(nullptr, 0), -1);
}

TEST_F(ControlTest, QuickSeeksRunTheFirstAndTheLatest) {
  ffp_seek(ffp_, 10000);
  ffp_seek(ffp_, 20000);
  ffp_seek(ffp_, 30000);
  Drain();
  // Completing 10 s starts the seek to 30 s, which had replaced 20 s as the waiting target. The
  // second call therefore finds a new request.
  EXPECT_EQ(CompleteSeek(), 10 * kSec);
  EXPECT_EQ(CompleteSeek(), 30 * kSec);
  EXPECT_FALSE(ffp_->is.seek_req);
  EXPECT_EQ(ffp_->seek_inflight, -1);
  EXPECT_EQ(ffp_->seek_last, -1);
  // Two pairs for three calls: the replaced seek to 20 s raises nothing.
  EXPECT_EQ(Seen(), std::vector<int>({kNotifySeeking, kNotifySeeked,
                                      kNotifySeeking, kNotifySeeked}));
}

TEST_F(ControlTest, TheSamePositionTwiceSeeksOnce) {
  // After a loop's internal seek too: the page still gets its second seeked.
  for (bool after_loop : {false, true}) {
    SCOPED_TRACE(after_loop ? "after a loop" : "first seek");
    if (after_loop) {
      // Leaves kSeekInternal in seek_flags. Unless the next stream_seek drops it,
      // handle_seek_completed would skip the twin.
      stream_seek(&ffp_->is, 0, 0, kSeekInternal);
      EXPECT_EQ(CompleteSeek(), 0);
    }
    // Notifications pile up over both passes, and the loop's own seeked is among them; only those
    // after this point are compared.
    const size_t before = Seen().size();
    ffp_seek(ffp_, 10000);
    ffp_seek(ffp_, 10000);
    Drain();
    EXPECT_EQ(CompleteSeek(), 10 * kSec);
    // The twin is queued while the first seeked is being handled, so it needs its own turn in the
    // loop.
    Drain();
    EXPECT_FALSE(ffp_->is.seek_req);
    EXPECT_EQ(ffp_->seek_last, -1);
    std::vector<int> seen = Seen();
    EXPECT_EQ(std::vector<int>(seen.begin() + before, seen.end()),
              std::vector<int>({kNotifySeeking, kNotifySeeked, kNotifySeeking,
                                kNotifySeeked}));
  }
}

// The second seeked of a seek to the point in flight completes nothing: a
// seek asked for before it arrived stays in flight, and the one after
// that waits for it rather than being lost.
TEST_F(ControlTest, ASeekAskedForBeforeTheTwinSeekedStaysInFlight) {
  ffp_seek(ffp_, 10000);
  ffp_seek(ffp_, 10000);
  Drain();
  ASSERT_TRUE(ffp_->is.seek_req);
  // Done by hand, because CompleteSeek drains the queue, and the seek to 20 s has to be queued
  // before the twin is.
  ffp_->is.seek_req = 0;
  ffp_notify(ffp_, kNotifySeeked, 0);
  ffp_seek(ffp_, 20000);  // runs before the twin is raised
  Drain();
  ffp_seek(ffp_, 30000);
  Drain();
  // The first seeked cleared the bookkeeping, so 20 s went in flight ahead of the twin. Had the
  // twin completed it, 30 s would have been passed to stream_seek while the request for 20 s was
  // pending, and ignored.
  EXPECT_EQ(CompleteSeek(), 20 * kSec);
  EXPECT_EQ(CompleteSeek(), 30 * kSec);
  EXPECT_FALSE(ffp_->is.seek_req);
  // Counts seekings without their seeked. The twin arrives after the seeking for 20 s, so the
  // pairs overlap and the balance is checked instead of the order.
  int open = 0;
  for (int type : Seen())
    open += type == kNotifySeeking ? 1 : type == kNotifySeeked ? -1 : 0;
  EXPECT_EQ(open, 0);
}

TEST_F(ControlTest, StartAfterCompletionOrStopSeeksToTheStart) {
  VideoState* is = &ffp_->is;
  for (bool after_stop : {false, true}) {
    SCOPED_TRACE(after_stop ? "after stop" : "after completion");
    ffp_->status = kStatusPlaying;
    if (after_stop) {
      ffp_stop(ffp_);
      Drain();
      EXPECT_EQ(ffp_->status, kStatusStopped);
    } else {
      stream_toggle_pause(is, kPauseUser, true);  // as the end of input does
      ffp_->status = kStatusCompleted;
      // Set so that the restart can be seen to clear them.
      is->video_render_started = is->audio_render_started = 1;
    }
    EXPECT_TRUE(is->paused);
    ffp_start(ffp_);
    Drain();
    EXPECT_TRUE(is->seek_req);
    EXPECT_EQ(is->seek_pos, 0);
    EXPECT_TRUE(is->seek_flags & kSeekInternal);
    EXPECT_TRUE(is->seek_flags & kSeekBackward);
    EXPECT_FALSE(is->paused);
    // Only a start after completion resets the render marks and records a seek in flight; a start
    // after stop just seeks and resumes.
    if (!after_stop) {
      EXPECT_FALSE(is->video_render_started);
      // Zero is this input's start origin, a real target and not the -1 that stands for none.
      EXPECT_EQ(ffp_->seek_inflight, 0);
    }
    // Takes the request, as a pending one would make the next pass's stream_seek return early.
    is->seek_req = 0;
  }
}

TEST_F(ControlTest, PauseResumeAndStartWhilePlaying) {
  VideoState* is = &ffp_->is;
  ffp_pause(ffp_);  // idle: nothing
  Drain();
  EXPECT_FALSE(is->paused);
  ffp_->status = kStatusPlaying;
  ffp_pause(ffp_);
  Drain();
  EXPECT_TRUE(is->paused);
  ffp_resume(ffp_);
  Drain();
  EXPECT_FALSE(is->paused);
  // Both are queued before the loop is drained, so this also checks that they are handled in
  // order. The start lifts the pause with a play notice, not a resume one.
  ffp_pause(ffp_);
  ffp_start(ffp_);
  Drain();
  EXPECT_FALSE(is->paused);
  EXPECT_EQ(Seen(), std::vector<int>({kNotifyPause, kNotifyResume, kNotifyPause,
                                      kNotifyPlay}));
}

// Out-of-range volumes are pulled to the nearest end of 0 to 100 and still return 0; only a null
// player gives -1.
TEST_F(ControlTest, VolumeIsClampedAndMuteToggles) {
  EXPECT_EQ(ffp_setVolume(ffp_, 150), 0);
  EXPECT_EQ(ffp_->volume, 100);
  EXPECT_EQ(ffp_setVolume(ffp_, -3), 0);
  EXPECT_EQ(ffp_->volume, 0);
  EXPECT_EQ(ffp_setVolume(nullptr, 5), -1);
  ffp_setMute(ffp_);
  EXPECT_TRUE(ffp_->is.muted);
  ffp_setMute(ffp_);
  EXPECT_FALSE(ffp_->is.muted);
}

TEST(ScreenshotCropTest, SizesAndStrides) {
  const int32_t even[3] = {640, 320, 320};
  const int32_t odd[3] = {641, 321, 321};
  // w and h are the picture, cw and ch the crop asked for. In "x 100 to the edge", 640 - 100
  // leaves 540, and 540 + 32 rounded down to a multiple of 32 is 544. In "odd line size" the full
  // width is taken, but 641 is odd, so the rows are not copied whole and the stride becomes 672.
  struct Row {
    const char* what;
    int w, h;
    const int32_t* ls;
    int x, y, cw, ch;
    bool ok;
    int want_w, want_h, stride, even_h;
    bool whole;
  } rows[] = {
      {"whole picture", 640, 480, even, 0, 0, 0, 0, true, 640, 480, 640, 480,
       true},
      {"x 100 to the edge", 640, 480, even, 100, 0, 0, 0, true, 540, 480, 544,
       480, false},
      {"width past the edge", 640, 480, even, 100, 0, 600, 0, true, 540, 480,
       544, 480, false},
      {"negative start", 640, 480, even, -5, -5, 0, 0, true, 640, 480, 640, 480,
       true},
      {"crop 333x201", 640, 480, even, 3, 5, 333, 201, true, 333, 201, 352, 202,
       false},
      {"at the right edge", 640, 480, even, 640, 0, 0, 0, false, 0, 0, 0, 0,
       false},
      {"past the bottom", 640, 480, even, 0, 700, 0, 0, false, 0, 0, 0, 0,
       false},
      {"odd line size", 641, 361, odd, 0, 0, 0, 0, true, 641, 361, 672, 362,
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ScreenshotCrop c = screenshot_crop(r.w, r.h, r.ls, r.x, r.y, r.cw, r.ch);
    EXPECT_EQ(c.ok, r.ok);
    // A refused crop has no sizes worth comparing.
    if (!r.ok)
      continue;
    EXPECT_EQ(c.width, r.want_w);
    EXPECT_EQ(c.height, r.want_h);
    EXPECT_EQ(c.stride, r.stride);
    EXPECT_EQ(c.even_height, r.even_h);
    EXPECT_EQ(c.whole_rows, r.whole);
  }
}

// Width and height from a PNG's header.
std::pair<int, int> PngSize(const std::string& bytes) {
  auto be32 = [&](size_t at) {
    return (static_cast<uint8_t>(bytes[at]) << 24) |
           (static_cast<uint8_t>(bytes[at + 1]) << 16) |
           (static_cast<uint8_t>(bytes[at + 2]) << 8) |
           static_cast<uint8_t>(bytes[at + 3]);
  };
  if (bytes.size() < 24)
    return {0, 0};
  return {be32(16), be32(20)};
}

class ScreenshotTest : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = 640;
    frame_->height = 480;
    ASSERT_EQ(av_frame_get_buffer(frame_, 0), 0);
    // Each plane gets its own value, 60, 100 and 140, over the full line size including padding.
    // The chroma planes of YUV420P have half the rows, 240.
    for (int p = 0; p < 3; ++p) {
      int rows = p ? 240 : 480;
      memset(frame_->data[p], 60 + 40 * p,
             static_cast<size_t>(frame_->linesize[p]) * rows);
    }
  }
  void TearDown() override {
    av_frame_free(&frame_);
    PlayerFixture::TearDown();
  }
  // Takes one shot of the picture and waits for its notification.
  media_ext_testing::Notification Shoot(const ScreenshotRequest& req) {
    // The loop joins the last shot's thread after passing its notification
    // on; a take before that join would leave this request pending.
    Drain();
    EXPECT_EQ(ffp_screenshot(ffp_, &req), 0);
    int32_t ls[3] = {frame_->linesize[0], frame_->linesize[1],
                     frame_->linesize[2]};
    // Called on the test's own thread. The planes are copied before it returns, and the PNG is
    // written on the screenshot thread.
    screenshot_take(ffp_, frame_->data, ls, frame_->width, frame_->height);
    EXPECT_TRUE(rec_.WaitForNotification(kNotifyScreenshoted));
    media_ext_testing::Notification shot{};
    for (const auto& n : rec_.notifications()) {
      if (n.type == kNotifyScreenshoted)
        shot = n;
    }
    // Otherwise the next shot's wait would be satisfied by this notification.
    rec_.clear();
    return shot;
  }

  lorvan::TempDir dir_;
  AVFrame* frame_ = nullptr;
};

TEST_F(ScreenshotTest, CropsReachThePng) {
  struct Row {
    int x, y, w, h, want_w, want_h;
  } rows[] = {
      {100, 0, 0, 0, 540, 480},
      {3, 5, 333, 201, 333, 201},
      {0, 0, 0, 0, 640, 480},
  };
  // All rows write to the same path. Reading it after Shoot is sound, because the thread sends its
  // result only once savePNGImage has returned.
  for (const Row& r : rows) {
    std::string path = (dir_.path() / "shot.png").string();
    auto n = Shoot({path.c_str(), r.x, r.y, r.w, r.h});
    EXPECT_EQ(n.code, 0);
    EXPECT_EQ(PngSize(player_testing::ReadFile(path)),
              std::make_pair(r.want_w, r.want_h));
  }
}

TEST_F(ScreenshotTest, ACropPastTheEdgeIsRefused) {
  std::string path = (dir_.path() / "none.png").string();
  // x 700 lies past the 640 wide picture, so screenshot_take reports -1 without starting a thread,
  // and no file appears.
  auto n = Shoot({path.c_str(), 700, 0, 0, 0});
  EXPECT_EQ(n.code, -1);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ScreenshotTest, OnePendingRequestAtATime) {
  std::string path = (dir_.path() / "a.png").string();
  ScreenshotRequest req{path.c_str(), 0, 0, 0, 0};
  // No picture is offered in this test, so the first request stays in its slot and the second
  // finds it taken.
  EXPECT_EQ(ffp_screenshot(ffp_, &req), 0);
  EXPECT_EQ(ffp_screenshot(ffp_, &req), -1);
  ScreenshotRequest no_path{nullptr, 0, 0, 0, 0};
  EXPECT_EQ(ffp_screenshot(ffp_, &no_path), -1);
  EXPECT_EQ(ffp_screenshot(nullptr, &req), -1);
}

}  // namespace
