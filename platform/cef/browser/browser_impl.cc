/*
 * Carries out the host's browser calls as DevTools commands, and keeps the state the event
 * handlers share with them: history flags, focus, zoom, installed scripts and the stages of
 * closing. Commands go through Send, which fails them at once when the browser is closed or has no
 * session. Replies that touch shared state mostly return to the UI thread through RunOnUI. Closing
 * runs in two steps: CloseBrowser only asks Chromium, and FinishClose later reports the end to the
 * host and takes the browser apart. Setup commands and the window search each keep a list of tasks
 * that wait for them.
 */
#include "platform/cef/browser/browser_impl.h"

#include <cmath>
#include <optional>
#include <utility>

#include "base/url.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/page_hooks.h"
#include "platform/cef/browser/x11_embedder.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef {

namespace {

// A snapshot of the page at the time of the call; later navigations do not change it. The three
// address getters give the same string, as only one address is kept.
class SimpleNavigationEntry : public CefNavigationEntry {
 public:
  SimpleNavigationEntry(std::string url, std::string title, int status)
      : url_(std::move(url)), title_(std::move(title)), status_(status) {}
  // An entry is made only when there is an address to show; GetVisibleNavigationEntry returns null
  // otherwise.
  bool IsValid() override { return true; }
  CefString GetURL() override { return url_; }
  CefString GetDisplayURL() override { return url_; }
  CefString GetOriginalURL() override { return url_; }
  CefString GetTitle() override { return title_; }
  int GetHttpStatusCode() override { return status_; }
  // Certificates are not reported over DevTools; a page counts as secure
  // when it came over https.
  CefRefPtr<CefSSLStatus> GetSSLStatus() override;

 private:
  IMPLEMENT_REFCOUNTING(SimpleNavigationEntry);
  std::string url_;
  std::string title_;
  int status_;
};

class SimpleSSLStatus : public CefSSLStatus {
 public:
  explicit SimpleSSLStatus(bool secure) : secure_(secure) {}
  bool IsSecureConnection() override { return secure_; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() override {
    return nullptr;
  }

 private:
  IMPLEMENT_REFCOUNTING(SimpleSSLStatus);
  bool secure_;
};

// Stands outside its class because it needs SimpleSSLStatus, which is declared later. An address
// that does not parse counts as not secure.
CefRefPtr<CefSSLStatus> SimpleNavigationEntry::GetSSLStatus() {
  std::optional<Url> url = ParseUrl(url_);
  return new SimpleSSLStatus(url && url->scheme == "https");
}

// Serves both as the one global context and as the contexts CreateContext hands out. It holds just
// the handler and the flag, so two contexts do not separate cookies or cache.
class GlobalRequestContext : public CefRequestContext {
 public:
  explicit GlobalRequestContext(CefRefPtr<CefRequestContextHandler> handler,
                                bool global)
      : handler_(handler), global_(global) {}
  bool IsGlobal() override { return global_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }

