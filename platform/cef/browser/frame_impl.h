// Internal: a frame of a browser, named by its DevTools frame id. The host
// may use it from any thread; DevTools events change it on UI.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_FRAME_IMPL_H_
#define LORVAN_PLATFORM_CEF_BROWSER_FRAME_IMPL_H_

#include <deque>
#include <mutex>
#include <string>

#include "platform/cef/browser/cef_browser.h"

namespace lorvan::cef {

class BrowserImpl;

class FrameImpl : public CefFrame {
 public:
  FrameImpl(BrowserImpl* browser,
            const std::string& devtools_id,
            int64_t identifier,
            bool is_main);

  // CefFrame. Any thread.
  bool IsValid() override;
  void Undo() override;
  void Redo() override;
  void Cut() override;
  void Copy() override;
  void Paste() override;
  void Delete() override;
  void SelectAll() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code,
                         const CefString& script_url,
                         int start_line) override;
  bool IsMain() override { return is_main_; }
  bool IsFocused() override;
  CefString GetName() override;
  int64_t GetIdentifier() override { return identifier_; }
  CefRefPtr<CefFrame> GetParent() override;
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

  // ---- Layer side. Any thread unless noted ----
  const std::string& devtools_id() const { return devtools_id_; }
  void SetUrl(const std::string& url);
  void SetName(const std::string& name);
  // The session the frame's document lives in (empty: the browser's).
  std::string session_id() const;
  void SetSessionId(const std::string& session);
  // The parent frame's DevTools id, empty while unknown or for the main frame.
  std::string parent_id() const;
  void SetParentId(const std::string& parent);
  void Invalidate();

  // UI thread: the frame's default page context (0 while unknown), its last
  // document's HTTP status and whether that document is an error page.
  int context_id() const { return context_id_; }
  void set_context_id(int id) { context_id_ = id; }
  // The security origin of that context, as Chromium reports it.
  const std::string& context_origin() const { return context_origin_; }
  void set_context_origin(const std::string& o) { context_origin_ = o; }
  int http_status() const { return http_status_; }
  void set_http_status(int status) { http_status_ = status; }
  bool is_error_page() const { return is_error_page_; }
  void set_error_page(bool error_page) { is_error_page_ = error_page; }
  // Runs the script in the page context, queued while the frame has none.
  void RunScriptOnUI(const std::string& expression);
  // Runs the queued scripts once the frame has a page context.
  void FlushQueuedScripts();

 private:
  IMPLEMENT_REFCOUNTING(FrameImpl);

  BrowserImpl* const browser_;  // the browser outlives its frames' use
  const std::string devtools_id_;
  const int64_t identifier_;
  const bool is_main_;

  mutable std::mutex mutex_;  // what other threads read
  std::string url_;
  std::string name_;
  std::string session_id_;
  std::string parent_id_;
  bool valid_ = true;

  // UI thread only.
  int context_id_ = 0;
  std::string context_origin_;
  int http_status_ = 0;
  bool is_error_page_ = false;
  std::deque<std::string> queued_scripts_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_FRAME_IMPL_H_
