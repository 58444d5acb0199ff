// Test support: the peers of our tcp and tls contexts, on plain POSIX calls
// over 127.0.0.1, and a reader of the reports a RecordingAppCtx kept.
#ifndef LORVAN_MEDIA_EXT_TESTING_SOCKET_PEER_H_
#define LORVAN_MEDIA_EXT_TESTING_SOCKET_PEER_H_

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "media_ext/mx_url.h"
#include "media_ext/testing/recording_app_ctx.h"

namespace media_ext_testing {

// A listening socket on a loopback address at a port the system chose.
class Listener {
 public:
  explicit Listener(const char* address = "127.0.0.1");
  ~Listener();
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // Accepts one client (blocking): its socket, or -1.
  int Accept();

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nothing listens on: bound for as long as this lives, never
// listening, so a connect is refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// An interrupt callback that never interrupts and tells, the first time it
// is asked, that a listening open is waiting for its client: our accept
// wait asks it only once the socket listens.
class AcceptSignal {
 public:
  AcceptSignal();
  const AVIOInterruptCB* callback() const { return &cb_; }
  void Wait();

 private:
  static int Ask(void* opaque);
  std::promise<void> waiting_;
  std::future<void> waited_;
  std::atomic<bool> told_{false};
  AVIOInterruptCB cb_;
};

// Connects to 127.0.0.1:port (blocking): the socket, or -1.
int ConnectTo(int port);
// A port free a moment ago.
int FreePort();
void SendAll(int fd, const std::string& bytes);
// Reads exactly n bytes (blocking); fewer at the end of the stream.
std::string ReadBytes(int fd, size_t n);

// One report split into its parts: "[0x<handle>]" and, below info level,
// the time and source prefix, taken off.
struct ParsedReport {
  int code;
  uint64_t handle;
  std::string msg;
};
std::vector<ParsedReport> Parse(const std::vector<Report>& reports);
std::vector<int> Codes(const std::vector<ParsedReport>& reports);
// The first report with the code, or null.
const ParsedReport* Find(const std::vector<ParsedReport>& reports, int code);

}  // namespace media_ext_testing

#endif  // LORVAN_MEDIA_EXT_TESTING_SOCKET_PEER_H_
