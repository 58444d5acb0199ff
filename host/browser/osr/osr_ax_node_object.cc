/*
 * Answers what accessibility clients ask about one mirrored node. Nothing is cached: a call reads
 * the node again, maps its role name through two static tables, or goes through the node's helper
 * to the OsrAXPlatform for focus and the view's place. AttributeValue picks by attribute name and
 * hands over to the accessors that callers can also use directly. All of them depend on node_;
 * after ForgetNode they give empty answers and actions do nothing. Screen geometry adds the view's
 * origin to the node's location, while clicks go to the browser host in the view's own
 * coordinates.
 */
#include "host/browser/osr/osr_ax_node_object.h"

#include <iterator>
#include <map>

#include "host/browser/osr/osr_accessibility_helper.h"
#include "host/browser/osr/osr_accessibility_node.h"

namespace client {

namespace {

// Both members point to string literals, so RoleKindText and RoleKindDescription can return them
// as they are and callers free nothing.
struct RoleKindInfo {
  const char* text;
  const char* description;
};

// Indexed by OsrAXRoleKind.
constexpr RoleKindInfo kRoleKinds[] = {
    {"AXGroup", "group"},
    {"AXUnknown", "unknown"},
    {"AXBusyIndicator", "busy indicator"},
    {"AXButton", "button"},
    {"AXImage", "image"},
    {"AXCheckBox", "check box"},
    {"AXColorWell", "color well"},
    {"AXColumn", "column"},
    {"AXComboBox", "combo box"},
    {"AXList", "list"},
    {"AXDisclosureTriangle", "disclosure triangle"},
    {"AXLink", "link"},
    {"AXStaticText", "text"},
    {"AXMenu", "menu"},
    {"AXMenuBar", "menu bar"},
    {"AXMenuItem", "menu item"},
    {"AXProgressIndicator", "progress indicator"},
    {"AXOutline", "outline"},
    {"AXPopUpButton", "pop up button"},
    {"AXRadioButton", "radio button"},
    {"AXRadioGroup", "radio group"},
    {"AXRow", "row"},
    {"AXRuler", "ruler"},
    {"AXScrollBar", "scroll bar"},
    {"AXTextField", "text field"},
    {"AXSlider", "slider"},
    {"AXValueIndicator", "value indicator"},
    {"AXIncrementor", "stepper"},
    {"AXSplitter", "splitter"},
    {"AXTabGroup", "tab group"},
    {"AXTable", "table"},
    {"AXToolbar", "toolbar"},
    {"AXWindow", "window"},
};
// Checks the number of rows, not their order: kWindow is 32, so 33 rows are needed. A new kind
// must go before kWindow, with its row at the same index, or later kinds would get their
// neighbour's texts.
static_assert(std::size(kRoleKinds) ==
              static_cast<size_t>(OsrAXRoleKind::kWindow) + 1);

// Many page names share one kind, for example "button", "buttonDropDown" and "menuButton". A name
// with no entry is not an error: the role accessors then show the page's own name.
const std::map<std::string, OsrAXRoleKind>& RoleTable() {
  using K = OsrAXRoleKind;
  // Built on the first call and kept for the life of the process, so no destructor runs at exit
  // while a late caller might still look up a role.
  static const auto* table = new std::map<std::string, OsrAXRoleKind>{
      {"abbr", K::kGroup},
      {"alertDialog", K::kGroup},
      {"alert", K::kGroup},
      {"annotation", K::kUnknown},
      {"application", K::kGroup},
      {"article", K::kGroup},
      {"audio", K::kGroup},
      {"banner", K::kGroup},
      {"blockquote", K::kGroup},
      {"busyIndicator", K::kBusyIndicator},
      {"button", K::kButton},
      {"buttonDropDown", K::kButton},
      {"canvas", K::kImage},
      {"caption", K::kGroup},
      {"checkBox", K::kCheckBox},
      {"colorWell", K::kColorWell},
      {"column", K::kColumn},
      {"comboBox", K::kComboBox},
      {"complementary", K::kGroup},
      {"contentInfo", K::kGroup},
      {"definition", K::kGroup},
      {"descriptionListDetail", K::kGroup},
      {"descriptionList", K::kList},
      {"descriptionListTerm", K::kGroup},
      {"details", K::kGroup},
      {"dialog", K::kGroup},
      {"directory", K::kList},
      {"disclosureTriangle", K::kDisclosureTriangle},
      {"div", K::kGroup},
      {"document", K::kGroup},
      {"embeddedObject", K::kGroup},
      {"figcaption", K::kGroup},
      {"figure", K::kGroup},
      {"footer", K::kGroup},
      {"form", K::kGroup},
      {"genericContainer", K::kGroup},
      {"grid", K::kGroup},
      {"group", K::kGroup},
      {"iframe", K::kGroup},
      {"iframePresentational", K::kGroup},
      {"ignored", K::kUnknown},
      {"imageMapLink", K::kLink},
      {"imageMap", K::kGroup},
      {"image", K::kImage},
      {"labelText", K::kGroup},
      {"legend", K::kGroup},
      {"link", K::kLink},
      {"listBoxOption", K::kStaticText},
      {"listBox", K::kList},
      {"listItem", K::kGroup},
      {"list", K::kList},
      {"log", K::kGroup},
      {"main", K::kGroup},
      {"mark", K::kGroup},
      {"marquee", K::kGroup},
      {"math", K::kGroup},
      {"menu", K::kMenu},
      {"menuBar", K::kMenuBar},
      {"menuButton", K::kButton},
      {"menuItem", K::kMenuItem},
      {"menuItemCheckBox", K::kMenuItem},
      {"menuItemRadio", K::kMenuItem},
      {"menuListOption", K::kMenuItem},
      {"menuListPopup", K::kUnknown},
      {"meter", K::kProgressIndicator},
      {"navigation", K::kGroup},
      {"note", K::kGroup},
      {"outline", K::kOutline},
      {"paragraph", K::kGroup},
      {"popUpButton", K::kPopUpButton},
      {"pre", K::kGroup},
      {"presentational", K::kGroup},
      {"progressIndicator", K::kProgressIndicator},
      {"radioButton", K::kRadioButton},
      {"radioGroup", K::kRadioGroup},
      {"region", K::kGroup},
      {"row", K::kRow},
      {"ruler", K::kRuler},
      {"scrollBar", K::kScrollBar},
      {"search", K::kGroup},
      {"searchBox", K::kTextField},
      {"slider", K::kSlider},
      {"sliderThumb", K::kValueIndicator},
      {"spinButton", K::kIncrementor},
      {"splitter", K::kSplitter},
      {"staticText", K::kStaticText},
      {"status", K::kGroup},
      {"svgRoot", K::kGroup},
      {"switch", K::kCheckBox},
      {"tabGroup", K::kTabGroup},
      {"tabList", K::kTabGroup},
      {"tabPanel", K::kGroup},
      {"tab", K::kRadioButton},
      {"tableHeaderContainer", K::kGroup},
      {"table", K::kTable},
      {"textField", K::kTextField},
      {"time", K::kGroup},
      {"timer", K::kGroup},
      {"toggleButton", K::kCheckBox},
      {"toolbar", K::kToolbar},
      {"tooltip", K::kGroup},
      {"treeGrid", K::kTable},
      {"treeItem", K::kRow},
      {"tree", K::kOutline},
      {"unknown", K::kUnknown},
      {"video", K::kGroup},
      {"window", K::kWindow},
  };
  return *table;
}

}  // namespace

// Makes a new element on each call and does not tell the node about it. GetKids goes through
// GetNativeAccessibleObject instead, which keeps one element per node; two elements made here for
// one node are different objects that IsEqual treats as the same.
CefRefPtr<OsrAXNodeObject> OsrAXNodeObject::ElementWithNode(OsrAXNode* node) {
  return new OsrAXNodeObject(node);
}

// An empty result differs from kUnknown: "ignored" is in the table and yields kUnknown, while
// "rootWebArea" or "Button" has no entry and yields nullopt.
std::optional<OsrAXRoleKind> OsrAXNodeObject::RoleKindForName(
    const std::string& name) {
  const auto& table = RoleTable();
  auto it = table.find(name);
  if (it == table.end())
    return std::nullopt;
  return it->second;
}

// The index is not checked, so kind must be one of the enumerators; a number cast from outside the
// range would read past the table.
const char* OsrAXNodeObject::RoleKindText(OsrAXRoleKind kind) {
  return kRoleKinds[static_cast<size_t>(kind)].text;
}

const char* OsrAXNodeObject::RoleKindDescription(OsrAXRoleKind kind) {
  return kRoleKinds[static_cast<size_t>(kind)].description;
}

bool OsrAXNodeObject::IsEqual(const OsrAXNodeObject* other) const {
  if (other == this)
    return true;
  // The node_ test keeps two different elements that have both lost their nodes from comparing
  // equal through their null pointers.
  return other && node_ && other->node_ == node_;
}

const std::vector<std::string>& OsrAXNodeObject::AttributeNames() {
  static const auto* names = new std::vector<std::string>{
      kRoleAttribute,     kRoleDescriptionAttribute,
      kChildrenAttribute, kValueAttribute,
      kTitleAttribute,    kDescriptionAttribute,
      kFocusedAttribute,  kParentAttribute,
      kWindowAttribute,   kTopLevelUIElementAttribute,
      kPositionAttribute, kSizeAttribute};
  return *names;
}

OsrAXAttributeValue OsrAXNodeObject::AttributeValue(
    const std::string& attribute) {
  // Comes before the name is looked at, so an element without a node answers "nothing" even for
  // the window and parent, which would otherwise have an answer without reading the node.
  if (!node_)
    return std::monostate();
  if (attribute == kRoleAttribute)
    return AxRole();
  if (attribute == kRoleDescriptionAttribute)
    return AxRoleDescription();
  if (attribute == kFocusedAttribute) {
    OsrAXPlatform* platform = Platform();
    OsrAXNodeObject* focused =
        platform ? platform->GetFocusedElement() : nullptr;
    // Compared by node, so the platform may hold another element object for the same node. No
    // platform or no focused element gives false, not "nothing".
    return focused && focused->IsEqual(this);
  }
  if (attribute == kParentAttribute) {
    auto parent = Parent();
    // Parent() returns a two-way variant that does not convert by itself to the wider attribute
    // variant, so the element is unwrapped here and the view is the remaining case.
    if (auto* element = std::get_if<CefRefPtr<OsrAXNodeObject>>(&parent))
      return *element;
    return OsrAXView();
  }
  if (attribute == kChildrenAttribute)
    return GetKids();
  if (attribute == kWindowAttribute ||
      attribute == kTopLevelUIElementAttribute) {
    // Every parent chain ends at the view, whose window this is.
    return OsrAXWindow();
  }
  if (attribute == kPositionAttribute)
    return Position();
  if (attribute == kSizeAttribute)
    return Size();
  if (attribute == kDescriptionAttribute)
    return AxDescription();
  if (attribute == kValueAttribute)
    return AxValue();
  if (attribute == kTitleAttribute)
    return AxName();
  // Names outside the list, such as "AXSelected", end here.
  return std::monostate();
}

// "button" finds kButton and becomes "AXButton"; "rootWebArea" finds no kind and is returned
// unchanged.
std::string OsrAXNodeObject::AxRole() const {
  if (!node_)
    return std::string();
  const std::string& name = node_->AxRole();
  std::optional<OsrAXRoleKind> kind = RoleKindForName(name);
  return kind ? RoleKindText(*kind) : name;
}

std::string OsrAXNodeObject::AxRoleDescription() const {
  if (!node_)
    return std::string();
  std::optional<OsrAXRoleKind> kind = RoleKindForName(node_->AxRole());
  return kind ? RoleKindDescription(*kind) : node_->AxRole();
}

std::string OsrAXNodeObject::AxDescription() const {
  return node_ ? node_->AxDescription() : std::string();
}

std::string OsrAXNodeObject::AxName() const {
  return node_ ? node_->AxName() : std::string();
}

std::string OsrAXNodeObject::AxValue() const {
  return node_ ? node_->AxValue() : std::string();
}

std::variant<CefRefPtr<OsrAXNodeObject>, OsrAXView> OsrAXNodeObject::Parent()
    const {
  OsrAXNode* parent = node_ ? node_->GetParent() : nullptr;
  // Looks for the parent's element without making one. A parent node that has no element yet is
  // therefore reported as the view, just like a missing parent.
  if (parent && parent->GetPlatformElement())
    return CefRefPtr<OsrAXNodeObject>(parent->GetPlatformElement());
  return OsrAXView();
}

// Not const, as asking for the children may create their elements.
OsrAXElementList OsrAXNodeObject::GetKids() {
  OsrAXElementList kids;
  if (!node_)
    return kids;
  int count = node_->GetChildCount();
  for (int i = 0; i < count; ++i) {
    // An id without a node gives null and is skipped, so the list can be shorter than the child
    // count, and an index in it need not match the node's child index. The child is given node_ as
    // its parent.
    if (OsrAXNode* child = node_->ChildAtIndex(i))
      kids.push_back(child->GetNativeAccessibleObject(node_));
  }
  return kids;
}

// Leaves *rect untouched when it returns false; Position and Size depend on that to tell failure
// from a real rectangle.
bool OsrAXNodeObject::ScreenRect(CefRect* rect) const {
  OsrAXPlatform* platform = Platform();
  CefPoint origin;
  if (!node_ || !platform || !platform->GetViewScreenOrigin(&origin))
    return false;
  // The location is relative to the view. With the view at (200, 300) and the node at (100, 50)
  // the result starts at (300, 350). The sums are made in long long because two large int values
  // could overflow before OsrAXSaturate sees them.
  CefRect r = node_->AxLocation();
  // Top-left origins on both sides: no flip.
  *rect = CefRect(OsrAXSaturate(static_cast<long long>(origin.x) + r.x),
                  OsrAXSaturate(static_cast<long long>(origin.y) + r.y),
                  r.width, r.height);
  return true;
}

CefPoint OsrAXNodeObject::Position() const {
  CefRect r;
  return ScreenRect(&r) ? CefPoint(r.x, r.y) : CefPoint();
}

// The size itself does not depend on the origin, but it goes through ScreenRect so that it is zero
// in the same cases as the position.
CefSize OsrAXNodeObject::Size() const {
  CefRect r;
  return ScreenRect(&r) ? CefSize(r.width, r.height) : CefSize();
}

// Lists the press action alone; the show-menu action is still described and performed when a
// caller names it.
const std::vector<std::string>& OsrAXNodeObject::ActionNames() {
  static const auto* names = new std::vector<std::string>{kPressAction};
  return *names;
}

std::string OsrAXNodeObject::ActionDescription(const std::string& action) {
  if (action == kPressAction)
    return "press";
  if (action == kShowMenuAction)
    return "show menu";
  return std::string();
}

void OsrAXNodeObject::PerformAction(const std::string& action) {
  if (action == kPressAction)
    DoMouseClick(MBT_LEFT);
  else if (action == kShowMenuAction)
    DoMouseClick(MBT_RIGHT);
}

void OsrAXNodeObject::DoMouseClick(cef_mouse_button_type_t type) {
  // Each link may be missing: the node after ForgetNode, the browser when the tree was made
  // without one, or its host. Any gap ends the call before node_ is read below.
  CefRefPtr<CefBrowser> browser = node_ ? node_->GetBrowser() : nullptr;
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  if (!host)
    return;
  CefRect r = node_->AxLocation();
  CefMouseEvent event;
  // The centre in view coordinates, without the screen origin that ScreenRect adds. A node at
  // (100, 50) sized 40 by 20 is clicked at (120, 60); integer division drops the half pixel of odd
  // sizes.
  event.x = OsrAXSaturate(static_cast<long long>(r.x) + r.width / 2);
  event.y = OsrAXSaturate(static_cast<long long>(r.y) + r.height / 2);
  event.modifiers = 0;
  // Button down first, then up, at the same point: the page needs the pair to see a click. Both
  // calls use the local event and the held host reference, so node_ is not read again once the
  // first has been sent.
  host->SendMouseClickEvent(event, type, false, 1);
  host->SendMouseClickEvent(event, type, true, 1);
}

// Looked up through the node each time instead of being stored, so losing the node also cuts the
// element off from the platform. Callers must expect null.
OsrAXPlatform* OsrAXNodeObject::Platform() const {
  OsrAccessibilityHelper* helper = node_ ? node_->GetHelper() : nullptr;
  return helper ? helper->platform() : nullptr;
}

}  // namespace client
