/*
 * Runs a real player against a recording context and checks what comes back: notifications,
 * reports and the fields left in the FFPlayer. Tests post commands or events from their own
 * thread, the loop thread handles them in queue order, and the recorder keeps the result for the
 * test to read. A queued marker notification serves as the barrier before fields the loop writes
 * are read. Some tests write player fields directly to reach a state without playing media, and
 * two open a generated ten-second file to check positions.
 */
#include "player/player/ff_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "base/testing/temp_dir.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "player/cef/ff_device.h"
#include "player/cef/png_writer.h"
#include "player/player/ff_options.h"

namespace {

using media_ext_testing::LogCapture;
using media_ext_testing::Notification;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::Report;

// Queued last as a barrier: the queue is in order, so once it is delivered the events before it
// have been handled.
constexpr int kMarker = 99;

// Formats with %p so the result matches the pointers printed in report texts. "0x", sixteen digits
// and the terminator need 19 of the 32 characters.
std::string Hex(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

// Returns copies in the order they were recorded, so callers may clear or add to the recorder
// afterwards.
std::vector<Report> ReportsOf(const RecordingAppCtx& rec, int code) {
  std::vector<Report> out;
  for (const Report& r : rec.reports()) {
    if (r.code == code)
      out.push_back(r);
  }
  return out;
}

// Gives each test a player whose loop thread already takes events, without a prepare.
class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffp_ = ffp_create(rec_.ctx());
    ASSERT_NE(ffp_, nullptr);
  }
  // Suspend comes before release, to end the loop before the player goes. Tests that suspend by
  // themselves reach this a second time, so a repeated suspend has to be harmless.
  void TearDown() override {
    ffp_suspend(ffp_);
    ffp_release(ffp_);
  }
  // Every notification queued before this one has been handled.
  void Drain() {
    // Cleared first, or a marker from an earlier call would end the wait at once. It also drops
    // whatever was recorded before, so callers see just what arrived since.
    rec_.clear();
    ffp_notify(ffp_, kMarker, 0);
    ASSERT_TRUE(rec_.WaitForNotification(kMarker));
  }

  // Outlives the player: TearDown releases ffp_ before the fixture's members are destroyed.
  RecordingAppCtx rec_;
  FFPlayer* ffp_ = nullptr;
};

TEST_F(PlayerTest, CreateReportsAndTakesAReference) {
  // One reference is the recorder's own, the other the player's.
  EXPECT_EQ(rec_.ctx()->refCount, 2);
  std::vector<Report> created = ReportsOf(rec_, kReportCreate);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].text, "[" + Hex(rec_.ctx()) + "]|(nil)|play");
  // This and "reconnect" below are the two format options a new player starts with; the reset test
  // counts on exactly these two.
  const AVDictionaryEntry* e =
      av_dict_get(ffp_->opt.format_opts, "timeout", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "5000000");
  e = av_dict_get(ffp_->opt.format_opts, "reconnect", nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->value, "1");
}

// A context whose count is already 0 can't be referenced again, so creation has to fail instead of
// reviving it.
TEST(PlayerCreateTest, RefusedContextGivesNoPlayer) {
  RecordingAppCtx rec;
  rec.ctx()->refCount = 0;
  EXPECT_EQ(ffp_create(rec.ctx()), nullptr);
}

