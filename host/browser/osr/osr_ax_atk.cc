/*
 * Presents a widget's mirrored accessibility nodes to ATK clients. A bridge attached to the widget
 * makes one ATK object per element on demand, and the widget's own accessible has the root element
 * as its child. Requests from ATK find their element through LiveElement, so an object a client
 * still holds answers emptily once its node or bridge is gone. After a tree change TreeUpdated
 * reports child differences, then the focus move, and only then releases the objects of destroyed
 * elements, since the removal signals still refer to them.
 */
#include "host/browser/osr/osr_ax_atk.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "host/browser/osr/osr_accessibility_helper.h"
#include "host/browser/osr/osr_accessibility_node.h"

namespace client {

namespace {

// The constructor stores the bridge on the widget under this key, and FromWidget reads it back.
constexpr char kBridgeKey[] = "lorvan-ax-bridge";
constexpr char kPressName[] = "press";

// Indexed by OsrAXRoleKind. ATK has no column or slider-thumb object.
constexpr AtkRole kKindRoles[] = {
    ATK_ROLE_PANEL,          // kGroup
    ATK_ROLE_UNKNOWN,        // kUnknown
    ATK_ROLE_PROGRESS_BAR,   // kBusyIndicator
    ATK_ROLE_PUSH_BUTTON,    // kButton
    ATK_ROLE_IMAGE,          // kImage
    ATK_ROLE_CHECK_BOX,      // kCheckBox
    ATK_ROLE_COLOR_CHOOSER,  // kColorWell
    ATK_ROLE_UNKNOWN,        // kColumn
    ATK_ROLE_COMBO_BOX,      // kComboBox
    ATK_ROLE_LIST,           // kList
    ATK_ROLE_TOGGLE_BUTTON,  // kDisclosureTriangle
    ATK_ROLE_LINK,           // kLink
    ATK_ROLE_STATIC,         // kStaticText
    ATK_ROLE_MENU,           // kMenu
    ATK_ROLE_MENU_BAR,       // kMenuBar
    ATK_ROLE_MENU_ITEM,      // kMenuItem
    ATK_ROLE_PROGRESS_BAR,   // kProgressIndicator
    ATK_ROLE_TREE,           // kOutline
    ATK_ROLE_COMBO_BOX,      // kPopUpButton
    ATK_ROLE_RADIO_BUTTON,   // kRadioButton
    ATK_ROLE_GROUPING,       // kRadioGroup
    ATK_ROLE_TABLE_ROW,      // kRow
    ATK_ROLE_RULER,          // kRuler
    ATK_ROLE_SCROLL_BAR,     // kScrollBar
    ATK_ROLE_ENTRY,          // kTextField
    ATK_ROLE_SLIDER,         // kSlider
    ATK_ROLE_UNKNOWN,        // kValueIndicator
    ATK_ROLE_SPIN_BUTTON,    // kIncrementor
    ATK_ROLE_SEPARATOR,      // kSplitter
    ATK_ROLE_PAGE_TAB_LIST,  // kTabGroup
    ATK_ROLE_TABLE,          // kTable
    ATK_ROLE_TOOL_BAR,       // kToolbar
    ATK_ROLE_WINDOW,         // kWindow
};
// Checks only the table's length, with kWindow as the last kind. The order of the entries has to
// be kept equal to the enum by hand.
static_assert(std::size(kKindRoles) ==
              static_cast<size_t>(OsrAXRoleKind::kWindow) + 1);

// Compares by identity: two elements are the same only when they are the same object.
bool Contains(const OsrAXElementList& list, const OsrAXNodeObject* element) {
  return std::find(list.begin(), list.end(), element) != list.end();
}

// ---- The element's ATK object
// ------------------------------------------------

struct NodeState {
  // This reference also keeps the raw element pointer used as map key in objects_ and dead_ valid
  // while the object is alive.
  CefRefPtr<OsrAXNodeObject> element;
  OsrAXAtkBridge* bridge = nullptr;  // null once let go
  // Set once by MarkDefunct and not cleared again.
  bool defunct = false;
  // The children as last reported.
  OsrAXElementList kids;
  // Kept for the const texts ATK hands out.
  std::string name;
  std::string description;
};

// The AtkObject must stay the first member, because GObject and the casts here treat a pointer to
// one as a pointer to the other.
struct NodeObject {
  AtkObject parent;
  NodeState* state;
};

struct NodeObjectClass {
  AtkObjectClass parent_class;
};

// Saved by NodeClassInit so that NodeFinalize can chain up.
gpointer g_node_parent_class = nullptr;

GType NodeObjectType();

// Only for objects of NodeObjectType. The view's accessible has no state field, so it must not be
// passed here.
NodeState* StateOf(gpointer object) {
  return reinterpret_cast<NodeObject*>(object)->state;
}

// The element while its node lives and the bridge has it, else null.
OsrAXNodeObject* LiveElement(gpointer object) {
  NodeState* state = StateOf(object);
  if (state->defunct || !state->bridge || !state->element ||
      !state->element->node())
    return nullptr;
  return state->element.get();
}

void NodeInit(GTypeInstance* instance, gpointer) {
  // GObject hands out raw zeroed memory and runs no C++ constructors, so the state lives on the
  // heap and is deleted in NodeFinalize.
  reinterpret_cast<NodeObject*>(instance)->state = new NodeState();
}

void NodeFinalize(GObject* object) {
  // Must come before chaining up, as the parent's finalize ends the object's usable life.
  delete StateOf(object);
  G_OBJECT_CLASS(g_node_parent_class)->finalize(object);
}

gint NodeGetNChildren(AtkObject* object) {
  // Counts the children last reported, not the current ones, so that the count agrees with the
  // signals a client has seen so far.
  return LiveElement(object) ? static_cast<gint>(StateOf(object)->kids.size())
                             : 0;
}

AtkObject* NodeRefChild(AtkObject* object, gint index) {
  if (!LiveElement(object))
    return nullptr;
  NodeState* state = StateOf(object);
  if (index < 0 || static_cast<size_t>(index) >= state->kids.size())
    return nullptr;
  AtkObject* child = state->bridge->ObjectFor(state->kids[index].get());
  // ObjectFor returns a pointer owned by the bridge, while ATK expects ref_child to give the
  // caller a reference of its own.
  return child ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

AtkObject* NodeGetParent(AtkObject* object) {
  OsrAXNodeObject* element = LiveElement(object);
  if (!element)
    return nullptr;
  // Parent() holds either an element or the view. Unlike ref_child, this ATK method returns a
  // borrowed pointer, so no reference is added.
  auto parent = element->Parent();
  if (auto* up = std::get_if<CefRefPtr<OsrAXNodeObject>>(&parent))
    return StateOf(object)->bridge->ObjectFor(up->get());
  return StateOf(object)->bridge->view_object();
}

gint NodeGetIndexInParent(AtkObject* object) {
  OsrAXNodeObject* element = LiveElement(object);
  if (!element)
    return -1;
  OsrAXAtkBridge* bridge = StateOf(object)->bridge;
  auto parent = element->Parent();
  OsrAXElementList siblings;
  if (auto* up = std::get_if<CefRefPtr<OsrAXNodeObject>>(&parent)) {
    // The index is taken from the parent's reported list, the one NodeRefChild uses, so the two
    // agree. With kids A, B, C the answer for B is 1, and an element not in the list gives -1.
    AtkObject* parent_object = bridge->ObjectFor(up->get());
    if (parent_object)
      siblings = StateOf(parent_object)->kids;
  } else {
    siblings = bridge->ViewChildren();
  }
  auto it = std::find(siblings.begin(), siblings.end(), element);
  return it == siblings.end() ? -1 : static_cast<gint>(it - siblings.begin());
}

AtkRole NodeGetRole(AtkObject* object) {
  OsrAXNodeObject* element = LiveElement(object);
  return element ? OsrAXAtkRoleForName(element->node()->AxRole())
                 : ATK_ROLE_UNKNOWN;
}

const gchar* NodeGetName(AtkObject* object) {
  OsrAXNodeObject* element = LiveElement(object);
  NodeState* state = StateOf(object);
  // The text is copied into the state because ATK does not free it. The pointer holds until the
  // next call for this object's name or until the object is finalized.
  state->name = element ? element->AxName() : std::string();
  return state->name.c_str();
}

const gchar* NodeGetDescription(AtkObject* object) {
  OsrAXNodeObject* element = LiveElement(object);
  NodeState* state = StateOf(object);
  state->description = element ? element->AxDescription() : std::string();
  return state->description.c_str();
}

AtkStateSet* NodeRefStateSet(AtkObject* object) {
  AtkStateSet* states = atk_state_set_new();
  OsrAXNodeObject* element = LiveElement(object);
  if (!element) {
    // A dead object reports this state alone, without the enabled and visible states added below.
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
  }
  atk_state_set_add_state(states, ATK_STATE_ENABLED);
  atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
  atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  OsrAXAtkBridge* bridge = StateOf(object)->bridge;
  // Showing follows the whole widget. A node scrolled out of sight still counts as showing while
  // the widget is mapped.
  if (gtk_widget_get_mapped(bridge->widget()))
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
  OsrAccessibilityHelper* helper = bridge->helper();
  // Asks the helper rather than focused_, which records the focus last announced.
  if (helper && helper->GetFocusedNode() == element->node())
    atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  return states;
}

AtkAttributeSet* NodeGetAttributes(AtkObject* object) {
  OsrAXNodeObject* element = LiveElement(object);
  if (!element)
    return nullptr;
  std::optional<std::string> xml_roles =
      OsrAXAtkXmlRoles(element->node()->AxRole());
  // Only roles without an ATK counterpart carry the attribute. For the others the ATK role already
  // tells the client enough.
  if (!xml_roles)
    return nullptr;
  // The caller releases the set with atk_attribute_set_free, so the entry and both strings must
  // come from the GLib allocator.
  auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  attribute->name = g_strdup("xml-roles");
  attribute->value = g_strdup(xml_roles->c_str());
  return g_slist_prepend(nullptr, attribute);
}

void NodeClassInit(gpointer klass, gpointer) {
  // Methods not replaced below keep the behaviour inherited from AtkObject.
  g_node_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = NodeFinalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_n_children = NodeGetNChildren;
  atk->ref_child = NodeRefChild;
  atk->get_parent = NodeGetParent;
  atk->get_index_in_parent = NodeGetIndexInParent;
  atk->get_role = NodeGetRole;
  atk->get_name = NodeGetName;
  atk->get_description = NodeGetDescription;
  atk->ref_state_set = NodeRefStateSet;
  atk->get_attributes = NodeGetAttributes;
}

// The screen origin |coords| are relative to, for an object whose parent
// is |object|'s.
bool CoordOrigin(AtkObject* object, AtkCoordType coords, CefPoint* origin) {
  *origin = CefPoint();
  // Element positions are already screen coordinates, so the origin stays (0, 0).
  if (coords == ATK_XY_SCREEN)
    return true;
  // From here the object must have passed LiveElement, as its bridge and element are used without
  // another check.
  OsrAXAtkBridge* bridge = StateOf(object)->bridge;
  if (coords == ATK_XY_WINDOW) {
    GdkWindow* window = gtk_widget_get_window(bridge->widget());
    // A widget that is not realized has no window, hence no origin to measure from.
    if (!window)
      return false;
    gdk_window_get_origin(gdk_window_get_toplevel(window), &origin->x,
                          &origin->y);
    return true;
  }
  // ATK_XY_PARENT: the parent's place on the screen.
  auto parent = LiveElement(object)->Parent();
  // With the parent at (300, 200) on the screen and the element at (340, 260), the caller arrives
  // at (40, 60).
  if (auto* up = std::get_if<CefRefPtr<OsrAXNodeObject>>(&parent)) {
    *origin = (*up)->Position();
    return true;
  }
  return bridge->GetViewScreenOrigin(origin);
}

void NodeGetExtents(AtkComponent* component,
                    gint* x,
                    gint* y,
                    gint* width,
                    gint* height,
                    AtkCoordType coords) {
  // ATK lets callers pass null for values they don't want. Those all write to this one variable,
  // which is never read for a result.
  gint dummy;
  x = x ? x : &dummy;
  y = y ? y : &dummy;
  width = width ? width : &dummy;
  height = height ? height : &dummy;
  *x = *y = *width = *height = 0;
  OsrAXNodeObject* element = LiveElement(component);
  CefPoint origin;
  // On failure the caller sees the zeros set above, not a partly filled rectangle.
  if (!element || !CoordOrigin(ATK_OBJECT(component), coords, &origin))
    return;
  CefPoint position = element->Position();
  CefSize size = element->Size();
  *x = OsrAXSaturate(static_cast<long long>(position.x) - origin.x);
  *y = OsrAXSaturate(static_cast<long long>(position.y) - origin.y);
  *width = size.width;
  *height = size.height;
}

void ComponentInit(gpointer iface, gpointer) {
  static_cast<AtkComponentIface*>(iface)->get_extents = NodeGetExtents;
}

gint ActionGetNActions(AtkAction*) {
  return static_cast<gint>(OsrAXNodeObject::ActionNames().size());
}

const gchar* ActionGetName(AtkAction*, gint index) {
  return index == 0 ? kPressName : nullptr;
}

const gchar* ActionGetDescription(AtkAction*, gint index) {
  // Allocated once and never freed, so the returned pointer stays valid for the life of the
  // process.
  static const std::string* description = new std::string(
      OsrAXNodeObject::ActionDescription(OsrAXNodeObject::kPressAction));
  return index == 0 ? description->c_str() : nullptr;
}

gboolean ActionDoAction(AtkAction* action, gint index) {
  OsrAXNodeObject* element = LiveElement(action);
  if (!element || index != 0)
    return FALSE;
  // TRUE means that the press was handed on, not that the page reacted to it.
  element->PerformAction(OsrAXNodeObject::kPressAction);
  return TRUE;
}

void ActionInit(gpointer iface, gpointer) {
  auto* action = static_cast<AtkActionIface*>(iface);
  action->get_n_actions = ActionGetNActions;
  action->get_name = ActionGetName;
  action->get_description = ActionGetDescription;
  action->do_action = ActionDoAction;
}

GType NodeObjectType() {
  // GObject accepts a type name once per process. The static local makes the registration run on
  // the first call and keeps the result.
  static const GType type = [] {
    GType t = g_type_register_static_simple(
        ATK_TYPE_OBJECT, "LorvanOsrAXObject", sizeof(NodeObjectClass),
        NodeClassInit, sizeof(NodeObject), NodeInit,
        static_cast<GTypeFlags>(0));
    static const GInterfaceInfo component = {ComponentInit, nullptr, nullptr};
    // The interfaces are added before the type is returned, so no instance can exist without them.
    g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
    static const GInterfaceInfo action = {ActionInit, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
    return t;
  }();
  return type;
}

void MarkDefunct(AtkObject* object) {
  NodeState* state = StateOf(object);
  if (state->defunct)
    return;
  // Set before the signal, so a listener that calls back already finds the object dead. The early
  // return above keeps the change from being announced twice, for instance on destruction and
  // again when the bridge goes.
  state->defunct = true;
  atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
}

// ---- The view's accessible
// ---------------------------------------------------

struct ViewAccessible {
  GtkWidgetAccessible parent;
};

struct ViewAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

gpointer g_view_parent_class = nullptr;

OsrAXAtkBridge* BridgeOfView(AtkObject* object) {
  // The accessible can outlive its widget. GTK then returns null, which FromWidget passes on as no
  // bridge.
  return OsrAXAtkBridge::FromWidget(
      gtk_accessible_get_widget(GTK_ACCESSIBLE(object)));
}

void ViewInitialize(AtkObject* object, gpointer data) {
  ATK_OBJECT_CLASS(g_view_parent_class)->initialize(object, data);
  // |data| is the widget the accessible is made for. Without a bridge on it, the accessible works
  // as a plain GTK one without node children.
  if (OsrAXAtkBridge* bridge = OsrAXAtkBridge::FromWidget(GTK_WIDGET(data)))
    bridge->SetViewObject(object);
}

gint ViewGetNChildren(AtkObject* object) {
  OsrAXAtkBridge* bridge = BridgeOfView(object);
  // Only the accessible that the bridge took through SetViewObject shows the tree.
  return bridge && bridge->view_object() == object
             ? static_cast<gint>(bridge->ViewChildren().size())
             : 0;
}

AtkObject* ViewRefChild(AtkObject* object, gint index) {
  OsrAXAtkBridge* bridge = BridgeOfView(object);
  if (!bridge || bridge->view_object() != object)
    return nullptr;
  OsrAXElementList kids = bridge->ViewChildren();
  if (index < 0 || static_cast<size_t>(index) >= kids.size())
    return nullptr;
  AtkObject* child = bridge->ObjectFor(kids[index].get());
  // The caller owns the returned reference, as in NodeRefChild.
  return child ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

const gchar* ViewGetDescription(AtkObject* object) {
  OsrAXAtkBridge* bridge = BridgeOfView(object);
  OsrAXNode* root =
      bridge && bridge->helper() ? bridge->helper()->GetRootNode() : nullptr;
  if (!root)
    return ATK_OBJECT_CLASS(g_view_parent_class)->get_description(object);
  // Attaching the copy to the object gives it an owner: the next call frees the old text, and the
  // object's end frees the last.
  g_object_set_data_full(G_OBJECT(object), "lorvan-description",
                         g_strdup(root->AxDescription().c_str()), g_free);
  return static_cast<const gchar*>(
      g_object_get_data(G_OBJECT(object), "lorvan-description"));
}

void ViewClassInit(gpointer klass, gpointer) {
  g_view_parent_class = g_type_class_peek_parent(klass);
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = ViewInitialize;
  atk->get_n_children = ViewGetNChildren;
  atk->ref_child = ViewRefChild;
  atk->get_description = ViewGetDescription;
}

}  // namespace

AtkRole OsrAXAtkRoleForName(const std::string& name) {
  std::optional<OsrAXRoleKind> kind = OsrAXNodeObject::RoleKindForName(name);
  // Unknown is returned both for names without a kind and for kinds that have no ATK role, such as
  // kColumn.
  return kind ? kKindRoles[static_cast<size_t>(*kind)] : ATK_ROLE_UNKNOWN;
}

std::optional<std::string> OsrAXAtkXmlRoles(const std::string& name) {
  // A name of kind kButton gives no result because ATK has a push button role. One of kind kColumn
  // maps to unknown, so the name itself is returned.
  if (name.empty() || OsrAXAtkRoleForName(name) != ATK_ROLE_UNKNOWN)
    return std::nullopt;
  return name;
}

GType OsrAXViewAccessibleType() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_WIDGET_ACCESSIBLE, "LorvanOsrViewAccessible",
      sizeof(ViewAccessibleClass), ViewClassInit, sizeof(ViewAccessible),
      nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// ---- OsrAXAtkBridge
// ----------------------------------------------------------

OsrAXAtkBridge::OsrAXAtkBridge(GtkWidget* widget) : widget_(widget) {
  g_object_set_data(G_OBJECT(widget_), kBridgeKey, this);
}

OsrAXAtkBridge::~OsrAXAtkBridge() {
  // The widget must still exist here. Clearing the entry keeps FromWidget from returning a deleted
  // bridge.
  g_object_set_data(G_OBJECT(widget_), kBridgeKey, nullptr);
  if (view_object_) {
    // Otherwise GObject would write null into the freed bridge when the accessible dies later.
    g_object_remove_weak_pointer(G_OBJECT(view_object_),
                                 reinterpret_cast<gpointer*>(&view_object_));
  }
  for (auto* objects : {&objects_, &dead_}) {
    for (auto& [element, object] : *objects) {
      MarkDefunct(object);
      // Clients may hold references beyond this point. With the bridge cleared, LiveElement turns
      // their calls away, and the unref gives up only the bridge's own reference.
      StateOf(object)->bridge = nullptr;
      g_object_unref(object);
    }
    objects->clear();
  }
}

OsrAXAtkBridge* OsrAXAtkBridge::FromWidget(GtkWidget* widget) {
  return widget ? static_cast<OsrAXAtkBridge*>(
                      g_object_get_data(G_OBJECT(widget), kBridgeKey))
                : nullptr;
}

void OsrAXAtkBridge::SetHelper(OsrAccessibilityHelper* helper) {
  helper_ = helper;
}

void OsrAXAtkBridge::SetViewObject(AtkObject* object) {
  if (view_object_) {
    g_object_remove_weak_pointer(G_OBJECT(view_object_),
                                 reinterpret_cast<gpointer*>(&view_object_));
  }
  view_object_ = object;
  // The bridge doesn't own the accessible. The weak pointer resets view_object_ to null when GTK
  // drops it.
  g_object_add_weak_pointer(G_OBJECT(view_object_),
                            reinterpret_cast<gpointer*>(&view_object_));
  // The starting point for the next comparison, so TreeUpdated reports only what changes after
  // this.
  view_kids_ = ViewChildren();
}

OsrAXElementList OsrAXAtkBridge::ViewChildren() const {
  OsrAXNode* root = helper_ ? helper_->GetRootNode() : nullptr;
  if (!root)
    return {};
  // Holds the root or nothing. The null parent marks the root as a child of the view, and the call
  // makes the root's element if there is none yet.
  return {root->GetNativeAccessibleObject(nullptr)};
}

// Returns a pointer owned by the bridge; callers that pass it on as owned must add a reference.
// Null comes back for a null element, or for one whose node is gone and that has no object yet.
AtkObject* OsrAXAtkBridge::ObjectFor(OsrAXNodeObject* element) {
  if (!element)
    return nullptr;
  if (AtkObject* known = KnownObject(element))
    return known;
  if (!element->node())
    return nullptr;
  AtkObject* object = ATK_OBJECT(g_object_new(NodeObjectType(), nullptr));
  NodeState* state = StateOf(object);
  state->element = element;
  state->bridge = this;
  // The new object starts from the current children, so the next TreeUpdated signals only later
  // differences.
  state->kids = element->GetKids();
  objects_[element] = object;
  return object;
}

// Never makes an object. Searching dead_ as well lets a removal signal name a child whose node was
// destroyed during the same update.
AtkObject* OsrAXAtkBridge::KnownObject(OsrAXNodeObject* element) const {
  for (auto* objects : {&objects_, &dead_}) {
    auto it = objects->find(element);
    if (it != objects->end())
      return it->second;
  }
  return nullptr;
}

void OsrAXAtkBridge::EmitChildrenChanged(AtkObject* parent,
                                         const OsrAXElementList& before,
                                         const OsrAXElementList& now) {
  if (before == now)
    return;
  bool moved_only = true;
  // Removals run from the end so that earlier indexes stay right while the client applies them.
  // From A, B, C to A, D this sends remove 2, remove 1, then add 1.
  for (size_t i = before.size(); i-- > 0;) {
    if (!Contains(now, before[i])) {
      moved_only = false;
      g_signal_emit_by_name(parent, "children-changed::remove",
                            static_cast<guint>(i), KnownObject(before[i]));
    }
  }
  // Additions run forward with indexes into the new list, so each falls into place once those
  // before it are in.
  for (size_t i = 0; i < now.size(); ++i) {
    if (!Contains(before, now[i])) {
      moved_only = false;
      g_signal_emit_by_name(parent, "children-changed::add",
                            static_cast<guint>(i), ObjectFor(now[i]));
    }
  }
  if (!moved_only)
    return;
  // The same children in another order: all of them leave and come back.
  for (size_t i = before.size(); i-- > 0;) {
    g_signal_emit_by_name(parent, "children-changed::remove",
                          static_cast<guint>(i), KnownObject(before[i]));
  }
  // For A, B becoming B, A the client gets remove 1, remove 0, add 0 for B and add 1 for A.
  for (size_t i = 0; i < now.size(); ++i) {
    g_signal_emit_by_name(parent, "children-changed::add",
                          static_cast<guint>(i), ObjectFor(now[i]));
  }
}

void OsrAXAtkBridge::TreeUpdated() {
  if (view_object_) {
    OsrAXElementList before = std::move(view_kids_);
    // The new list is in place before any signal, so a client that asks for children from its
    // handler gets the current ones.
    view_kids_ = ViewChildren();
    EmitChildrenChanged(view_object_, before, view_kids_);
  }
  // Objects made by the signals start with their current children.
  std::vector<std::pair<OsrAXNodeObject*, AtkObject*>> live(objects_.begin(),
                                                            objects_.end());
  // Walks a copy, since ObjectFor may add to objects_ while the signals go out.
  for (auto& [element, object] : live) {
    NodeState* state = StateOf(object);
    OsrAXElementList before = std::move(state->kids);
    state->kids = element->GetKids();
    EmitChildrenChanged(object, before, state->kids);
  }

  // Focus comes after the children, so the client has already been told of the part of the tree
  // that the focused object belongs to.
  if (focus_moved_) {
    auto [tree_id, node_id] = *focus_moved_;
    focus_moved_.reset();
    // Looked up again by id, because the node may have been destroyed since the focus moved. In
    // that case the old element loses focus and no other gains it.
    OsrAXNode* node = helper_ ? helper_->GetNode(tree_id, node_id) : nullptr;
    OsrAXNodeObject* element = node && view_object_ ? ElementOf(node) : nullptr;
    if (element != focused_.get()) {
      AtkObject* before = focused_ ? KnownObject(focused_) : nullptr;
      if (before && !StateOf(before)->defunct)
        atk_object_notify_state_change(before, ATK_STATE_FOCUSED, FALSE);
      focused_ = element;
      if (AtkObject* now = ObjectFor(element))
        atk_object_notify_state_change(now, ATK_STATE_FOCUSED, TRUE);
    }
  }

  std::map<OsrAXNodeObject*, AtkObject*> dead;
  // Emptied before the unrefs, so code that runs during a release cannot find these objects
  // through the bridge.
  dead.swap(dead_);
  for (auto& [element, object] : dead) {
    StateOf(object)->bridge = nullptr;
    g_object_unref(object);
  }
}

OsrAXNodeObject* OsrAXAtkBridge::ElementOf(OsrAXNode* node) {
  if (OsrAXNodeObject* element = node->GetPlatformElement())
    return element;
  // Made from the root down, each element learns its parent.
  OsrAXElementList pending = ViewChildren();
  std::set<OsrAXNodeObject*> seen;
  while (!pending.empty()) {
    CefRefPtr<OsrAXNodeObject> element = pending.back();
    pending.pop_back();
    // An element reached twice is skipped, which also ends the walk if the tree loops.
    if (!seen.insert(element.get()).second)
      continue;
    if (element->node() == node)
      return element.get();
    OsrAXElementList kids = element->GetKids();
    pending.insert(pending.end(), kids.begin(), kids.end());
  }
  // The node cannot be reached from the root, so it has no place to announce.
  return nullptr;
}

bool OsrAXAtkBridge::GetViewScreenOrigin(CefPoint* origin) {
  GdkWindow* window = gtk_widget_get_window(widget_);
  if (!window || !gtk_widget_get_realized(widget_))
    return false;
  gdk_window_get_origin(window, &origin->x, &origin->y);
  // A widget without its own window draws in its parent's, so its offset there is added. A window
  // at (100, 80) and an allocation at (10, 30) give (110, 110).
  if (!gtk_widget_get_has_window(widget_)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget_, &allocation);
    origin->x += allocation.x;
    origin->y += allocation.y;
  }
  return true;
}

OsrAXNodeObject* OsrAXAtkBridge::GetFocusedElement() {
  OsrAXNode* node = helper_ ? helper_->GetFocusedNode() : nullptr;
  // Null also when the focused node has no element yet; none is made here.
  return node ? node->GetPlatformElement() : nullptr;
}

// Keeps the ids and not the pointer, as the node may be gone by the time of TreeUpdated. A later
// call before then replaces this one.
void OsrAXAtkBridge::NotifyFocusChanged(OsrAXNode* node) {
  // Announced once the update is whole.
  focus_moved_ = std::make_pair(node->OsrAXTreeId(), node->OsrAXNodeId());
}

void OsrAXAtkBridge::NotifyElementDestroyed(OsrAXNodeObject* element) {
  // No focus-lost signal is sent for it; the defunct state announced below takes that role.
  if (focused_ == element)
    focused_ = nullptr;
  auto it = objects_.find(element);
  if (it == objects_.end())
    return;
  AtkObject* object = it->second;
  objects_.erase(it);
  // The bridge's reference moves along to dead_, where the object stays until the end of the next
  // TreeUpdated. This comes before MarkDefunct so that KnownObject still finds the object during
  // the signal.
  dead_[element] = object;
  MarkDefunct(object);
}

}  // namespace client
