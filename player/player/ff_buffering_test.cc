/*
 * Checks the buffering rules at two levels. Table tests call the pure functions with made-up
 * queues and times, where Queue and Filled supply a baseline that rows alter to reach one branch.
 * The fixture tests drive the entry points that take a time on a real player state, then look at
 * its fields, notifications and reports. Notifications are read after Drain.
 */
#include "player/player/ff_buffering.h"

#include <gtest/gtest.h>

#include <climits>

extern "C" {
#include <libavformat/avformat.h>
}

#include "player/player/ff_control.h"
#include "player/player/player_fixture_test_util.h"

namespace {

using player_testing::PlayerFixture;
using player_testing::ReportsOf;

constexpr int64_t kSec = 1000000;

// Runs both estimates on the same input to show where they part: 8000 bits per second is 1000
// bytes, 5000 bytes over 10 s is 500, and the end test takes 1000 while the sizing takes 500. Half
// a second truncates to 0, so the size is then ignored.
TEST(BufferingEstimateTest, ByteRatesFromRateSizeAndDuration) {
  struct Row {
    int64_t bit_rate, size, duration_us, end_rate, sizing_rate;
  } rows[] = {
      {0, 0, 0, kUnknownByteRate, -1},            // nothing known
      {800, 0, 0, 100, 100},                      // rate only
      {7, 0, 0, kUnknownByteRate, -1},            // rate below 8
      {0, 1000, 10 * kSec, 100, 100},             // size and duration
      {0, 1000, kSec / 2, kUnknownByteRate, -1},  // shorter than 1 s
      {800, 5000, 10 * kSec, 500, 100},           // end: larger; size: smaller
      {8000, 5000, 10 * kSec, 1000, 500},
      {8000, 0, 10 * kSec, 1000, 1000},  // no size
      {-1, 5000, 10 * kSec, 500, 500},
  };
  for (const Row& r : rows) {
    // Names the failing row by its inputs, since the loop shares the same expectations among all
    // rows.
    SCOPED_TRACE(testing::Message()
                 << r.bit_rate << " " << r.size << " " << r.duration_us);
    EXPECT_EQ(buffering_end_byte_rate(r.bit_rate, r.size, r.duration_us),
              r.end_rate);
    EXPECT_EQ(buffering_sizing_byte_rate(r.bit_rate, r.size, r.duration_us),
              r.sizing_rate);
  }
}

// The cap shapes the results too. With an unknown estimate the default size of 120 is cut to 60,
// and an estimate of 209715 allows 100 seconds, which cuts it to 100. The rows with estimate 1000
// reach the upper bound of 180, so there the size and duration rules show without being capped.
TEST(BufferingSizingTest, MaximumAndTheSizeDurationRows) {
  struct Row {
    int kind;
    int64_t estimate;
    double s, d;
    int max;
    double want_s, want_d;
  } rows[] = {
      {4, 100, 500, 500, 10, 10, 1},           // adaptive FLV
      {0, -1, 0, 0, 60, 60, 1},                // unknown: 60 s; 120 capped
      {0, 20971520 / 100, 0, 0, 100, 100, 1},  // S<=0, D<=0
      {0, 1000, 0, 0, 180, 120, 1},            // at most 180
      {0, 1000, 0, 70, 180, 140, 70},          // S<=0, D>0
      {0, 1000, 30, 0, 180, 30, 1},            // S>0, D<=0
      {0, 1000, 1, -1, 180, 1, 0.5},           // D = S/2
      {0, 1000, 30, 20, 180, 30, 20},          // 0<D<=S unchanged
      {0, 1000, 2, 4, 180, 120, 2},            // D>S, D<5
      {0, 1000, 90, 100, 180, 100, 1},         // D>S>60, D>=5
      {0, 1000, 7.5, 30.5, 180, 30, 7.5},      // D>S<=60: swap, truncate
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.kind << " " << r.estimate << " " << r.s << " " << r.d);
    BufferSizing got = buffering_sizing(r.kind, r.estimate, r.s, r.d);
    EXPECT_EQ(got.max_buffer_seconds, r.max);
    EXPECT_DOUBLE_EQ(got.size_seconds, r.want_s);
    EXPECT_DOUBLE_EQ(got.duration_seconds, r.want_d);
  }
}

