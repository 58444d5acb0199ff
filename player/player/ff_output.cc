// The output's clocks, the devices' play-state callback and the stall
// rules' defaults; the audio path is in ff_audio_output.cc, the pictures'
// in ff_video_output.cc.
#include "player/player/ff_output.h"

#include <cmath>

extern "C" {
#include <libavutil/common.h>
}

#include "player/player/ff_control.h"
#include "player/player/ff_decode.h"
#include "player/player/ff_output_internal.h"

double ffp_time_s() {
  return ff_output_internal::now_us() / 1000000.0;
}

// A NAN step is no jump, so a first or missing timestamp does not count as one. Steps of -0.05 and
// 9 are drift; -0.2 and 11 are jumps.
bool is_timestamp_jump(double step) {
  return !std::isnan(step) &&
         (step < -kTimestampJumpBackS || step > AV_NOSYNC_THRESHOLD);
}

bool timestamps_jump(double from, double to) {
  return is_timestamp_jump(to - from);
}

double timeline_step(TimelineWatch* w, double pts, int32_t serial) {
  const bool same = w->serial == serial;
  const double step = same ? pts - w->last : NAN;
  // A new serial forgets the old timestamp even when pts is NAN, so the next valid pts on it gives
  // NAN too and not a step across two serials.
  if (!same)
    w->last = NAN;
  w->serial = serial;
  if (!std::isnan(pts))
    w->last = pts;
  return step;
}

void set_clock_speed(Clock* c, double speed) {
  // The clock is rebased to its present value first. get_clock applies the speed to the time since
  // last_updated, so changing the speed alone would rescale time already elapsed and make the
  // clock jump.
  set_clock(c, get_clock(c), c->serial);
  c->speed = speed;
}

void sync_clock_to_slave(Clock* c, const Clock* slave) {
  double clock = get_clock(c);
  double slave_clock = get_clock(slave);
  if (!std::isnan(slave_clock) &&
      (std::isnan(clock) || fabs(clock - slave_clock) > AV_NOSYNC_THRESHOLD))
    set_clock(c, slave_clock, slave->serial);
}

// Steers the external clock by queue fill: 2 packets or fewer in either open stream slow it, more
// than 10 in each open stream speed it up, and in between it steps back towards 1.0.
void check_external_clock_speed(VideoState* is) {
  if ((is->video_stream >= 0 &&
       is->videoq.nb_packets <= EXTERNAL_CLOCK_MIN_FRAMES) ||
      (is->audio_stream >= 0 &&
       is->audioq.nb_packets <= EXTERNAL_CLOCK_MIN_FRAMES)) {
    set_clock_speed(&is->extclk,
                    FFMAX(EXTERNAL_CLOCK_SPEED_MIN,
                          is->extclk.speed - EXTERNAL_CLOCK_SPEED_STEP));
  } else if ((is->video_stream < 0 ||
              is->videoq.nb_packets > EXTERNAL_CLOCK_MAX_FRAMES) &&
             (is->audio_stream < 0 ||
              is->audioq.nb_packets > EXTERNAL_CLOCK_MAX_FRAMES)) {
    set_clock_speed(&is->extclk,
                    FFMIN(EXTERNAL_CLOCK_SPEED_MAX,
                          is->extclk.speed + EXTERNAL_CLOCK_SPEED_STEP));
  } else {
    double speed = is->extclk.speed;
    // The quotient is just the sign of the difference, so 0.950 steps to 0.951 and 1.005 to 1.004.
    // At exactly 1.0 it would be 0 / 0.
    if (speed != 1.0)
      set_clock_speed(&is->extclk, speed + EXTERNAL_CLOCK_SPEED_STEP *
                                               (1.0 - speed) /
                                               fabs(1.0 - speed));
  }
}

void stream_update_pause_clocks(VideoState* is, int paused) {
  for (Clock* c : {&is->audclk, &is->vidclk, &is->extclk}) {
    // A paused clock returns pts as it stands, so the running value is stored before the flag
    // changes. On resuming, the same call rebases the drift to now, which keeps the paused time
    // out of the clock.
    set_clock(c, get_clock(c), c->serial);
    c->paused = paused;
  }
}

int32_t ffplay_state_cb(void* opaque, int32_t which) {
  auto* ffp = static_cast<FFPlayer*>(opaque);
  if (!ffp)
    return 0;
  VideoState* is = &ffp->is;
  switch (which) {
    case 0:
      return is->abort_request ? 1 : 0;
    case 1:
      return is->paused ? 1 : 0;
    case 2:
      ffp_report_info(
          ffp, ffp->appctx, kReportDataCount, __FILE_NAME__, __func__, __LINE__,
          "fq:%d,pq:%d,b:%d",
          is->sampq.mutex ? frame_queue_nb_remaining(&is->sampq) : 0,
          is->audioq.nb_packets.load(), is->buffering_by_seek);
      return 0;
    default:
      return 0;
  }
}

__attribute__((weak)) void stream_toggle_buffering(FFPlayer*, int) {}

__attribute__((weak)) bool is_buffering_end(VideoState*, int) {
  return false;
}
