/*
 * Turns the host's calls on one frame into DevTools commands sent through its browser. Edit
 * commands become scripts, and scripts hop to the UI thread, where they run in the frame's page
 * context or wait in a queue until FrameTree learns of a context and flushes it. The mutex guards
 * the URL, name, session, parent and validity; the context id and the queue have no lock and
 * belong to the UI thread.
 */
#include "platform/cef/browser/frame_impl.h"

#include <utility>

#include "platform/cef/browser/browser_impl.h"

namespace lorvan::cef {

namespace {

// A line break would end the sourceURL comment and make the rest of the URL run as code, so it is
// dropped. Spaces go too: "a b.js" becomes "ab.js".
std::string SanitizeSourceUrl(const std::string& url) {
  std::string out;
  for (char c : url) {
    if (c != '\n' && c != '\r' && c != ' ')
      out.push_back(c);
  }
  return out;
}

void EditCommand(FrameImpl* frame, const char* command) {
  frame->ExecuteJavaScript(
      std::string("document.execCommand('") + command + "')", "", 0);
}

}  // namespace

FrameImpl::FrameImpl(BrowserImpl* browser,
                     const std::string& devtools_id,
                     int64_t identifier,
                     bool is_main)
    : browser_(browser),
      devtools_id_(devtools_id),
      identifier_(identifier),
      is_main_(is_main) {}

// Takes mutex_, which is not recursive, so callers must not hold it. The answer can go stale as
// soon as it is given.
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

std::string FrameImpl::session_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_id_;
}

void FrameImpl::SetSessionId(const std::string& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_id_ = session;
}

std::string FrameImpl::parent_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parent_id_;
}

void FrameImpl::SetParentId(const std::string& parent) {
  std::lock_guard<std::mutex> lock(mutex_);
  parent_id_ = parent;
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
  // parent_id() gives up mutex_ before the lookup. FrameTree locks itself first and a frame
  // second, so the opposite order could deadlock.
  std::string parent = parent_id();
  if (parent.empty())
    return nullptr;
  return browser_->FrameByDevToolsId(parent);
}

bool FrameImpl::IsFocused() {
  return is_main_;
}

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
  // Page.navigate without a frameId loads the top frame, so only a child frame has to name itself.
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
  // The newline keeps the source line apart from code that ends in a line comment.
  if (!source.empty())
    expression += "\n//# sourceURL=" + source;
  // The reference keeps the frame alive until the task runs.
  CefRefPtr<FrameImpl> self(this);
  RunOnUI([self, expression] { self->RunScriptOnUI(expression); });
}

void FrameImpl::RunScriptOnUI(const std::string& expression) {
  // The frame may have become invalid between the post and this call.
  if (!IsValid())
    return;
  // Scripts run in the order asked for: while older ones wait, a new one joins the back even if a
  // context exists.
  if (context_id_ == 0 || !queued_scripts_.empty()) {
    queued_scripts_.push_back(expression);
    return;
  }
  browser_->Send("Runtime.evaluate",
                 {{"expression", expression},
                  {"contextId", context_id_},
                  {"silent", false},
                  {"returnByValue", false}},
                 {}, session_id());
}

void FrameImpl::FlushQueuedScripts() {
  if (context_id_ == 0)
    return;
  std::string session = session_id();
  while (!queued_scripts_.empty()) {
    browser_->Send("Runtime.evaluate",
                   {{"expression", queued_scripts_.front()},
                    {"contextId", context_id_},
                    {"returnByValue", false}},
                   {}, session);
    // Popped only after Send, so a script arriving during that call finds a non-empty queue and
    // lines up behind.
    queued_scripts_.pop_front();
  }
}

void FrameImpl::SendProcessMessage(CefProcessId target_process,
                                   CefRefPtr<CefProcessMessage> message) {
  // There is no render-process side of ours to receive messages.
}

}  // namespace lorvan::cef
