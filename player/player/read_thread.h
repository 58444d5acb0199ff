// The read thread: opens the input (asking the page for replacement URLs
// when an open fails), selects and opens the streams, waits for the start
// command and then feeds the packet queues while it carries out seeks,
// pauses, representation switches, loops and the end of the input.
#ifndef LORVAN_PLAYER_PLAYER_READ_THREAD_H_
#define LORVAN_PLAYER_PLAYER_READ_THREAD_H_

#include <cstdint>

#include "player/player/ff_player.h"

// The protocols and formats an input may use, first URL and page answers
// alike; nested opens inherit them.
extern const char kInputProtocolWhitelist[];
extern const char kInputFormatWhitelist[];

// Report 27 names the place playback completed.
enum CompletionPoint : int32_t {
  kCompletionThreadEnd = 1,
  kCompletionStopAtEnd = 2,
  kCompletionLoop = 3,
};

// Waits of the open loop go through this, so tests can run them on a
// clock of their own.
struct ReadThreadTiming {
  int64_t (*now_us)();  // wall clock
  void (*sleep_ms)(int ms);
};
// Null restores the real clock.
void read_thread_set_timing(const ReadThreadTiming* timing);

// The open error as the page sees it in a next-URL request; *param 0 for
// HTTP and connection failures, else 3.
int32_t map_open_error(int err, int64_t* param);

// Opens the input, trying again as the page directs, until it opens (0,
// *out set) or the loop gives up (the error to end the thread with).
int open_input_with_failover(FFPlayer* ffp,
                             int64_t thread_start_us,
                             AVFormatContext** out);

// Every stream played to its end: all decoded, every frame taken, nothing
// held by the tempo changer, and the audio device's sound played out.
bool decoded_to_the_end(VideoState* is);

// The prepare command's part: sets up the state and starts "read_thread".
int stream_open(FFPlayer* ffp);
int read_thread(void* arg);

#endif  // LORVAN_PLAYER_PLAYER_READ_THREAD_H_
