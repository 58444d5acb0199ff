// The page's accessibility tree as ATK objects, reached through the
// windowless window's GTK view under Xvfb: roles, the objects and their
// extents, and the signals and states tree updates raise.
#include "host/browser/osr/osr_ax_atk.h"

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/browser/osr/browser_opengl_view.h"
#include "host/browser/osr/browser_window_osr.h"
#include "host/browser/osr/browser_window_osr_test_util.h"
#include "host/browser/testing/atk_objects.h"
#include "platform/cef/runtime/cef_parser.h"

namespace client {
namespace {

using osr_testing::BrowserWindowOsrTest;

// A tree update event of tree 1.
CefRefPtr<CefValue> TreeEvent(const std::string& updates) {
  // The updates are spliced in as they stand, so a caller may pass one update object or several
  // separated by commas; all of them then arrive in a single event.
  std::string text = R"({"ax_tree_id": 1, "updates": [)" + updates + "]}";
  CefRefPtr<CefValue> value = CefParseJSON(text, JSON_PARSER_RFC);
  // A failed parse is reported with the text that caused it, but the null value is still returned
  // and handed on by the caller.
  EXPECT_TRUE(value) << text;
  return value;
}

// Document 1 with a button 2 and a list 3 holding the item 4.
constexpr char kAXPage[] = R"({
  "nodes": [
    {"id": 1, "role": "rootWebArea", "child_ids": [2, 3],
     "location": {"x": 0, "y": 0, "width": 800, "height": 600},
     "attributes": {"name": "Class room", "description": "room 4"}},
    {"id": 2, "role": "button",
     "location": {"x": 100, "y": 50, "width": 40, "height": 20},
     "attributes": {"name": "Join", "description": "join the class"}},
    {"id": 3, "role": "list", "child_ids": [4],
     "location": {"x": 10, "y": 200, "width": 300, "height": 100}},
    {"id": 4, "role": "listItem",
     "location": {"x": 30, "y": 215, "width": 280, "height": 20},
     "attributes": {"name": "first"}}],
  "tree_data": {}, "has_tree_data": true, "root_id": 1})";

// Gives a borrowed pointer, or null when there is no child at the index. It holds only while the
// node is in the tree, so a test that needs an object past its node's removal must take its own
// reference first.
AtkObject* Child(AtkObject* parent, int index) {
  AtkObject* child = atk_object_ref_accessible_child(parent, index);
  if (child)
    g_object_unref(child);  // the bridge keeps it
  return child;
}

// "-" stands for a missing attribute, which keeps it apart from one that is present but empty.
std::string XmlRoles(AtkObject* object) {
  AtkAttributeSet* set = atk_object_get_attributes(object);
  std::string roles = "-";
  for (GSList* l = set; l; l = l->next) {
    auto* a = static_cast<AtkAttribute*>(l->data);
    if (std::string(a->name) == "xml-roles")
      roles = a->value;
  }
  // ATK hands the whole set to the caller, names and values included, so it is freed only after
  // the value has been copied into the string.
  atk_attribute_set_free(set);
  return roles;
}

// The state set comes with a reference of its own. The answer is read before that reference is
// dropped.
bool HasState(AtkObject* object, AtkStateType type) {
  AtkStateSet* set = atk_object_ref_state_set(object);
  bool has = atk_state_set_contains_state(set, type);
  g_object_unref(set);
  return has;
}

