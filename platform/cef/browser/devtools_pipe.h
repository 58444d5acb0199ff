// DevTools transport over a pair of file descriptors carrying NUL-terminated
// JSON messages (Chromium's --remote-debugging-pipe framing).
#ifndef LORVAN_PLATFORM_CEF_BROWSER_DEVTOOLS_PIPE_H_
#define LORVAN_PLATFORM_CEF_BROWSER_DEVTOOLS_PIPE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/browser/devtools_transport.h"

namespace lorvan::cef {

class DevToolsPipe : public DevToolsTransport {
 public:
  // Takes ownership of both descriptors (they may be the same socket).
  DevToolsPipe(int read_fd, int write_fd);
  // Fails every pending command with kDevToolsDisconnected and joins the
  // threads. Must not run on one of this transport's own threads.
  ~DevToolsPipe() override;

  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  using DevToolsTransport::SendCommand;
  void SendCommand(const std::string& session_id,
                   const std::string& method,
                   Json params,
                   DevToolsCallback done,
                   std::chrono::milliseconds timeout) override;
  void SetSessionHandler(const std::string& session_id,
                         DevToolsEventHandler handler) override;
  void RemoveSessionHandler(const std::string& session_id) override;
  void SetDefaultHandler(DevToolsEventHandler handler) override;
  void SetDisconnectHandler(
      std::function<void(const std::string& reason)> handler) override;
  bool IsConnected() const override { return connected_; }

  // Commands sent so far (for figures and tests).
  int64_t commands_sent() const { return next_id_ - 1; }

 private:
  struct Pending {
    std::string method;
    DevToolsCallback done;
    std::chrono::steady_clock::time_point deadline;
  };

  void ReadLoop();
  void TimerLoop();
  void Dispatch(const std::string& text);
  void Disconnect(const std::string& reason);
  bool WriteAll(const std::string& data);

  const std::chrono::steady_clock::time_point opened_ =
      std::chrono::steady_clock::now();
  int read_fd_;
  int write_fd_;
  int wake_fd_ = -1;
  std::atomic<bool> connected_{true};
  std::atomic<int64_t> next_id_{1};

  std::mutex write_mutex_;

  std::mutex mutex_;  // guards everything below
  std::condition_variable timer_cv_;
  bool stopping_ = false;
  std::map<int64_t, Pending> pending_;
  // Failures that must not run inside SendCommand, handed to the timer thread.
  std::vector<DevToolsCallback> failed_now_;
  std::map<std::string, DevToolsEventHandler> session_handlers_;
  DevToolsEventHandler default_handler_;
  std::function<void(const std::string&)> disconnect_handler_;
  bool disconnect_reported_ = false;

  std::thread reader_;
  std::thread timer_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_DEVTOOLS_PIPE_H_
