/*
 * Sends DevTools commands as NUL-terminated JSON over a descriptor and matches the answers to them
 * by id. SendCommand records each accepted command in a shared table before writing it; the reader
 * thread then splits the incoming bytes into messages and completes the matching entry or passes
 * an event to a handler. The timer thread expires entries whose deadline has passed and runs
 * failures that were queued for it. One mutex guards the table, the queue and the handlers, and it
 * is released before callbacks run, so they may call back into the transport.
 */
#include "platform/cef/browser/devtools_pipe.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/file_util.h"
#include "base/settings.h"

namespace lorvan::cef {

namespace {

// LORVAN_DEVTOOLS_TRACE=1 prints every message (shortened) on stderr, with
// the milliseconds since the pipe opened (for following start-up).
bool Tracing() {
  // The setting is read once, at the first call, so changing it later has no effect on a running
  // process.
  static const bool on = [] {
    const std::string v = lorvan::settings::Get("devtools_trace");
    return !v.empty() && v[0] != '0';
  }();
  return on;
}

// Plug-in secrets (64 hex digits) never reach the trace.
std::string Redacted(std::string text) {
  size_t run = 0;
  // The loop goes one step past the last character so that a run of digits ending the text is
  // closed and checked too.
  for (size_t i = 0; i <= text.size(); i++) {
    if (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
      run++;
      continue;
    }
    if (run >= 64) {
      text.replace(i - run, run, "<secret>");
      // The replacement is 8 characters long. A run of 64 digits starting at 10 ends at i = 74;
      // after the replacement i becomes 18, which is again the character that ended the run.
      i = i - run + 8;
    }
    run = 0;
  }
  return text;
}

void Trace(std::chrono::steady_clock::time_point opened,
           const char* dir,
           const std::string& text) {
  if (!Tracing())
    return;
  const double ms = std::chrono::duration<double, std::milli>(
                        std::chrono::steady_clock::now() - opened)
                        .count();
  // The text is redacted before it is cut to 400 characters, so a secret crossing the cut is not
  // printed in part.
  fprintf(stderr, "devtools %8.1f %s %.400s\n", ms, dir,
          Redacted(text).c_str());
}

}  // namespace

// The eventfd must exist before the threads start, because ReadLoop puts it into its poll set at
// once.
DevToolsPipe::DevToolsPipe(int read_fd, int write_fd)
    : read_fd_(read_fd), write_fd_(write_fd) {
  // The reader polls its descriptor together with this eventfd so that the
  // destructor can wake it whatever kind of descriptor it reads.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  reader_ = std::thread(&DevToolsPipe::ReadLoop, this);
  timer_ = std::thread(&DevToolsPipe::TimerLoop, this);
}

// The order matters: both threads are told to stop and joined before the descriptors are closed,
// so neither can use a closed or reused descriptor number.
DevToolsPipe::~DevToolsPipe() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the timer thread cannot check the flag, miss the change and then
    // sleep through the notification.
    stopping_ = true;
  }
  // An eventfd takes writes of exactly eight bytes; a non-zero value makes it readable and ends
  // the reader's poll.
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof(one));
  timer_cv_.notify_all();
  reader_.join();
  timer_.join();
  Disconnect("transport closed");
  // Run what the timer thread did not get to.
  std::vector<DevToolsCallback> failed;
  std::map<int64_t, Pending> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed.swap(failed_now_);
    pending.swap(pending_);
  }
  DevToolsResult gone;
  gone.error_code = kDevToolsDisconnected;
  gone.error_message = "transport closed";
  for (auto& cb : failed)
    cb(gone);
  for (auto& [id, p] : pending) {
    if (p.done)
      p.done(gone);
  }
  close(wake_fd_);
  // Both numbers may name the same socket, which must be closed only once.
  if (write_fd_ != read_fd_)
    close(write_fd_);
  close(read_fd_);
}

