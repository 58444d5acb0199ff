// The page's accessibility tree before ATK: the off-screen view's widget
// answers with an accessible whose child is the root node's object, and
// every element of the mirrored tree (OsrAXNodeObject) gets an ATK object
// with its role, texts, states, extents (AtkComponent) and a "press" action
// (AtkAction) that clicks the node through the browser.
//
// Objects are made only once a client asked for the view's accessible.
// After each tree update the bridge tells clients what changed:
// "children-changed" where an object's children differ from what it last
// reported, "state-change" focused where the page's focus moved, and
// "state-change" defunct for objects whose nodes are gone. Clients may keep
// objects: a defunct one answers nothing and does nothing. Main thread only.
#ifndef LORVAN_HOST_BROWSER_OSR_OSR_AX_ATK_H_
#define LORVAN_HOST_BROWSER_OSR_OSR_AX_ATK_H_

#include <atk/atk.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "host/browser/osr/osr_ax_node_object.h"

typedef struct _GtkWidget GtkWidget;

namespace client {

class OsrAccessibilityHelper;

// The ATK role of a page role name (exact, case-sensitive); names ATK has
// no role for are ATK_ROLE_UNKNOWN.
AtkRole OsrAXAtkRoleForName(const std::string& name);
// The "xml-roles" attribute an element carries: the page's name where its
// ATK role is unknown, else nothing.
std::optional<std::string> OsrAXAtkXmlRoles(const std::string& name);

// The accessible type of the view's widget class.
GType OsrAXViewAccessibleType();

class OsrAXAtkBridge : public OsrAXPlatform {
 public:
  // |widget| is the view's widget; it must outlive the bridge.
  explicit OsrAXAtkBridge(GtkWidget* widget);
  // Objects still held by clients turn defunct.
  ~OsrAXAtkBridge() override;
  OsrAXAtkBridge(const OsrAXAtkBridge&) = delete;
  OsrAXAtkBridge& operator=(const OsrAXAtkBridge&) = delete;

  // The bridge of a view's widget, or null.
  static OsrAXAtkBridge* FromWidget(GtkWidget* widget);

  // The tree; null until the first update, and once it is gone.
  void SetHelper(OsrAccessibilityHelper* helper);
  OsrAccessibilityHelper* helper() const { return helper_; }

  // After every tree update: signals for what changed, then the objects of
  // destroyed nodes are let go.
  void TreeUpdated();

  // The element's object, made on first request; the bridge owns it.
  AtkObject* ObjectFor(OsrAXNodeObject* element);
  // The view's accessible, once a client made it.
  AtkObject* view_object() const { return view_object_; }
  void SetViewObject(AtkObject* object);
  // The view's children: the root node's element, or none.
  OsrAXElementList ViewChildren() const;
  GtkWidget* widget() const { return widget_; }

  // OsrAXPlatform.
  bool GetViewScreenOrigin(CefPoint* origin) override;
  OsrAXNodeObject* GetFocusedElement() override;
  void NotifyFocusChanged(OsrAXNode* node) override;
  void NotifyElementDestroyed(OsrAXNodeObject* element) override;

 private:
  // The element of |node|, made with the elements above it when it has
  // none yet, so that its parent is known; null when the root does not
  // reach it.
  OsrAXNodeObject* ElementOf(OsrAXNode* node);
  // The object of an element, live or destroyed in this update; null when
  // none was made.
  AtkObject* KnownObject(OsrAXNodeObject* element) const;
  // Signals the change from |before| to |now| on |parent|.
  void EmitChildrenChanged(AtkObject* parent,
                           const OsrAXElementList& before,
                           const OsrAXElementList& now);

  GtkWidget* const widget_;
  OsrAccessibilityHelper* helper_ = nullptr;
  AtkObject* view_object_ = nullptr;  // weak
  OsrAXElementList view_kids_;
  std::map<OsrAXNodeObject*, AtkObject*> objects_;
  // Destroyed during the update, released after its signals.
  std::map<OsrAXNodeObject*, AtkObject*> dead_;
  // The object told it is focused.
  CefRefPtr<OsrAXNodeObject> focused_;
  // The node the page focused in this update: (tree id, node id).
  std::optional<std::pair<int, int>> focus_moved_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_OSR_AX_ATK_H_
