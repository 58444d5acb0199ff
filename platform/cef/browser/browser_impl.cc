#include "platform/cef/browser/browser_impl.h"

#include <cmath>
#include <cstdio>
#include <future>
#include <utility>

#include "platform/cef/browser/cef_net_error.h"
#include "platform/cef/browser/chromium_process.h"
#include "platform/cef/browser/page_hooks.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef {

namespace {

BrowserProcess* g_process = nullptr;
std::atomic<int> g_last_pid{-1};
DevToolsTransport* g_test_transport = nullptr;

bool IsErrorPageUrl(const std::string& url) {
  return url.rfind("chrome-error://", 0) == 0;
}

std::string SanitizeSourceUrl(const std::string& url) {
  std::string out;
  for (char c : url) {
    if (c != '\n' && c != '\r' && c != ' ')
      out.push_back(c);
  }
  return out;
}

class SimpleRequest : public CefRequest {
 public:
  explicit SimpleRequest(std::string url, std::string method = "GET")
      : url_(std::move(url)), method_(std::move(method)) {}
  bool IsReadOnly() override { return read_only_; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url; }
  CefString GetMethod() override { return method_; }
  void SetMethod(const CefString& m) override { method_ = m; }
  CefString GetReferrerURL() override { return referrer_; }
  void GetHeaderMap(HeaderMap& headers) override { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) override { headers_ = headers; }
  CefString GetHeaderByName(const CefString& name) override {
    auto it = headers_.find(name);
    return it == headers_.end() ? CefString() : it->second;
  }
  void SetHeaderByName(const CefString& name,
                       const CefString& value,
                       bool overwrite) override {
    auto it = headers_.find(name);
    if (it != headers_.end()) {
      if (!overwrite)
        return;
      headers_.erase(name);
    }
    headers_.emplace(name, value);
  }
  cef_resource_type_t GetResourceType() override { return type_; }
  cef_transition_type_t GetTransitionType() override { return transition_; }
  uint64_t GetIdentifier() override { return identifier_; }

  cef_resource_type_t type_ = RT_MAIN_FRAME;
  cef_transition_type_t transition_ = TT_EXPLICIT;
  uint64_t identifier_ = 0;
  bool read_only_ = false;
  std::string referrer_;

 private:
  IMPLEMENT_REFCOUNTING(SimpleRequest);
  std::string url_;
  std::string method_;
  HeaderMap headers_;
};

class SimpleNavigationEntry : public CefNavigationEntry {
 public:
  SimpleNavigationEntry(std::string url, std::string title, int status)
      : url_(std::move(url)), title_(std::move(title)), status_(status) {}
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

CefRefPtr<CefSSLStatus> SimpleNavigationEntry::GetSSLStatus() {
  return new SimpleSSLStatus(url_.rfind("https://", 0) == 0);
}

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

// DevTools does not hand out the server's certificate; its subject is
// taken to be the host that failed.
class Principal : public CefCertPrincipal {
 public:
  explicit Principal(std::string name) : name_(std::move(name)) {}
  CefString GetDisplayName() override { return name_; }
  CefString GetCommonName() override { return name_; }

 private:
  IMPLEMENT_REFCOUNTING(Principal);
  std::string name_;
};

class Certificate : public CefX509Certificate {
 public:
  explicit Certificate(std::string host) : host_(std::move(host)) {}
  CefRefPtr<CefCertPrincipal> GetSubject() override {
    return new Principal(host_);
  }
  CefRefPtr<CefCertPrincipal> GetIssuer() override { return new Principal(""); }

 private:
  IMPLEMENT_REFCOUNTING(Certificate);
  std::string host_;
};

class CertificateInfo : public CefSSLInfo {
 public:
  explicit CertificateInfo(std::string host) : host_(std::move(host)) {}
  cef_cert_status_t GetCertStatus() override { return 0; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() override {
    return new Certificate(host_);
  }

 private:
  IMPLEMENT_REFCOUNTING(CertificateInfo);
  std::string host_;
};

CefRefPtr<CefSSLInfo> CertificateInfoFor(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of(":/?#", start);
  return new CertificateInfo(url.substr(
      start, end == std::string::npos ? std::string::npos : end - start));
}

// Only request and response events are wanted: DevTools would otherwise
// keep copies of response bodies for the life of the page.
Json NetworkEnableParams() {
  return {{"maxTotalBufferSize", 1024}, {"maxResourceBufferSize", 1024}};
}

cef_log_severity_t ConsoleLevel(const std::string& type) {
  if (type == "error" || type == "assert")
    return LOGSEVERITY_ERROR;
  if (type == "warning")
    return LOGSEVERITY_WARNING;
  if (type == "debug")
    return LOGSEVERITY_DEBUG;
  return LOGSEVERITY_INFO;
}

std::string ConsoleText(const Json& args) {
  std::string text;
  if (!args.is_array())
    return text;
  for (const Json& a : args) {
    if (!text.empty())
      text += " ";
    if (a.contains("value")) {
      const Json& v = a["value"];
      text += v.is_string() ? v.get<std::string>() : v.dump();
    } else if (a.contains("unserializableValue")) {
      text += a["unserializableValue"].get<std::string>();
    } else {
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
  if (!source.empty())
    out += " (" + source + ":" + std::to_string(line) + ")";
  out += "\n";
  // One write, so lines of other threads do not cut into it.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void RunOnUI(std::function<void()> task) {
  if (CefCurrentlyOn(TID_UI))
    task();
  else
    CefPostTask(TID_UI, std::move(task));
}

void SetTransportForTesting(DevToolsTransport* transport) {
  g_test_transport = transport;
}

bool HasTransportForTesting() {
  return g_test_transport != nullptr;
}

namespace {
bool g_test_start_window_is_app = false;
}  // namespace

void SetStartWindowIsAppForTesting(bool app) {
  g_test_start_window_is_app = app;
}

// ---------------------------------------------------------------- FrameImpl

FrameImpl::FrameImpl(BrowserImpl* browser,
                     const std::string& devtools_id,
                     int64_t identifier,
                     bool is_main)
    : browser_(browser),
      devtools_id_(devtools_id),
      identifier_(identifier),
      is_main_(is_main) {}

bool FrameImpl::IsValid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_ && !browser_->closed();
}

void FrameImpl::Invalidate() {
  std::lock_guard<std::mutex> lock(mutex_);
  valid_ = false;
}

void FrameImpl::SetUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_ = url;
}

void FrameImpl::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
}

void FrameImpl::SetParentId(const std::string& parent) {
  std::lock_guard<std::mutex> lock(mutex_);
  parent_id_ = parent;
}

std::string FrameImpl::parent_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parent_id_;
}

void FrameImpl::SetSessionId(const std::string& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_id_ = session;
}

std::string FrameImpl::session_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_id_;
}