void DevToolsPipe::SendCommand(const std::string& session_id,
                               const std::string& method,
                               Json params,
                               DevToolsCallback done,
                               std::chrono::milliseconds timeout) {
  // The atomic counter gives concurrent callers distinct ids without taking the mutex.
  int64_t id = next_id_++;
  Json message = {{"id", id}, {"method", method}};
  message["params"] = params.is_null() ? Json::object() : std::move(params);
  if (!session_id.empty())
    message["sessionId"] = session_id;
  // Invalid UTF-8 in a string is replaced rather than making dump throw. JSON escapes control
  // characters, so the NUL appended below is the only one in the message.
  std::string text =
      message.dump(-1, ' ', false, Json::error_handler_t::replace);
  Trace(opened_, ">>", text);
  text.push_back('\0');

  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_ || stopping_) {
      if (done) {
        // TimerLoop passes a placeholder result to queued callbacks, so this wrapper ignores its
        // argument and builds the real error itself.
        failed_now_.push_back([done](const DevToolsResult&) {
          DevToolsResult r;
          r.error_code = kDevToolsDisconnected;
          r.error_message = "not connected";
          done(r);
        });
        timer_cv_.notify_all();
      }
      return;
    }
    // The entry is stored before the write, since the answer may arrive on the reader thread
    // before WriteAll returns.
    pending_[id] = {method, std::move(done),
                    std::chrono::steady_clock::now() + timeout};
  }
  timer_cv_.notify_all();
  if (!WriteAll(text))
    Disconnect("write failed");
}

// The lock keeps messages from different threads from interleaving. It is separate from mutex_ so
// that a blocked write does not hold up the reader or the timer.
bool DevToolsPipe::WriteAll(const std::string& data) {
  // A reader that is gone makes the write fail, never kills us.
  std::lock_guard<std::mutex> lock(write_mutex_);
  return lorvan::WriteFully(write_fd_, data);
}

void DevToolsPipe::SetSessionHandler(const std::string& session_id,
                                     DevToolsEventHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_handlers_[session_id] = std::move(handler);
}

// Dispatch copies a handler before calling it, so an event already being delivered may still reach
// the removed handler after this returns.
void DevToolsPipe::RemoveSessionHandler(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_handlers_.erase(session_id);
}

void DevToolsPipe::SetDefaultHandler(DevToolsEventHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_handler_ = std::move(handler);
}

void DevToolsPipe::SetDisconnectHandler(
    std::function<void(const std::string&)> handler) {
  bool already = false;
  std::string reason;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_ && !disconnect_reported_) {
      disconnect_reported_ = true;
      already = true;
    }
    disconnect_handler_ = std::move(handler);
    if (already) {
      auto h = disconnect_handler_;
      failed_now_.push_back([h](const DevToolsResult&) {
        if (h)
          h("disconnected");
      });
      timer_cv_.notify_all();
    }
  }
}

void DevToolsPipe::ReadLoop() {
  std::string buffer;
  char chunk[65536];
  std::string reason = "end of stream";
  for (;;) {
    pollfd fds[2] = {{read_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      reason = "poll failed";
      break;
    }
    // Checked before the data, so a stop request wins even when more input is waiting.
    if (fds[1].revents) {
      reason = "transport closed";
      break;
    }
    ssize_t n = read(read_fd_, chunk, sizeof(chunk));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      reason = "read failed";
      break;
    }
    if (n == 0)
      break;
    // A read may end in the middle of a message or hold several. With "ab", NUL, "cd" in the
    // buffer, "ab" is dispatched, start becomes 3 and "cd" stays for the next read.
    buffer.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      size_t nul = buffer.find('\0', start);
      if (nul == std::string::npos)
        break;
      if (nul > start)
        Dispatch(buffer.substr(start, nul - start));
      start = nul + 1;
    }
    buffer.erase(0, start);
  }
  Disconnect(reason);
}

