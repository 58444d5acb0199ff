// A scripted DevToolsTransport for tests that need no Chromium. Commands are
// recorded; answers come from per-method responders or from the test; events
// are pushed by the test. Everything is delivered in order on the fake's own
// thread, as the real transport delivers on its reader thread.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_TESTING_FAKE_DEVTOOLS_TRANSPORT_H_
#define LORVAN_PLATFORM_CEF_BROWSER_TESTING_FAKE_DEVTOOLS_TRANSPORT_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/browser/devtools_transport.h"

namespace lorvan::cef {

class FakeDevToolsTransport : public DevToolsTransport {
 public:
  struct Command {
    int64_t id = 0;
    std::string session_id;
    std::string method;
    Json params;
  };
  // Answers a command: a result object, or nullopt to leave it pending (the
  // test answers later with Respond / Fail).
  using Responder = std::function<std::optional<Json>(const Command&)>;

  FakeDevToolsTransport();
  ~FakeDevToolsTransport() override;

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
      std::function<void(const std::string&)> handler) override;
  bool IsConnected() const override;

  // Commands without a responder are answered with {} unless this is off.
  void set_answer_unknown(bool answer) { answer_unknown_ = answer; }
  void SetResponder(const std::string& method, Responder responder);

  void Respond(int64_t id, Json result);
  void Fail(int64_t id, int code, const std::string& message);
  void EmitEvent(const std::string& session_id,
                 const std::string& method,
                 Json params);
  // The endpoint goes away: pending commands fail, the handler runs.
  void Disconnect(const std::string& reason);

  std::vector<Command> commands() const;
  std::vector<Command> CommandsNamed(const std::string& method) const;
  // Waits (bounded) until a command of that name has been sent |count| times.
  bool WaitForCommand(
      const std::string& method,
      size_t count = 1,
      std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) const;
  // Waits until everything queued so far has been delivered.
  void Drain();

 private:
  void Post(std::function<void()> task);
  void Run();
  // Runs the pending command's callback with `result`, on the fake's thread.
  void Answer(int64_t id, DevToolsResult result);

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  int running_ = 0;
  bool stopping_ = false;
  bool connected_ = true;
  bool answer_unknown_ = true;
  int64_t next_id_ = 1;
  std::vector<Command> commands_;
  std::map<int64_t, DevToolsCallback> pending_;
  std::map<std::string, Responder> responders_;
  std::map<std::string, DevToolsEventHandler> session_handlers_;
  DevToolsEventHandler default_handler_;
  std::function<void(const std::string&)> disconnect_handler_;
  std::thread thread_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_TESTING_FAKE_DEVTOOLS_TRANSPORT_H_
