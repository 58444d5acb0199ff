// Internal: the browser process (one Chromium, one transport), browsers and
// frames over DevTools sessions. Hosts use the framework headers instead.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_BROWSER_IMPL_H_
#define LORVAN_PLATFORM_CEF_BROWSER_BROWSER_IMPL_H_

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/devtools_transport.h"

namespace lorvan::cef {

class BrowserImpl;
class ChromiumProcess;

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

  // Layer side, UI thread unless noted.
  const std::string& devtools_id() const { return devtools_id_; }
  void SetUrl(const std::string& url);    // any thread
  void SetName(const std::string& name);  // any thread
  // The parent frame's DevTools id, empty while unknown or for the main
  // frame. Any thread.
  void SetParentId(const std::string& parent);
  std::string parent_id() const;
  // The session the frame's document lives in. Any thread.
  void SetSessionId(const std::string& session);
  std::string session_id() const;
  void Invalidate();    // any thread
  int context_id = 0;   // its default page context, 0 while unknown
  int http_status = 0;  // of its last document response
  bool is_error_page = false;
  // Scripts waiting for the frame's page context.
  std::deque<std::string> queued_scripts;
  void RunScriptOnUI(const std::string& expression);
  void FlushQueuedScripts();

 private:
  IMPLEMENT_REFCOUNTING(FrameImpl);
  BrowserImpl* browser_;  // the browser outlives its frames' use
  CefRefPtr<CefBrowser> browser_ref_;
  std::string devtools_id_;
  int64_t identifier_;
  bool is_main_;
  mutable std::mutex mutex_;  // what other threads read
  std::string url_;
  std::string name_;
  std::string parent_id_;
  std::string session_id_;
  bool valid_ = true;
};