// Signals of ATK objects, as lines.
struct AtkSignals {
  // Both the handlers and the weak references carry this struct's address, so they must be gone
  // before it is. The map holds only objects that are still alive, since Gone takes out the
  // others.
  ~AtkSignals() {
    for (auto& [object, name] : names) {
      g_object_weak_unref(G_OBJECT(object), Gone, this);
      g_signal_handlers_disconnect_by_data(object, this);
    }
  }
  // Runs while the object is being disposed of, so the pointer serves only as a key here. Without
  // the erase the destructor would touch a freed object.
  static void Gone(gpointer self, GObject* object) {
    static_cast<AtkSignals*>(self)->names.erase(ATK_OBJECT(object));
  }
  // Call it once for an object: a second call would connect the handlers again and every signal
  // would be logged twice. Watching takes no strong reference, so it does not change how long an
  // object lives.
  void Watch(AtkObject* object, const std::string& who) {
    names[object] = who;
    g_object_weak_ref(G_OBJECT(object), Gone, this);
    g_signal_connect(
        object, "children-changed",
        G_CALLBACK(+[](AtkObject* o, guint index, gpointer child,
                       AtkSignals* self) {
          // Whether a child was added or removed is not an argument of the signal but its detail,
          // which only the invocation hint gives. A line reads name, detail, index and child role,
          // as in "root add 2 link".
          GSignalInvocationHint* hint = g_signal_get_invocation_hint(o);
          self->lines.push_back(
              self->names[o] + " " + g_quark_to_string(hint->detail) + " " +
              std::to_string(index) + " " +
              (child ? atk_role_get_name(atk_object_get_role(ATK_OBJECT(child)))
                     : "null"));
        }),
        this);
    // Connected without a detail, so changes of every state arrive here, giving lines such as
    // "button focused on".
    g_signal_connect(object, "state-change",
                     G_CALLBACK(+[](AtkObject* o, const gchar* state,
                                    gboolean on, AtkSignals* self) {
                       self->lines.push_back(self->names[o] + " " + state +
                                             (on ? " on" : " off"));
                     }),
                     this);
  }
  std::map<AtkObject*, std::string> names;
  // Lines pile up in the order the signals came, over all watched objects, until a test clears
  // them.
  std::vector<std::string> lines;
};