// Order is promised within one producer, not between the two, so each type is checked against its
// own counter.
TEST_F(PlayerTest, TwoProducersEachDeliveredOnceInOrderOnTheLoopThread) {
  constexpr int kCount = 10000;
  auto produce = [this](int type) {
    for (int i = 0; i < kCount; ++i)
      ffp_notify(ffp_, type, i);
  };
  rec_.clear();
  std::thread a(produce, 1), b(produce, 2);
  a.join();
  b.join();
  // Posted after both joins, so it stands behind all 20000 notifications and its arrival means
  // they were delivered.
  ffp_notify(ffp_, kMarker, 0);
  ASSERT_TRUE(rec_.WaitForNotification(kMarker));
  std::vector<Notification> got = rec_.notifications();
  ASSERT_EQ(got.size(), 2u * kCount + 1);
  // Indexed by notification type; slot 0 stays unused.
  int next[3] = {0, 0, 0};
  std::thread::id loop = got[0].thread;
  EXPECT_NE(loop, std::this_thread::get_id());
  for (const Notification& n : got) {
    EXPECT_EQ(n.thread, loop);
    if (n.type == kMarker)
      continue;
    ASSERT_TRUE(n.type == 1 || n.type == 2);
    // The expected code moves up by one per delivery, so a lost, repeated or swapped notification
    // fails here at once.
    ASSERT_EQ(n.code, next[n.type]++);
  }
  EXPECT_EQ(next[1], kCount);
  EXPECT_EQ(next[2], kCount);
}

// Waiting for each delivery lets the loop empty its queue and go back to sleep while the next post
// arrives. A wakeup lost between its check and its wait would leave a round without its
// notification.
TEST_F(PlayerTest, PostRacingTheWaitIsNeverLost) {
  for (int i = 0; i < 2000; ++i) {
    rec_.clear();
    ffp_notify(ffp_, 5, i);
    ASSERT_TRUE(rec_.WaitForNotification(5)) << i;
  }
}

// Holds the loop inside its first notification until opened.
struct Gate {
  // Guards the three fields below, which the loop thread writes and the test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  int calls = 0;
  // Recv is a plain function and can't capture the test's gate, so it finds it here. Set before
  // the callback is installed.
  static Gate* current;
  static void Recv(void*, int32_t, int32_t, void*) {
    Gate* g = current;
    std::unique_lock<std::mutex> lock(g->mu);
    ++g->calls;
    g->entered = true;
    g->cv.notify_all();
    // Blocks while `open` is false. Once it is true further calls pass straight through but are
    // still counted, which is how an unwanted delivery shows.
    g->cv.wait(lock, [g] { return g->open; });
  }
};

Gate* Gate::current = nullptr;

// Atomic, as a release may run on the loop thread while the test reads the count from its own.
std::atomic<int> g_released{0};
void CountRelease(PlayerEvent* event) {
  EXPECT_EQ(event->id, kCmdNotify);
  ++g_released;
}

// Parks the loop inside one delivery, queues six more events behind it, then suspends: the six
// must be released and not delivered.
TEST_F(PlayerTest, SuspendReleasesQueuedEventsAndDeliversNone) {
  Gate gate;
  Gate::current = &gate;
  rec_.ctx()->recvMessage = Gate::Recv;
  ffp_notify(ffp_, 1, 0);
  {
    // Without this wait the loop might not have taken the first event yet, and the suspend could
    // drop it undelivered, leaving `calls` at 0.
    std::unique_lock<std::mutex> lock(gate.mu);
    gate.cv.wait(lock, [&] { return gate.entered; });
  }
  g_released = 0;
  for (int i = 0; i < 5; ++i) {
    // A stack event is enough, since the queue keeps its own node and hands that copy to
    // `release`.
    PlayerEvent e{};
    e.id = kCmdNotify;
    e.type = 2;
    e.release = CountRelease;
    send_event(ffp_, &e);
  }
  // A finished screenshot still queued: its release frees the request.
  auto* shot = static_cast<ScreenshotCtx*>(av_mallocz(sizeof(ScreenshotCtx)));
  // Allocated with libavutil, as the release frees the record, the picture and the path with the
  // matching functions.
  shot->data[0] = static_cast<uint8_t*>(av_malloc(64));
  shot->path = av_strdup("/tmp/shot.png");
  PlayerEvent e{};
  e.id = kCmdNotify;
  e.type = kNotifyScreenshoted;
  e.data = shot;
  e.release = release_screenshot_event;
  send_event(ffp_, &e);

  // Set before the gate opens. Otherwise the loop could return from Recv and deliver the next
  // queued event before ffp_suspend had begun.
  ffp_->suspended = 1;
  {
    std::lock_guard<std::mutex> lock(gate.mu);
    gate.open = true;
  }
  gate.cv.notify_all();
  ffp_suspend(ffp_);
  EXPECT_EQ(g_released, 5);
  // Just the delivery that was held; the five counted events and the screenshot did not reach the
  // callback.
  EXPECT_EQ(gate.calls, 1);
  EXPECT_EQ(ffp_->status, kStatusExited);
}