class BrowserImpl : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(int id,
              CefRefPtr<CefClient> client,
              const std::string& target_id,
              bool is_popup);

  // CefBrowser.
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override;
  void GoBack() override;
  bool CanGoForward() override;
  void GoForward() override;
  bool IsLoading() override;
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override { return is_popup_; }
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64_t identifier) override;
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<int64_t>& identifiers) override;
  void GetFrameNames(std::vector<CefString>& names) override;

  // CefBrowserHost.
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  void SetFocus(bool focus) override;
  CefWindowHandle GetWindowHandle() override { return window_id_; }
  CefWindowHandle GetOpenerWindowHandle() override { return opener_window_; }
  bool HasView() override { return false; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefRequestContext> GetRequestContext() override;
  double GetZoomLevel() override;
  void SetZoomLevel(double zoomLevel) override;
  void ShowDevTools(const CefWindowInfo& windowInfo,
                    CefRefPtr<CefClient> client,
                    const CefBrowserSettings& settings,
                    const CefPoint& inspect_element_at) override {}
  void CloseDevTools() override {}
  bool HasDevTools() override { return false; }
  CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() override;
  void SetAccessibilityState(cef_state_t) override {}
  void SetMouseCursorChangeDisabled(bool disabled) override {
    cursor_change_disabled_ = disabled;
  }
  bool IsMouseCursorChangeDisabled() override {
    return cursor_change_disabled_;
  }
  void SetAutoResizeEnabled(bool, const CefSize&, const CefSize&) override {}
  CefRefPtr<CefExtension> GetExtension() override { return nullptr; }
  bool IsBackgroundHost() override { return false; }
  void WasResized() override {}
  void WasHidden(bool) override {}
  void NotifyScreenInfoChanged() override {}
  void Invalidate(int) override {}
  bool IsWindowRenderingDisabled() override { return false; }
  void SetWindowlessFrameRate(int rate) override { frame_rate_ = rate; }
  int GetWindowlessFrameRate() override { return frame_rate_; }

  // ---- Layer side (UI thread unless noted) ----
  void SetCloseHandler(std::function<bool(CefRefPtr<CefBrowser>)> handler);
  void SetFocusHandler(
      std::function<void(CefRefPtr<CefBrowser>, bool)> handler);
  // A frame's window gained or lost focus: asks the top document whether the
  // window has it and tells the focus handler of a change.
  void CheckFocus();
  // A window this page opened: what the page asked for (Page.windowOpen)
  // and the target Chromium made, matched in either order.
  struct PopupRequest {
    std::string url, name;
    std::vector<std::string> features;
    bool user_gesture = false;
  };
  std::deque<PopupRequest> popup_requests;
  std::deque<Json> popup_targets;
  // A navigation of ours or the page's is under way (unload prompts then
  // belong to it, not to a window close). Any thread.
  void NoteNavigation() { navigation_expected_ = true; }
  // Answers an unload prompt: the window's close handler when the user
  // closes the window, else the page's dialog handler or acceptance.
  void OnUnloadPrompt(const Json& params, const std::string& session);
  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }
  void set_session_id(const std::string& s) { session_id_ = s; }
  void set_window_id(CefWindowHandle w) { window_id_ = w; }
  void set_opener_window(CefWindowHandle w) { opener_window_ = w; }
  // What the host asked of the window (CefWindowInfo::with_controls) and
  // whether it got an app window.
  bool with_controls() const { return with_controls_; }
  void set_with_controls(bool c) { with_controls_ = c; }
  bool app_window() const { return app_window_; }
  void set_app_window(bool a) { app_window_ = a; }
  bool closed() const { return closed_; }
  bool created() const { return created_; }
  void MarkCreated() { created_ = true; }
  // History entries before the browser's first page (its window's blank
  // start page); they are not the browser's.
  void set_history_base(int entries) { history_base_ = entries; }

  // A command whose answer must be in before the browser's first navigation
  // (a page still starting answers commands out of order). UI thread.
  void SendSetup(const std::string& method,
                 Json params,
                 const std::string& session = "",
                 DevToolsCallback done = {});
  // Runs |then| on UI once every setup command so far is answered.
  void WhenSetupDone(std::function<void()> then);

  // Sends to the frame's session (the main session when empty). Any thread.
  void Send(const std::string& method,
            Json params,
            DevToolsCallback done = {},
            const std::string& session = "");

  void HandleEvent(const std::string& method,
                   const Json& params,
                   const std::string& session);
  // The target went away (closed, or Chromium ended): DoClose, OnBeforeClose.
  void FinishClose();
  void OnCrashed(const std::string& status);
  void OnTitle(const std::string& title);

  CefRefPtr<FrameImpl> FrameByDevToolsId(const std::string& id);
  CefRefPtr<FrameImpl> FrameByContext(const std::string& session,
                                      int context_id);
  CefRefPtr<FrameImpl> EnsureFrame(const std::string& devtools_id,
                                   const std::string& session);
  // Page scripts every document of this browser gets (router, zoom, ...).
  void InstallDocumentScript(const std::string& source,
                             const std::string& binding);
  void AddChildSession(const std::string& session);

 private:
  IMPLEMENT_REFCOUNTING(BrowserImpl);

  void UpdateHistory(std::function<void()> then);
  void SendCloseTarget();
  void NavigateHistory(int delta);
  void OnBindingCalled(const Json& params, const std::string& session);

  const int id_;
  CefRefPtr<CefClient> client_;
  const std::string target_id_;
  const bool is_popup_;
  std::string session_id_;
  std::set<std::string> child_sessions_;
  std::atomic<CefWindowHandle> window_id_{0};
  CefWindowHandle opener_window_ = 0;
  bool cursor_change_disabled_ = false;
  std::atomic<bool> with_controls_{false};
  std::atomic<bool> app_window_{false};
  int frame_rate_ = 30;
  std::atomic<bool> created_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> closed_{false};
  bool do_close_called_ = false;
  std::atomic<bool> loading_{false};
  std::atomic<bool> can_go_back_{false};
  std::atomic<bool> can_go_forward_{false};
  std::atomic<double> zoom_level_{0.0};
  std::string title_;
  std::atomic<int> history_base_{0};
  std::function<bool(CefRefPtr<CefBrowser>)> close_handler_;
  std::function<void(CefRefPtr<CefBrowser>, bool)> focus_handler_;
  int focused_ = -1;  // the window's focus last seen, -1 unknown
  bool veto_installed_ = false;
  std::atomic<bool> navigation_expected_{false};
  std::atomic<bool> close_requested_{false};
  int setup_pending_ = 0;
  std::vector<std::function<void()>> after_setup_;
  std::string zoom_script_id_;

  mutable std::mutex frames_mutex_;  // the frame maps may be read anywhere
  CefRefPtr<FrameImpl> main_frame_;
  std::map<std::string, CefRefPtr<FrameImpl>> frames_;    // by DevTools id
  std::map<std::string, std::string> document_requests_;  // request → frame
  std::map<std::string, std::string> document_urls_;      // request → url
  // (session, context id) → frame DevTools id.
  std::map<std::pair<std::string, int>, std::string> contexts_;
  std::vector<std::pair<std::string, std::string>> document_scripts_;
};