 private:
  IMPLEMENT_REFCOUNTING(GlobalRequestContext);
  CefRefPtr<CefRequestContextHandler> handler_;
  bool global_;
};

}  // namespace

// On the UI thread the task has run by the time this returns; from another thread it is only
// queued. Callers must work with both, so tasks hold a reference to the browser and check closed_
// again where it matters.
void RunOnUI(std::function<void()> task) {
  if (CefCurrentlyOn(TID_UI))
    task();
  else
    CefPostTask(TID_UI, std::move(task));
}

// The target id is also handed to the frame tree as the main frame's id. The session is not set
// here, and without one Send fails each command.
BrowserImpl::BrowserImpl(int id,
                         CefRefPtr<CefClient> client,
                         const std::string& target_id,
                         bool is_popup)
    : id_(id),
      client_(client),
      target_id_(target_id),
      is_popup_(is_popup),
      frames_(this, target_id),
      network_(this) {}

// An empty session means the page's own. When the command cannot be sent, done runs before Send
// returns, with a disconnected error, so a caller has to be ready for its callback at that point.
void BrowserImpl::Send(const std::string& method,
                       Json params,
                       DevToolsCallback done,
                       const std::string& session) {
  BrowserProcess* process = BrowserProcess::Get();
  std::string target = session.empty() ? session_id_ : session;
  if (!process || target.empty() || closed_) {
    if (done) {
      DevToolsResult r;
      r.error_code = kDevToolsDisconnected;
      r.error_message = "browser closed";
      done(r);
    }
    return;
  }
  process->transport()->SendCommand(target, method, std::move(params),
                                    std::move(done));
}

// Sends a command that WhenSetupDone waits for. A failed command counts as finished too, so a
// closed browser does not leave the waiting tasks stuck.
void BrowserImpl::SendSetup(const std::string& method,
                            Json params,
                            const std::string& session,
                            DevToolsCallback done) {
  // Counted before sending, because Send may fail and run the callback at once; counting
  // afterwards would let the number drop below zero.
  ++setup_pending_;
  CefRefPtr<BrowserImpl> self(this);
  Send(
      method, std::move(params),
      [self, done](const DevToolsResult& r) {
        // The command's own callback runs before the count falls, so waiting tasks find its work
        // done.
        if (done)
          done(r);
        RunOnUI([self] {
          // With two commands pending, the first reply takes the count from 2 to 1 and stops here;
          // the second takes it to 0 and runs the tasks.
          if (--self->setup_pending_ > 0)
            return;
          std::vector<std::function<void()>> then;
          // The list is emptied before the tasks run, since a task may start new setup and queue
          // more. Adding to the list being walked would break the loop.
          then.swap(self->after_setup_);
          for (auto& f : then)
            f();
        });
      },
      session);
}

void BrowserImpl::WhenSetupDone(std::function<void()> then) {
  if (setup_pending_ == 0)
    then();
  else
    after_setup_.push_back(std::move(then));
}

bool BrowserImpl::CanGoBack() {
  return can_go_back_;
}
bool BrowserImpl::CanGoForward() {
  return can_go_forward_;
}
bool BrowserImpl::IsLoading() {
  return loading_;
}
// Tells whether the browser is between its creation and its close, not whether a page has finished
// loading.
bool BrowserImpl::HasDocument() {
  return created_ && !closed_;
}
bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) {
  return that && that->GetIdentifier() == id_;
}

// The navigation is noted before the command goes out, so the note is in place by the time the
// page can object to leaving.
void BrowserImpl::GoBack() {
  NoteNavigation();
  NavigateHistory(-1);
}
void BrowserImpl::GoForward() {
  NoteNavigation();
  NavigateHistory(1);
}

// Chromium has no command for one step back, so the list is fetched and the target entry worked
// out from it. A failed query or a step off either end does nothing.
void BrowserImpl::NavigateHistory(int delta) {
  CefRefPtr<BrowserImpl> self(this);
  Send("Page.getNavigationHistory", Json::object(),
       [self, delta](const DevToolsResult& r) {
         if (!r.ok)
           return;
         int index = r.result.value("currentIndex", 0) + delta;
         const Json& entries = r.result["entries"];
         // Entries below history_base_ belong to the window's start page and stay out of reach.
         // With base 1 and index 1, a step back gives 0 and is refused, although Chromium has an
         // entry there.
         if (!entries.is_array() || index < self->history_base_ ||
             index >= static_cast<int>(entries.size()))
           return;
         // Chromium addresses entries by id, and the position in the list is not that id.
         self->Send("Page.navigateToHistoryEntry",
                    {{"entryId", entries[index]["id"]}});
       });
}

void BrowserImpl::Reload() {
  NoteNavigation();
  Send("Page.reload", Json::object());
}
void BrowserImpl::ReloadIgnoreCache() {
  NoteNavigation();
  Send("Page.reload", {{"ignoreCache", true}});
}
void BrowserImpl::StopLoad() {
  Send("Page.stopLoading", Json::object());
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame() {
  return frames_.main().get();
}

// Focus is followed for the browser as a whole and not per frame, so the main frame stands for the
// focused one.
CefRefPtr<CefFrame> BrowserImpl::GetFocusedFrame() {
  return GetMainFrame();
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64_t identifier) {
  return frames_.FindByIdentifier(identifier).get();
}

// Names need not be unique: the first match in the tree's order is returned, and null when there
// is none.
CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString& name) {
  for (auto& frame : frames_.All()) {
    if (frame->GetName() == name)
      return frame.get();
  }
  return nullptr;
}