CefString FrameImpl::GetURL() {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

CefString FrameImpl::GetName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() {
  return browser_;
}

CefRefPtr<CefFrame> FrameImpl::GetParent() {
  std::string parent = parent_id();
  if (parent.empty())
    return nullptr;
  return browser_->FrameByDevToolsId(parent);
}

bool FrameImpl::IsFocused() {
  return is_main_;
}

namespace {
void EditCommand(FrameImpl* frame, const char* command) {
  frame->ExecuteJavaScript(
      std::string("document.execCommand('") + command + "')", "", 0);
}
}  // namespace

void FrameImpl::Undo() {
  EditCommand(this, "undo");
}
void FrameImpl::Redo() {
  EditCommand(this, "redo");
}
void FrameImpl::Cut() {
  EditCommand(this, "cut");
}
void FrameImpl::Copy() {
  EditCommand(this, "copy");
}
void FrameImpl::Paste() {
  EditCommand(this, "paste");
}
void FrameImpl::Delete() {
  EditCommand(this, "delete");
}
void FrameImpl::SelectAll() {
  EditCommand(this, "selectAll");
}

void FrameImpl::LoadURL(const CefString& url) {
  if (url.empty() || !IsValid())
    return;
  Json params = {{"url", url.ToString()}};
  if (!is_main_)
    params["frameId"] = devtools_id_;
  else
    browser_->NoteNavigation();
  browser_->Send("Page.navigate", std::move(params), {}, session_id());
}

void FrameImpl::ExecuteJavaScript(const CefString& code,
                                  const CefString& script_url,
                                  int start_line) {
  if (!IsValid())
    return;
  std::string expression = code.ToString();
  std::string source = SanitizeSourceUrl(script_url.ToString());
  if (!source.empty())
    expression += "\n//# sourceURL=" + source;
  CefRefPtr<FrameImpl> self(this);
  RunOnUI([self, expression] { self->RunScriptOnUI(expression); });
}

void FrameImpl::RunScriptOnUI(const std::string& expression) {
  if (!IsValid())
    return;
  if (context_id == 0 || !queued_scripts.empty()) {
    queued_scripts.push_back(expression);
    return;
  }
  browser_->Send("Runtime.evaluate",
                 {{"expression", expression},
                  {"contextId", context_id},
                  {"silent", false},
                  {"returnByValue", false}},
                 {}, session_id());
}

void FrameImpl::FlushQueuedScripts() {
  if (context_id == 0)
    return;
  while (!queued_scripts.empty()) {
    browser_->Send("Runtime.evaluate",
                   {{"expression", queued_scripts.front()},
                    {"contextId", context_id},
                    {"returnByValue", false}},
                   {}, session_id());
    queued_scripts.pop_front();
  }
}

void FrameImpl::SendProcessMessage(CefProcessId target_process,
                                   CefRefPtr<CefProcessMessage> message) {
  // There is no render-process side of ours to receive messages.
}

// -------------------------------------------------------------- BrowserImpl

BrowserImpl::BrowserImpl(int id,
                         CefRefPtr<CefClient> client,
                         const std::string& target_id,
                         bool is_popup)
    : id_(id), client_(client), target_id_(target_id), is_popup_(is_popup) {
  // A page target's main frame has the target's id.
  main_frame_ = new FrameImpl(
      this, target_id,
      BrowserProcess::Get() ? BrowserProcess::Get()->NextFrameIdentifier() : 1,
      /*is_main=*/true);
  frames_[target_id] = main_frame_;
}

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

void BrowserImpl::SendSetup(const std::string& method,
                            Json params,
                            const std::string& session,
                            DevToolsCallback done) {
  ++setup_pending_;
  CefRefPtr<BrowserImpl> self(this);
  Send(
      method, std::move(params),
      [self, done](const DevToolsResult& r) {
        if (done)
          done(r);
        RunOnUI([self] {
          if (--self->setup_pending_ > 0)
            return;
          std::vector<std::function<void()>> then;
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
bool BrowserImpl::HasDocument() {
  return created_ && !closed_;
}
bool BrowserImpl::IsSame(CefRefPtr<CefBrowser> that) {
  return that && that->GetIdentifier() == id_;
}

void BrowserImpl::GoBack() {
  NoteNavigation();
  NavigateHistory(-1);
}
void BrowserImpl::GoForward() {
  NoteNavigation();
  NavigateHistory(1);
}

void BrowserImpl::NavigateHistory(int delta) {
  CefRefPtr<BrowserImpl> self(this);
  Send("Page.getNavigationHistory", Json::object(),
       [self, delta](const DevToolsResult& r) {
         if (!r.ok)
           return;
         int index = r.result.value("currentIndex", 0) + delta;
         const Json& entries = r.result["entries"];
         if (!entries.is_array() || index < self->history_base_ ||
             index >= static_cast<int>(entries.size()))
           return;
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
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return main_frame_.get();
}

CefRefPtr<CefFrame> BrowserImpl::GetFocusedFrame() {
  return GetMainFrame();
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(int64_t identifier) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  for (auto& [id, frame] : frames_) {
    if (frame->GetIdentifier() == identifier)
      return frame.get();
  }
  return nullptr;
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(const CefString& name) {
  std::vector<CefRefPtr<FrameImpl>> all;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    for (auto& [id, frame] : frames_)
      all.push_back(frame);
  }
  for (auto& frame : all) {
    if (frame->GetName() == name)
      return frame.get();
  }
  return nullptr;
}

size_t BrowserImpl::GetFrameCount() {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  return frames_.size();
}

void BrowserImpl::GetFrameIdentifiers(std::vector<int64_t>& identifiers) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  identifiers.clear();
  for (auto& [id, frame] : frames_)
    identifiers.push_back(frame->GetIdentifier());
}

void BrowserImpl::GetFrameNames(std::vector<CefString>& names) {
  std::vector<CefRefPtr<FrameImpl>> all;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    for (auto& [id, frame] : frames_)
      all.push_back(frame);
  }
  names.clear();
  for (auto& frame : all)
    names.push_back(frame->GetName());
}

CefRefPtr<FrameImpl> BrowserImpl::FrameByDevToolsId(const std::string& id) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  auto it = frames_.find(id);
  return it == frames_.end() ? nullptr : it->second;
}

CefRefPtr<FrameImpl> BrowserImpl::EnsureFrame(const std::string& devtools_id,
                                              const std::string& session) {
  std::lock_guard<std::mutex> lock(frames_mutex_);
  auto it = frames_.find(devtools_id);
  if (it != frames_.end()) {
    if (!session.empty())
      it->second->SetSessionId(session);
    return it->second;
  }
  CefRefPtr<FrameImpl> frame = new FrameImpl(
      this, devtools_id, BrowserProcess::Get()->NextFrameIdentifier(), false);
  frame->SetSessionId(session);
  frames_[devtools_id] = frame;
  return frame;
}

CefRefPtr<FrameImpl> BrowserImpl::FrameByContext(const std::string& session,
                                                 int context_id) {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    auto it = contexts_.find({session, context_id});
    if (it == contexts_.end())
      return nullptr;
    id = it->second;
  }
  return FrameByDevToolsId(id);
}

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
        process->transport()->SendCommand("", "Target.closeTarget",
                                          {{"targetId", self->target_id_}});
      }
    } else {
      // Runs the page's unload handlers, which may keep the page open.
      self->close_requested_ = true;
      self->Send("Page.close", Json::object());
    }
  });
}

