// Test support: protocols for our URL layer. "tp" is driven by a script;
// "file" reads real files (plain POSIX calls) and, unlike ours, answers
// AVSEEK_READED_SIZE; "nest" opens its URL's remainder through the layer,
// as nested protocols do.
#ifndef LORVAN_MEDIA_EXT_TESTING_TEST_PROTOCOL_H_
#define LORVAN_MEDIA_EXT_TESTING_TEST_PROTOCOL_H_

#include <cstdint>
#include <functional>
#include <string>

#include "media_ext/mx_url.h"

namespace media_ext_testing {

struct TpScript {
  // Read answers: each call pops one; empty: end of data.
  std::function<int(unsigned char* buf, int size)> read;
  // Seek answers; null: the protocol has no seek.
  std::function<int64_t(int64_t pos, int whence)> seek;
  bool has_seek = true;
  int max_packet_size = 0;
  int is_streamed = 0;
  int last_whence = -1;
  int64_t bytes_delivered = 0;
};

// The script "tp:" and "tpns:" (no seek) contexts follow.
TpScript& tp_script();
void ResetTpScript();

// Installs the test protocols in place of ours while it lives.
class TestProtocols {
 public:
  TestProtocols();
  ~TestProtocols();
};

// The app context and log handle a "tp" context's private data holds.
struct TpPriv {
  const AVClass* av_class;
  uint64_t appctx;
  uint64_t plh;
};

}  // namespace media_ext_testing

#endif  // LORVAN_MEDIA_EXT_TESTING_TEST_PROTOCOL_H_