size_t BrowserImpl::GetFrameCount() {
  return frames_.size();
}

void BrowserImpl::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  identifiers.clear();
  for (auto& frame : frames_.All())
    identifiers.push_back(frame->GetIdentifier());
}

// Walks the frames in the same way as GetFrameIdentifiers, so the two lists line up as long as the
// tree does not change between the calls.
void BrowserImpl::GetFrameNames(std::vector<CefString>& names) {
  names.clear();
  for (auto& frame : frames_.All())
    names.push_back(frame->GetName());
}

CefRefPtr<FrameImpl> BrowserImpl::FrameByDevToolsId(const std::string& id) {
  return frames_.Find(id);
}

// Only asks for the close; closed_ is set in FinishClose. A forced close skips the page's unload
// prompts, and a plain one may end with the page staying open.
void BrowserImpl::CloseBrowser(bool force_close) {
  CefRefPtr<BrowserImpl> self(this);
  RunOnUI([self, force_close] {
    if (self->closed_)
      return;
    if (force_close) {
      self->closing_ = true;
      // A target closed in the middle of its first commit can wait for its
      // renderer indefinitely; a stopped one closes at once.
      self->Send("Page.stopLoading", Json::object());
      BrowserProcess* process = BrowserProcess::Get();
      if (process) {
        // Goes to the transport directly, because the command belongs to the browser-wide session,
        // and Send would replace the empty session with the page's.
        process->transport()->SendCommand("", "Target.closeTarget",
                                          {{"targetId", self->target_id_}});
      }
    } else {
      // Runs the page's unload handlers, which may keep the page open.
      self->close_requested_ = true;
      // close_requested_ is already up when this goes out, so OnUnloadPrompt knows the prompt
      // comes from the host's own close and does not ask the close handler again.
      self->Send("Page.close", Json::object());
    }
  });
}

// Repeats the forced close when HandleEvent sees a page commit or stop loading while closing_ is
// set.
void BrowserImpl::SendCloseTarget() {
  if (BrowserProcess* process = BrowserProcess::Get()) {
    process->transport()->SendCommand("", "Target.closeTarget",
                                      {{"targetId", target_id_}});
  }
}

void BrowserImpl::SetCloseHandler(
    std::function<bool(CefRefPtr<CefBrowser>)> handler) {
  close_handler_ = std::move(handler);
  // A window held in the host's has no close of Chromium's own to object
  // to (its window manager's close is the host's, app mode has no key for
  // it): a veto there would only hide the page's own objections.
  if (close_handler_ && (embed_parent_ == 0 || window_search_failed_))
    InstallCloseVeto();
}

// No window of the host's holds this browser after all, so its own close button counts and the
// veto is needed. The flag stays up for a close handler that is set later.
void BrowserImpl::WindowSearchFailed() {
  window_search_failed_ = true;
  if (close_handler_)
    InstallCloseVeto();
}

// Installed at most once. OnUnloadPrompt reads veto_installed_ too: with the veto in place a
// prompt no longer proves that the page objects, so it is accepted when no handler takes it.
void BrowserImpl::InstallCloseVeto() {
  if (veto_installed_)
    return;
  veto_installed_ = true;
  // Chromium asks the page before its window closes; a page that always
  // objects turns the user's close into a prompt the layer answers.
  const char* veto =
      "if(window.top===window)window.addEventListener('beforeunload',"
      "function(e){e.preventDefault();e.returnValue='';});";
  // Registered for the documents to come, while the call after it covers the one already showing.
  // The test for window.top keeps subframes from objecting.
  InstallDocumentScript(veto, "");
  GetMainFrame()->ExecuteJavaScript(veto, "", 0);
}