void BrowserImpl::SendCloseTarget() {
  if (BrowserProcess* process = BrowserProcess::Get()) {
    process->transport()->SendCommand("", "Target.closeTarget",
                                      {{"targetId", target_id_}});
  }
}

void BrowserImpl::SetCloseHandler(
    std::function<bool(CefRefPtr<CefBrowser>)> handler) {
  close_handler_ = std::move(handler);
  if (close_handler_ && !veto_installed_) {
    veto_installed_ = true;
    // Chromium asks the page before its window closes; a page that always
    // objects turns the user's close into a prompt the layer answers.
    const char* veto =
        "if(window.top===window)window.addEventListener('beforeunload',"
        "function(e){e.preventDefault();e.returnValue='';});";
    InstallDocumentScript(veto, "");
    GetMainFrame()->ExecuteJavaScript(veto, "", 0);
  }
}

void BrowserImpl::SetFocusHandler(
    std::function<void(CefRefPtr<CefBrowser>, bool)> handler) {
  focus_handler_ = std::move(handler);
  if (focus_handler_ && focused_ != -1 && !closed_)
    focus_handler_(this, focused_ == 1);
}

void BrowserImpl::CheckFocus() {
  CefRefPtr<FrameImpl> main = main_frame_;
  if (closed_ || !main || main->context_id == 0)
    return;
  CefRefPtr<BrowserImpl> self(this);
  // The focus lands in its new frame only after the old one blurred; asking
  // afterwards sees where it went.
  Send(
      "Runtime.evaluate",
      {{"expression", "document.hasFocus()"},
       {"contextId", main->context_id},
       {"returnByValue", true}},
      [self](const DevToolsResult& r) {
        auto it = r.result.find("result");
        if (!r.ok || it == r.result.end() || !it->contains("value") ||
            !(*it)["value"].is_boolean())
          return;
        bool focused = (*it)["value"].get<bool>();
        RunOnUI([self, focused] {
          if (self->closed_ || self->focused_ == static_cast<int>(focused))
            return;
          self->focused_ = focused;
          if (self->focus_handler_)
            self->focus_handler_(self.get(), focused);
        });
      },
      main->session_id());
}

void BrowserImpl::OnUnloadPrompt(const Json& params,
                                 const std::string& session) {
  bool ours = navigation_expected_.exchange(false) || close_requested_;
  auto answer = [this, session](bool accept) {
    Send("Page.handleJavaScriptDialog", {{"accept", accept}}, {}, session);
  };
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
    if (handler->OnBeforeUnloadDialog(this, params.value("message", ""), false,
                                      cb.get()))
      return;
  }
  // The prompt may be only our own objection, or nobody is there to answer.
  if (veto_installed_ || !params.value("hasBrowserHandler", true))
    answer(true);
}

bool BrowserImpl::TryCloseBrowser() {
  if (closed_)
    return true;
  CloseBrowser(false);
  return false;
}

void BrowserImpl::SetFocus(bool focus) {
  if (focus)
    Send("Page.bringToFront", Json::object());
}

CefRefPtr<CefRequestContext> BrowserImpl::GetRequestContext() {
  return CefRequestContext::GetGlobalContext();
}

double BrowserImpl::GetZoomLevel() {
  return zoom_level_;
}

void BrowserImpl::SetZoomLevel(double level) {
  zoom_level_ = level;
  CefRefPtr<BrowserImpl> self(this);
  RunOnUI([self, level] {
    // No page zoom command exists; CSS zoom on the root element is what
    // the page sees of a zoomed browser (factor 1.2^level), kept across
    // documents.
    double factor = std::pow(1.2, level);
    std::string script = ZoomScript(factor);
    if (!self->zoom_script_id_.empty()) {
      self->Send("Page.removeScriptToEvaluateOnNewDocument",
                 {{"identifier", self->zoom_script_id_}});
      self->zoom_script_id_.clear();
    }
    self->Send(
        "Page.addScriptToEvaluateOnNewDocument", {{"source", script}},
        [self](const DevToolsResult& r) {
          if (r.ok)
            RunOnUI([self, id = r.result.value("identifier", std::string())] {
              self->zoom_script_id_ = id;
            });
        });
    self->Send("Runtime.evaluate", {{"expression", script}});
  });
}

CefRefPtr<CefNavigationEntry> BrowserImpl::GetVisibleNavigationEntry() {
  CefRefPtr<FrameImpl> main = main_frame_;
  if (!main || main->GetURL().empty())
    return nullptr;
  return new SimpleNavigationEntry(main->GetURL(), title_, main->http_status);
}