TEST(OsrAXAtkRolesTest, RoleNamesAsAtkRolesAndXmlRoles) {
  struct Case {
    const char* name;
    AtkRole role;
    // A name with a real ATK role expects none here. One that maps to the unknown role expects its
    // own spelling back, so the page's role is not lost, except for the empty name, which has
    // nothing to pass on.
    const char* xml_roles;  // "-" for none
  } cases[] = {
      {"button", ATK_ROLE_PUSH_BUTTON, "-"},
      {"buttonDropDown", ATK_ROLE_PUSH_BUTTON, "-"},
      {"menuButton", ATK_ROLE_PUSH_BUTTON, "-"},
      {"genericContainer", ATK_ROLE_PANEL, "-"},
      {"staticText", ATK_ROLE_STATIC, "-"},
      {"textField", ATK_ROLE_ENTRY, "-"},
      {"searchBox", ATK_ROLE_ENTRY, "-"},
      {"link", ATK_ROLE_LINK, "-"},
      {"checkBox", ATK_ROLE_CHECK_BOX, "-"},
      {"tab", ATK_ROLE_RADIO_BUTTON, "-"},
      {"tabList", ATK_ROLE_PAGE_TAB_LIST, "-"},
      {"treeItem", ATK_ROLE_TABLE_ROW, "-"},
      {"spinButton", ATK_ROLE_SPIN_BUTTON, "-"},
      {"window", ATK_ROLE_WINDOW, "-"},
      // Known to the page, without an ATK role.
      {"column", ATK_ROLE_UNKNOWN, "column"},
      {"unknown", ATK_ROLE_UNKNOWN, "unknown"},
      // Names outside the table, letter case counting.
      {"rootWebArea", ATK_ROLE_UNKNOWN, "rootWebArea"},
      {"Button", ATK_ROLE_UNKNOWN, "Button"},
      {"", ATK_ROLE_UNKNOWN, "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.role, OsrAXAtkRoleForName(c.name)) << c.name;
    EXPECT_EQ(c.xml_roles, OsrAXAtkXmlRoles(c.name).value_or("-")) << c.name;
  }
}

TEST_F(BrowserWindowOsrTest, ThePagesTreeAsAtkObjects) {
  // The accessible belongs to the widget, so it is not released here.
  AtkObject* view = gtk_widget_get_accessible(widget());
  EXPECT_EQ(ATK_ROLE_PANEL, atk_object_get_role(view));
  EXPECT_EQ(0, atk_object_get_n_accessible_children(view));
  AtkSignals signals;
  signals.Watch(view, "view");

  window_->UpdateAccessibilityTree(TreeEvent(kAXPage));
  // Four nodes arrive but only the document is announced, as the view's child 0. Its role reads
  // "unknown" because "rootWebArea" has no ATK role.
  EXPECT_EQ((std::vector<std::string>{"view add 0 unknown"}), signals.lines);
  // The view itself takes on the document's description.
  EXPECT_STREQ("room 4", atk_object_get_description(view));
  ASSERT_EQ(1, atk_object_get_n_accessible_children(view));
  AtkObject* root = Child(view, 0);
  EXPECT_EQ(ATK_ROLE_UNKNOWN, atk_object_get_role(root));
  EXPECT_EQ("rootWebArea", XmlRoles(root));
  EXPECT_STREQ("Class room", atk_object_get_name(root));
  EXPECT_EQ(view, atk_object_get_parent(root));
  EXPECT_EQ(0, atk_object_get_index_in_parent(root));
  ASSERT_EQ(2, atk_object_get_n_accessible_children(root));

  AtkObject* button = Child(root, 0);
  EXPECT_EQ(ATK_ROLE_PUSH_BUTTON, atk_object_get_role(button));
  EXPECT_EQ("-", XmlRoles(button));
  EXPECT_STREQ("Join", atk_object_get_name(button));
  EXPECT_STREQ("join the class", atk_object_get_description(button));
  EXPECT_EQ(root, atk_object_get_parent(button));
  EXPECT_EQ(0, atk_object_get_index_in_parent(button));
  EXPECT_TRUE(HasState(button, ATK_STATE_SHOWING));
  EXPECT_FALSE(HasState(button, ATK_STATE_FOCUSED));
  // Asked again, the same object.
  EXPECT_EQ(button, Child(root, 0));

  // Extents: the view's place plus the node's, on the screen, in the
  // window and in the parent.
  std::vector<int> view_at = testing::WindowOrigin(gdk_window());
  // Window extents count from the top-level's corner, so its origin is taken off the view's. With
  // the view 30 pixels below that corner, the button's y would be 30 + 50 = 80.
  std::vector<int> top_at =
      testing::WindowOrigin(gdk_window_get_toplevel(gdk_window()));
  EXPECT_EQ((std::vector<int>{view_at[0] + 100, view_at[1] + 50, 40, 20}),
            testing::AtkExtents(button, ATK_XY_SCREEN));
  EXPECT_EQ((std::vector<int>{view_at[0] - top_at[0] + 100,
                              view_at[1] - top_at[1] + 50, 40, 20}),
            testing::AtkExtents(button, ATK_XY_WINDOW));
  AtkObject* list = Child(root, 1);
  EXPECT_EQ(ATK_ROLE_LIST, atk_object_get_role(list));
  AtkObject* item = Child(list, 0);
  EXPECT_EQ(ATK_ROLE_PANEL, atk_object_get_role(item));
  // Relative to the list: 30 - 10 = 20 and 215 - 200 = 15, with the size unchanged.
  EXPECT_EQ((std::vector<int>{20, 15, 280, 20}),
            testing::AtkExtents(item, ATK_XY_PARENT));

  // "press" clicks the centre with the left button, down then up.
  ASSERT_EQ(1, atk_action_get_n_actions(ATK_ACTION(button)));
  EXPECT_STREQ("press", atk_action_get_name(ATK_ACTION(button), 0));
  browser_->log.clear();
  // The click lands at 100 + 40 / 2 = 120 and 50 + 20 / 2 = 60, in the page's coordinates and not
  // the screen's.
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(button), 0));
  EXPECT_EQ(
      (std::vector<std::string>{"down 0 120,60 m0 x1", "up 0 120,60 m0 x1"}),
      browser_->log);
}