void DevToolsPipe::Dispatch(const std::string& text) {
  Trace(opened_, "<<", text);
  // Without exceptions, malformed text yields a discarded value, which is not an object and is
  // dropped by the next check.
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object())
    return;
  auto id_it = message.find("id");
  if (id_it != message.end() && id_it->is_number_integer()) {
    DevToolsCallback done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = pending_.find(id_it->get<int64_t>());
      if (it == pending_.end())
        return;  // timed out earlier, or never ours
      // Taking the entry out under the lock decides the race with the timer: whichever thread
      // removes it runs the callback, and the other finds nothing.
      done = std::move(it->second.done);
      pending_.erase(it);
    }
    if (!done)
      return;
    DevToolsResult result;
    auto err = message.find("error");
    if (err != message.end() && err->is_object()) {
      result.error_code = err->value("code", -1);
      result.error_message = err->value("message", std::string());
    } else {
      result.ok = true;
      auto res = message.find("result");
      result.result = res != message.end() ? *res : Json::object();
    }
    done(result);
    return;
  }
  auto method_it = message.find("method");
  if (method_it == message.end() || !method_it->is_string())
    return;
  std::string session = message.value("sessionId", std::string());
  DevToolsEventHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty session id skips the lookup, so events of the browser endpoint go to the default
    // handler.
    auto it = session.empty() ? session_handlers_.end()
                              : session_handlers_.find(session);
    handler = it != session_handlers_.end() ? it->second : default_handler_;
  }
  if (!handler)
    return;
  auto params = message.find("params");
  static const Json kEmpty = Json::object();
  handler(method_it->get<std::string>(),
          params != message.end() ? *params : kEmpty, session);
}

// May be called more than once, for example by the reader and then by the destructor. Swapping the
// table out hands each command to one caller only, and disconnect_reported_ keeps the handler from
// running again.
void DevToolsPipe::Disconnect(const std::string& reason) {
  std::map<int64_t, Pending> pending;
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = false;
    pending.swap(pending_);
    if (!disconnect_reported_) {
      disconnect_reported_ = true;
      handler = disconnect_handler_;
    }
  }
  DevToolsResult gone;
  gone.error_code = kDevToolsDisconnected;
  gone.error_message = reason;
  for (auto& [id, p] : pending) {
    if (p.done)
      p.done(gone);
  }
  if (handler)
    handler(reason);
}

// Holds the mutex except while callbacks run. After each batch it starts over, because the table
// and the queue may have changed while it was unlocked.
void DevToolsPipe::TimerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!failed_now_.empty()) {
      std::vector<DevToolsCallback> failed;
      failed.swap(failed_now_);
      lock.unlock();
      DevToolsResult dummy;
      for (auto& cb : failed)
        cb(dummy);
      lock.lock();
      continue;
    }
    auto now = std::chrono::steady_clock::now();
    auto earliest = std::chrono::steady_clock::time_point::max();
    std::vector<std::pair<std::string, DevToolsCallback>> expired;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline <= now) {
        expired.emplace_back(it->second.method, std::move(it->second.done));
        it = pending_.erase(it);
      } else {
        earliest = std::min(earliest, it->second.deadline);
        ++it;
      }
    }
    if (!expired.empty()) {
      lock.unlock();
      for (auto& [method, cb] : expired) {
        if (!cb)
          continue;
        DevToolsResult r;
        r.error_code = kDevToolsTimedOut;
        r.error_message = method + ": no answer in time";
        cb(r);
      }
      lock.lock();
      continue;
    }
    // The maximum stands for an empty table, so the wait has no bound. SendCommand notifies after
    // adding an entry because its deadline may be earlier than the one being waited for. A
    // spurious wake-up only causes another pass.
    if (earliest == std::chrono::steady_clock::time_point::max())
      timer_cv_.wait(lock);
    else
      timer_cv_.wait_until(lock, earliest);
  }
}

}  // namespace lorvan::cef
