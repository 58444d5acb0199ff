/*
 * Sets the framework's log flags and network up, with concurrent first callers waiting on
 * call_once.
 */
#include "player/player/ff_framework.h"

#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

void ffp_framework_init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_flags(AV_LOG_SKIP_REPEATED);
    avformat_network_init();
  });
}