// Tries one id above the command range (0 to 8) and one below it.
TEST_F(PlayerTest, UnknownCommandsAreDropped) {
  PlayerEvent e{};
  e.id = 42;
  e.type = 3;
  send_event(ffp_, &e);
  e.id = -1;
  send_event(ffp_, &e);
  Drain();
  // The marker alone: neither unknown id became a notification, and the loop was still running to
  // deliver it.
  EXPECT_EQ(rec_.notifications().size(), 1u);
}

// The caller owns the result until it is queued; from then on the event's handler or its release
// frees it.
ScreenshotCtx* NewShot(const char* path) {
  auto* shot = static_cast<ScreenshotCtx*>(av_mallocz(sizeof(ScreenshotCtx)));
  shot->data[0] = static_cast<uint8_t*>(av_malloc(64));
  shot->path = av_strdup(path);
  return shot;
}

void QueueShot(FFPlayer* ffp, ScreenshotCtx* shot) {
  PlayerEvent e{};
  e.id = kCmdNotify;
  e.type = kNotifyScreenshoted;
  e.data = shot;
  e.release = release_screenshot_event;
  send_event(ffp, &e);
}

// As the screenshot thread does: queue the result with its request, once
// its starter published the thread.
int ShotThread(void* arg) {
  auto* ffp = static_cast<FFPlayer*>(arg);
  // The loop joins through this field when the result arrives. A result queued before the handle
  // is stored would find nothing to join.
  while (!ffp->screenshot_tid)
    std::this_thread::yield();
  QueueShot(ffp, ffp->screenshot);
  return 0;
}

TEST_F(PlayerTest, ScreenshotResultCarriesThePathAndJoinsItsThread) {
  ScreenshotCtx* shot = NewShot("/tmp/shot.png");
  // Kept for comparison by address only: the request, and the path with it, may be freed by the
  // time the notification is checked.
  void* path = shot->path;
  ffp_->screenshot = shot;
  // Cleared before the thread starts, since clearing later could erase its result.
  rec_.clear();
  ffp_->screenshot_tid =
      SDL_CreateThread(ShotThread, "screenshot_thread", ffp_);
  ASSERT_NE(ffp_->screenshot_tid.load(), nullptr);
  ASSERT_TRUE(rec_.WaitForNotification(kNotifyScreenshoted));
  ffp_->screenshot = nullptr;  // the loop freed it
  std::vector<Notification> got = rec_.notifications();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, path);
  // The notification is recorded while the loop is still handling the event. The marker shows that
  // handling has ended, so the cleared thread handle can be read.
  Drain();
  EXPECT_EQ(ffp_->screenshot_tid.load(), nullptr);
}

// Queues only once the player is suspended, so its result meets the exit.
int LateShotThread(void* arg) {
  auto* ffp = static_cast<FFPlayer*>(arg);
  // Spins until ffp_suspend raises the flag, which forces the result to be queued during the exit.
  while (!ffp->suspended)
    std::this_thread::yield();
  QueueShot(ffp, NewShot("/tmp/late.png"));
  return 0;
}

