// Internal: the one Chromium of this process (or a test transport), its
// DevTools endpoint and the browsers over it.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_BROWSER_PROCESS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_BROWSER_PROCESS_H_

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/browser/devtools_transport.h"
#include "platform/cef/runtime/cef_app.h"

namespace lorvan::cef {

class ChromiumProcess;
class StrayWindowCloser;

class BrowserProcess {
 public:
  static BrowserProcess* Get();  // null before initialisation
  ~BrowserProcess();

  // Starts Chromium (or takes the test transport) and opens the browser
  // endpoint. Main thread.
  static bool Initialize(const CefSettings& settings,
                         CefRefPtr<CefApp> application);
  static void Shutdown();

  DevToolsTransport* transport() { return transport_; }
  // This run's token, in the title of the start page and of our popups'
  // first documents. Set before the first browser.
  const std::string& window_token() const { return window_token_; }

  // Any thread; continues on UI.
  void CreateBrowser(CefRefPtr<CefClient> client,
                     const std::string& url,
                     const CefWindowInfo& window_info,
                     const CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue> extra_info);

  // UI thread.
  CefRefPtr<BrowserImpl> BrowserBySession(const std::string& session);
  CefRefPtr<BrowserImpl> BrowserByTarget(const std::string& target);
  std::vector<CefRefPtr<BrowserImpl>> Browsers();
  void RemoveBrowser(BrowserImpl* browser);
  void MapChildSession(const std::string& session, BrowserImpl* browser);
  // A page's popup and the page's request for it: OnBeforePopup decides.
  void AdoptPopup(const std::string& target,
                  CefRefPtr<BrowserImpl> opener,
                  const PopupRequest& request);

  // Scripts installed in every browser's documents, now and later. UI.
  void AddDocumentScript(const std::string& source, const std::string& binding);

  int64_t NextFrameIdentifier() { return next_frame_id_++; }

  // The Chromium process id, -1 with a test transport.
  int chromium_pid() const;
  // Why Chromium went away, empty while it runs.
  std::string exit_reason() const;

 private:
  using EventHandler = std::function<void(BrowserProcess&, const Json&)>;
  static const std::unordered_map<std::string_view, EventHandler>&
  EventHandlers();

  BrowserProcess();
  // Events of the browser endpoint (no session), by DevTools method.
  void OnBrowserEvent(const std::string& method, const Json& params);
  void OnTargetDestroyed(const Json& params);
  void OnDetachedFromTarget(const Json& params);
  void OnTargetCrashed(const Json& params);
  void OnTargetCreated(const Json& params);
  void OnTargetInfoChanged(const Json& params);
  // A page's document requests wait at the browser's interception while
  // its opening is decided on: a popup until OnBeforePopup decided, so one
  // the client cancels never loads; a page nobody asked for never loads.
  // Nothing else waits, and no renderer is paused: the opener goes on
  // taking input.
  void OnDocumentRequest(const Json& params);
  // |go|: its held documents go on, else they and every later one fail.
  void DecideOpening(const std::string& target, bool go);
  void CloseCancelled(const std::string& target);
  // A page's popup shows its first address: matched to its opener's
  // request for it; one that finds none within the bound is closed.
  void PopupAddressKnown(const std::string& target, const std::string& url);
  void ExpirePopup(const std::string& target);
  // A page that no browser of the host asked for: Chromium's own (its
  // keys, menus and pages: new tab, new window, history, settings, ...)
  // never reaches the user. It is closed at once; a web page in it (a link
  // the user had Chromium open in a new tab or window) goes to the client
  // as a link for a new tab. One still without an address gets a moment
  // to show which it is.
  void OnUnaskedTarget(const Json& info);
  void CloseUnasked(const std::string& target,
                    const std::string& url,
                    const std::string& opener);
  // Target.createTarget for a browser of ours: pages that appear meanwhile
  // may be the one asked for, and wait for its answer.
  void CreateTarget(const Json& params, DevToolsCallback done);
  void OnSessionEvent(const std::string& method,
                      const Json& params,
                      const std::string& session);
  void OnDisconnected(const std::string& reason);
  void AttachBrowser(CefRefPtr<BrowserImpl> browser, const std::string& url);
  // Chromium's windows can be held inside the host's X windows.
  bool CanEmbed() const;
  // Looks for the browser's Chromium window (by the start window's token,
  // or by |title| for later windows, whose first navigation then waits for
  // it) and has it taken into the browser's embed parent.
  void StartWindowSearch(CefRefPtr<BrowserImpl> browser,
                         const std::string& title);
  // A window without browser UI for a later browser: an app popup opened
  // from a browser in an app window, titled |title| and cut loose from its
  // opener. |opened| gets its target, or "" when none could be opened.
  bool OpenAppPopup(const std::string& title,
                    int width,
                    int height,
                    std::function<void(const std::string& target)> opened);