void BrowserImpl::SetFocusHandler(
    std::function<void(CefRefPtr<CefBrowser>, bool)> handler) {
  focus_handler_ = std::move(handler);
  // A handler set late is told the last known state at once. In focused_, -1 means not known yet,
  // 0 without focus and 1 with it.
  if (focus_handler_ && focused_ != -1 && !closed_)
    focus_handler_(this, focused_ == 1);
}

// Asks the page itself whether it has the focus. Without a script context, which context id 0
// stands for, there is nobody to ask and the last state stays.
void BrowserImpl::CheckFocus() {
  CefRefPtr<FrameImpl> main = frames_.main();
  if (closed_ || main->context_id() == 0)
    return;
  CefRefPtr<BrowserImpl> self(this);
  // The focus lands in its new frame only after the old one blurred; asking
  // afterwards sees where it went.
  Send(
      "Runtime.evaluate",
      {{"expression", "document.hasFocus()"},
       {"contextId", main->context_id()},
       {"returnByValue", true}},
      [self](const DevToolsResult& r) {
        auto it = r.result.find("result");
        // A failed query or an answer that is not a boolean says nothing about the focus, so it
        // must not count as a loss of it.
        if (!r.ok || it == r.result.end() || !it->contains("value") ||
            !(*it)["value"].is_boolean())
          return;
        bool focused = (*it)["value"].get<bool>();
        RunOnUI([self, focused] {
          // Several queries may be under way together. Comparing on the UI thread lets only real
          // changes reach the handler, and the first answer always differs from -1.
          if (self->closed_ || self->focused_ == static_cast<int>(focused))
            return;
          self->focused_ = focused;
          if (self->focus_handler_)
            self->focus_handler_(self.get(), focused);
        });
      },
      main->session_id());
}

// True means the browser is already closed and the host may destroy its window. False means a
// close has been started, and its end is reported through OnBeforeClose.
bool BrowserImpl::TryCloseBrowser() {
  if (closed_)
    return true;
  CloseBrowser(false);
  return false;
}

void BrowserImpl::SetFocus(bool focus) {
  // A held window gets the keyboard from the host, as from a window manager;
  // one still looked for gets it once it is held.
  focus_wanted_ = focus;
  // Zero means no window is held. Otherwise the wish is recorded with the embedder first, and the
  // focus is moved only when it was asked for.
  if (uint32_t window = *x11_window_) {
    if (X11Embedder* embedder = X11Embedder::Get()) {
      embedder->SetFocusWanted(window, focus);
      if (focus)
        embedder->Focus(window);
    }
    return;
  }
  // Without a held window there is no command for giving the focus away; the wish is just
  // remembered.
  if (!focus)
    return;
  // The window is meant for the host's but is not held yet. Bringing the page to the front now
  // would raise it as a window of its own.
  if (embed_parent_)
    return;
  Send("Page.bringToFront", Json::object());
}

// Runs the task at once when no search is on, and otherwise after it ends, whether or not a window
// was found.
void BrowserImpl::WhenWindowSearched(std::function<void()> then) {
  if (!window_search_running_) {
    then();
    return;
  }
  after_window_search_.push_back(std::move(then));
}

// Marks the search as running when started is true and as over when it is false. FinishClose ends
// it as well, so tasks must expect a browser that is already closed.
void BrowserImpl::EndWindowSearch(bool started) {
  window_search_running_ = started;
  if (started)
    return;
  std::vector<std::function<void()>> waiting;
  // Swapped out first, so that a task may queue another without disturbing the loop.
  waiting.swap(after_window_search_);
  for (auto& then : waiting)
    then();
}

CefRefPtr<CefRequestContext> BrowserImpl::GetRequestContext() {
  return CefRequestContext::GetGlobalContext();
}

double BrowserImpl::GetZoomLevel() {
  return zoom_level_;
}

