// Custom-URL launches that reach a client already running: the second
// launch hands its URLs over a Unix socket in $XDG_RUNTIME_DIR and ends; the
// running client passes each to its launch-event handler. The socket's
// folder is the user's own (0700), the socket is 0600 and a peer of another
// user is refused.
#ifndef LORVAN_HOST_BROWSER_LAUNCH_FORWARDER_H_
#define LORVAN_HOST_BROWSER_LAUNCH_FORWARDER_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/scoped_fd.h"

namespace client {

class LaunchForwarder {
 public:
  // Longest URL taken; longer ones are dropped.
  static constexpr size_t kMaxUrlLength = 64 * 1024;

  // "<runtime folder>/lorvan-launch.sock". The runtime folder is
  // $XDG_RUNTIME_DIR when that is the user's own private folder (a real
  // folder, owned by the user, mode 0700); without the variable it is
  // "/tmp/lorvan-runtime-<uid>" under the same rule; otherwise the private
  // "Lorvan/run" in the user's cache folder. A folder passed over is named
  // in `note` (left empty when none was).
  static std::string DefaultSocketPath(std::string* note = nullptr);

  enum class LockResult {
    kTaken,        // this is the first client
    kHeld,         // another process holds it (a client, maybe starting)
    kUnavailable,  // it cannot be had at all; `error` says why
  };

  // Second launch: sends every URL, one connection each, and waits for the
  // running client to take it. False when no client listens (or one URL was
  // not taken); the caller then starts up itself.
  static bool ForwardToRunningClient(const std::string& socket_path,
                                     const std::vector<std::string>& urls);

  // Whether a client listens at `socket_path`.
  static bool ClientIsRunning(const std::string& socket_path);

  // One client a user, from its very start: an exclusive lock on
  // "<socket_path>.lock" (a regular file, never followed as a link), kept
  // open (close-on-exec) in `held` for the process's life.
  static LockResult TakeInstanceLock(const std::string& socket_path,
                                     lorvan::ScopedFd* held,
                                     std::string* error = nullptr);

  LaunchForwarder();
  ~LaunchForwarder();  // Stop()

  // Listens at `socket_path` (a stale socket there is replaced; a live one
  // is left alone and false is answered). `on_url` runs on the listener's
  // thread for each URL received.
  bool Listen(const std::string& socket_path,
              std::function<void(const std::string&)> on_url);
  // Ends the listener and removes its socket.
  void Stop();

  LaunchForwarder(const LaunchForwarder&) = delete;
  LaunchForwarder& operator=(const LaunchForwarder&) = delete;

 private:
  void Run();
  void Serve(int connection);

  std::string socket_path_;
  std::function<void(const std::string&)> on_url_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_LAUNCH_FORWARDER_H_