TEST_F(PlayerTest, ExitJoinsARunningScreenshotThreadBeforeDraining) {
  rec_.clear();
  ffp_->screenshot_tid =
      SDL_CreateThread(LateShotThread, "screenshot_thread", ffp_);
  ASSERT_NE(ffp_->screenshot_tid.load(), nullptr);
  // The join has to precede the drain: drained first, the queue would receive the late result
  // afterwards with nobody left to release it.
  ffp_suspend(ffp_);
  EXPECT_EQ(ffp_->screenshot_tid.load(), nullptr);
  EXPECT_TRUE(rec_.notifications().empty());
  // The late result was released with the queue (leak-checked under ASan).
  EXPECT_EQ(ffp_->event_head->next, nullptr);
}

TEST_F(PlayerTest, SetWindowSwapsReferences) {
  // The instance holds one reference on each window it hands over.
  FFWindow* a = createWindow();
  FFWindow* b = createWindow();
  // A new window has a count of 0; this takes the first reference, the one the instance would
  // hold.
  ASSERT_TRUE(refWindow(&a, 0));
  ASSERT_TRUE(refWindow(&b, 0));
  EXPECT_EQ(ffp_setWindow(ffp_, a), 0);
  // The test's reference plus the player's.
  EXPECT_EQ(a->refCount, 2);
  EXPECT_EQ(ffp_setWindow(ffp_, b), 0);
  // Taking b gave up the player's reference on a, leaving the test's.
  EXPECT_EQ(a->refCount, 1);
  EXPECT_EQ(b->refCount, 2);
  EXPECT_EQ(ffp_->window, b);
  EXPECT_EQ(ffp_setWindow(ffp_, nullptr), -1);
  EXPECT_EQ(ffp_setWindow(nullptr, b), -1);
  FFWindow* gone = createWindow();
  EXPECT_EQ(ffp_setWindow(ffp_, gone), -1);  // count 0: already going
  EXPECT_EQ(ffp_->window, b);
  // No reference was ever taken on it, so it is freed directly and not through unrefWindow.
  free(gone);
  unrefWindow(&a);
  unrefWindow(&b);  // the player's reference keeps b
}