// Sends one press or release; a click takes both. Modifier bits are added up, so Ctrl with Shift
// gives 2 + 8 = 10.
void BrowserImpl::SendMouseClickEvent(const CefMouseEvent& event,
                                      cef_mouse_button_type_t type,
                                      bool mouseUp,
                                      int clickCount) {
  static constexpr const char* kButtons[] = {"left", "middle", "right"};
  // The button type doubles as the index into the names, hence the range check; a type outside it
  // is sent as "none".
  const char* button =
      type >= MBT_LEFT && type <= MBT_RIGHT ? kButtons[type] : "none";
  // DevTools counts modifiers as Alt 1, Ctrl 2, Meta 4, Shift 8.
  int modifiers = ((event.modifiers & EVENTFLAG_ALT_DOWN) ? 1 : 0) |
                  ((event.modifiers & EVENTFLAG_CONTROL_DOWN) ? 2 : 0) |
                  ((event.modifiers & EVENTFLAG_COMMAND_DOWN) ? 4 : 0) |
                  ((event.modifiers & EVENTFLAG_SHIFT_DOWN) ? 8 : 0);
  Json params = {{"type", mouseUp ? "mouseReleased" : "mousePressed"},
                 {"x", event.x},
                 {"y", event.y},
                 {"button", button},
                 {"clickCount", clickCount},
                 {"modifiers", modifiers}};
  CefRefPtr<BrowserImpl> self(this);
  // The coordinates and params are copied into the task, since the caller's event may be gone by
  // the time it runs. A windowless view also notes where the mouse is.
  RunOnUI([self, params, x = event.x, y = event.y] {
    if (self->windowless_)
      self->windowless_->NoteMousePosition(x, y);
    self->Send("Input.dispatchMouseEvent", params);
  });
}

// Having this view is what makes a browser windowless: HandleEvent offers it events, and the calls
// below do nothing without it.
void BrowserImpl::MakeWindowless() {
  windowless_ = std::make_unique<WindowlessView>(this);
}

// The windowless calls run on UI; a browser with a window ignores them.
#define LORVAN_ON_WINDOWLESS(body)             \
  CefRefPtr<BrowserImpl> self(this);           \
  RunOnUI([=] {                                \
    WindowlessView* view = self->windowless(); \
    if (view && !self->closed())               \
      view->body;                              \
  })

void BrowserImpl::WasResized() {
  LORVAN_ON_WINDOWLESS(WasResized());
}
void BrowserImpl::WasHidden(bool hidden) {
  LORVAN_ON_WINDOWLESS(WasHidden(hidden));
}
void BrowserImpl::NotifyScreenInfoChanged() {
  LORVAN_ON_WINDOWLESS(NotifyScreenInfoChanged());
}
void BrowserImpl::Invalidate(int type) {
  LORVAN_ON_WINDOWLESS(Invalidate(static_cast<cef_paint_element_type_t>(type)));
}
// As in the other calls of this group, the event is captured by value, so the host may reuse its
// own as soon as this returns.
void BrowserImpl::SendKeyEvent(const CefKeyEvent& event) {
  LORVAN_ON_WINDOWLESS(SendKey(event));
}
void BrowserImpl::SendMouseMoveEvent(const CefMouseEvent& event, bool leave) {
  LORVAN_ON_WINDOWLESS(SendMouseMove(event, leave));
}
void BrowserImpl::SendMouseWheelEvent(const CefMouseEvent& event,
                                      int dx,
                                      int dy) {
  LORVAN_ON_WINDOWLESS(SendMouseWheel(event, dx, dy));
}
void BrowserImpl::SendTouchEvent(const CefTouchEvent& event) {
  LORVAN_ON_WINDOWLESS(SendTouch(event));
}
void BrowserImpl::SendFocusEvent(bool focus) {
  LORVAN_ON_WINDOWLESS(SendFocus(focus));
}
void BrowserImpl::ImeSetComposition(
    const CefString& text,
    const std::vector<CefCompositionUnderline>& underlines,
    const CefRange& replacement,
    const CefRange& selection) {
  // Converted before the macro, so that the task owns plain text and not the caller's string.
  std::string t = text;
  LORVAN_ON_WINDOWLESS(ImeSetComposition(t, replacement, selection));
}
void BrowserImpl::ImeCommitText(const CefString& text,
                                const CefRange& replacement,
                                int relative_cursor_pos) {
  std::string t = text;
  LORVAN_ON_WINDOWLESS(ImeCommitText(t, replacement));
}
void BrowserImpl::ImeFinishComposingText(bool keep_selection) {
  LORVAN_ON_WINDOWLESS(ImeFinishComposingText(keep_selection));
}
void BrowserImpl::ImeCancelComposition() {
  LORVAN_ON_WINDOWLESS(ImeCancelComposition());
}
// The captured reference keeps the drag data alive until the task has run.
void BrowserImpl::DragTargetDragEnter(CefRefPtr<CefDragData> data,
                                      const CefMouseEvent& event,
                                      cef_drag_operations_mask_t ops) {
  LORVAN_ON_WINDOWLESS(DragEnter(data, event, ops));
}
void BrowserImpl::DragTargetDragOver(const CefMouseEvent& event,
                                     cef_drag_operations_mask_t ops) {
  LORVAN_ON_WINDOWLESS(DragOver(event, ops));
}
void BrowserImpl::DragTargetDragLeave() {
  LORVAN_ON_WINDOWLESS(DragLeave());
}
void BrowserImpl::DragTargetDrop(const CefMouseEvent& event) {
  LORVAN_ON_WINDOWLESS(Drop(event));
}
void BrowserImpl::DragSourceSystemDragEnded() {
  LORVAN_ON_WINDOWLESS(DragSourceEnded());
}