  // The start window's attachment, asked for at start.
  struct EarlyAttach {
    std::string target;
    std::mutex mutex;
    std::optional<DevToolsResult> result;
    DevToolsCallback then;
    // Transport thread.
    void Finish(const DevToolsResult& r);
    // Runs |done| now when answered, else with the answer.
    void Then(DevToolsCallback done);
  };

  std::unique_ptr<ChromiumProcess> chromium_;
  // Chromium's own windows that are no target (its task manager, developer
  // tools) while windows are held in the host's.
  std::unique_ptr<StrayWindowCloser> stray_windows_;
  std::unique_ptr<DevToolsTransport> owned_transport_;
  DevToolsTransport* transport_ = nullptr;

  // UI thread only.
  std::map<int, CefRefPtr<BrowserImpl>> browsers_;
  std::map<std::string, CefRefPtr<BrowserImpl>> by_session_;
  std::string initial_target_;
  // Chromium's start window is an app window (windowed Chromium); new
  // windows from DevTools always have tabs and a toolbar.
  bool start_window_is_app_ = false;
  bool headless_ = false;
  // The embedder keeps the start window out of sight until it is held.
  bool start_window_claimed_ = false;
  // In the start window's URL (so in its WM_CLASS) and the titles of later
  // windows: tells our windows from any other.
  std::string window_token_;
  int next_window_title_ = 1;
  // App popups we asked for, by opener target, oldest first.
  struct OwnPopup {
    int id;
    std::function<void(const std::string&)> opened;
  };
  std::map<std::string, std::deque<OwnPopup>> own_popups_;
  // Browsers whose Chromium window is being looked for, by identifier.
  std::map<int, CefRefPtr<BrowserImpl>> window_searches_;
  int next_own_popup_ = 1;
  std::set<std::string> known_targets_;
  // Pages whose opening is undecided (no decision yet) or refused, by
  // target: the document requests held meanwhile. Pages that go are not
  // here. Cancelled popups asked to close.
  struct Opening {
    std::optional<bool> go;
    std::vector<std::string> held;
  };
  std::map<std::string, Opening> openings_;
  std::set<std::string> closing_cancelled_;
  // Popups of a browser's page not matched to a request yet: their
  // opener's target.
  std::map<std::string, std::string> popup_openers_;
  // Target.createTarget commands not answered yet (counted up where the
  // command is sent, which may be the transport's thread, and down on UI),
  // and the unasked pages that came meanwhile (UI).
  std::atomic<int> creating_targets_{0};
  std::vector<Json> held_targets_;
  // Unasked pages still without an address, by target: their opener.
  std::map<std::string, std::string> unasked_blank_;
  std::shared_ptr<EarlyAttach> early_attach_;  // UI after start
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
// Chromium and the plug-in processes started from now on end with this
// process (SpawnOptions::end_with_parent), so a test program that dies
// leaves none behind.
void SetChildrenEndWithUsForTesting(bool end);
bool ChildrenEndWithUsForTesting();

// The pid of the last Chromium started (it may have ended since), -1 none.
int LastChromiumPid();

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_BROWSER_PROCESS_H_