// The current time stays at 1000 s while the last end moves, so the elapsed time alone changes the
// targets.
TEST(BufferingTargetsTest, TheDemandAfterAStallFallsOffOverTenMinutes) {
  const int64_t rate = 100000;  // bytes per second
  // First period: the base targets.
  BufferingTargets first =
      buffering_targets(10, rate, 120, 1, 60000, 0, 1000 * kSec);
  // 100000 bytes per second for 120 s at normal speed.
  EXPECT_EQ(first.size, 12000000);
  EXPECT_EQ(first.time_limit, 60000);
  EXPECT_EQ(first.duration_ms, 1000);
  // Ten seconds after the last end: 1 + 5.9 times, 119 s.
  BufferingTargets soon =
      buffering_targets(10, rate, 120, 1, 60000, 990 * kSec, 1000 * kSec);
  // One full step of ten seconds has passed, so 59 of 60 remain: 1000 + 100 * 59.
  EXPECT_EQ(soon.duration_ms, 6900);
  EXPECT_EQ(soon.time_limit, 119000);
  // The size drops by one step for the same ten seconds.
  EXPECT_EQ(soon.size, 12000000 - 32768);
  // 700 s: base duration and limit, only the remainder below 32 KiB.
  BufferingTargets late =
      buffering_targets(10, rate, 120, 1, 60000, 300 * kSec, 1000 * kSec);
  EXPECT_EQ(late.duration_ms, 1000);
  EXPECT_EQ(late.time_limit, 60000);
  EXPECT_LT(late.size, 32768);
  // 366 whole steps are removed, which leaves 6912 bytes.
  EXPECT_EQ(late.size, 12000000 % 32768);
  // Rate 2.0 doubles the byte target.
  EXPECT_EQ(buffering_targets(20, rate, 120, 1, 60000, 0, 0).size, 24000000);
}

// The duration is the seconds in thousandths. queue_test only checks whether it is zero, so
// passing 0 seconds selects the branch for packets without durations.
QueueView Queue(int packets, double seconds) {
  QueueView q;
  q.present = true;
  q.packets = packets;
  q.seconds = seconds;
  q.duration = static_cast<int64_t>(seconds * 1000);
  return q;
}