TEST_F(BrowserWindowOsrTest, TreeUpdatesReachAtkAsSignalsAndStates) {
  AtkObject* view = gtk_widget_get_accessible(widget());
  window_->UpdateAccessibilityTree(TreeEvent(kAXPage));
  AtkObject* root = Child(view, 0);
  AtkObject* button = Child(root, 0);
  AtkObject* list = Child(root, 1);
  // A client's own reference outlives the node.
  g_object_ref(button);
  // The item under the list is left unwatched, so nothing about it shows up in the lines below.
  AtkSignals signals;
  signals.Watch(view, "view");
  signals.Watch(root, "root");
  signals.Watch(button, "button");
  signals.Watch(list, "list");

  // A link joins the document.
  window_->UpdateAccessibilityTree(TreeEvent(R"({"nodes": [
      {"id": 1, "child_ids": [2, 3, 5]},
      {"id": 5, "role": "link", "attributes": {"name": "Help"}}]})"));
  // Node 5 was appended after 2 and 3, hence index 2. The two children that stayed raise no
  // signal.
  EXPECT_EQ((std::vector<std::string>{"root add 2 link"}), signals.lines);
  ASSERT_EQ(3, atk_object_get_n_accessible_children(root));
  EXPECT_STREQ("Help", atk_object_get_name(Child(root, 2)));

  // The page's focus: on the button, then on the list's item, which no
  // client reached yet; its object comes with its parent.
  signals.lines.clear();
  // Focus travels in the tree data alone; this update carries no nodes.
  window_->UpdateAccessibilityTree(TreeEvent(
      R"({"tree_data": {"focus_id": 2, "focused_tree_id": 1},
          "has_tree_data": true})"));
  EXPECT_EQ((std::vector<std::string>{"button focused on"}), signals.lines);
  EXPECT_TRUE(HasState(button, ATK_STATE_FOCUSED));
  window_->UpdateAccessibilityTree(TreeEvent(
      R"({"tree_data": {"focus_id": 4, "focused_tree_id": 1},
          "has_tree_data": true})"));
  // The lines were not cleared after the first focus step, so entry 0 is still "button focused on"
  // and the loss is entry 1.
  EXPECT_EQ("button focused off", signals.lines.at(1));
  EXPECT_FALSE(HasState(button, ATK_STATE_FOCUSED));
  AtkObject* item = Child(list, 0);
  // This object is first asked for after the focus moved, so its state has to come from the tree's
  // current focus and not from a signal it received.
  EXPECT_TRUE(HasState(item, ATK_STATE_FOCUSED));
  EXPECT_EQ(list, atk_object_get_parent(item));

  // The button goes: defunct, and its parent says so.
  signals.lines.clear();
  // Two updates in one event: the first drops node 2, the second gives the document a child list
  // without it.
  window_->UpdateAccessibilityTree(TreeEvent(
      R"({"node_id_to_clear": 2}, {"nodes": [{"id": 1, "child_ids": [3, 5]}]})"));
  EXPECT_EQ(
      (std::vector<std::string>{"button defunct on", "root remove 0 unknown"}),
      signals.lines);
  // The test's own reference keeps the object alive, so it must still answer: an empty name and
  // not null, no parent, no children, and an action that fails without sending the browser
  // anything.
  EXPECT_TRUE(HasState(button, ATK_STATE_DEFUNCT));
  EXPECT_STREQ("", atk_object_get_name(button));
  EXPECT_EQ(nullptr, atk_object_get_parent(button));
  EXPECT_EQ(0, atk_object_get_n_accessible_children(button));
  browser_->log.clear();
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(button), 0));
  EXPECT_TRUE(browser_->log.empty());
  ASSERT_EQ(2, atk_object_get_n_accessible_children(root));
  // The list moved from index 1 to 0 but is the same object, so pointers that clients hold to the
  // remaining nodes stay good.
  EXPECT_EQ(list, Child(root, 0));
  // Balances the reference taken at the top. If it was the last one, Gone removes the button from
  // the watched names here, ahead of the destructor.
  g_object_unref(button);

  // The document goes: the view is left without children.
  signals.lines.clear();
  window_->UpdateAccessibilityTree(TreeEvent(R"({"node_id_to_clear": 1})"));
  // Clearing node 1 takes its whole subtree: the list turns defunct before its parent, and the
  // view reports the removal last. The link goes too but is not watched.
  EXPECT_EQ((std::vector<std::string>{"list defunct on", "root defunct on",
                                      "view remove 0 unknown"}),
            signals.lines);
  EXPECT_EQ(0, atk_object_get_n_accessible_children(view));
}

}  // namespace
}  // namespace client
