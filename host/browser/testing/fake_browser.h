// Stand-ins for the framework's browsers, frames and menus in the host's
// unit tests (header only; tests that need a real page use Chromium).
#ifndef LORVAN_HOST_BROWSER_TESTING_FAKE_BROWSER_H_
#define LORVAN_HOST_BROWSER_TESTING_FAKE_BROWSER_H_

#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/testing/fake_request.h"

namespace client::testing {

// The frame calls every fake answers alike; a fake adds identity, URL and
// what it records, and its reference counting.
class FakeFrameBase : public CefFrame {
 public:
  bool IsValid() override { return true; }
  void Undo() override {}
  void Redo() override {}
  void Cut() override {}
  void Copy() override {}
  void Paste() override {}
  void Delete() override {}
  void SelectAll() override {}
  CefString GetName() override { return ""; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {
  }
};

// The browser calls every fake answers alike: one document, no history to
// move through, nothing loading.
class FakeBrowserBase : public CefBrowser {
 public:
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  // Identity goes by identifier, not by pointer, so two fakes built with the same id count as one
  // browser. A null argument gives false before it is dereferenced.
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    return that && that->GetIdentifier() == GetIdentifier();
  }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  // Agrees with FakeBrowser::GetFrameIdentifiers, which reports one id; a fake with more frames
  // has to override both.
  size_t GetFrameCount() override { return 1; }
};

// The host calls every fake answers alike: a window-less host that ignores
// requests and answers with defaults.
class FakeBrowserHostBase : public CefBrowserHost {
 public:
  void CloseBrowser(bool force_close) override {}
  // Agrees to the close at once. FakeBrowser does not override this one, so such a call leaves no
  // entry in close_requests.
  bool TryCloseBrowser() override { return true; }
  void SetFocus(bool focus) override {}
  CefWindowHandle GetWindowHandle() override { return 0; }
  CefWindowHandle GetOpenerWindowHandle() override { return 0; }
  bool HasView() override { return false; }
  // Null here and for the request context, so code that goes from host to client in a test has to
  // cope with null or be given a fake that overrides this.
  CefRefPtr<CefClient> GetClient() override { return nullptr; }
  CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
  // Stays at 0 whatever SetZoomLevel was given, since that call drops its value.
  double GetZoomLevel() override { return 0; }
  void SetZoomLevel(double) override {}
  void ShowDevTools(const CefWindowInfo&,
                    CefRefPtr<CefClient>,
                    const CefBrowserSettings&,
                    const CefPoint&) override {}
  void CloseDevTools() override {}
  bool HasDevTools() override { return false; }
  CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() override {
    return nullptr;
  }
  void SetAccessibilityState(cef_state_t) override {}
  void SetMouseCursorChangeDisabled(bool) override {}
  bool IsMouseCursorChangeDisabled() override { return false; }
  void SetAutoResizeEnabled(bool, const CefSize&, const CefSize&) override {}
  CefRefPtr<CefExtension> GetExtension() override { return nullptr; }
  bool IsBackgroundHost() override { return false; }
  void WasResized() override {}
  void WasHidden(bool) override {}
  void NotifyScreenInfoChanged() override {}
  void Invalidate(int) override {}
  bool IsWindowRenderingDisabled() override { return false; }
  void SetWindowlessFrameRate(int) override {}
  // A fixed rate: SetWindowlessFrameRate drops its argument, so setting 60 still reads back as 30.
  int GetWindowlessFrameRate() override { return 30; }
  void SendMouseClickEvent(const CefMouseEvent&,
                           cef_mouse_button_type_t,
                           bool,
                           int) override {}
  void SendKeyEvent(const CefKeyEvent&) override {}
  void SendMouseMoveEvent(const CefMouseEvent&, bool) override {}
  void SendMouseWheelEvent(const CefMouseEvent&, int, int) override {}
  void SendTouchEvent(const CefTouchEvent&) override {}
  void SendFocusEvent(bool) override {}
  void SendCaptureLostEvent() override {}
  void ImeSetComposition(const CefString&,
                         const std::vector<CefCompositionUnderline>&,
                         const CefRange&,
                         const CefRange&) override {}
  void ImeCommitText(const CefString&, const CefRange&, int) override {}
  void ImeFinishComposingText(bool) override {}
  void ImeCancelComposition() override {}
  void DragTargetDragEnter(CefRefPtr<CefDragData>,
                           const CefMouseEvent&,
                           cef_drag_operations_mask_t) override {}
  void DragTargetDragOver(const CefMouseEvent&,
                          cef_drag_operations_mask_t) override {}
  void DragTargetDragLeave() override {}
  void DragTargetDrop(const CefMouseEvent&) override {}
  void DragSourceEndedAt(int, int, cef_drag_operations_mask_t) override {}
  void DragSourceSystemDragEnded() override {}
};

// A frame that records loads and scripts without carrying them out. Its id and main flag are fixed
// at construction, and its URL changes through set_url alone.
class FakeFrame : public FakeFrameBase {
 public:
  FakeFrame(int64_t id, bool is_main, std::string url = "")
      : id_(id), is_main_(is_main), url_(std::move(url)) {}