// ffp_prepare only queues the command and so returns 0 even here. The refusal comes later from the
// loop thread, as an error notification with code -1.
TEST_F(PlayerTest, PrepareRefusedWhenNotIdleOrWithoutFile) {
  struct Case {
    int status;
    const char* file;
    // Text the log must contain. The second case stops at "filename:" because the pointer value
    // that follows differs from run to run.
    std::string line;
  } cases[] = {
      {kStatusIdle, nullptr, "Failed to prepare!status:0,filename:(nil)\n"},
      {kStatusPlaying, "/tmp/x.flv", "Failed to prepare!status:3,filename:"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    ffp_->status = c.status;
    // Frees the previous case's name and nulls the field, which is what the first case needs. The
    // new name is av_strdup'd because the player frees it.
    av_freep(&ffp_->input_filename);
    if (c.file)
      ffp_->input_filename = av_strdup(c.file);
    rec_.clear();
    ASSERT_EQ(ffp_prepare(ffp_), 0);
    ASSERT_TRUE(rec_.WaitForNotification(kNotifyError));
    std::vector<Notification> got = rec_.notifications();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, -1);
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
}

// Dirties options, shared values and the VideoState first, so a field the reset misses keeps a
// value the checks can tell from its default.
TEST_F(PlayerTest, ResetGivesANewLoopWithTheDefaults) {
  ffp_->loop = 5;
  ffp_->time_limit = 1;
  ffp_->volume = 3;
  ffp_->playback_rate = 20;
  ffp_->vrender = 2;
  ffp_->status = kStatusPlaying;
  ffp_->seek_last = 4000;
  ffp_->is.abort_request = 1;
  ffp_->is.audio_stream = 3;
  ffp_->input_filename = av_strdup("/tmp/a.flv");
  av_dict_set(&ffp_->opt.format_opts, "headers", "X: y\r\n", 0);
  rec_.clear();
  ffp_reset(ffp_);
  EXPECT_EQ(ffp_->loop, 1);
  EXPECT_EQ(ffp_->time_limit, 60000);
  EXPECT_EQ(ffp_->volume, 100);
  EXPECT_EQ(ffp_->playback_rate, 10);
  EXPECT_EQ(ffp_->vrender, -1);
  EXPECT_EQ(ffp_->arender, -1);
  EXPECT_EQ(ffp_->status, kStatusIdle);
  EXPECT_EQ(ffp_->seek_last, -1);
  EXPECT_EQ(ffp_->seek_next, -1);
  EXPECT_EQ(ffp_->start_time, AV_NOPTS_VALUE);
  EXPECT_EQ(ffp_->input_filename, nullptr);
  EXPECT_EQ(ffp_->is.abort_request, 0);
  EXPECT_EQ(ffp_->is.audio_stream, -1);
  EXPECT_EQ(ffp_->is.buffering_stream, -1);
  // The back pointer is not a default value, so it has to be set again after the state is
  // replaced.
  EXPECT_EQ(ffp_->is.ffp, ffp_);
  EXPECT_EQ(av_dict_get(ffp_->opt.format_opts, "headers", nullptr, 0), nullptr);
  // Back to "timeout" and "reconnect": the added header went with the old dictionary.
  EXPECT_EQ(av_dict_count(ffp_->opt.format_opts), 2);
  EXPECT_EQ(ReportsOf(rec_, kReportPosition).size(), 1u);
  // The report from the fixture's own creation was cleared above, so this one comes from the
  // reset.
  EXPECT_EQ(ReportsOf(rec_, kReportCreate).size(), 1u);
  // Returns only if the new loop thread is taking events.
  Drain();
}

TEST_F(PlayerTest, SuspendTwiceAndReleaseAfterReset) {
  ffp_suspend(ffp_);
  ffp_suspend(ffp_);
  EXPECT_EQ(ffp_->status, kStatusExited);
  ffp_reset(ffp_);
  Drain();
  // TearDown suspends and releases the reset player.
}

TEST_F(PlayerTest, PlaybackRateRefusesUnusableRates) {
  // Besides non-finite, zero and negative rates, both ends of the range in tenths: 0.05 gives 0.5,
  // below 1, and 3e8 gives 3000000000, above 2147483647.
  for (double rate :
       {std::nan(""), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 0.0, -1.0, 0.05, 3e8}) {
    EXPECT_EQ(ffp_setPlaybackRate(ffp_, rate), -1) << rate;
  }
  EXPECT_EQ(ffp_setPlaybackRate(nullptr, 1.0), -1);
  EXPECT_EQ(ffp_setPlaybackRate(ffp_, 1.5), 0);
  // The rate is applied by the loop thread, so the field is read only once the command has been
  // handled: 1.5 becomes 15 tenths.
  Drain();
  EXPECT_EQ(ffp_->playback_rate, 15);
}

// Commands that return a status give -1, the void ones simply return, and the queries answer false
// or 0.
TEST_F(PlayerTest, NullPlayerCommands) {
  EXPECT_EQ(ffp_prepare(nullptr), -1);
  EXPECT_EQ(ffp_start(nullptr), -1);
  EXPECT_EQ(ffp_pause(nullptr), -1);
  EXPECT_EQ(ffp_resume(nullptr), -1);
  EXPECT_EQ(ffp_seek(nullptr, 1), -1);
  ffp_stop(nullptr);
  ffp_suspend(nullptr);
  ffp_reset(nullptr);
  ffp_release(nullptr);
  EXPECT_FALSE(ffp_getState(nullptr, 0));
  EXPECT_EQ(ffp_getCurrentPosition(nullptr), 0);
  EXPECT_EQ(ffp_getDuration(nullptr), 0);
}

// Suspension silences every notification tried, errors (14) included, while an abort still lets
// the error through. Info reports need both flags clear; event reports pass in all five cases.
TEST_F(PlayerTest, SilencingOfNotificationsAndReports) {
  PlayerEvent e{};
  e.id = kCmdNotify;
  struct Case {
    int suspended, abort, type;
    bool delivered;
  } cases[] = {
      {0, 0, 3, true},  {1, 0, 3, false}, {1, 0, 14, false},
      {0, 1, 3, false}, {0, 1, 14, true},
  };
  for (const Case& c : cases) {
    rec_.clear();
    ffp_->suspended = c.suspended;
    ffp_->is.abort_request = c.abort;
    e.type = c.type;
    // Called directly instead of through the queue, so the result is there on return and the loop
    // thread plays no part.
    trans_notify(ffp_, &e);
    ffp_report_info(ffp_, rec_.ctx(), kReportErrorInfo, "f.cc", "fn", 1, "m");
    ffp_report_event(ffp_, rec_.ctx(), kReportPause);
    EXPECT_EQ(rec_.notifications().size(), c.delivered ? 1u : 0u);
    bool info = !c.suspended && !c.abort;
    std::vector<Report> got = rec_.reports();
    ASSERT_EQ(got.size(), info ? 2u : 1u);
    EXPECT_EQ(got.back().code, kReportPause);
    EXPECT_EQ(got.back().text, "[" + Hex(rec_.ctx()) + "]");
  }
  // Cleared again so that TearDown meets the player as the fixture made it.
  ffp_->suspended = 0;
  ffp_->is.abort_request = 0;
}

TEST_F(PlayerTest, ReportTextsAndCaps) {
  rec_.clear();
  std::string ctx = "[" + Hex(rec_.ctx()) + "]";
  ffp_report_info(ffp_, rec_.ctx(), kReportErrorInfo, "f.cc", "fn", 7, "a%d",
                  5);
  ffp_report_info(ffp_, rec_.ctx(), kReportTracEnd, "f.cc", "fn", 7, "boom");
  std::string big(2000, 'x');
  ffp_report_info(ffp_, rec_.ctx(), kReportErrorInfo, "f.cc", "fn", 7, "%s",
                  big.c_str());
  ffp_report_create(ffp_, rec_.ctx(), 0, nullptr, big.c_str());
  ffp_report_create(ffp_, rec_.ctx(), 77, nullptr, "fmt");
  std::vector<Report> got = rec_.reports();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].text, ctx + "a5");
  EXPECT_EQ(got[0].length, static_cast<int>(got[0].text.size()));
  // A search from the end that may match only at position 0, so this tests for a prefix.
  ASSERT_EQ(got[1].text.rfind(ctx, 0), 0u);
  long long when = 0;
  int line = 0;
  char rest[64] = {};
  // The three conversions are time, line and message; %63s leaves room for the terminator in
  // `rest`.
  ASSERT_EQ(sscanf(got[1].text.c_str() + ctx.size(), "%lld<f.cc,fn,%d>%63s",
                   &when, &line, rest),
            3)
      << got[1].text;
  EXPECT_GT(when, 0);
  EXPECT_EQ(line, 7);
  EXPECT_STREQ(rest, "boom");
  // The cap counts the context prefix too, so fewer than 511 of the 2000 x's remain. Create
  // reports are cut at 63.
  EXPECT_EQ(got[2].text.size(), 511u);
  EXPECT_EQ(got[3].code, kReportCreate);
  EXPECT_EQ(got[3].text.size(), 63u);
  EXPECT_EQ(got[4].text, "[0x77]|(nil)|fmt");
}