// Each row goes through both tests. At normal speed and 25 packets per second the limit test wants
// over 1500 packets and at least 60 s, the other over 25 packets and more than 1 s. In the check
// with a huge rate, the seconds and the packet need both clamp to INT32_MAX, so 100 packets are
// too few.
TEST(BufferingQueueTest, LimitAndEnoughTests) {
  const AVRational fps25{25, 1};
  struct Row {
    const char* what;
    int rate;
    QueueView q;
    bool max, enough;
  } rows[] = {
      {"absent", 10, QueueView{}, true, true},
      {"aborted", 10,
       [] {
         QueueView q = Queue(0, 0);
         q.aborted = true;
         return q;
       }(),
       true, true},
      {"attached picture", 10,
       [] {
         // Zero packets would fail the count test, so a true result shows that the flag is looked
         // at first.
         QueueView q = Queue(0, 0);
         q.attached_pic = true;
         return q;
       }(),
       true, true},
      {"too few packets", 10, Queue(1500, 100), false, true},
      {"no duration", 10, Queue(1501, 0), true, true},
      {"exactly 60 s", 10, Queue(1501, 60), true, true},
      {"short of 60 s", 10, Queue(1501, 59.9), false, true},
      {"exactly the 1 s target", 10, Queue(26, 1), false, false},
      {"rate 2.0 needs twice", 20, Queue(51, 2.5), false, true},
      {"rate 2.0 too few", 20, Queue(50, 2.5), false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(queue_has_max_packets(r.rate, 60, fps25, r.q), r.max);
    // At rate 20 the target becomes 2 s and 50 packets, so 51 packets pass while 50 do not.
    EXPECT_EQ(queue_has_enough_packets(r.rate, 1000, fps25, r.q), r.enough);
  }
  // A rate far beyond int range must not wrap the seconds negative.
  EXPECT_FALSE(queue_has_max_packets(INT32_MAX, 180, fps25, Queue(100, 50)));
  // Subtitles have no packet rate: an empty queue is short, one packet not.
  EXPECT_FALSE(queue_has_max_packets(10, 60, {0, 1}, Queue(0, 0)));
  // With rate 0 the need is 0: one packet exceeds it, and its zero duration then satisfies the
  // test.
  EXPECT_TRUE(queue_has_max_packets(10, 60, {0, 1}, Queue(1, 0)));
}

// Baseline that ends with type 4. No earlier end is set, so the targets stay at 1 s and 120000
// bytes. Two seconds and 50 packets pass for both streams, and the frame counts sit exactly at
// their minimums, so taking one away blocks the end.
BufferingState Filled() {
  BufferingState s;
  s.buffering_stream = 0;
  s.start_us = 100 * kSec;
  s.byte_rate = 1000;
  s.audio = Queue(50, 2);
  s.video = Queue(50, 2);
  s.audio_frames = 13;
  s.video_frames = 6;
  s.audio_rate = {10, 1};
  s.video_rate = {16, 1};
  s.first_output = true;
  return s;
}

// Rows change the baseline or the asking stream, so the expected type points at the branch
// responsible.
TEST(BufferingEndTest, DecisionTypes) {
  // One second after the baseline's start, well inside the default limit of 60 s.
  const int64_t now = 101 * kSec;
  struct Row {
    const char* what;
    BufferingState s;
    int stream;
    int type;
  } rows[] = {
      {"filled", Filled(), 0, 4},
      {"abort ends any stream",
       [] {
         auto s = Filled();
         s.abort = true;
         return s;
       }(),
       1, 0},
      {"another stream's period", Filled(), 1, -1},
      {"end of input",
       [] {
         // The audio queue is emptied as well, to show that end of input wins over queues that are
         // too short.
         auto s = Filled();
         s.eof = true;
         s.audio = Queue(0, 0);
         return s;
       }(),
       0, 1},
      {"timed out",
       [] {
         // 61 s exceed the limit although the queues are full, so the timeout must be tested
         // before them.
         auto s = Filled();
         s.start_us = now - 61 * kSec;
         return s;
       }(),
       0, 2},
      {"no limit",
       [] {
         // 101 s have passed since the start, more than the default limit allows, yet the full
         // queues decide.
         auto s = Filled();
         s.time_limit_ms = -1;
         s.start_us = 0;
         return s;
       }(),
       0, 4},
      {"five audio packets",
       [] {
         // Equal to the default min_packets, which is still one too few.
         auto s = Filled();
         s.audio.packets = 5;
         return s;
       }(),
       0, -1},
      {"twelve sample frames",
       [] {
         auto s = Filled();
         s.audio_frames = 12;
         return s;
       }(),
       0, -1},
      {"five pictures",
       [] {
         auto s = Filled();
         s.video_frames = 5;
         return s;
       }(),
       0, -1},
      {"nothing shown yet",
       [] {
         // The queues would also satisfy type 4, so this pins the order of the two tests.
         auto s = Filled();
         s.first_output = false;
         return s;
       }(),
       0, 3},
      {"short, few bytes",
       [] {
         // Half a second misses the 1 s target, and queued_bytes is still 0, so the byte test
         // cannot end the period either.
         auto s = Filled();
         s.video = Queue(50, 0.5);
         return s;
       }(),
       0, -1},
      {"short, many bytes",
       [] {
         // One byte more than the target of 1000 * 120; an equal count would not be enough.
         auto s = Filled();
         s.video = Queue(50, 0.5);
         s.queued_bytes = 120001;
         return s;
       }(),
       0, 5},
      {"audio only",
       [] {
         // Zero pictures would block a present video stream. An absent one skips that minimum and
         // passes the queue test.
         auto s = Filled();
         s.video = QueueView{};
         s.video_frames = 0;
         return s;
       }(),
       0, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(buffering_end_decision(r.s, r.stream, now).type, r.type);
  }
}

// Sets the buffer sizes directly, because these tests do not call buffering_start_playback. The
// player comes from the base class, so the base SetUp runs first and its TearDown last.
class BufferingPlayerTest : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    ffp_->is.pause_mutex = SDL_CreateMutex();
    ffp_->buffer_size_seconds = 120;
    ffp_->buffer_duration_seconds = 1;
  }
  void TearDown() override {
    SDL_DestroyMutex(ffp_->is.pause_mutex);
    // Cleared so that the base class's teardown does not find a pointer to the destroyed mutex.
    ffp_->is.pause_mutex = nullptr;
    PlayerFixture::TearDown();
  }
};

// The first call times out and sets abort_request. The next two return true because of that abort,
// even for stream 1, which does not own the period, and so they raise no further error.
TEST_F(BufferingPlayerTest, BothStreamsTimingOutRaiseOneError) {
  VideoState* is = &ffp_->is;
  is->buffering_stream = 0;
  is->buffering_start = 10 * kSec;
  // 61 s and one microsecond after the start.
  const int64_t now = 71 * kSec + 1;
  EXPECT_TRUE(is_buffering_end_at(is, 0, now));
  EXPECT_TRUE(is_buffering_end_at(is, 1, now));
  EXPECT_TRUE(is_buffering_end_at(is, 0, now));
  EXPECT_TRUE(is->abort_request);
  is->abort_request = 0;  // lets the marker through
  Drain();
  int errors = 0;
  for (const auto& n : rec_.notifications()) {
    if (n.type == kNotifyError) {
      EXPECT_EQ(n.code, kBufferingTimeoutError);
      ++errors;
    }
  }
  EXPECT_EQ(errors, 1);
  auto info = ReportsOf(rec_, kReportErrorInfo);
  // The report is limited in the same way as the notification, since it belongs to the timeout
  // type alone.
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].text.find("]buffering time out now : 71000001"),
            std::string::npos);
}