  // Does not navigate: a frame built with "a" and told to load "b" has "b" in loaded while GetURL
  // still answers "a". A test that wants the load to take effect calls set_url itself.
  void LoadURL(const CefString& url) override {
    loaded.push_back(url.ToString());
  }
  void ExecuteJavaScript(const CefString& code,
                         const CefString& script_url,
                         int start_line) override {
    // Both lists grow by one in the same call, so entry i of scripts belongs to entry i of
    // script_urls. The start line is not kept.
    scripts.push_back(code.ToString());
    script_urls.push_back(script_url.ToString());
  }
  bool IsMain() override { return is_main_; }
  bool IsFocused() override { return false; }
  int64_t GetIdentifier() override { return id_; }
  CefString GetURL() override { return url_; }

  void set_url(const std::string& url) { url_ = url; }

  std::vector<std::string> loaded;
  std::vector<std::string> scripts;
  std::vector<std::string> script_urls;

 private:
  int64_t id_;
  bool is_main_;
  std::string url_;
  IMPLEMENT_REFCOUNTING(FakeFrame);
};

// One object plays both the browser and its host, so GetHost and GetBrowser lead back to the same
// fake and its recordings. They hand out counted references to this, and the last release deletes
// the object, so create it with new and hold it in a CefRefPtr, not on the stack.
class FakeBrowser : public FakeBrowserBase, public FakeBrowserHostBase {
 public:
  // The main frame's id is derived from the browser's: browser 3 gets frame 300, so browsers with
  // different ids have different frame ids. The product is computed as an int, which limits id to
  // 21474836.
  explicit FakeBrowser(int id, std::string url = "")
      : id_(id), main_(new FakeFrame(id * 100, true, std::move(url))) {}

  // CefBrowser.
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_.get(); }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_.get(); }
  // Lookups by id or by name find nothing, not even the main frame under its own id; it is reached
  // through GetMainFrame, GetFocusedFrame or main().
  CefRefPtr<CefFrame> GetFrame(int64_t) override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(const CefString&) override { return nullptr; }
  // Replaces what the caller's vector held rather than adding to it.
  void GetFrameIdentifiers(std::vector<int64_t>& ids) override {
    ids = {main_->GetIdentifier()};
  }
  void GetFrameNames(std::vector<CefString>& names) override {}

  // CefBrowserHost.
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  // Notes the request and does nothing else: the browser stays usable and no client is told of a
  // close, so a test has to play the rest of the closing itself.
  void CloseBrowser(bool force_close) override {
    close_requests.push_back(force_close);
  }
  void ShowDevTools(const CefWindowInfo&,
                    CefRefPtr<CefClient>,
                    const CefBrowserSettings&,
                    const CefPoint&) override {
    // Counts the request only; HasDevTools keeps answering false afterwards.
    ++devtools_requests;
  }
  void SetMouseCursorChangeDisabled(bool disabled) override {
    cursor_change_disabled = disabled;
  }
  bool IsMouseCursorChangeDisabled() override { return cursor_change_disabled; }
  CefRefPtr<CefExtension> GetExtension() override { return extension; }

  // The concrete type, for reading loaded and scripts or calling set_url. The pointer is borrowed
  // from main_, so it lasts as long as the browser unless the caller takes a reference.
  FakeFrame* main() { return main_.get(); }

  // One entry for each CloseBrowser call, in order, holding its force_close flag.
  std::vector<bool> close_requests;
  int devtools_requests = 0;
  // Null until a test assigns one, which makes this an ordinary browser to code that asks
  // GetExtension.
  CefRefPtr<CefExtension> extension;
  bool cursor_change_disabled = false;

 private:
  int id_;
  CefRefPtr<FakeFrame> main_;
  IMPLEMENT_REFCOUNTING(FakeBrowser);
};

// An extension whose manifest is built once. GetManifest hands out that same dictionary each time,
// so a change made through it shows in later reads.
class FakeExtension : public CefExtension {
 public:
  FakeExtension(std::string id, std::string popup)
      : id_(std::move(id)), manifest_(CefDictionaryValue::Create()) {
    // A popup "p.html" gives the manifest {"browser_action": {"default_popup": "p.html"}}. An
    // empty popup leaves "browser_action" out altogether, which is how a test gets an extension
    // without a popup.
    if (!popup.empty()) {
      CefRefPtr<CefDictionaryValue> action = CefDictionaryValue::Create();
      // Filled in before SetDictionary hands the dictionary over, so that action is not needed
      // after that.
      action->SetString("default_popup", popup);
      manifest_->SetDictionary("browser_action", action);
    }
  }
  CefString GetIdentifier() override { return id_; }
  CefString GetPath() override { return "/ext/" + id_; }
  CefRefPtr<CefDictionaryValue> GetManifest() override { return manifest_; }

