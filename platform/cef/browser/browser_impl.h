// Internal: a browser over the DevTools session of its page target. Hosts use
// the framework headers instead.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_BROWSER_IMPL_H_
#define LORVAN_PLATFORM_CEF_BROWSER_BROWSER_IMPL_H_

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/devtools_transport.h"
#include "platform/cef/browser/frame_impl.h"
#include "platform/cef/browser/frame_tree.h"
#include "platform/cef/browser/network_observer.h"
#include "platform/cef/browser/popup_matcher.h"
#include "platform/cef/browser/windowless.h"

namespace lorvan::cef {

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
  void WasResized() override;
  void WasHidden(bool hidden) override;
  void NotifyScreenInfoChanged() override;
  void Invalidate(int type) override;
  bool IsWindowRenderingDisabled() override { return windowless_ != nullptr; }
  void SetWindowlessFrameRate(int rate) override { frame_rate_ = rate; }
  int GetWindowlessFrameRate() override { return frame_rate_; }
  void SendMouseClickEvent(const CefMouseEvent& event,
                           cef_mouse_button_type_t type,
                           bool mouseUp,
                           int clickCount) override;
  void SendKeyEvent(const CefKeyEvent& event) override;
  void SendMouseMoveEvent(const CefMouseEvent& event, bool mouseLeave) override;
  void SendMouseWheelEvent(const CefMouseEvent& event,
                           int deltaX,
                           int deltaY) override;
  void SendTouchEvent(const CefTouchEvent& event) override;
  void SendFocusEvent(bool setFocus) override;
  void SendCaptureLostEvent() override {}
  void ImeSetComposition(const CefString& text,
                         const std::vector<CefCompositionUnderline>& underlines,
                         const CefRange& replacement_range,
                         const CefRange& selection_range) override;
  void ImeCommitText(const CefString& text,
                     const CefRange& replacement_range,
                     int relative_cursor_pos) override;
  void ImeFinishComposingText(bool keep_selection) override;
  void ImeCancelComposition() override;
  void DragTargetDragEnter(CefRefPtr<CefDragData> drag_data,
                           const CefMouseEvent& event,
                           cef_drag_operations_mask_t allowed_ops) override;
  void DragTargetDragOver(const CefMouseEvent& event,
                          cef_drag_operations_mask_t allowed_ops) override;
  void DragTargetDragLeave() override;
  void DragTargetDrop(const CefMouseEvent& event) override;
  void DragSourceEndedAt(int x, int y, cef_drag_operations_mask_t op) override {
  }
  void DragSourceSystemDragEnded() override;

  // A windowless browser (CefWindowInfo::windowless_rendering_enabled):
  // before it is attached. UI thread.
  void MakeWindowless();
  // Null for a browser with a window.
  WindowlessView* windowless() { return windowless_.get(); }

  // ---- Layer side (UI thread unless noted) ----
  void SetCloseHandler(std::function<bool(CefRefPtr<CefBrowser>)> handler);
  // Its Chromium window was not found: it stays on its own, on the desktop.
  void WindowSearchFailed();
  void SetFocusHandler(
      std::function<void(CefRefPtr<CefBrowser>, bool)> handler);
  // A frame's window gained or lost focus: asks the top document whether the
  // window has it and tells the focus handler of a change.
  void CheckFocus();
  // Windows this page opened: what the page asked for (Page.windowOpen)
  // and the targets Chromium made, which come in either order.
  PopupMatcher& popups() { return popups_; }
  // A navigation of ours or the page's is under way (unload prompts then
  // belong to it, not to a window close). Any thread.
  void NoteNavigation() { navigation_expected_ = true; }
  const std::string& target_id() const { return target_id_; }
  const std::string& session_id() const { return session_id_; }
  void set_session_id(const std::string& s) { session_id_ = s; }
  void set_window_id(CefWindowHandle w) { window_id_ = w; }
  void set_opener_window(CefWindowHandle w) { opener_window_ = w; }
  // What the host asked of the window (CefWindowInfo::with_controls) and
  // whether it got an app window. Any thread.
  bool with_controls() const { return with_controls_; }
  void set_with_controls(bool c) { with_controls_ = c; }
  bool app_window() const { return app_window_; }
  void set_app_window(bool a) { app_window_ = a; }
  // Chromium's X11 window of the browser once it is held inside the host's
  // window (CefWindowInfo::SetAsChild with an X window), else 0. Any thread.
  uint32_t x11_window() const { return *x11_window_; }
  void set_x11_window(uint32_t w) { *x11_window_ = w; }
  // The same, for the embedder's thread to clear without holding the
  // browser (whose last reference must go on UI).
  std::shared_ptr<std::atomic<uint32_t>> x11_window_cell() const {
    return x11_window_;
  }
  // The host's X window and size asked for at creation. UI thread.
  uint32_t embed_parent() const { return embed_parent_; }
  void set_embed_parent(uint32_t parent, int width, int height) {
    embed_parent_ = parent;
    embed_width_ = width;
    embed_height_ = height;
  }
  int embed_width() const { return embed_width_; }
  // The host asked for the keyboard (SetFocus) and did not take it back.
  bool focus_wanted() const { return focus_wanted_; }
  int embed_height() const { return embed_height_; }
  // Runs |then| once the window search has ended (at once when none runs).
  // UI thread.
  void WhenWindowSearched(std::function<void()> then);
  void EndWindowSearch(bool started);
  bool closed() const { return closed_; }  // any thread
  // A dialog of the page (alert, confirm, prompt, an unload prompt) is
  // waiting for an answer: its renderer answers nothing else meanwhile.
  // Any thread.
  bool dialog_showing() const { return dialog_showing_; }
  bool created() const { return created_; }
  void MarkCreated() { created_ = true; }
  // History entries before the browser's first page (its window's blank
  // start page); they are not the browser's.
  void set_history_base(int entries) { history_base_ = entries; }

