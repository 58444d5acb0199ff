// Menu models, and the decision whether Chromium's own context menu is
// shown: Chromium's menu cannot be changed over DevTools, so the client's
// menu handler is asked once per browser with a stand-in menu, and a handler
// that empties it gets no menu at all in that browser's pages.
#include <algorithm>
#include <vector>

#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/page_hooks.h"

namespace lorvan::cef {

namespace {

// A menu kept as a list in the order of adding. Calls by index give a neutral value when out of
// range; calls by id act on the first match in this menu and do not look into submenus.
class MenuModelImpl : public CefMenuModel {
 public:
  struct Item {
    int id;
    std::string label;
    cef_menu_item_type_t type;
    // Has a meaning for radio items only.
    int group = -1;
    bool checked = false;
    CefRefPtr<MenuModelImpl> sub = nullptr;
  };

  bool Clear() override {
    items_.clear();
    return true;
  }
  int GetCount() override { return static_cast<int>(items_.size()); }
  bool AddSeparator() override {
    // The id -1 is also what GetCommandIdAt returns for a bad index; GetTypeAt tells the two
    // apart.
    items_.push_back({-1, "", MENUITEMTYPE_SEPARATOR});
    return true;
  }
  bool AddItem(int id, const CefString& label) override {
    items_.push_back({id, label, MENUITEMTYPE_COMMAND});
    return true;
  }
  bool AddCheckItem(int id, const CefString& label) override {
    items_.push_back({id, label, MENUITEMTYPE_CHECK});
    return true;
  }
  bool AddRadioItem(int id, const CefString& label, int group) override {
    items_.push_back({id, label, MENUITEMTYPE_RADIO, group});
    return true;
  }
  CefRefPtr<CefMenuModel> AddSubMenu(int id, const CefString& label) override {
    Item item{id, label, MENUITEMTYPE_SUBMENU};
    item.sub = new MenuModelImpl();
    // The list gets a copy of the item, but both copies refer to the same submenu, so what the
    // caller adds to the returned model shows up here.
    items_.push_back(item);
    return item.sub.get();
  }
  int GetCommandIdAt(int i) override { return Valid(i) ? items_[i].id : -1; }
  CefString GetLabelAt(int i) override {
    return Valid(i) ? items_[i].label : std::string();
  }
  cef_menu_item_type_t GetTypeAt(int i) override {
    return Valid(i) ? items_[i].type : MENUITEMTYPE_NONE;
  }
  CefRefPtr<CefMenuModel> GetSubMenuAt(int i) override {
    return Valid(i) ? items_[i].sub.get() : nullptr;
  }
  bool IsChecked(int id) override {
    Item* item = Find(id);
    return item && item->checked;
  }
  bool SetChecked(int id, bool checked) override {
    Item* item = Find(id);
    if (!item)
      return false;
    // With radio items 10 and 11 in one group and 10 checked, SetChecked(11, true) clears both and
    // then sets 11. The loop clears the item itself too, so the assignment must come after it.
    // Unchecking a radio item leaves the others as they are.
    if (checked && item->type == MENUITEMTYPE_RADIO) {
      for (Item& other : items_) {
        if (other.type == MENUITEMTYPE_RADIO && other.group == item->group)
          other.checked = false;
      }
    }
    item->checked = checked;
    return true;
  }
  bool Remove(int id) override {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [id](const Item& i) { return i.id == id; });
    if (it == items_.end())
      return false;
    items_.erase(it);
    return true;
  }

 private:
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
  bool Valid(int i) const {
    return i >= 0 && i < static_cast<int>(items_.size());
  }
  // The pointer goes into the vector and is valid only until items are added or removed.
  Item* Find(int id) {
    for (Item& i : items_) {
      if (i.id == id)
        return &i;
    }
    return nullptr;
  }
  std::vector<Item> items_;
};

// Describes a click on plain page background, with no link, selection or editable field, because
// the handler is asked before any real click has happened.
class PageMenuParams : public CefContextMenuParams {
 public:
  explicit PageMenuParams(std::string url) : url_(std::move(url)) {}
  int GetXCoord() override { return 0; }
  int GetYCoord() override { return 0; }
  int GetTypeFlags() override { return CM_TYPEFLAG_PAGE; }
  CefString GetLinkUrl() override { return ""; }
  CefString GetPageUrl() override { return url_; }
  CefString GetFrameUrl() override { return ""; }
  CefString GetSelectionText() override { return ""; }
  bool IsEditable() override { return false; }

 private:
  IMPLEMENT_REFCOUNTING(PageMenuParams);
  std::string url_;
};

// Chromium's "Back" item (the framework's command id), standing in for its
// menu.
constexpr int kChromiumMenuItem = 100;

}  // namespace

void DecideContextMenu(CefRefPtr<BrowserImpl> browser) {
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefContextMenuHandler> handler =
      client ? client->GetContextMenuHandler() : nullptr;
  // Without a handler nobody objects, and Chromium's menu stays.
  if (!handler)
    return;
  CefRefPtr<MenuModelImpl> model = new MenuModelImpl();
  // The menu must start with an item: only then does a count of 0 show that the handler emptied
  // it.
  model->AddItem(kChromiumMenuItem, "&Back");
  handler->OnBeforeContextMenu(browser.get(), browser->GetMainFrame(),
                               new PageMenuParams(""), model.get());
  // Any other outcome keeps Chromium's menu unchanged, so items the handler added do not appear in
  // it.
  if (model->GetCount() == 0) {
    // Listening on window in the capture phase puts this ahead of listeners on the page's
    // elements. It cancels only the default menu; the event still travels on, so a page can draw a
    // menu of its own.
    browser->InstallDocumentScript(
        "window.addEventListener('contextmenu',function(e){"
        "e.preventDefault();},true);",
        "");
  }
}

}  // namespace lorvan::cef

CefRefPtr<CefMenuModel> CefMenuModel::CreateMenuModel() {
  return new lorvan::cef::MenuModelImpl();
}
