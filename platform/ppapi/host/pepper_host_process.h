// The parent's side of a pepper_host process: starts it on one plug-in
// library with a Unix socket on its fd 3, sends commands and receives events
// (pepper_protocol.h), and reports how the process ended.
#ifndef LORVAN_PLATFORM_PPAPI_HOST_PEPPER_HOST_PROCESS_H_
#define LORVAN_PLATFORM_PPAPI_HOST_PEPPER_HOST_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/scoped_fd.h"

namespace lorvan::ppapi {

struct ProcessExit {
  bool crashed = false;  // ended by a signal
  int signal = 0;
  int exit_code = 0;
};

class PepperHostProcess {
 public:
  struct Options {
    std::string program;  // the pepper_host binary
    std::string plugin;   // the plug-in library
    // On the reader thread, for every event. An event it takes (returns
    // true for) is not queued: nothing would ever remove it. Without a
    // handler every event is queued for WaitForEvent.
    std::function<bool(const nlohmann::json&)> on_event;
    // On the reader thread, once the process has ended.
    std::function<void(const ProcessExit&)> on_exit;
    // Sent SIGTERM when this process ends (SpawnOptions::end_with_parent):
    // for tests.
    bool end_with_parent = false;
  };

  PepperHostProcess() = default;
  // Asks the process to quit and waits; kills it when it does not go.
  ~PepperHostProcess();
  PepperHostProcess(const PepperHostProcess&) = delete;
  PepperHostProcess& operator=(const PepperHostProcess&) = delete;

  bool Start(Options options, std::string* error);
  bool Send(const nlohmann::json& command);
  // Removes and returns the first queued event that matches; waits for one.
  // Sees only what on_event left.
  bool WaitForEvent(const std::function<bool(const nlohmann::json&)>& match,
                    std::chrono::milliseconds timeout,
                    nlohmann::json* out);
  bool WaitForExit(std::chrono::milliseconds timeout, ProcessExit* exit);
  bool running();
  pid_t pid() const { return pid_; }

 private:
  void Read();

  Options options_;
  pid_t pid_ = -1;
  lorvan::ScopedFd fd_;
  std::mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<nlohmann::json> events_;
  bool ended_ = false;
  ProcessExit exit_;
  std::thread reader_;
};

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_HOST_PEPPER_HOST_PROCESS_H_