// A completed player with a seek pending counts as playing and completed at once. Paused needs a
// step or a pause the user asked for; a pause without the user's reason, as in buffering, doesn't
// count. The last row is prepared, where even step and user pause together give false throughout.
TEST_F(PlayerTest, StateTable) {
  struct Case {
    int status;
    int64_t seek_last;
    int step, paused, user;
    bool playing, stopped, completed, paused_state;
  } cases[] = {
      {kStatusPlaying, -1, 0, 0, 0, true, false, false, false},
      {kStatusCompleted, -1, 0, 0, 0, false, false, true, false},
      {kStatusCompleted, 5000, 0, 0, 0, true, false, true, false},
      {kStatusStopped, -1, 0, 0, 0, false, true, false, false},
      {kStatusPlaying, -1, 1, 0, 0, true, false, false, true},
      {kStatusPlaying, -1, 0, 1, 1, true, false, false, true},
      {kStatusPlaying, -1, 0, 1, 0, true, false, false, false},
      {kStatusPrepared, -1, 1, 1, 1, false, false, false, false},
  };
  for (const Case& c : cases) {
    ffp_->status = c.status;
    ffp_->seek_last = c.seek_last;
    ffp_->is.step = c.step;
    ffp_->is.paused = c.paused;
    ffp_->is.pause_reason[1] = static_cast<uint8_t>(c.user);
    EXPECT_EQ(ffp_getState(ffp_, 0), c.playing) << c.status;
    EXPECT_EQ(ffp_getState(ffp_, 1), c.stopped) << c.status;
    EXPECT_EQ(ffp_getState(ffp_, 2), c.completed) << c.status;
    EXPECT_EQ(ffp_getState(ffp_, 3), c.paused_state) << c.status;
    // No state has this number, so the answer is false whatever the fields hold.
    EXPECT_FALSE(ffp_getState(ffp_, 4));
  }
  ffp_->seek_last = -1;
  ffp_->status = kStatusIdle;
}

