// The element that stands for one OsrAXNode before accessibility clients:
// role, texts, focus, parent, children, place on the screen and a press
// action that clicks the node's centre in the browser. Toolkit-free; the
// platform side (the view's place, the focused element, notifications) is
// OsrAXPlatform, which the desktop's accessibility bridge implements.
//
// Clients may keep an element after its node is gone: it then answers
// nothing and does nothing.
#ifndef LORVAN_HOST_BROWSER_OSR_OSR_AX_NODE_OBJECT_H_
#define LORVAN_HOST_BROWSER_OSR_OSR_AX_NODE_OBJECT_H_

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/runtime/cef_ref_counted.h"
#include "platform/cef/runtime/cef_types.h"

namespace client {

class OsrAXNode;
class OsrAXNodeObject;

// What the platform answers and is told, on UI.
class OsrAXPlatform {
 public:
  virtual ~OsrAXPlatform() = default;
  // The view's top-left corner on the screen (top-left origin); false when
  // the view is in no window.
  virtual bool GetViewScreenOrigin(CefPoint* origin) = 0;
  // The application's focused element, or null.
  virtual OsrAXNodeObject* GetFocusedElement() = 0;
  // The focus moved to |node| (its element may not exist yet).
  virtual void NotifyFocusChanged(OsrAXNode* node) = 0;
  // |element| loses its node now.
  virtual void NotifyElementDestroyed(OsrAXNodeObject* element) = 0;
};

// Role kinds, each standing for a group of the page's role names.
enum class OsrAXRoleKind {
  kGroup,
  kUnknown,
  kBusyIndicator,
  kButton,
  kImage,
  kCheckBox,
  kColorWell,
  kColumn,
  kComboBox,
  kList,
  kDisclosureTriangle,
  kLink,
  kStaticText,
  kMenu,
  kMenuBar,
  kMenuItem,
  kProgressIndicator,
  kOutline,
  kPopUpButton,
  kRadioButton,
  kRadioGroup,
  kRow,
  kRuler,
  kScrollBar,
  kTextField,
  kSlider,
  kValueIndicator,
  kIncrementor,
  kSplitter,
  kTabGroup,
  kTable,
  kToolbar,
  kWindow,
};

// Stands for the browser's view, the parent of elements without a parent
// element.
struct OsrAXView {
  bool operator==(const OsrAXView&) const = default;
};
// The view's window (window and top-level element).
struct OsrAXWindow {
  bool operator==(const OsrAXWindow&) const = default;
};

using OsrAXElementList = std::vector<CefRefPtr<OsrAXNodeObject>>;
// An attribute's value; monostate is "nothing".
using OsrAXAttributeValue = std::variant<std::monostate,
                                         std::string,
                                         bool,
                                         CefPoint,
                                         CefSize,
                                         CefRefPtr<OsrAXNodeObject>,
                                         OsrAXView,
                                         OsrAXWindow,
                                         OsrAXElementList>;

class OsrAXNodeObject : public virtual CefBaseRefCounted {
 public:
  // Attribute names.
  static constexpr char kRoleAttribute[] = "AXRole";
  static constexpr char kRoleDescriptionAttribute[] = "AXRoleDescription";
  static constexpr char kChildrenAttribute[] = "AXChildren";
  static constexpr char kValueAttribute[] = "AXValue";
  static constexpr char kTitleAttribute[] = "AXTitle";
  static constexpr char kDescriptionAttribute[] = "AXDescription";
  static constexpr char kFocusedAttribute[] = "AXFocused";
  static constexpr char kParentAttribute[] = "AXParent";
  static constexpr char kWindowAttribute[] = "AXWindow";
  static constexpr char kTopLevelUIElementAttribute[] = "AXTopLevelUIElement";
  static constexpr char kPositionAttribute[] = "AXPosition";
  static constexpr char kSizeAttribute[] = "AXSize";
  // Actions.
  static constexpr char kPressAction[] = "AXPress";
  static constexpr char kShowMenuAction[] = "AXShowMenu";

  static CefRefPtr<OsrAXNodeObject> ElementWithNode(OsrAXNode* node);

  // The kind a page role name stands for: exact, case-sensitive.
  static std::optional<OsrAXRoleKind> RoleKindForName(const std::string& name);
  // The kind's role text ("AXButton").
  static const char* RoleKindText(OsrAXRoleKind kind);
  // The kind's description, as clients show it ("button").
  static const char* RoleKindDescription(OsrAXRoleKind kind);

  OsrAXNode* node() const { return node_; }
  // The node is gone.
  void ForgetNode() { node_ = nullptr; }

  // Same node.
  bool IsEqual(const OsrAXNodeObject* other) const;

  static const std::vector<std::string>& AttributeNames();
  OsrAXAttributeValue AttributeValue(const std::string& attribute);

  // The role text: the kind's text, or the page's name unchanged when it
  // stands for no kind ("" stays "").
  std::string AxRole() const;
  std::string AxRoleDescription() const;
  std::string AxDescription() const;
  std::string AxName() const;
  std::string AxValue() const;
  // The parent element, or the view.
  std::variant<CefRefPtr<OsrAXNodeObject>, OsrAXView> Parent() const;
  // The children's elements in order, each made once; empty without
  // children.
  OsrAXElementList GetKids();
  // Screen position (top-left origin) and size; zero without a window.
  CefPoint Position() const;
  CefSize Size() const;

  bool IsIgnored() const { return false; }
  // Elements are never ignored, so hit tests and focus end here.
  OsrAXNodeObject* HitTest() { return this; }
  OsrAXNodeObject* FocusedUIElement() { return this; }
  bool NotifiesWhenDestroyed() const { return true; }

  static const std::vector<std::string>& ActionNames();
  static std::string ActionDescription(const std::string& action);
  // Press clicks the left button, show-menu the right; others do nothing.
  void PerformAction(const std::string& action);

 private:
  explicit OsrAXNodeObject(OsrAXNode* node) : node_(node) {}

  void DoMouseClick(cef_mouse_button_type_t type);
  // The node's rectangle on the screen; false without a window.
  bool ScreenRect(CefRect* rect) const;
  class OsrAXPlatform* Platform() const;

  OsrAXNode* node_;

  IMPLEMENT_REFCOUNTING(OsrAXNodeObject);
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_OSR_AX_NODE_OBJECT_H_