// Runs two periods on stream 0, one before and one after the first audio output, to show when
// waiting and playing are sent. The toggle takes no start or end argument: the same stream calling
// again closes its period.
TEST_F(BufferingPlayerTest, APeriodStartsAndEndsWithItsNoticesAndReports) {
  VideoState* is = &ffp_->is;
  AVStream audio{};
  is->audio_st = &audio;
  is->audioq.nb_packets = 3;
  // Before the first samples: no waiting, and so no playing after.
  stream_toggle_buffering_at(ffp_, 0, 5 * kSec);
  EXPECT_TRUE(is->paused);
  // The call must have no effect at all, which the count of two start reports further down
  // confirms.
  stream_toggle_buffering_at(ffp_, 1, 6 * kSec);  // not its period
  EXPECT_EQ(is->buffering_stream, 0);
  stream_toggle_buffering_at(ffp_, 0, 7 * kSec);
  EXPECT_FALSE(is->paused);
  EXPECT_EQ(is->buffering_stream, -1);
  Drain();
  EXPECT_EQ(Seen(), std::vector<int>({kNotifyCanPlay}));

  // No video stream is set, so audio alone now satisfies the condition for the waiting notice.
  is->audio_render_started = 1;
  // Any nonzero value marks the period as caused by a seek and adds 256 to the notice code.
  is->seek_start_time = 1;
  stream_toggle_buffering_at(ffp_, 0, 8 * kSec);
  stream_toggle_buffering_at(ffp_, 0, 9 * kSec);
  Drain();
  std::vector<media_ext_testing::Notification> got;
  // Entries from kMarkerBase upwards belong to the test helper and are left out of the count.
  for (const auto& n : rec_.notifications()) {
    if (n.type < player_testing::kMarkerBase)
      got.push_back(n);
  }
  // One from the first period, then three from the second.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].type, kNotifyWaiting);
  EXPECT_EQ(got[1].code, 256);  // audio, caused by a seek
  EXPECT_EQ(got[2].type, kNotifyCanPlay);
  EXPECT_EQ(got[3].type, kNotifyPlaying);
  EXPECT_EQ(got[3].code, 256);
  auto starts = ReportsOf(rec_, kReportBuffingStart);
  ASSERT_EQ(starts.size(), 2u);
  // The number after the 0x prefix is the start time in decimal microseconds, here 5 s.
  EXPECT_NE(
      starts[0].text.find("][0x5000000]st:[v:{pkts:0,f:0},a:{pkts:3,f:0}]"),
      std::string::npos)
      << starts[0].text;
}

// Both pauses overlap. Ending the period clears buffering's own reason, and the player stays
// paused until the user's reason is cleared too.
TEST_F(BufferingPlayerTest, UserPauseOutlastsBuffering) {
  VideoState* is = &ffp_->is;
  stream_toggle_buffering_at(ffp_, 1, kSec);
  stream_toggle_pause(is, kPauseUser, true);
  stream_toggle_buffering_at(ffp_, 1, 2 * kSec);
  EXPECT_TRUE(is->paused);
  stream_toggle_pause(is, kPauseUser, false);
  EXPECT_FALSE(is->paused);
  // Clearing a reason that is not set changes nothing.
  stream_toggle_pause(is, kPauseUser, false);
  EXPECT_FALSE(is->paused);
}

// End of input is decided before the targets are computed, so size, t and dur are 0. No streams
// are set and the packet rates were not estimated, hence the zeros in both stream parts.
TEST_F(BufferingPlayerTest, EndReportCarriesTheTargets) {
  VideoState* is = &ffp_->is;
  is->buffering_stream = 0;
  is->buffering_start = 3;
  is->eof = 1;
  EXPECT_TRUE(is_buffering_end_at(is, 0, 4));
  // The time passed in is stored as the last end, ready for the next period's targets.
  EXPECT_EQ(is->last_buffering_end, 4);
  auto r = ReportsOf(rec_, kReportBuffing);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].text.find("][0x3]st:[v:{ps:0,fs:0,frd:0,frn:0,qd:0},"
                           "a:{ps:0,fs:0,frd:0,frn:0,qd:0}],wb:{size:0,t:0,"
                           "dur:0,frs:5},p{pb:10,type:1}"),
            std::string::npos)
      << r[0].text;
}

}  // namespace