TEST_F(PlayerTest, PositionPastTheEndOfATenSecondFile) {
  lorvan::TempDir dir("ffp-pos");
  std::string file = dir.str() + "/ten.mp4";
  ASSERT_TRUE(media_ext_testing::RunFfmpeg(
      {"-f", "lavfi", "-i", "testsrc=duration=10:size=64x64:rate=10", "-c:v",
       "mpeg4", "-y", file}));
  ASSERT_EQ(avformat_open_input(&ffp_->is.ic, file.c_str(), nullptr, nullptr),
            0);
  ASSERT_GE(avformat_find_stream_info(ffp_->is.ic, nullptr), 0);
  // The limit the clamp is checked against: 10000000 microseconds are 10000 ms.
  ASSERT_EQ(av_rescale(ffp_->is.ic->duration, 1000, AV_TIME_BASE), 10000);
  // With no feeding queue the clock follows its own serial, so the value set next is current.
  init_clock(&ffp_->is.extclk, nullptr);
  set_clock(&ffp_->is.extclk, 12.5, 0);
  // Paused, the clock stays at 12.5 instead of running on with real time, which makes the expected
  // numbers exact.
  ffp_->is.extclk.paused = 1;
  rec_.clear();
  EXPECT_EQ(ffp_getCurrentPosition(ffp_), 10000);
  // The second read is clamped as well, but the report for going past the end is sent once.
  EXPECT_EQ(ffp_getCurrentPosition(ffp_), 10000);  // reported once
  std::vector<Report> got = ReportsOf(rec_, kReportCurrentPosition);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "[" + Hex(rec_.ctx()) + "]12500, from:3");
  EXPECT_EQ(ffp_getDuration(ffp_), 10000);
  // A seek target in microseconds takes precedence over the clock: the answer is 3000, although
  // the clock still says 12.5 s.
  ffp_->seek_last = 3000000;
  EXPECT_EQ(ffp_getCurrentPosition(ffp_), 3000);
  ffp_->seek_last = -1;
  // Closing also nulls `ic`, and without an input the position is 0.
  avformat_close_input(&ffp_->is.ic);
  EXPECT_EQ(ffp_getCurrentPosition(ffp_), 0);
}