  // A command whose answer must be in before the browser's first navigation
  // (a page still starting answers commands out of order).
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

  // An event of one of the browser's sessions.
  void HandleEvent(const std::string& method,
                   const Json& params,
                   const std::string& session);
  // The target went away (closed, or Chromium ended): DoClose, OnBeforeClose.
  void FinishClose();
  void OnCrashed(const std::string& status);
  void OnTitle(const std::string& title);

  // Any thread.
  CefRefPtr<FrameImpl> FrameByDevToolsId(const std::string& id);
  // Page scripts every document of this browser gets (router, zoom, ...).
  void InstallDocumentScript(const std::string& source,
                             const std::string& binding);

 private:
  IMPLEMENT_REFCOUNTING(BrowserImpl);

  using EventHandler =
      std::function<void(BrowserImpl&, const Json&, const std::string&)>;
  static const std::unordered_map<std::string_view, EventHandler>&
  EventHandlers();

  // Session events (browser_events.cc), by DevTools method.
  void OnBindingCalled(const Json& params, const std::string& session);
  void OnConsoleApiCalled(const Json& params, const std::string& session);
  void OnFrameStartedNavigating(const Json& params, const std::string& session);
  void OnFrameNavigated(const Json& params, const std::string& session);
  void OnNavigatedWithinDocument(const Json& params,
                                 const std::string& session);
  void OnFrameStartedLoading(const Json& params, const std::string& session);
  void OnFrameStoppedLoading(const Json& params, const std::string& session);
  void OnDialogOpening(const Json& params, const std::string& session);
  void OnWindowOpen(const Json& params, const std::string& session);
  void OnFrameRequestedNavigation(const Json& params,
                                  const std::string& session);
  void OnAttachedToTarget(const Json& params, const std::string& session);
  void OnDetachedFromTarget(const Json& params, const std::string& session);
  // Answers an unload prompt: the window's close handler when the user
  // closes the window, else the page's dialog handler or acceptance.
  void OnUnloadPrompt(const Json& params, const std::string& session);
  // An out-of-process frame's session: its domains and page scripts.
  void AddChildSession(const std::string& session);

  // Makes every top document object to unloading (the close handler then
  // answers Chromium's prompt).
  void InstallCloseVeto();
  void UpdateHistory(std::function<void()> then);
  // Drops the history entries before the browser's first page.
  void PruneStartPage(const std::string& url);
  void SendCloseTarget();
  void NavigateHistory(int delta);

  const int id_;
  const CefRefPtr<CefClient> client_;
  const std::string target_id_;
  const bool is_popup_;
  std::string session_id_;
  std::set<std::string> child_sessions_;
  std::atomic<CefWindowHandle> window_id_{0};
  CefWindowHandle opener_window_ = 0;
  bool cursor_change_disabled_ = false;
  std::atomic<bool> with_controls_{false};
  std::atomic<bool> app_window_{false};
  const std::shared_ptr<std::atomic<uint32_t>> x11_window_ =
      std::make_shared<std::atomic<uint32_t>>(0);
  uint32_t embed_parent_ = 0;
  std::atomic<bool> focus_wanted_{false};
  int embed_width_ = 0;
  int embed_height_ = 0;
  bool window_search_running_ = false;
  std::vector<std::function<void()>> after_window_search_;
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
  std::atomic<bool> history_pruned_{false};
  std::atomic<bool> dialog_showing_{false};
  std::function<bool(CefRefPtr<CefBrowser>)> close_handler_;
  std::function<void(CefRefPtr<CefBrowser>, bool)> focus_handler_;
  int focused_ = -1;  // the window's focus last seen, -1 unknown
  bool veto_installed_ = false;
  bool window_search_failed_ = false;
  std::atomic<bool> navigation_expected_{false};
  std::atomic<bool> close_requested_{false};
  int setup_pending_ = 0;
  std::vector<std::function<void()>> after_setup_;
  std::string zoom_script_id_;
  PopupMatcher popups_;
  std::vector<std::pair<std::string, std::string>> document_scripts_;

  std::unique_ptr<WindowlessView> windowless_;
  FrameTree frames_;
  NetworkObserver network_;
};

// Runs on UI now when already there, else posted.
void RunOnUI(std::function<void()> task);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_BROWSER_IMPL_H_
