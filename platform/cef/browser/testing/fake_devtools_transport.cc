/*
 * Runs a single worker thread that takes tasks off a queue one at a time, and turns commands,
 * answers, events and disconnects into such tasks. SendCommand records a command and parks its
 * callback in pending_ under the command's id; a responder or the test supplies the result, and
 * Answer takes the callback out and calls it. mutex_ guards the queue, the history and the
 * handlers, but is released before callbacks run, so these may call back into the transport. The
 * worker, Drain and WaitForCommand all wait on cv_, which is why changes are signalled with
 * notify_all.
 */
#include "platform/cef/browser/testing/fake_devtools_transport.h"

#include <utility>

namespace lorvan::cef {

// thread_ is the last member declared, so Run starts only when the mutex, queue and flags it uses
// have been constructed.
FakeDevToolsTransport::FakeDevToolsTransport()
    : thread_(&FakeDevToolsTransport::Run, this) {}

// Tasks already queued still run before join returns, so whatever they refer to must still be
// alive here.
FakeDevToolsTransport::~FakeDevToolsTransport() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// May be called from a running task; the new task then waits until that one and everything queued
// before it are done.
void FakeDevToolsTransport::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void FakeDevToolsTransport::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty())
      return;  // stopping, nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    // Counts the task that has left the queue but is still running. Without it Drain would see an
    // empty queue and return halfway through a task.
    ++running_;
    // The task may post, send or emit, each of which locks this non-recursive mutex.
    lock.unlock();
    task();
    lock.lock();
    --running_;
    cv_.notify_all();
  }
}

// The timeout is ignored: an unanswered command stays pending until Respond, Fail or Disconnect
// settles it.
void FakeDevToolsTransport::SendCommand(const std::string& session_id,
                                        const std::string& method,
                                        Json params,
                                        DevToolsCallback done,
                                        std::chrono::milliseconds) {
  Command command;
  Responder responder;
  bool connected;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Commands are recorded even when disconnected. Null params become an empty object, so
    // responders can look up keys.
    command = {next_id_++, session_id, method,
               params.is_null() ? Json::object() : std::move(params)};
    commands_.push_back(command);
    connected = connected_;
    // The responder is copied now, so replacing it later does not affect a command already sent.
    auto it = responders_.find(method);
    if (it != responders_.end())
      responder = it->second;
    // Registered before the responder's task is queued, so the answer finds it. Without a callback
    // nothing is pending, and Answer drops the result.
    if (connected && done)
      pending_[command.id] = done;
  }
  cv_.notify_all();
  if (!connected) {
    if (done) {
      // Posted, not called inline, so the callback runs on the worker here too and never inside
      // SendCommand.
      Post([done] {
        DevToolsResult r;
        r.error_code = kDevToolsDisconnected;
        r.error_message = "not connected";
        done(r);
      });
    }
    return;
  }
  // The responder runs on the fake's thread too, so it may emit events that
  // come before its answer, as Chromium's often do.
  Post([this, command, responder] {
    std::optional<Json> answer;
    if (responder)
      answer = responder(command);
    else if (answer_unknown_)
      answer = Json::object();
    // Respond queues another task, which places the answer behind any events the responder has
    // just emitted.
    if (answer)
      Respond(command.id, std::move(*answer));
  });
}

void FakeDevToolsTransport::Answer(int64_t id, DevToolsResult result) {
  Post([this, id, result = std::move(result)] {
    DevToolsCallback done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taking the entry out under the lock gives each id one answer at most: a second Respond, or
      // one that comes after Disconnect, finds nothing and returns.
      auto it = pending_.find(id);
      if (it == pending_.end())
        return;
      done = std::move(it->second);
      pending_.erase(it);
    }
    done(result);
  });
}

void FakeDevToolsTransport::Respond(int64_t id, Json result) {
  DevToolsResult r;
  r.ok = true;
  r.result = std::move(result);
  Answer(id, std::move(r));
}

void FakeDevToolsTransport::Fail(int64_t id,
                                 int code,
                                 const std::string& message) {
  DevToolsResult r;
  r.error_code = code;
  r.error_message = message;
  Answer(id, std::move(r));
}

void FakeDevToolsTransport::EmitEvent(const std::string& session_id,
                                      const std::string& method,
                                      Json params) {
  Post([this, session_id, method, params = std::move(params)] {
    DevToolsEventHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The handler is looked up at delivery, not when the event is emitted, so one installed by
      // an earlier task still gets it. Events with an empty or unregistered session id go to the
      // default handler.
      auto it = session_id.empty() ? session_handlers_.end()
                                   : session_handlers_.find(session_id);
      handler = it != session_handlers_.end() ? it->second : default_handler_;
    }
    if (handler)
      handler(method, params, session_id);
  });
}

void FakeDevToolsTransport::Disconnect(const std::string& reason) {
  Post([this, reason] {
    std::map<int64_t, DevToolsCallback> pending;
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A second Disconnect does nothing, so the handler runs once.
      if (!connected_)
        return;
      connected_ = false;
      // Emptying pending_ also makes answers still in the queue find nothing, so no callback runs
      // twice.
      pending.swap(pending_);
      handler = disconnect_handler_;
    }
    DevToolsResult r;
    r.error_code = kDevToolsDisconnected;
    r.error_message = reason;
    // The callbacks run in id order, which is sending order, and all before the disconnect
    // handler.
    for (auto& [id, done] : pending)
      done(r);
    if (handler)
      handler(reason);
  });
}

void FakeDevToolsTransport::SetSessionHandler(const std::string& session_id,
                                              DevToolsEventHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_handlers_[session_id] = std::move(handler);
}

void FakeDevToolsTransport::RemoveSessionHandler(
    const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_handlers_.erase(session_id);
}

void FakeDevToolsTransport::SetDefaultHandler(DevToolsEventHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_handler_ = std::move(handler);
}

void FakeDevToolsTransport::SetDisconnectHandler(
    std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  disconnect_handler_ = std::move(handler);
}

bool FakeDevToolsTransport::IsConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

void FakeDevToolsTransport::SetResponder(const std::string& method,
                                         Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_[method] = std::move(responder);
}

std::vector<FakeDevToolsTransport::Command> FakeDevToolsTransport::commands()
    const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<FakeDevToolsTransport::Command>
FakeDevToolsTransport::CommandsNamed(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Command> out;
  for (const auto& c : commands_) {
    if (c.method == method)
      out.push_back(c);
  }
  return out;
}

bool FakeDevToolsTransport::WaitForCommand(
    const std::string& method,
    size_t count,
    std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts over the whole history, so commands sent before the wait count as well. Returns false
  // when the bound passes first.
  return cv_.wait_for(lock, bound, [&] {
    size_t n = 0;
    for (const auto& c : commands_)
      n += c.method == method;
    return n >= count;
  });
}

void FakeDevToolsTransport::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Tasks queued by other tasks are waited for too. Called from a task this would never return,
  // since running_ is then at least 1.
  cv_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

}  // namespace lorvan::cef