void BrowserImpl::InstallDocumentScript(const std::string& source,
                                        const std::string& binding) {
  document_scripts_.emplace_back(source, binding);
  std::vector<std::string> sessions = {session_id_};
  sessions.insert(sessions.end(), child_sessions_.begin(),
                  child_sessions_.end());
  for (const std::string& s : sessions) {
    if (!binding.empty())
      SendSetup("Runtime.addBinding", {{"name", binding}}, s);
    SendSetup("Page.addScriptToEvaluateOnNewDocument",
              {{"source", source}, {"runImmediately", true}}, s);
  }
}

void BrowserImpl::AddChildSession(const std::string& session) {
  child_sessions_.insert(session);
  Send("Page.enable", Json::object(), {}, session);
  Send("Runtime.enable", Json::object(), {}, session);
  Send("Network.enable", NetworkEnableParams(), {}, session);
  for (const auto& [source, binding] : document_scripts_) {
    if (!binding.empty())
      Send("Runtime.addBinding", {{"name", binding}}, {}, session);
    Send("Page.addScriptToEvaluateOnNewDocument",
         {{"source", source}, {"runImmediately", true}}, {}, session);
  }
  Send("Runtime.runIfWaitingForDebugger", Json::object(), {}, session);
}

void BrowserImpl::UpdateHistory(std::function<void()> then) {
  CefRefPtr<BrowserImpl> self(this);
  Send("Page.getNavigationHistory", Json::object(),
       [self, then](const DevToolsResult& r) {
         if (r.ok) {
           int index = r.result.value("currentIndex", 0);
           int count = r.result.contains("entries")
                           ? static_cast<int>(r.result["entries"].size())
                           : 0;
           self->can_go_back_ = index > self->history_base_;
           self->can_go_forward_ = index + 1 < count;
         }
         RunOnUI(then);
       });
}

void BrowserImpl::OnTitle(const std::string& title) {
  if (title == title_ || closed_)
    return;
  title_ = title;
  if (auto handler = client_ ? client_->GetDisplayHandler() : nullptr)
    handler->OnTitleChange(this, title);
}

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
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    contexts_.clear();
    for (auto& [id, frame] : frames_)
      frame->context_id = 0;
  }
  loading_ = false;
  PageHooks::OnRendererGone(this);
  if (auto handler = client_ ? client_->GetRequestHandler() : nullptr)
    handler->OnRenderProcessTerminated(this, ts);
}

void BrowserImpl::FinishClose() {
  if (closed_)
    return;
  if (!do_close_called_) {
    do_close_called_ = true;
    if (auto handler = client_ ? client_->GetLifeSpanHandler() : nullptr)
      handler->DoClose(this);
  }
  closed_ = true;
  PageHooks::OnBrowserClosed(this);
  if (auto handler = client_ ? client_->GetLifeSpanHandler() : nullptr)
    handler->OnBeforeClose(this);
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    for (auto& [id, frame] : frames_)
      frame->Invalidate();
  }
  if (BrowserProcess* process = BrowserProcess::Get())
    process->RemoveBrowser(this);
}

