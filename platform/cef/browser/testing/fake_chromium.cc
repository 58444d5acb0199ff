/*
 * Plays the browser's end of a DevTools connection: the constructor installs responders for
 * target, window, navigation and close commands, and the other methods push the events a page
 * would cause. The parallel vectors targets_ and contexts_ hold, index by index, a target id and
 * its current page context, both under mutex_. A session id is the target id behind "S-", so
 * either can be worked out from the other without a table. Responders run on the transport's
 * thread while tests call in from their own, and events are only queued, so a call can return
 * before its events are delivered.
 */
#include "platform/cef/browser/testing/fake_chromium.h"

namespace lorvan::cef {

// The transport is kept by reference and its responders hold `this`, so it must outlive this
// object.
FakeChromium::FakeChromium(FakeDevToolsTransport& t) : transport_(t) {
  t.SetResponder("Target.getTargets", [this](const auto&) {
    std::lock_guard<std::mutex> lock(mutex_);
    Json infos = Json::array();
    // Only the start window is ever listed. Targets made by Target.createTarget are left out, so
    // without OpenStartWindow the answer is an empty array.
    if (!targets_.empty() && targets_[0] == "T0")
      infos.push_back(
          {{"targetId", "T0"}, {"type", "page"}, {"attached", false}});
    return Json{{"targetInfos", infos}};
  });
  t.SetResponder("Target.createTarget", [this](const auto&) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The number is the list size before the push plus one: the first target is T1, or T2 when T0
    // already stands in front. Entries are not removed on close, so ids do not repeat.
    targets_.push_back("T" + std::to_string(targets_.size() + 1));
    // Keeps both vectors the same length; 0 means that no page has loaded yet.
    contexts_.push_back(0);
    return Json{{"targetId", targets_.back()}};
  });
  t.SetResponder("Target.attachToTarget", [](const auto& c) {
    return Json{{"sessionId", "S-" + c.params.value("targetId", "")}};
  });
  t.SetResponder("Browser.getWindowForTarget", [this](const auto& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Json{{"windowId", static_cast<int>(targets_.size())},
                {"bounds",
                 {{"left", 0},
                  {"top", 0},
                  {"width", 800},
                  {"height", 600},
                  {"windowState", "normal"}}}};
  });
  t.SetResponder("Page.getNavigationHistory", [](const auto&) {
    return Json{{"currentIndex", 0},
                {"entries", Json::array({{{"id", 1}, {"url", ""}}})}};
  });
  t.SetResponder("Runtime.evaluate", [](const auto&) {
    return Json{{"result", {{"type", "undefined"}}}};
  });
  t.SetResponder("Page.navigate", [this](const auto& c) {
    std::string url = c.params.value("url", "");
    // A navigation that names a frame is answered but simulates no load. Load takes mutex_ itself,
    // so this responder must not hold it. The load's events are queued before the answer and
    // therefore arrive first.
    if (!c.params.contains("frameId"))
      Load(c.session_id, url);
    return Json{{"frameId", TargetForSession(c.session_id)}, {"loaderId", "L"}};
  });
  // An empty session id sends the event to the transport's default handler. The target stays in
  // targets_, so the indexes of later browsers do not shift.
  auto close = [this](const std::string& target) {
    transport_.EmitEvent("", "Target.targetDestroyed", {{"targetId", target}});
  };
  t.SetResponder("Target.closeTarget", [close](const auto& c) {
    close(c.params.value("targetId", ""));
    return Json{{"success", true}};
  });
  t.SetResponder("Page.close", [this, close](const auto& c) {
    close(TargetForSession(c.session_id));
    return Json::object();
  });
  t.SetResponder("Browser.close", [](const auto&) { return Json::object(); });
}

FakeChromium::~FakeChromium() {
  transport_.Drain();
}

void FakeChromium::OpenStartWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both vectors grow at the front together to stay aligned. Any target already present would move
  // up by one index.
  targets_.insert(targets_.begin(), "T0");
  contexts_.insert(contexts_.begin(), 0);
}

std::string FakeChromium::TargetForSession(const std::string& session) const {
  // Strips the prefix, so "S-T1" gives "T1"; a string without it comes back unchanged.
  return session.rfind("S-", 0) == 0 ? session.substr(2) : session;
}

std::string FakeChromium::TargetOf(size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An index past the end gives an empty string, which SessionOf passes on instead of returning a
  // bare "S-".
  return i < targets_.size() ? targets_[i] : std::string();
}

std::string FakeChromium::SessionOf(size_t i) const {
  std::string t = TargetOf(i);
  return t.empty() ? t : "S-" + t;
}

size_t FakeChromium::target_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targets_.size();
}