// The one Chromium of this process and the browsers over it.
class BrowserProcess {
 public:
  static BrowserProcess* Get();  // null before initialisation

  // Starts Chromium (or takes the test transport) and opens the browser
  // endpoint. Main thread.
  static bool Initialize(const CefSettings& settings,
                         CefRefPtr<CefApp> application);
  static void Shutdown();

  DevToolsTransport* transport() { return transport_; }

  // Any thread; continues on UI.
  void CreateBrowser(CefRefPtr<CefClient> client,
                     const std::string& url,
                     const CefWindowInfo& window_info,
                     const CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue> extra_info);

  CefRefPtr<BrowserImpl> BrowserBySession(const std::string& session);
  CefRefPtr<BrowserImpl> BrowserByTarget(const std::string& target);
  std::vector<CefRefPtr<BrowserImpl>> Browsers();
  void RemoveBrowser(BrowserImpl* browser);
  void MapChildSession(const std::string& session, BrowserImpl* browser);

  // Scripts installed in every browser's documents, now and later.
  void AddDocumentScript(const std::string& source, const std::string& binding);

  int64_t NextFrameIdentifier() { return next_frame_id_++; }

  // The Chromium process id, -1 with a test transport.
  int chromium_pid() const;
  // Why Chromium went away, empty while it runs.
  std::string exit_reason() const;

 private:
  BrowserProcess() = default;
  void OnBrowserEvent(const std::string& method, const Json& params);
  void OnSessionEvent(const std::string& method,
                      const Json& params,
                      const std::string& session);
  void OnDisconnected(const std::string& reason);
  void AttachBrowser(CefRefPtr<BrowserImpl> browser, const std::string& url);

 public:
  // A page target with an opener: OnBeforePopup decides. UI thread.
  void AdoptPopup(const Json& target_info);

 private:
  std::unique_ptr<ChromiumProcess> chromium_;
  std::unique_ptr<DevToolsTransport> owned_transport_;
  DevToolsTransport* transport_ = nullptr;

  // UI thread only.
  std::map<int, CefRefPtr<BrowserImpl>> browsers_;
  std::map<std::string, CefRefPtr<BrowserImpl>> by_session_;
  std::string initial_target_;
  // Chromium's start window is an app window (windowed Chromium); new
  // windows from DevTools always have tabs and a toolbar.
  bool start_window_is_app_ = false;
  std::set<std::string> known_targets_;
  std::vector<std::pair<std::string, std::string>> document_scripts_;
  std::atomic<int> next_browser_id_{1};
  std::atomic<int64_t> next_frame_id_{1};

  mutable std::mutex mutex_;
  std::string exit_reason_;
};

// Tests hand in a transport (for example a FakeDevToolsTransport) instead of
// a Chromium process; set before CefInitialize, cleared by passing null.
void SetTransportForTesting(DevToolsTransport* transport);
bool HasTransportForTesting();
// With a test transport: its start window stands for a windowed Chromium's
// app window. Set before CefInitialize.
void SetStartWindowIsAppForTesting(bool app);

// The pid of the last Chromium started (it may have ended since), -1 none.
int LastChromiumPid();

// Runs on UI now when already there, else posted.
void RunOnUI(std::function<void()> task);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_BROWSER_IMPL_H_