#undef LORVAN_ON_WINDOWLESS

// The level is stored at once, so GetZoomLevel answers with it before the page has changed. Level
// 0 gives factor 1, level 1 gives 1.2 and level 2 gives 1.44; negative levels shrink the page.
void BrowserImpl::SetZoomLevel(double level) {
  zoom_level_ = level;
  CefRefPtr<BrowserImpl> self(this);
  RunOnUI([self, level] {
    // No page zoom command exists; CSS zoom on the root element is what
    // the page sees of a zoomed browser (factor 1.2^level), kept across
    // documents.
    double factor = std::pow(1.2, level);
    std::string script = ZoomScript(factor);
    // The script of the previous level has to go, or each new document would run the old zoom as
    // well as the new.
    if (!self->zoom_script_id_.empty()) {
      self->Send("Page.removeScriptToEvaluateOnNewDocument",
                 {{"identifier", self->zoom_script_id_}});
      self->zoom_script_id_.clear();
    }
    self->Send(
        "Page.addScriptToEvaluateOnNewDocument", {{"source", script}},
        [self](const DevToolsResult& r) {
          // The id is needed to remove the script at the next change. It is stored on the UI
          // thread, where the code above reads it.
          if (r.ok)
            RunOnUI([self, id = r.result.value("identifier", std::string())] {
              self->zoom_script_id_ = id;
            });
        });
    // The registered script takes effect from the next document on, so the present one is zoomed
    // directly.
    self->Send("Runtime.evaluate", {{"expression", script}});
  });
}

CefRefPtr<CefNavigationEntry> BrowserImpl::GetVisibleNavigationEntry() {
  CefRefPtr<FrameImpl> main = frames_.main();
  if (main->GetURL().empty())
    return nullptr;
  return new SimpleNavigationEntry(main->GetURL(), title_, main->http_status());
}

// Puts a script into the page and its out-of-process frames. It is also recorded, so that
// AddChildSession can give it to frames that attach later. The commands count as setup, and
// WhenSetupDone waits for them.
void BrowserImpl::InstallDocumentScript(const std::string& source,
                                        const std::string& binding) {
  document_scripts_.emplace_back(source, binding);
  std::vector<std::string> sessions = {session_id_};
  sessions.insert(sessions.end(), child_sessions_.begin(),
                  child_sessions_.end());
  for (const std::string& s : sessions) {
    // The binding has to exist before its script runs. An empty name means the script needs none.
    if (!binding.empty())
      SendSetup("Runtime.addBinding", {{"name", binding}}, s);
    SendSetup("Page.addScriptToEvaluateOnNewDocument",
              {{"source", source}, {"runImmediately", true}}, s);
  }
}