// Returns 0 both for an unknown session and for a target that has not loaded. Load hands out ids
// from 1, so 0 never stands for a loaded page.
int FakeChromium::ContextOf(const std::string& session) const {
  std::string target = TargetForSession(session);
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < targets_.size(); ++i) {
    if (targets_[i] == target)
      return contexts_[i];
  }
  return 0;
}

std::string FakeChromium::StartDocumentRequest(const std::string& session,
                                               const std::string& frame,
                                               const std::string& url) {
  // One counter serves good and failed loads alike, giving R1, R2 and so on. It is atomic because
  // Page.navigate gets here on the transport's thread while a test may call Load from its own.
  std::string request = "R" + std::to_string(next_request_++);
  transport_.EmitEvent(session, "Page.frameStartedLoading",
                       {{"frameId", frame}});
  transport_.EmitEvent(session, "Network.requestWillBeSent",
                       {{"requestId", request},
                        {"frameId", frame},
                        {"type", "Document"},
                        {"request", {{"url", url}}}});
  return request;
}

void FakeChromium::Load(const std::string& session,
                        const std::string& url,
                        int status) {
  // The target id doubles as the id of the main frame.
  std::string frame = TargetForSession(session);
  int context = next_context_++;
  {
    // The new context is stored before any event is queued, so ContextOf already returns it when
    // the first handler runs.
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < targets_.size(); ++i) {
      if (targets_[i] == frame)
        contexts_[i] = context;
    }
  }
  transport_.EmitEvent(session, "Page.frameStartedNavigating",
                       {{"frameId", frame},
                        {"url", url},
                        {"navigationType", "differentDocument"}});
  std::string request = StartDocumentRequest(session, frame, url);
  transport_.EmitEvent(session, "Network.responseReceived",
                       {{"requestId", request},
                        {"frameId", frame},
                        {"type", "Document"},
                        {"response", {{"url", url}, {"status", status}}}});
  // The old contexts are cleared before the new one is announced; the other way round, a listener
  // would drop the context it had just been given.
  transport_.EmitEvent(session, "Runtime.executionContextsCleared",
                       Json::object());
  transport_.EmitEvent(session, "Page.frameNavigated",
                       {{"frame", {{"id", frame}, {"url", url}}}});
  transport_.EmitEvent(
      session, "Runtime.executionContextCreated",
      {{"context",
        {{"id", context},
         {"auxData", {{"isDefault", true}, {"frameId", frame}}}}}});
  transport_.EmitEvent(session, "Network.loadingFinished",
                       {{"requestId", request}});
  transport_.EmitEvent(session, "Page.frameStoppedLoading",
                       {{"frameId", frame}});
}

// No response and no commit are sent, and contexts_ is left alone, so ContextOf still names the
// page that was there before.
void FakeChromium::FailLoad(const std::string& session,
                            const std::string& url,
                            const std::string& error_text) {
  std::string frame = TargetForSession(session);
  std::string request = StartDocumentRequest(session, frame, url);
  transport_.EmitEvent(session, "Network.loadingFailed",
                       {{"requestId", request},
                        {"type", "Document"},
                        {"errorText", error_text}});
  transport_.EmitEvent(session, "Page.frameStoppedLoading",
                       {{"frameId", frame}});
}

void FakeChromium::PageQuery(const std::string& session,
                             int page_id,
                             const std::string& request,
                             bool persistent) {
  // The payload travels as a JSON string inside the event's JSON, hence dump(). The context is
  // looked up when this is called, so a query made after a new Load belongs to the new page.
  Json payload = {
      {"t", "q"}, {"id", page_id}, {"r", request}, {"p", persistent}};
  transport_.EmitEvent(session, "Runtime.bindingCalled",
                       {{"name", "__lorvanQuery_cefQuery"},
                        {"payload", payload.dump()},
                        {"executionContextId", ContextOf(session)}});
}

// Names the query by page_id alone; the caller has to pass the id it gave to PageQuery, as nothing
// here keeps track of ids.
void FakeChromium::PageCancel(const std::string& session, int page_id) {
  Json payload = {{"t", "c"}, {"id", page_id}};
  transport_.EmitEvent(session, "Runtime.bindingCalled",
                       {{"name", "__lorvanQuery_cefQuery"},
                        {"payload", payload.dump()},
                        {"executionContextId", ContextOf(session)}});
}

// Only the event is sent. The target and its context stay registered, so the session can still be
// used in later calls.
void FakeChromium::CrashRenderer(const std::string& session) {
  transport_.EmitEvent(session, "Inspector.targetCrashed", Json::object());
}

}  // namespace lorvan::cef