// Positions are milliseconds after the input's start. A requested or waiting seek decides first,
// then the audio clock, then the video clock, then the external one, with 0 when none has a value.
TEST_F(PlayerTest, PositionCountsFromTheInputsStartAndFindsTheLandingPoint) {
  lorvan::TempDir dir("ffp-origin");
  std::string file = dir.str() + "/ten.mp4";
  ASSERT_TRUE(media_ext_testing::RunFfmpeg(
      {"-f", "lavfi", "-i", "testsrc=duration=10:size=64x64:rate=10", "-c:v",
       "mpeg4", "-y", file}));
  VideoState* is = &ffp_->is;
  ASSERT_EQ(avformat_open_input(&is->ic, file.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(is->ic, nullptr), 0);
  // Only whether an audio stream is open matters here: the audio clock is
  // the master then.
  is->audio_st = is->ic->streams[0];
  is->av_sync_type = AV_SYNC_AUDIO_MASTER;
  // Marks a clock without a value in the table.
  constexpr double kNone = NAN;
  // Near where HLS and MPEG-TS inputs start; the sums stay exact.
  constexpr double kOrigin = 1.5;
  struct {
    const char* name;
    double audio, video, external;  // seconds of the input's timestamps
    int64_t seek_last, seek_next;   // microseconds, -1 none
    int64_t want;
  } cases[] = {
      {"playing", 5.5 + kOrigin, 5.25 + kOrigin, 5.5 + kOrigin, -1, -1, 5500},
      // After a flush the audio clock has no value until audio plays again.
      {"paused seek, picture shown", kNone, 4 + kOrigin, 4 + kOrigin, -1, -1,
       4000},
      {"paused seek, picture to come", kNone, kNone, 4 + kOrigin, -1, -1, 4000},
      {"seek requested", 1 + kOrigin, kNone, 1 + kOrigin, 3500000, -1, 2000},
      {"seek waiting, no clock", kNone, kNone, kNone, -1, 3500000, 2000},
      {"nothing yet", kNone, kNone, kNone, -1, -1, 0},
      {"audio before the first picture", kOrigin - 0.02, kNone, kNone, -1, -1,
       0},
      {"at the end", 10.25 + kOrigin, kNone, kNone, -1, -1, 10000},
  };
  // The 1.5 s origin as 1500000 microseconds. Playing at 7.0 s gives 5500 ms and a seek to 3500000
  // gives 2000; 1.48 s lies before the start and is raised to 0, and 11.75 s gives 10250, lowered
  // to the 10000 ms duration.
  ffp_->stream_start_offset = static_cast<int64_t>(kOrigin * 1000000);
  is->audioq.serial = 2;  // one flush since the clocks were last set
  is->videoq.serial = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clock* clocks[] = {&is->audclk, &is->vidclk, &is->extclk};
    const Shared<int32_t>* serials[] = {&is->audioq.serial, &is->videoq.serial,
                                        nullptr};
    double values[] = {c.audio, c.video, c.external};
    for (int i = 0; i < 3; ++i) {
      init_clock(clocks[i], serials[i]);
      // A clock without a value is one set before the flush.
      int serial = serials[i] ? *serials[i] - !!std::isnan(values[i]) : 0;
      // For a missing audio or video value the serial is 1 against the queue's 2, so the clock
      // counts as outdated and the 0.5 stored in it must not show up in the position.
      set_clock(clocks[i], std::isnan(values[i]) ? 0.5 : values[i], serial);
      // The external clock has no queue to fall behind, so its missing value has to be stored as
      // NAN itself.
      if (!serials[i] && std::isnan(values[i]))
        set_clock(clocks[i], NAN, 0);
      clocks[i]->paused = 1;
    }
    ffp_->seek_last = c.seek_last;
    ffp_->seek_next = c.seek_next;
    EXPECT_EQ(ffp_getCurrentPosition(ffp_), c.want);
  }
  ffp_->seek_last = -1;
  ffp_->seek_next = -1;
  // Borrowed from the input, which frees its streams on closing, so it is dropped first.
  is->audio_st = nullptr;
  avformat_close_input(&is->ic);
}

}  // namespace