// Refreshes the back and forward flags, then runs the task on the UI thread. The task runs even if
// the query fails, with the old flags, because the end of a load waits for it.
void BrowserImpl::UpdateHistory(std::function<void()> then) {
  CefRefPtr<BrowserImpl> self(this);
  Send("Page.getNavigationHistory", Json::object(),
       [self, then](const DevToolsResult& r) {
         if (r.ok) {
           int index = r.result.value("currentIndex", 0);
           int count = r.result.contains("entries")
                           ? static_cast<int>(r.result["entries"].size())
                           : 0;
           // With base 1, index 2 and three entries, back is possible since 2 > 1, and forward is
           // not since 2 + 1 is not below 3.
           self->can_go_back_ = index > self->history_base_;
           self->can_go_forward_ = index + 1 < count;
         }
         RunOnUI(then);
       });
}

// A title that has not changed is not reported again. The new one is stored before the handler
// runs, so GetVisibleNavigationEntry already shows it there.
void BrowserImpl::OnTitle(const std::string& title) {
  if (title == title_ || closed_)
    return;
  title_ = title;
  if (auto handler = client_ ? client_->GetDisplayHandler() : nullptr)
    handler->OnTitleChange(this, title);
}

// The renderer is gone but the browser stays open, so closed_ is left alone and the host may load
// another page. A status not listed here is reported as an abnormal end.
void BrowserImpl::OnCrashed(const std::string& status) {
  if (closed_)
    return;
  cef_termination_status_t ts = TS_ABNORMAL_TERMINATION;
  if (status == "crashed")
    ts = TS_PROCESS_CRASHED;
  else if (status == "killed")
    ts = TS_PROCESS_WAS_KILLED;
  else if (status == "oom")
    ts = TS_PROCESS_OOM;
  // What depended on the dead renderer is cleared before the host hears of it: script contexts,
  // the loading state and an open dialog. A handler that starts a new load at once then begins
  // from a clean state.
  frames_.ForgetContexts();
  loading_ = false;
  dialog_showing_ = false;
  PageHooks::OnRendererGone(this);
  if (auto handler = client_ ? client_->GetRequestHandler() : nullptr)
    handler->OnRenderProcessTerminated(this, ts);
}

// The end of the browser, run once however often it is called. The order is what the host relies
// on: DoClose, then closed_, then OnBeforeClose while the frames still exist, and removal from the
// process at the end.
void BrowserImpl::FinishClose() {
  if (closed_)
    return;
  // The flag keeps DoClose to one call. Its answer is not used, as the close can no longer be held
  // back here.
  if (!do_close_called_) {
    do_close_called_ = true;
    if (auto handler = client_ ? client_->GetLifeSpanHandler() : nullptr)
      handler->DoClose(this);
  }
  // From here on Send refuses commands and HandleEvent drops events, so the callbacks below cannot
  // start new work in the page.
  closed_ = true;
  // The exchange takes the window id out in one step, so the window is released once, and SetFocus
  // no longer finds one.
  if (uint32_t window = x11_window_->exchange(0)) {
    if (X11Embedder* embedder = X11Embedder::Get())
      embedder->Release(window);
  }
  EndWindowSearch(false);
  PageHooks::OnBrowserClosed(this);
  if (auto handler = client_ ? client_->GetLifeSpanHandler() : nullptr)
    handler->OnBeforeClose(this);
  // Comes after OnBeforeClose, so that the host can still use its frames in that call.
  frames_.InvalidateAll();
  if (BrowserProcess* process = BrowserProcess::Get())
    process->RemoveBrowser(this);
}

}  // namespace lorvan::cef

// ------------------------------------------------------ framework statics

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  // Made at the first call and shared from then on. The static reference keeps it alive for the
  // rest of the program.
  static CefRefPtr<CefRequestContext> global =
      new lorvan::cef::GlobalRequestContext(nullptr, true);
  return global;
}

// Each call makes a new object that keeps the given handler and answers false to IsGlobal.
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    CefRefPtr<CefRequestContext> other,
    CefRefPtr<CefRequestContextHandler> handler) {
  return new lorvan::cef::GlobalRequestContext(handler, false);
}
