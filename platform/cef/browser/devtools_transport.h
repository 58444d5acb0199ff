// The channel between the browser layer and Chromium's DevTools endpoint:
// commands with completion callbacks, events routed by session.
//
// The browser classes talk only to this interface, so tests can drive them
// with FakeDevToolsTransport instead of a Chromium process.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_DEVTOOLS_TRANSPORT_H_
#define LORVAN_PLATFORM_CEF_BROWSER_DEVTOOLS_TRANSPORT_H_

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace lorvan::cef {

using Json = nlohmann::json;

// Error codes of our own, beside the protocol's negative JSON-RPC codes.
inline constexpr int kDevToolsTimedOut = 1;      // no answer within the bound
inline constexpr int kDevToolsDisconnected = 2;  // the endpoint went away

struct DevToolsResult {
  bool ok = false;
  Json result;  // the "result" object when ok
  int error_code = 0;
  std::string error_message;
};

using DevToolsCallback = std::function<void(const DevToolsResult&)>;

// method, params, session id ("" for the browser endpoint).
using DevToolsEventHandler =
    std::function<void(const std::string&, const Json&, const std::string&)>;

class DevToolsTransport {
 public:
  // How long a command may stay unanswered before it fails.
  static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

  virtual ~DevToolsTransport() = default;

  // Sends |method| to the session (or the browser when empty). |done| (may be
  // empty) runs exactly once on a transport thread, never inside this call:
  // with the answer, a protocol error, kDevToolsTimedOut after |timeout|, or
  // kDevToolsDisconnected. Any thread may call this.
  virtual void SendCommand(const std::string& session_id,
                           const std::string& method,
                           Json params,
                           DevToolsCallback done,
                           std::chrono::milliseconds timeout) = 0;
  void SendCommand(const std::string& session_id,
                   const std::string& method,
                   Json params,
                   DevToolsCallback done = {}) {
    SendCommand(session_id, method, std::move(params), std::move(done),
                kDefaultTimeout);
  }

  // Events of one flat-mode session go to its handler; events of the browser
  // endpoint and of sessions without a handler go to the default handler.
  // Handlers run on the transport's reader thread, in arrival order.
  virtual void SetSessionHandler(const std::string& session_id,
                                 DevToolsEventHandler handler) = 0;
  virtual void RemoveSessionHandler(const std::string& session_id) = 0;
  virtual void SetDefaultHandler(DevToolsEventHandler handler) = 0;

  // Runs once, on a transport thread, when the endpoint goes away.
  virtual void SetDisconnectHandler(
      std::function<void(const std::string& reason)> handler) = 0;
  virtual bool IsConnected() const = 0;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_DEVTOOLS_TRANSPORT_H_
