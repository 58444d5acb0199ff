// The DevTools events of a browser's sessions (its page and its
// out-of-process frames), dispatched by method.
#include <cstdio>
#include <optional>
#include <utility>

#include "base/url.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/navigation_request.h"
#include "platform/cef/browser/page_hooks.h"

namespace lorvan::cef {

namespace {

// The scheme is compared after parsing, so an address that does not parse counts as an ordinary
// page. OnFrameNavigated uses the answer to keep the error page's own address away from the host.
bool IsErrorPageUrl(const std::string& url) {
  std::optional<Url> parsed = ParseUrl(url);
  return parsed && parsed->scheme == "chrome-error";
}

// DevTools type names are matched exactly. A failed console.assert counts as an error, and a type
// without a case here, such as "log", "info" or an empty one, comes out as INFO.
cef_log_severity_t ConsoleLevel(const std::string& type) {
  if (type == "error" || type == "assert")
    return LOGSEVERITY_ERROR;
  if (type == "warning")
    return LOGSEVERITY_WARNING;
  if (type == "debug")
    return LOGSEVERITY_DEBUG;
  return LOGSEVERITY_INFO;
}

// Joins the arguments of one console call with spaces, the way a console shows them. Strings go in
// without quotes and other plain values as JSON, so ("n", 3, true) gives "n 3 true". Arguments
// that are not an array give an empty text.
std::string ConsoleText(const Json& args) {
  std::string text;
  if (!args.is_array())
    return text;
  for (const Json& a : args) {
    if (!text.empty())
      text += " ";
    // Primitives carry their value.
    if (a.contains("value")) {
      const Json& v = a["value"];
      text += v.is_string() ? v.get<std::string>() : v.dump();
    } else if (a.contains("unserializableValue")) {
      // Numbers JSON cannot hold, such as NaN or Infinity, arrive as ready text in this field
      // instead of in "value".
      text += a["unserializableValue"].get<std::string>();
    } else {
      // Objects and functions come without a value, so their description stands in, and the bare
      // type name where there is none, as for undefined.
      text += a.value("description", a.value("type", std::string()));
    }
  }
  return text;
}

// The default console output: one line on stderr per message.
void WriteConsoleLine(const std::string& text,
                      const std::string& source,
                      int line) {
  std::string out = "[CONSOLE] " + text;
  // With no source the location is left out, line number included, since a line says nothing
  // without its file.
  if (!source.empty())
    out += " (" + source + ":" + std::to_string(line) + ")";
  out += "\n";
  // One write, so lines of other threads do not cut into it.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// Member functions and lambdas share one call shape: the browser, the event's params and the
// session it came from. The lambdas pass events on to the frame tree, the network observer or the
// page hooks. To handle a new event, add a row here; HandleEvent drops a method that has none.
const std::unordered_map<std::string_view, BrowserImpl::EventHandler>&
BrowserImpl::EventHandlers() {
  using B = BrowserImpl;
  using S = const std::string&;
  // Built once, at the first call, and shared by the browsers. The keys are views of string
  // literals, which live as long as the program; a key made from a temporary string would dangle.
  static const std::unordered_map<std::string_view, EventHandler> handlers = {
      {"Runtime.bindingCalled", &B::OnBindingCalled},
      {"Runtime.executionContextCreated",
       [](B& b, const Json& p, S s) { b.frames_.OnContextCreated(p, s); }},
      {"Runtime.executionContextDestroyed",
       [](B& b, const Json& p, S s) { b.frames_.OnContextDestroyed(p, s); }},
      {"Runtime.executionContextsCleared",
       [](B& b, const Json&, S s) { b.frames_.OnContextsCleared(s); }},
      {"Runtime.consoleAPICalled", &B::OnConsoleApiCalled},
      {"Page.frameAttached",
       [](B& b, const Json& p, S s) { b.frames_.OnFrameAttached(p, s); }},
      {"Page.frameDetached",
       [](B& b, const Json& p, S) { b.frames_.OnFrameDetached(p); }},
      {"Page.frameStartedNavigating", &B::OnFrameStartedNavigating},
      {"Page.frameNavigated", &B::OnFrameNavigated},
      {"Page.navigatedWithinDocument", &B::OnNavigatedWithinDocument},
      {"Page.frameStartedLoading", &B::OnFrameStartedLoading},
      {"Page.frameStoppedLoading", &B::OnFrameStoppedLoading},
      {"Page.javascriptDialogOpening", &B::OnDialogOpening},
      {"Page.javascriptDialogClosed",
       [](B& b, const Json&, S) { b.dialog_showing_ = false; }},
      {"Page.windowOpen", &B::OnWindowOpen},
      {"Page.frameRequestedNavigation", &B::OnFrameRequestedNavigation},
      {"Network.requestWillBeSent",
       [](B& b, const Json& p, S) { b.network_.OnRequestWillBeSent(p); }},
      {"Network.responseReceived",
       [](B& b, const Json& p, S) { b.network_.OnResponseReceived(p); }},
      {"Network.loadingFinished",
       [](B& b, const Json& p, S) { b.network_.OnLoadingFinished(p); }},
      {"Network.loadingFailed",
       [](B& b, const Json& p, S) { b.network_.OnLoadingFailed(p); }},
      {"Target.attachedToTarget", &B::OnAttachedToTarget},
      {"Target.detachedFromTarget", &B::OnDetachedFromTarget},
      {"Inspector.targetCrashed",
       [](B& b, const Json&, S) { b.OnCrashed("crashed"); }},
      {"Fetch.authRequired",
       [](B& b, const Json& p, S s) { PageHooks::OnAuthRequired(&b, p, s); }},
      {"Fetch.requestPaused",
       [](B& b, const Json& p, S s) { PageHooks::OnRequestPaused(&b, p, s); }},
      {"Browser.downloadWillBegin",
       [](B& b, const Json& p, S) {
         // Both download events go to one hook, so the method name is passed along to tell them
         // apart.
         PageHooks::OnDownloadEvent(&b, "Browser.downloadWillBegin", p);
       }},
      {"Browser.downloadProgress",
       [](B& b, const Json& p, S) {
         PageHooks::OnDownloadEvent(&b, "Browser.downloadProgress", p);
       }},
  };
  return handlers;
}

// Events pass three gates before the table: a closed browser drops them, a closing one uses a
// commit to repeat its close, and a windowless view may take them for itself. The order matters,
// since neither the view nor the handlers should see a commit of a page that is going away.
void BrowserImpl::HandleEvent(const std::string& method,
                              const Json& params,
                              const std::string& session) {
  if (closed_)
    return;
  // A close that came in the middle of a commit is dropped by Chromium
  // (it answers success and keeps the page); ask again once it committed.
  if (closing_ && (method == "Page.frameNavigated" ||
                   method == "Page.frameStoppedLoading")) {
    SendCloseTarget();
    return;
  }
  // Only events of the page's own session are offered to the view; those of out-of-process frames
  // go straight to the table. An event the view answers true for ends here.
  if (windowless_ && session == session_id_ &&
      windowless_->HandleEvent(method, params))
    return;
  const auto& handlers = EventHandlers();
  auto it = handlers.find(method);
  if (it != handlers.end())
    it->second(*this, params, session);
}

// The context is looked up together with its session, because a context number means something
// only within the session that reported it. A call from a context that is already gone finds no
// frame and is dropped.
void BrowserImpl::OnBindingCalled(const Json& params,
                                  const std::string& session) {
  int context = params.value("executionContextId", 0);
  CefRefPtr<FrameImpl> frame = frames_.FindByContext(session, context);
  if (!frame || !client_)
    return;
  PageHooks::OnBinding(this, frame, context, params.value("name", ""),
                       params.value("payload", ""));
}

void BrowserImpl::OnConsoleApiCalled(const Json& params,
                                     const std::string& session) {
  std::string source;
  int line = 0;
  // Without a stack trace this is a null value, which the array check below turns away. Both
  // branches yield a temporary that the reference keeps alive to the end of the function.
  const Json& trace = params.contains("stackTrace")
                          ? params["stackTrace"]["callFrames"]
                          : Json();
  if (trace.is_array() && !trace.empty()) {
    source = trace[0].value("url", "");
    // DevTools counts lines from 0 and people from 1, so lineNumber 11 is reported as 12. The
    // first call frame is the innermost one, where the console call was made.
    line = trace[0].value("lineNumber", 0) + 1;
  }
  std::string text = ConsoleText(params["args"]);
  CefRefPtr<CefDisplayHandler> display =
      client_ ? client_->GetDisplayHandler() : nullptr;
  // A handler that answers false leaves the message to the default output.
  if (!display ||
      !display->OnConsoleMessage(this, ConsoleLevel(params.value("type", "")),
                                 text, source, line))
    WriteConsoleLine(text, source, line);
}

// Lets the host refuse a navigation. DevTools only reports that it has begun, so a refusal cannot
// prevent it and stops the load instead. Moves within the same document load nothing and are not
// asked about.
void BrowserImpl::OnFrameStartedNavigating(const Json& params,
                                           const std::string& session) {
  std::string type = params.value("navigationType", "");
  if (type == "sameDocument" || type == "historySameDocument")
    return;
  CefRefPtr<FrameImpl> frame =
      frames_.Ensure(params.value("frameId", ""), session);
  // The request exists only to show the handler what is being loaded. It is read-only because
  // changes to it could no longer reach the navigation under way.
  CefRefPtr<NavigationRequest> request = new NavigationRequest(
      params.value("url", ""), frame->IsMain() ? RT_MAIN_FRAME : RT_SUB_FRAME,
      type == "reload" ? TT_RELOAD : TT_EXPLICIT, /*read_only=*/true);
  // The hooks hear of the navigation before the handler is asked, so they also see one the handler
  // then refuses.
  PageHooks::OnFrameNavigating(this, frame);
  CefRefPtr<CefRequestHandler> rh =
      client_ ? client_->GetRequestHandler() : nullptr;
  if (rh &&
      rh->OnBeforeBrowse(this, frame.get(), request.get(), false, false)) {
    // The stop goes to the session the frame belongs to, as an out-of-process frame is not driven
    // through the page's own.
    Send("Page.stopLoading", Json::object(), {}, frame->session_id());
  }
}

// The frame has committed a new document. Its parent, name and address are stored before the host
// is called, so a handler that looks at the frame sees the new state. The host hears the address
// change first, then the load start.
void BrowserImpl::OnFrameNavigated(const Json& params,
                                   const std::string& session) {
  const Json& f = params["frame"];
  CefRefPtr<FrameImpl> frame = frames_.Ensure(f.value("id", ""), session);
  // A main frame has no parent and the field is missing then, so a parent already known is not
  // overwritten with an empty one.
  if (f.contains("parentId"))
    frame->SetParentId(f.value("parentId", ""));
  frame->SetName(f.value("name", ""));
  // DevTools reports the fragment apart from the address, with its "#": "/a.html" and "#top"
  // become "/a.html#top".
  std::string url = f.value("url", "") + f.value("urlFragment", "");
  // The mark stays on the frame, and OnFrameStoppedLoading reads it to leave out OnLoadEnd for an
  // error page.
  frame->set_error_page(IsErrorPageUrl(url));
  if (frame->is_error_page()) {
    // The error page stands for the address that failed.
    frame->SetUrl(f.value("unreachableUrl", url));
    // The host gets neither an address change nor a load start for an error page.
    return;
  }
  frame->SetUrl(url);
  // The expected navigation has committed. Left set, the mark would make OnUnloadPrompt take a
  // later prompt for one of ours.
  if (frame->IsMain())
    navigation_expected_ = false;
  if (auto display = client_ ? client_->GetDisplayHandler() : nullptr)
    display->OnAddressChange(this, frame.get(), url);
  if (auto load = client_ ? client_->GetLoadHandler() : nullptr)
    load->OnLoadStart(this, frame.get(), TT_EXPLICIT);
}

// Fragment jumps and history.pushState land here. No document is loaded, so only the address
// changes and no load callbacks follow. A frame not yet known is ignored rather than created.
void BrowserImpl::OnNavigatedWithinDocument(const Json& params,
                                            const std::string& session) {
  CefRefPtr<FrameImpl> frame = frames_.Find(params.value("frameId", ""));
  if (!frame)
    return;
  std::string url = params.value("url", "");
  frame->SetUrl(url);
  if (auto display = client_ ? client_->GetDisplayHandler() : nullptr)
    display->OnAddressChange(this, frame.get(), url);
}

void BrowserImpl::OnFrameStartedLoading(const Json& params,
                                        const std::string& session) {
  CefRefPtr<FrameImpl> frame = frames_.Find(params.value("frameId", ""));
  // Only the main frame drives the browser's loading state, and loading_ keeps a second start from
  // being reported before the first has ended. The history flags passed on are those of the last
  // UpdateHistory.
  if (frame && frame->IsMain() && !loading_) {
    loading_ = true;
    if (auto load = client_ ? client_->GetLoadHandler() : nullptr)
      load->OnLoadingStateChange(this, true, can_go_back_, can_go_forward_);
  }
}

// Each known frame can get its OnLoadEnd, but only the main frame ends the browser's loading
// state. That happens after a round trip for the history, so the host sees OnLoadEnd before
// OnLoadingStateChange.
void BrowserImpl::OnFrameStoppedLoading(const Json& params,
                                        const std::string& session) {
  CefRefPtr<FrameImpl> frame = frames_.Find(params.value("frameId", ""));
  if (!frame)
    return;
  CefRefPtr<CefLoadHandler> load =
      client_ ? client_->GetLoadHandler() : nullptr;
  // An error page did not load what was asked for, and a frame without an address has shown
  // nothing yet; neither counts as a finished load.
  if (load && !frame->is_error_page() && !frame->GetURL().empty())
    load->OnLoadEnd(this, frame.get(), frame->http_status());
  if (!frame->IsMain())
    return;
  // Sent ahead of the history query, so that the query finds the start page's entries already
  // removed.
  PruneStartPage(frame->GetURL());
  CefRefPtr<BrowserImpl> self(this);
  // The state may have changed while the reply was under way: FinishClose sets closed_, and
  // OnCrashed clears loading_. In both cases there is no load left to report as ended.
  UpdateHistory([self] {
    if (self->closed_ || !self->loading_)
      return;
    self->loading_ = false;
    CefRefPtr<CefLoadHandler> l =
        self->client_ ? self->client_->GetLoadHandler() : nullptr;
    if (l)
      l->OnLoadingStateChange(self, false, self->can_go_back_,
                              self->can_go_forward_);
  });
}

void BrowserImpl::PruneStartPage(const std::string& url) {
  // The window's blank start page is no place to go back to, neither for
  // the host nor for Chromium's own back keys: once the browser's first
  // page has loaded (Chromium refuses while the commit settles), the
  // entries before it go.
  BrowserProcess* process = BrowserProcess::Get();
  // The start page is recognised as a data: address that carries the process's window token.
  // Pruning on its own load would be too early, since it would then be the one entry kept.
  const bool blank_start =
      process && !process->window_token().empty() &&
      url.rfind("data:", 0) == 0 &&
      url.find(process->window_token()) != std::string::npos;
  // The exchange stands last on purpose: it runs only when the other tests let the load through,
  // so a load of the start page does not use up the attempt.
  if (history_base_ == 0 || url.empty() || blank_start ||
      history_pruned_.exchange(true))
    return;
  CefRefPtr<BrowserImpl> self(this);
  // With the old entries gone the first valid index is 0 again. Until that reply, history_base_
  // goes on hiding them from NavigateHistory and UpdateHistory.
  Send("Page.resetNavigationHistory", Json::object(),
       [self](const DevToolsResult& r) {
         if (r.ok)
           self->history_base_ = 0;
         else
           self->history_pruned_ = false;  // at the next load
       });
}

// The flag goes up before anyone is asked, and falls when DevTools reports the dialog closed or
// the renderer dies.
void BrowserImpl::OnDialogOpening(const Json& params,
                                  const std::string& session) {
  dialog_showing_ = true;
  if (params.value("type", "") == "beforeunload")
    OnUnloadPrompt(params, session);
  else
    PageHooks::OnDialog(this, params, session);
}

// Decides who answers a beforeunload prompt. A close from the browser's own window goes to the
// close handler; other prompts go to the host's dialog handler. What neither takes is accepted
// here or left on screen for the user.
void BrowserImpl::OnUnloadPrompt(const Json& params,
                                 const std::string& session) {
  // A held window never hears a window manager's close, and app mode
  // leaves Chromium no key of its own that closes one: what asks there is
  // a navigation (a reload or back key, the mouse's back button, a link).
  bool ours = navigation_expected_.exchange(false) || close_requested_ ||
              x11_window() != 0;
  // The answer must go to the session that raised the prompt. The lambda holds a bare this, so it
  // is for use within this call only; Callback below holds a reference instead.
  auto answer = [this, session](bool accept) {
    Send("Page.handleJavaScriptDialog", {{"accept", accept}}, {}, session);
  };
  // Once the handler allows the close, close_requested_ makes a further prompt count as ours, so
  // the host is not asked twice for one close.
  if (!ours && close_handler_) {
    bool allow = close_handler_(this);
    if (allow)
      close_requested_ = true;
    answer(allow);
    return;
  }
  CefRefPtr<CefJSDialogHandler> handler =
      client_ ? client_->GetJSDialogHandler() : nullptr;
  if (handler) {
    // Lets the host answer later, from its own dialog. It keeps the browser alive until then, and
    // done_ lets only the first Continue through, since one prompt takes one answer.
    class Callback : public CefJSDialogCallback {
     public:
      Callback(CefRefPtr<BrowserImpl> b, std::string s)
          : b_(b), s_(std::move(s)) {}
      void Continue(bool success, const CefString&) override {
        if (!done_.exchange(true))
          b_->Send("Page.handleJavaScriptDialog", {{"accept", success}}, {},
                   s_);
      }

     private:
      IMPLEMENT_REFCOUNTING(Callback);
      CefRefPtr<BrowserImpl> b_;
      std::string s_;
      std::atomic<bool> done_{false};
    };
    CefRefPtr<Callback> cb = new Callback(this, session);
    // True means the handler has taken the prompt over and will use the callback. False falls
    // through to the default below.
    if (handler->OnBeforeUnloadDialog(this, params.value("message", ""), false,
                                      cb.get()))
      return;
  }
  // The prompt may be only our own objection, or nobody is there to answer.
  // Otherwise it is the page's, and Chromium shows it: the user answers.
  if (veto_installed_ || !params.value("hasBrowserHandler", true))
    answer(true);
}

// DevTools tells of a popup twice, as this request and as a new target, and the matcher pairs the
// two. If the target is already waiting, the pair comes back and the popup is adopted at once;
// otherwise the request waits with its time noted.
void BrowserImpl::OnWindowOpen(const Json& params, const std::string& session) {
  PopupRequest r;
  r.url = params.value("url", "");
  r.name = params.value("windowName", "");
  r.user_gesture = params.value("userGesture", false);
  if (params.contains("windowFeatures") && params["windowFeatures"].is_array())
    for (const Json& f : params["windowFeatures"])
      if (f.is_string())
        r.features.push_back(f.get<std::string>());
  // Also told of a window the popup blocker refuses: that one never gets
  // a target and is dropped after a while.
  std::optional<PopupMatcher::Match> match =
      popups_.AddRequest(std::move(r), PopupMatcher::Clock::now());
  if (match)
    BrowserProcess::Get()->AdoptPopup(match->target, this, match->request);
}

// The main frame's DevTools id equals the target id, so this test picks the main frame. A
// navigation in a subframe is not noted.
void BrowserImpl::OnFrameRequestedNavigation(const Json& params,
                                             const std::string& session) {
  if (params.value("frameId", "") == target_id_)
    NoteNavigation();
}

void BrowserImpl::OnAttachedToTarget(const Json& params,
                                     const std::string& session) {
  // Out-of-process frames of this page, attached by auto-attach.
  const Json& info = params["targetInfo"];
  std::string child = params.value("sessionId", "");
  if (info.value("type", "") == "iframe" && !child.empty()) {
    // The session is mapped to this browser before any command is sent on it, so that its events
    // find their way here.
    BrowserProcess::Get()->MapChildSession(child, this);
    // A frame's target id serves as its frame id, so a frame already in the tree is looked up by
    // the same key and tied to its new session.
    CefRefPtr<FrameImpl> frame =
        frames_.Ensure(info.value("targetId", ""), child);
    frame->SetUrl(info.value("url", ""));
    AddChildSession(child);
  } else if (!child.empty()) {
    // Workers and the like: let them run, we do not drive them.
    BrowserProcess::Get()->transport()->SendCommand(
        child, "Runtime.runIfWaitingForDebugger", Json::object());
  }
}

// Only the session is forgotten, so later scripts are no longer sent to it. The frame itself
// leaves the tree through Page.frameDetached.
void BrowserImpl::OnDetachedFromTarget(const Json& params,
                                       const std::string& session) {
  child_sessions_.erase(params.value("sessionId", ""));
}

// Gives a new out-of-process frame the same domains, bindings and scripts as the page. A new setup
// step belongs before the last command, which lets the frame run.
void BrowserImpl::AddChildSession(const std::string& session) {
  child_sessions_.insert(session);
  Send("Page.enable", Json::object(), {}, session);
  Send("Runtime.enable", Json::object(), {}, session);
  Send("Network.enable", NetworkObserver::EnableParams(), {}, session);
  // Scripts installed before this frame existed are replayed from the list InstallDocumentScript
  // keeps. The binding goes first, because its script may call it straight away.
  for (const auto& [source, binding] : document_scripts_) {
    if (!binding.empty())
      Send("Runtime.addBinding", {{"name", binding}}, {}, session);
    Send("Page.addScriptToEvaluateOnNewDocument",
         {{"source", source}, {"runImmediately", true}}, {}, session);
  }
  // Must stay last: a target held for the debugger starts running here, and page scripts would
  // otherwise run ahead of ours.
  Send("Runtime.runIfWaitingForDebugger", Json::object(), {}, session);
}

}  // namespace lorvan::cef