 private:
  std::string id_;
  CefRefPtr<CefDictionaryValue> manifest_;
  IMPLEMENT_REFCOUNTING(FakeExtension);
};

// A menu kept as a list in insertion order. The ...At methods take a position, while IsChecked and
// SetChecked take a command id and look at this level only, not inside submenus.
class FakeMenuModel : public CefMenuModel {
 public:
  // Built from brace lists of id, label and type, which leave the last two fields at their
  // defaults. A new field belongs at the end with a default, or those lists shift.
  struct Item {
    int id;
    std::string label;
    cef_menu_item_type_t type;
    bool checked = false;
    CefRefPtr<FakeMenuModel> submenu = nullptr;
  };

  bool Clear() override {
    items.clear();
    return true;
  }
  int GetCount() override { return static_cast<int>(items.size()); }
  bool AddSeparator() override {
    // Separators share the id -1, so commands under test should use other ids to be found by
    // IsChecked and SetChecked.
    items.push_back({-1, "", MENUITEMTYPE_SEPARATOR});
    return true;
  }
  bool AddItem(int id, const CefString& label) override {
    items.push_back({id, label.ToString(), MENUITEMTYPE_COMMAND});
    return true;
  }
  bool AddCheckItem(int id, const CefString& label) override {
    items.push_back({id, label.ToString(), MENUITEMTYPE_CHECK});
    return true;
  }
  // The group number is dropped, so checking one radio item does not uncheck its neighbours; code
  // that relies on that has to clear them itself.
  bool AddRadioItem(int id, const CefString& label, int) override {
    items.push_back({id, label.ToString(), MENUITEMTYPE_RADIO});
    return true;
  }
  CefRefPtr<CefMenuModel> AddSubMenu(int id, const CefString& label) override {
    Item item{id, label.ToString(), MENUITEMTYPE_SUBMENU};
    item.submenu = new FakeMenuModel();
    // The list takes a copy of the item, but the copy refers to the same submenu that is returned,
    // so entries the caller adds later show up under this item.
    items.push_back(item);
    return item.submenu.get();
  }
  // Positions are not range checked here or in the three methods below: i must lie between 0 and
  // GetCount() - 1.
  int GetCommandIdAt(int i) override { return items[i].id; }
  CefString GetLabelAt(int i) override { return items[i].label; }
  cef_menu_item_type_t GetTypeAt(int i) override { return items[i].type; }
  CefRefPtr<CefMenuModel> GetSubMenuAt(int i) override {
    return items[i].submenu.get();
  }
  // The first item with the id decides, and an unknown id reads as unchecked.
  bool IsChecked(int id) override {
    for (auto& item : items) {
      if (item.id == id)
        return item.checked;
    }
    return false;
  }
  // Changes the first item with the id, whatever its type, and answers false when there is none.
  bool SetChecked(int id, bool checked) override {
    for (auto& item : items) {
      if (item.id == id) {
        item.checked = checked;
        return true;
      }
    }
    return false;
  }
  // Removes nothing and says so; Clear is the call that takes items out.
  bool Remove(int id) override { return false; }

  // Labels in order, "-" for separators.
  std::vector<std::string> Labels() const {
    // Covers this level only, with a submenu shown by its own label: "Copy", a separator and a
    // submenu "More" give {"Copy", "-", "More"}.
    std::vector<std::string> out;
    for (const auto& item : items)
      out.push_back(item.type == MENUITEMTYPE_SEPARATOR ? "-" : item.label);
    return out;
  }

  std::vector<Item> items;

 private:
  IMPLEMENT_REFCOUNTING(FakeMenuModel);
};

// Where and on what a context menu was opened. Only the flags and the position come from the test;
// the strings stay empty even when the flags say there is a link or a selection.
class FakeMenuParams : public CefContextMenuParams {
 public:
  explicit FakeMenuParams(int flags, int x = 0, int y = 0)
      : flags_(flags), x_(x), y_(y) {}
  int GetXCoord() override { return x_; }
  int GetYCoord() override { return y_; }
  int GetTypeFlags() override { return flags_; }
  CefString GetLinkUrl() override { return ""; }
  CefString GetPageUrl() override { return ""; }
  CefString GetFrameUrl() override { return ""; }
  CefString GetSelectionText() override { return ""; }
  bool IsEditable() override { return false; }

 private:
  int flags_, x_, y_;
  IMPLEMENT_REFCOUNTING(FakeMenuParams);
};

using lorvan::cef::testing::FakeRequest;

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_FAKE_BROWSER_H_
