/*
 * Runs a plug-in host as a child process and talks to it in lines of JSON over a socket pair.
 * Start launches the child and a reader thread; Send writes from the caller's thread. The reader
 * splits the stream into events, offers each to the on_event handler and queues what is left for
 * WaitForEvent. When the stream ends it collects the exit status, which releases WaitForExit, so
 * the destructor relies on the reader too.
 */
#include "ppapi/host/pepper_host_process.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_util.h"
#include "base/spawn.h"
#include "ppapi/var/var_json.h"

namespace lorvan::ppapi {

PepperHostProcess::~PepperHostProcess() {
  if (pid_ > 0) {
    Send({{"cmd", "quit"}});
    ProcessExit exit;
    if (!WaitForExit(std::chrono::seconds(10), &exit)) {
      kill(pid_, SIGKILL);
      WaitForExit(std::chrono::seconds(10), &exit);
    }
  }
  if (reader_.joinable())
    reader_.join();
}

bool PepperHostProcess::Start(Options options, std::string* error) {
  options_ = std::move(options);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    if (error)
      *error = std::strerror(errno);
    return false;
  }
  // The child's end closes here when Start returns. If the parent kept a copy open, read would not
  // report the end of the stream after the child is gone.
  lorvan::ScopedFd ours(fds[0]), theirs(fds[1]);
  lorvan::SpawnOptions spawn;
  spawn.search_path = false;
  spawn.fds = {{3, theirs.get()}};
  spawn.end_with_parent = options_.end_with_parent;
  lorvan::SpawnResult started = lorvan::Spawn(
      {options_.program, "--plugin", options_.plugin, "--fd", "3"}, spawn);
  if (!started.started) {
    if (error)
      *error = std::strerror(started.error);
    return false;
  }
  // The reader thread uses both pid_ and fd_, so they are set before it starts.
  pid_ = started.pid;
  fd_ = std::move(ours);
  reader_ = std::thread([this] { Read(); });
  return true;
}

bool PepperHostProcess::Send(const nlohmann::json& command) {
  if (!fd_)
    return false;
  std::string line = JsonText(command) + "\n";
  // Concurrent senders take turns, so their lines cannot mix. The lock is not the one that guards
  // the events, so a slow write does not hold up the reader.
  std::lock_guard<std::mutex> lock(write_mutex_);
  return lorvan::WriteFully(fd_.get(), line);
}

void PepperHostProcess::Read() {
  std::string buffer;
  char chunk[65536];
  while (true) {
    ssize_t n = read(fd_.get(), chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0, end;
    while ((end = buffer.find('\n', start)) != std::string::npos) {
      nlohmann::json event = nlohmann::json::parse(
          buffer.begin() + start, buffer.begin() + end, nullptr, false);
      start = end + 1;
      if (event.is_discarded())
        continue;
      if (options_.on_event && options_.on_event(event))
        continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
      }
      changed_.notify_all();
    }
    // An unfinished line stays for the next read: after one whole line and half of another, only
    // the half remains.
    buffer.erase(0, start);
  }
  // The socket closed: the process has ended or is ending.
  lorvan::ExitStatus status = lorvan::ChildProcess(pid_).Wait();
  ProcessExit exit;
  if (status.signaled()) {
    exit.crashed = true;
    exit.signal = status.signal;
  } else if (status.exited()) {
    exit.exit_code = status.code;
  }
  // The exit callback runs before waiters wake, so whoever saw the process
  // end also sees what the callback did.
  if (options_.on_exit)
    options_.on_exit(exit);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exit_ = exit;
    ended_ = true;
  }
  changed_.notify_all();
}

bool PepperHostProcess::WaitForEvent(
    const std::function<bool(const nlohmann::json&)>& match,
    std::chrono::milliseconds timeout,
    nlohmann::json* out) {
  // The lock is held while match runs, so match must not call a method that takes it, such as
  // running().
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (!match || match(*it)) {
        if (out)
          *out = std::move(*it);
        events_.erase(it);
        return true;
      }
    }
    // The queue has been searched by now, so events left by an ended process can still be fetched.
    if (ended_ ||
        changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (ended_ || std::chrono::steady_clock::now() >= deadline)
        return false;
    }
  }
}

bool PepperHostProcess::WaitForExit(std::chrono::milliseconds timeout,
                                    ProcessExit* exit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return ended_; }))
    return false;
  if (exit)
    *exit = exit_;
  return true;
}

bool PepperHostProcess::running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_ > 0 && !ended_;
}

}  // namespace lorvan::ppapi