void BrowserImpl::OnBindingCalled(const Json& params,
                                  const std::string& session) {
  int context = params.value("executionContextId", 0);
  CefRefPtr<FrameImpl> frame = FrameByContext(session, context);
  if (!frame || !client_)
    return;
  PageHooks::OnBinding(this, frame, context, params.value("name", ""),
                       params.value("payload", ""));
}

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
  CefRefPtr<CefLoadHandler> load =
      client_ ? client_->GetLoadHandler() : nullptr;
  CefRefPtr<CefDisplayHandler> display =
      client_ ? client_->GetDisplayHandler() : nullptr;

  if (method == "Runtime.bindingCalled") {
    OnBindingCalled(params, session);
  } else if (method == "Runtime.executionContextCreated") {
    const Json& ctx = params["context"];
    const Json& aux = ctx.contains("auxData") ? ctx["auxData"] : Json();
    if (!aux.is_object() || !aux.value("isDefault", false))
      return;
    std::string frame_id = aux.value("frameId", "");
    int id = ctx.value("id", 0);
    CefRefPtr<FrameImpl> frame = EnsureFrame(frame_id, session);
    {
      std::lock_guard<std::mutex> lock(frames_mutex_);
      contexts_[{session, id}] = frame_id;
    }
    frame->context_id = id;
    frame->FlushQueuedScripts();
  } else if (method == "Runtime.executionContextDestroyed") {
    int id = params.value("executionContextId", 0);
    std::string frame_id;
    {
      std::lock_guard<std::mutex> lock(frames_mutex_);
      auto it = contexts_.find({session, id});
      if (it == contexts_.end())
        return;
      frame_id = it->second;
      contexts_.erase(it);
    }
    CefRefPtr<FrameImpl> frame = FrameByDevToolsId(frame_id);
    if (frame && frame->context_id == id) {
      frame->context_id = 0;
      PageHooks::OnContextGone(this, frame, id);
    }
  } else if (method == "Runtime.executionContextsCleared") {
    std::vector<std::pair<CefRefPtr<FrameImpl>, int>> gone;
    {
      std::lock_guard<std::mutex> lock(frames_mutex_);
      for (auto it = contexts_.begin(); it != contexts_.end();) {
        if (it->first.first == session) {
          auto f = frames_.find(it->second);
          if (f != frames_.end())
            gone.emplace_back(f->second, it->first.second);
          it = contexts_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& [frame, id] : gone) {
      if (frame->context_id == id) {
        frame->context_id = 0;
        PageHooks::OnContextGone(this, frame, id);
      }
    }
  } else if (method == "Runtime.consoleAPICalled") {
    std::string source;
    int line = 0;
    const Json& trace = params.contains("stackTrace")
                            ? params["stackTrace"]["callFrames"]
                            : Json();
    if (trace.is_array() && !trace.empty()) {
      source = trace[0].value("url", "");
      line = trace[0].value("lineNumber", 0) + 1;
    }
    std::string text = ConsoleText(params["args"]);
    // A handler that answers false leaves the message to the default output.
    if (!display ||
        !display->OnConsoleMessage(this, ConsoleLevel(params.value("type", "")),
                                   text, source, line))
      WriteConsoleLine(text, source, line);
  } else if (method == "Page.frameAttached") {
    CefRefPtr<FrameImpl> frame =
        EnsureFrame(params.value("frameId", ""), session);
    frame->SetParentId(params.value("parentFrameId", ""));
  } else if (method == "Page.frameDetached") {
    if (params.value("reason", "") == "swap")
      return;  // moves to a session of its own
    std::string id = params.value("frameId", "");
    CefRefPtr<FrameImpl> frame;
    {
      std::lock_guard<std::mutex> lock(frames_mutex_);
      auto it = frames_.find(id);
      if (it == frames_.end() || it->second == main_frame_)
        return;
      frame = it->second;
      frames_.erase(it);
    }
    PageHooks::OnFrameGone(this, frame);
    frame->Invalidate();
  } else if (method == "Page.frameStartedNavigating") {
    std::string type = params.value("navigationType", "");
    if (type == "sameDocument" || type == "historySameDocument")
      return;
    CefRefPtr<FrameImpl> frame =
        EnsureFrame(params.value("frameId", ""), session);
    CefRefPtr<SimpleRequest> request =
        new SimpleRequest(params.value("url", ""));
    request->type_ = frame->IsMain() ? RT_MAIN_FRAME : RT_SUB_FRAME;
    request->transition_ = type == "reload" ? TT_RELOAD : TT_EXPLICIT;
    request->read_only_ = true;
    PageHooks::OnFrameNavigating(this, frame);
    CefRefPtr<CefRequestHandler> rh =
        client_ ? client_->GetRequestHandler() : nullptr;
    if (rh &&
        rh->OnBeforeBrowse(this, frame.get(), request.get(), false, false)) {
      Send("Page.stopLoading", Json::object(), {}, frame->session_id());
    }
  } else if (method == "Page.frameNavigated") {
    const Json& f = params["frame"];
    CefRefPtr<FrameImpl> frame = EnsureFrame(f.value("id", ""), session);
    if (f.contains("parentId"))
      frame->SetParentId(f.value("parentId", ""));
    frame->SetName(f.value("name", ""));
    std::string url = f.value("url", "") + f.value("urlFragment", "");
    frame->is_error_page = IsErrorPageUrl(url);
    if (frame->is_error_page) {
      // The error page stands for the address that failed.
      frame->SetUrl(f.value("unreachableUrl", url));
      return;
    }
    frame->SetUrl(url);
    if (frame->IsMain())
      navigation_expected_ = false;
    if (display)
      display->OnAddressChange(this, frame.get(), url);
    if (load)
      load->OnLoadStart(this, frame.get(), TT_EXPLICIT);
  } else if (method == "Page.navigatedWithinDocument") {
    CefRefPtr<FrameImpl> frame = FrameByDevToolsId(params.value("frameId", ""));
    if (!frame)
      return;
    std::string url = params.value("url", "");
    frame->SetUrl(url);
    if (display)
      display->OnAddressChange(this, frame.get(), url);
  } else if (method == "Page.frameStartedLoading") {
    CefRefPtr<FrameImpl> frame = FrameByDevToolsId(params.value("frameId", ""));
    if (frame && frame->IsMain() && !loading_) {
      loading_ = true;
      if (load)
        load->OnLoadingStateChange(this, true, can_go_back_, can_go_forward_);
    }
  } else if (method == "Page.frameStoppedLoading") {
    CefRefPtr<FrameImpl> frame = FrameByDevToolsId(params.value("frameId", ""));
    if (!frame)
      return;
    if (load && !frame->is_error_page && !frame->GetURL().empty())
      load->OnLoadEnd(this, frame.get(), frame->http_status);
    if (frame->IsMain()) {
      CefRefPtr<BrowserImpl> self(this);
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
  } else if (method == "Page.javascriptDialogOpening") {
    if (params.value("type", "") == "beforeunload")
      OnUnloadPrompt(params, session);
    else
      PageHooks::OnDialog(this, params, session);
  } else if (method == "Page.windowOpen") {
    PopupRequest r;
    r.url = params.value("url", "");
    r.name = params.value("windowName", "");
    r.user_gesture = params.value("userGesture", false);
    if (params.contains("windowFeatures") &&
        params["windowFeatures"].is_array())
      for (const Json& f : params["windowFeatures"])
        if (f.is_string())
          r.features.push_back(f.get<std::string>());
    popup_requests.push_back(r);
    if (!popup_targets.empty()) {
      Json target = popup_targets.front();
      popup_targets.pop_front();
      BrowserProcess::Get()->AdoptPopup(target);
    }
  } else if (method == "Page.frameRequestedNavigation") {
    if (params.value("frameId", "") == target_id_)
      NoteNavigation();
  } else if (method == "Network.requestWillBeSent") {
    if (params.value("type", "") != "Document")
      return;
    std::string request_id = params.value("requestId", "");
    std::lock_guard<std::mutex> lock(frames_mutex_);
    document_requests_[request_id] = params.value("frameId", "");
    document_urls_[request_id] = params["request"].value("url", "");
  } else if (method == "Network.responseReceived") {
    if (params.value("type", "") != "Document")
      return;
    CefRefPtr<FrameImpl> frame = FrameByDevToolsId(params.value("frameId", ""));
    if (frame)
      frame->http_status = params["response"].value("status", 0);
  } else if (method == "Network.loadingFinished") {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    document_requests_.erase(params.value("requestId", ""));
    document_urls_.erase(params.value("requestId", ""));
  } else if (method == "Network.loadingFailed") {
    std::string request_id = params.value("requestId", "");
    std::string frame_id, url;
    {
      std::lock_guard<std::mutex> lock(frames_mutex_);
      auto it = document_requests_.find(request_id);
      if (it == document_requests_.end())
        return;
      frame_id = it->second;
      url = document_urls_[request_id];
      document_requests_.erase(it);
      document_urls_.erase(request_id);
    }
    CefRefPtr<FrameImpl> frame = FrameByDevToolsId(frame_id);
    if (!frame || !load)
      return;
    std::string text = params.value("errorText", "");
    int code = NetErrorFromName(text);
    if (params.value("canceled", false)) {
      code = ERR_ABORTED;
      text = "net::ERR_ABORTED";
    } else if (params.contains("blockedReason") && code == ERR_FAILED) {
      code = ERR_BLOCKED_BY_CLIENT;
    }
    if (code == 0)
      code = ERR_FAILED;
    if (code <= -200 && code > -300) {
      // Chromium refuses the certificate itself; the handler may react
      // (its callback cannot override the refusal over DevTools).
      if (auto rh = client_ ? client_->GetRequestHandler() : nullptr)
        rh->OnCertificateError(this, static_cast<cef_errorcode_t>(code), url,
                               CertificateInfoFor(url), nullptr);
    }
    load->OnLoadError(this, frame.get(), static_cast<cef_errorcode_t>(code),
                      text, url);
  } else if (method == "Target.attachedToTarget") {
    // Out-of-process frames of this page, attached by auto-attach.
    const Json& info = params["targetInfo"];
    std::string child = params.value("sessionId", "");
    if (info.value("type", "") == "iframe" && !child.empty()) {
      BrowserProcess::Get()->MapChildSession(child, this);
      CefRefPtr<FrameImpl> frame =
          EnsureFrame(info.value("targetId", ""), child);
      frame->SetUrl(info.value("url", ""));
      AddChildSession(child);
    } else if (!child.empty()) {
      // Workers and the like: let them run, we do not drive them.
      BrowserProcess::Get()->transport()->SendCommand(
          child, "Runtime.runIfWaitingForDebugger", Json::object());
    }
  } else if (method == "Target.detachedFromTarget") {
    child_sessions_.erase(params.value("sessionId", ""));
  } else if (method == "Inspector.targetCrashed") {
    OnCrashed("crashed");
  } else if (method == "Fetch.authRequired") {
    PageHooks::OnAuthRequired(this, params, session);
  } else if (method == "Fetch.requestPaused") {
    PageHooks::OnRequestPaused(this, params, session);
  } else if (method == "Browser.downloadWillBegin" ||
             method == "Browser.downloadProgress") {
    PageHooks::OnDownloadEvent(this, method, params);
  }
}

// ----------------------------------------------------------- BrowserProcess

BrowserProcess* BrowserProcess::Get() {
  return g_process;
}

int LastChromiumPid() {
  return g_last_pid;
}

int BrowserProcess::chromium_pid() const {
  return chromium_ ? chromium_->pid() : -1;
}

std::string BrowserProcess::exit_reason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_reason_;
}

bool BrowserProcess::Initialize(const CefSettings& settings,
                                CefRefPtr<CefApp> application) {
  if (g_process)
    return false;
  auto process = std::unique_ptr<BrowserProcess>(new BrowserProcess());

  CefRefPtr<CefCommandLine> command_line =
      CefCommandLine::GetGlobalCommandLine()->Copy();
  if (application)
    application->OnBeforeCommandLineProcessing("", command_line);
  cef_runtime::SetGlobalCommandLine(command_line);

  if (g_test_transport) {
    process->transport_ = g_test_transport;
    process->start_window_is_app_ = g_test_start_window_is_app;
  } else {
    ChromiumLaunchOptions options;
    options.program = LoadedChromiumProgram();
    CefCommandLine::SwitchMap switches;
    command_line->GetSwitches(switches);
    for (const auto& [name, value] : switches)
      options.switches.emplace_back(name, value);
    std::string cache = settings.cache_path.empty()
                            ? command_line->GetSwitchValue("cache-path")
                            : settings.cache_path.ToString();
    options.user_data_dir = cache;
    // Whether a window shows Chromium's controls is decided per browser
    // (CefWindowInfo::with_controls). Only the start window can be an app
    // window, so it is one, and a browser that wants controls gets a new
    // window instead.
    options.app_window = true;
    auto chromium = std::make_unique<ChromiumProcess>();
    std::string error;
    if (!chromium->Start(options, &error)) {
      std::fprintf(stderr, "Lorvan: %s\n", error.c_str());
      return false;
    }
    for (const std::string& arg : chromium->arguments())
      process->start_window_is_app_ |= arg.rfind("--app=", 0) == 0;
    process->owned_transport_ = chromium->TakeTransport();
    process->transport_ = process->owned_transport_.get();
    BrowserProcess* raw = process.get();
    chromium->SetExitHandler([raw](int status) {
      std::lock_guard<std::mutex> lock(raw->mutex_);
      if (raw->exit_reason_.empty())
        raw->exit_reason_ = "exit status " + std::to_string(status);
    });
    g_last_pid = chromium->pid();
    process->chromium_ = std::move(chromium);
  }

  BrowserProcess* raw = process.get();
  raw->transport_->SetDefaultHandler([raw](const std::string& method,
                                           const Json& params,
                                           const std::string& session) {
    if (session.empty()) {
      CefPostTask(TID_UI, [raw, method, params] {
        if (g_process == raw)
          raw->OnBrowserEvent(method, params);
      });
    } else {
      CefPostTask(TID_UI, [raw, method, params, session] {
        if (g_process == raw)
          raw->OnSessionEvent(method, params, session);
      });
    }
  });
  raw->transport_->SetDisconnectHandler([raw](const std::string& reason) {
    CefPostTask(TID_UI, [raw, reason] {
      if (g_process == raw)
        raw->OnDisconnected(reason);
    });
  });

  // Learn the targets: the first page is the window Chromium opened, which
  // the first CreateBrowser adopts.
  auto done = std::make_shared<std::promise<DevToolsResult>>();
  auto answer = done->get_future();
  raw->transport_->SendCommand(
      "", "Target.getTargets", Json::object(),
      [done](const DevToolsResult& r) { done->set_value(r); });
  DevToolsResult targets = answer.get();
  if (targets.ok && targets.result.contains("targetInfos")) {
    for (const Json& t : targets.result["targetInfos"]) {
      std::string id = t.value("targetId", "");
      raw->known_targets_.insert(id);
      if (raw->initial_target_.empty() && t.value("type", "") == "page" &&
          !t.value("attached", false))
        raw->initial_target_ = id;
    }
  }
  raw->transport_->SendCommand("", "Target.setDiscoverTargets",
                               {{"discover", true}});

  g_process = process.release();
  PageHooks::OnProcessStarted();
  if (g_process->chromium_)
    StartDownloads(g_process->chromium_->user_data_dir());

  if (application) {
    if (CefRefPtr<CefBrowserProcessHandler> handler =
            application->GetBrowserProcessHandler()) {
      CefPostTask(TID_UI, [handler] { handler->OnContextInitialized(); });
    }
  }
  return true;
}

void BrowserProcess::Shutdown() {
  BrowserProcess* process = g_process;
  if (!process)
    return;
  // Browsers still open are closed without their handlers: the host has
  // left its loop.
  if (process->chromium_ && process->transport_->IsConnected()) {
    auto done = std::make_shared<std::promise<void>>();
    auto closed = done->get_future();
    process->transport_->SendCommand(
        "", "Browser.close", Json::object(),
        [done](const DevToolsResult&) { done->set_value(); },
        std::chrono::milliseconds(5000));
    closed.wait();
  }
  PageHooks::OnProcessEnding();
  g_process = nullptr;
  process->owned_transport_.reset();
  if (process->chromium_) {
    if (!process->chromium_->WaitForExit(std::chrono::milliseconds(10000)))
      process->chromium_->Kill();
    process->chromium_->WaitForExit(std::chrono::milliseconds(10000));
  }
  if (!g_test_transport)
    delete process;
  else {
    process->transport_->SetDefaultHandler({});
    process->transport_->SetDisconnectHandler({});
    delete process;
  }
}

void BrowserProcess::CreateBrowser(CefRefPtr<CefClient> client,
                                   const std::string& url,
                                   const CefWindowInfo& window_info,
                                   const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info) {
  BrowserProcess* self = this;
  const bool with_controls = window_info.with_controls != 0;
  RunOnUI([self, client, url, with_controls] {
    if (g_process != self)
      return;
    auto attach = [self, client, url, with_controls](const std::string& target,
                                                     bool app_window) {
      CefRefPtr<BrowserImpl> browser =
          new BrowserImpl(self->next_browser_id_++, client, target, false);
      browser->set_with_controls(with_controls);
      browser->set_app_window(app_window);
      self->known_targets_.insert(target);
      self->AttachBrowser(browser, url);
    };
    // Chromium's start window goes to the first browser that can use it. A
    // browser with controls cannot use an app window; it gets a new window
    // and the start window closes once that is there.
    std::string unused_start;
    if (!self->initial_target_.empty()) {
      std::string target = self->initial_target_;
      self->initial_target_.clear();
      if (!with_controls || !self->start_window_is_app_) {
        attach(target, self->start_window_is_app_);
        return;
      }
      unused_start = target;
    }
    auto opened = [self, attach, unused_start](const DevToolsResult& r) {
      if (!r.ok && !unused_start.empty()) {
        // Better the page without controls than no window at all.
        RunOnUI([self, attach, unused_start] {
          if (g_process == self)
            attach(unused_start, true);
        });
        return;
      }
      if (!unused_start.empty()) {
        self->transport_->SendCommand("", "Target.closeTarget",
                                      {{"targetId", unused_start}});
      }
      if (!r.ok) {
        std::fprintf(stderr, "Lorvan: cannot open a window: %s\n",
                     r.error_message.c_str());
        return;
      }
      std::string target = r.result.value("targetId", "");
      RunOnUI([self, attach, target] {
        if (g_process == self) {
          self->known_targets_.insert(target);
          attach(target, false);
        }
      });
    };
    self->transport_->SendCommand("", "Target.createTarget",
                                  {{"url", "about:blank"}, {"newWindow", true}},
                                  [self, opened](const DevToolsResult& r) {
                                    if (r.ok || g_process != self) {
                                      opened(r);
                                      return;
                                    }
                                    // A windowed Chromium whose last window
                                    // closed opens new windows only as tabs of
                                    // a new browser window.
                                    self->transport_->SendCommand(
                                        "", "Target.createTarget",
                                        {{"url", "about:blank"}}, opened);
                                  });
  });
}

void BrowserProcess::AttachBrowser(CefRefPtr<BrowserImpl> browser,
                                   const std::string& url) {
  BrowserProcess* self = this;
  transport_->SendCommand(
      "", "Target.attachToTarget",
      {{"targetId", browser->target_id()}, {"flatten", true}},
      [self, browser, url](const DevToolsResult& r) {
        if (!r.ok) {
          std::fprintf(stderr, "Lorvan: cannot attach to a window: %s\n",
                       r.error_message.c_str());
          return;
        }
        std::string session = r.result.value("sessionId", "");
        RunOnUI([self, browser, url, session] {
          if (g_process != self)
            return;
          browser->set_session_id(session);
          self->browsers_[browser->GetIdentifier()] = browser;
          self->by_session_[session] = browser;
          // Domains first; commands of one session run in order, so the
          // navigation below comes after the page scripts are installed.
          browser->SendSetup("Page.enable", Json::object());
          browser->SendSetup("Runtime.enable", Json::object());
          browser->SendSetup("Network.enable", NetworkEnableParams());
          browser->SendSetup("Target.setAutoAttach",
                             {{"autoAttach", true},
                              {"waitForDebuggerOnStart", true},
                              {"flatten", true}});
          self->transport_->SendCommand(
              "", "Browser.getWindowForTarget",
              {{"targetId", browser->target_id()}},
              [browser](const DevToolsResult& w) {
                if (w.ok)
                  browser->set_window_id(w.result.value("windowId", 0));
              });
          PageHooks::OnBrowserAttached(browser);
          for (const auto& [source, binding] : self->document_scripts_)
            browser->InstallDocumentScript(source, binding);
          browser->SendSetup("Page.getNavigationHistory", Json::object(), "",
                             [browser](const DevToolsResult& h) {
                               // The blank page the window started with is no
                               // history entry of the browser.
                               if (h.ok && h.result.contains("entries"))
                                 browser->set_history_base(static_cast<int>(
                                     h.result["entries"].size()));
                             });
          browser->WhenSetupDone([self, browser, url] {
            if (g_process != self || browser->closed())
              return;
            browser->MarkCreated();
            CefRefPtr<CefClient> client = browser->GetClient();
            if (auto ls = client ? client->GetLifeSpanHandler() : nullptr)
              ls->OnAfterCreated(browser.get());
            DecideContextMenu(browser);
            // Routers made in OnAfterCreated install their page scripts as
            // setup commands; navigate once those are in.
            browser->WhenSetupDone([browser, url] {
              if (!url.empty() && !browser->closed())
                browser->GetMainFrame()->LoadURL(url);
            });
          });
        });
      });
}

void BrowserProcess::AddDocumentScript(const std::string& source,
                                       const std::string& binding) {
  for (const auto& s : document_scripts_) {
    if (s.first == source && s.second == binding)
      return;
  }
  document_scripts_.emplace_back(source, binding);
  for (auto& [id, browser] : browsers_)
    browser->InstallDocumentScript(source, binding);
}

CefRefPtr<BrowserImpl> BrowserProcess::BrowserBySession(
    const std::string& session) {
  auto it = by_session_.find(session);
  return it == by_session_.end() ? nullptr : it->second;
}

CefRefPtr<BrowserImpl> BrowserProcess::BrowserByTarget(
    const std::string& target) {
  for (auto& [id, browser] : browsers_) {
    if (browser->target_id() == target)
      return browser;
  }
  return nullptr;
}

std::vector<CefRefPtr<BrowserImpl>> BrowserProcess::Browsers() {
  std::vector<CefRefPtr<BrowserImpl>> out;
  for (auto& [id, browser] : browsers_)
    out.push_back(browser);
  return out;
}

void BrowserProcess::MapChildSession(const std::string& session,
                                     BrowserImpl* browser) {
  by_session_[session] = browser;
}

void BrowserProcess::RemoveBrowser(BrowserImpl* browser) {
  CefRefPtr<BrowserImpl> keep(browser);
  for (auto it = by_session_.begin(); it != by_session_.end();) {
    if (it->second.get() == browser)
      it = by_session_.erase(it);
    else
      ++it;
  }
  browsers_.erase(browser->GetIdentifier());
}

void BrowserProcess::OnSessionEvent(const std::string& method,
                                    const Json& params,
                                    const std::string& session) {
  CefRefPtr<BrowserImpl> browser = BrowserBySession(session);
  if (browser)
    browser->HandleEvent(method, params, session);
}

void BrowserProcess::OnBrowserEvent(const std::string& method,
                                    const Json& params) {
  if (method == "Target.targetDestroyed") {
    std::string target = params.value("targetId", "");
    known_targets_.erase(target);
    if (CefRefPtr<BrowserImpl> browser = BrowserByTarget(target))
      browser->FinishClose();
  } else if (method == "Target.detachedFromTarget") {
    std::string session = params.value("sessionId", "");
    CefRefPtr<BrowserImpl> browser = BrowserBySession(session);
    if (browser && browser->session_id() == session)
      browser->FinishClose();
  } else if (method == "Target.targetCrashed") {
    if (CefRefPtr<BrowserImpl> browser =
            BrowserByTarget(params.value("targetId", "")))
      browser->OnCrashed(params.value("status", ""));
  } else if (method == "Target.targetInfoChanged") {
    const Json& info = params["targetInfo"];
    (void)info;  // titles come from the page itself (see page_hooks.cc)
  } else if (method == "Target.targetCreated") {
    const Json& info = params["targetInfo"];
    std::string target = info.value("targetId", "");
    if (known_targets_.count(target))
      return;
    known_targets_.insert(target);
    if (info.value("type", "") == "page" && info.contains("openerId"))
      AdoptPopup(info);
  } else if (method == "Browser.downloadWillBegin" ||
             method == "Browser.downloadProgress") {
    PageHooks::OnDownloadEvent(nullptr, method, params);
  }
}

void BrowserProcess::AdoptPopup(const Json& info) {
  CefRefPtr<BrowserImpl> opener = BrowserByTarget(info.value("openerId", ""));
  if (!opener || opener->closed())
    return;
  if (opener->popup_requests.empty()) {
    // The page's request is still on its way.
    opener->popup_targets.push_back(info);
    return;
  }
  BrowserImpl::PopupRequest request = opener->popup_requests.front();
  opener->popup_requests.pop_front();
  std::string target = info.value("targetId", "");
  CefPopupFeatures features;
  for (const std::string& f : request.features) {
    size_t eq = f.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = f.substr(0, eq);
    int value = std::atoi(f.c_str() + eq + 1);
    if (key == "left" || key == "screenx")
      features.x = value, features.xSet = 1;
    else if (key == "top" || key == "screeny")
      features.y = value, features.ySet = 1;
    else if (key == "width" || key == "innerwidth")
      features.width = value, features.widthSet = 1;
    else if (key == "height" || key == "innerheight")
      features.height = value, features.heightSet = 1;
  }
  cef_window_open_disposition_t disposition =
      features.widthSet || features.heightSet ? WOD_NEW_POPUP
                                              : WOD_NEW_FOREGROUND_TAB;
  CefWindowInfo window_info;
  CefRefPtr<CefClient> client = opener->GetClient();
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extra;
  bool no_javascript_access = false;
  CefRefPtr<CefLifeSpanHandler> handler =
      client ? client->GetLifeSpanHandler() : nullptr;
  bool cancel = handler && handler->OnBeforePopup(
                               opener.get(), opener->GetMainFrame(),
                               request.url, request.name, disposition,
                               request.user_gesture, features, window_info,
                               client, settings, extra, &no_javascript_access);
  if (cancel) {
    transport_->SendCommand("", "Target.closeTarget", {{"targetId", target}});
    return;
  }
  CefRefPtr<BrowserImpl> popup =
      new BrowserImpl(next_browser_id_++, client, target, /*is_popup=*/true);
  popup->set_opener_window(opener->GetWindowHandle());
  // The popup loads what its opener asked for by itself.
  AttachBrowser(popup, "");
}

void BrowserProcess::OnDisconnected(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exit_reason_.empty())
      exit_reason_ = reason;
  }
  std::fprintf(stderr, "Lorvan: Chromium went away (%s)\n", reason.c_str());
  for (auto& browser : Browsers())
    browser->FinishClose();
}

}  // namespace lorvan::cef

// ------------------------------------------------------ framework statics

bool CefBrowserHost::CreateBrowser(
    const CefWindowInfo& windowInfo,
    CefRefPtr<CefClient> client,
    const CefString& url,
    const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extra_info,
    CefRefPtr<CefRequestContext> request_context) {
  lorvan::cef::BrowserProcess* process = lorvan::cef::BrowserProcess::Get();
  if (!process || !process->transport()->IsConnected())
    return false;
  process->CreateBrowser(client, url, windowInfo, settings, extra_info);
  return true;
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  static CefRefPtr<CefRequestContext> global =
      new lorvan::cef::GlobalRequestContext(nullptr, true);
  return global;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    CefRefPtr<CefRequestContext> other,
    CefRefPtr<CefRequestContextHandler> handler) {
  return new lorvan::cef::GlobalRequestContext(handler, false);
}

CefRefPtr<CefRequest> CefRequest::Create() {
  return new lorvan::cef::SimpleRequest("");
}
