// Accessibility elements over a mirrored tree: roles, attributes, children
// made once, place on the screen and the press action.
#include "host/browser/osr/osr_ax_node_object.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/browser/osr/osr_accessibility_helper.h"
#include "host/browser/testing/fake_ax_platform.h"
#include "host/browser/testing/fake_browser.h"
#include "platform/cef/runtime/cef_parser.h"

namespace client {
namespace {

// Turns each mouse event into one line of text, so a test can compare the order, place, button and
// modifiers of a whole click sequence at once.
class ClickRecordingBrowser : public testing::FakeBrowser {
 public:
  ClickRecordingBrowser() : FakeBrowser(1) {}
  void SendMouseClickEvent(const CefMouseEvent& event,
                           cef_mouse_button_type_t type,
                           bool mouseUp,
                           int clickCount) override {
    clicks.push_back(std::to_string(event.x) + "," + std::to_string(event.y) +
                     " button " + std::to_string(type) +
                     (mouseUp ? " up" : " down") + " count " +
                     std::to_string(clickCount) + " mods " +
                     std::to_string(event.modifiers));
  }
  std::vector<std::string> clicks;
};

// Wraps a JSON array of nodes in a single update of tree 1. The root id is fixed at 1, so the
// array must hold a node with that id.
CefRefPtr<CefValue> Tree(const std::string& nodes) {
  return CefParseJSON(R"({"ax_tree_id": 1, "updates": [{"tree_data": {},
      "has_tree_data": true, "nodes": )" +
                          nodes + R"(, "root_id": 1}]})",
                      JSON_PARSER_RFC);
}

class OsrAXNodeObjectTest : public ::testing::Test {
 protected:
  // Node 1 names a child 77 that the update does not contain, which lets the tests see how missing
  // children are treated. Node 3 has no location and no attributes, for the empty answers.
  void SetUp() override {
    helper_ =
        std::make_unique<OsrAccessibilityHelper>(Tree(R"([
          {"id": 1, "role": "rootWebArea", "child_ids": [2, 3, 77],
           "attributes": {"name": "Page"}},
          {"id": 2, "role": "button",
           "location": {"x": 100, "y": 50, "width": 40, "height": 20},
           "attributes": {"name": "Join", "value": "v", "description": "d"}},
          {"id": 3, "role": "Button"}])"),
                                                 browser_.get(), &platform_);
    // The root has no parent node, hence the null argument. Its element is the starting point from
    // which Kids() makes the others.
    root_ = helper_->GetRootNode()->GetNativeAccessibleObject(nullptr);
  }

  OsrAXNode* Node(int id) { return helper_->GetNode(1, id); }
  std::vector<CefRefPtr<OsrAXNodeObject>> Kids() { return root_->GetKids(); }

  // The helper is given raw pointers to the platform and the browser. Members are destroyed in
  // reverse order, so declaring these two before helper_ keeps them alive until it is gone.
  testing::FakeAXPlatform platform_;
  CefRefPtr<ClickRecordingBrowser> browser_ = new ClickRecordingBrowser();
  std::unique_ptr<OsrAccessibilityHelper> helper_;
  CefRefPtr<OsrAXNodeObject> root_;
};

// Covers names that share a kind, names that differ in case alone, the empty name, and names
// outside the table, which must come back unchanged.
TEST(OsrAXRoleTest, RoleNamesMapExactlyAndUnknownNamesStay) {
  struct Case {
    const char* name;
    const char* role;
  } cases[] = {
      {"button", "AXButton"},
      {"buttonDropDown", "AXButton"},
      {"menuButton", "AXButton"},
      {"Button", "Button"},
      {"BUTTON", "BUTTON"},
      {"", ""},
      {"rootWebArea", "rootWebArea"},
      {"iframe", "AXGroup"},
      {"genericContainer", "AXGroup"},
      {"ignored", "AXUnknown"},
      {"menuListPopup", "AXUnknown"},
      {"canvas", "AXImage"},
      {"switch", "AXCheckBox"},
      {"toggleButton", "AXCheckBox"},
      {"listBoxOption", "AXStaticText"},
      {"menuListOption", "AXMenuItem"},
      {"meter", "AXProgressIndicator"},
      {"tab", "AXRadioButton"},
      {"treeItem", "AXRow"},
      {"searchBox", "AXTextField"},
      {"sliderThumb", "AXValueIndicator"},
      {"spinButton", "AXIncrementor"},
      {"tabList", "AXTabGroup"},
      {"treeGrid", "AXTable"},
      {"window", "AXWindow"},
  };
  testing::FakeAXPlatform platform;
  for (const Case& c : cases) {
    // Each case gets its own one-node tree whose root carries the role. Reading a role needs no
    // browser, so null is passed.
    OsrAccessibilityHelper helper(
        Tree(std::string(R"([{"id": 1, "role": ")") + c.name + "\"}]"), nullptr,
        &platform);
    CefRefPtr<OsrAXNodeObject> element =
        helper.GetRootNode()->GetNativeAccessibleObject(nullptr);
    EXPECT_EQ(element->AxRole(), c.role) << c.name;
    // The role is read a second time by attribute name, to check that the lookup by name agrees
    // with the direct accessor.
    EXPECT_EQ(std::get<std::string>(
                  element->AttributeValue(OsrAXNodeObject::kRoleAttribute)),
              c.role)
        << c.name;
  }
}

TEST(OsrAXRoleTest, EveryKindHasItsOwnText) {
  std::set<std::string> texts;
  // Walks the kinds by number, which works because the enumerators run from 0 without gaps and
  // kWindow is the last.
  for (int k = 0; k <= static_cast<int>(OsrAXRoleKind::kWindow); ++k)
    texts.insert(OsrAXNodeObject::RoleKindText(static_cast<OsrAXRoleKind>(k)));
  // The set drops duplicates, so two kinds with the same text would leave fewer than 33 entries.
  // This also shows up a row pasted twice in the table, which its size check alone would accept.
  EXPECT_EQ(texts.size(), 33u);
}

TEST_F(OsrAXNodeObjectTest, AttributesAnswerForTheNode) {
  EXPECT_EQ(OsrAXNodeObject::AttributeNames(),
            (std::vector<std::string>{
                "AXRole", "AXRoleDescription", "AXChildren", "AXValue",
                "AXTitle", "AXDescription", "AXFocused", "AXParent", "AXWindow",
                "AXTopLevelUIElement", "AXPosition", "AXSize"}));
  CefRefPtr<OsrAXNodeObject> button = Kids()[0];
  auto text = [&](const char* attribute) {
    // std::get throws when the variant holds another type, so each use also checks that the
    // attribute is answered with a string.
    return std::get<std::string>(button->AttributeValue(attribute));
  };
  EXPECT_EQ(text(OsrAXNodeObject::kRoleAttribute), "AXButton");
  EXPECT_EQ(text(OsrAXNodeObject::kRoleDescriptionAttribute), "button");
  EXPECT_EQ(text(OsrAXNodeObject::kTitleAttribute), "Join");
  EXPECT_EQ(text(OsrAXNodeObject::kValueAttribute), "v");
  EXPECT_EQ(text(OsrAXNodeObject::kDescriptionAttribute), "d");
  // Node 3 has no name: the answer is an empty string, not the "nothing" that an unknown attribute
  // gets.
  EXPECT_EQ(std::get<std::string>(
                Kids()[1]->AttributeValue(OsrAXNodeObject::kTitleAttribute)),
            "");

  EXPECT_FALSE(std::get<bool>(
      button->AttributeValue(OsrAXNodeObject::kFocusedAttribute)));
  // A second element for node 2 takes the focus, not the button object itself, so the next check
  // passes only if focus is compared by node.
  platform_.focused = OsrAXNodeObject::ElementWithNode(Node(2));
  EXPECT_TRUE(std::get<bool>(
      button->AttributeValue(OsrAXNodeObject::kFocusedAttribute)));
  EXPECT_FALSE(std::get<bool>(
      root_->AttributeValue(OsrAXNodeObject::kFocusedAttribute)));

  auto parent = std::get<CefRefPtr<OsrAXNodeObject>>(
      button->AttributeValue(OsrAXNodeObject::kParentAttribute));
  // The same object is expected here, not merely an equal one: the child's parent must lead back
  // to the element made in SetUp.
  EXPECT_EQ(parent, root_);
  // The root node has no parent, so the view stands in for it.
  EXPECT_TRUE(std::holds_alternative<OsrAXView>(
      root_->AttributeValue(OsrAXNodeObject::kParentAttribute)));
  EXPECT_TRUE(std::holds_alternative<OsrAXWindow>(
      button->AttributeValue(OsrAXNodeObject::kWindowAttribute)));
  EXPECT_TRUE(std::holds_alternative<OsrAXWindow>(
      button->AttributeValue(OsrAXNodeObject::kTopLevelUIElementAttribute)));
  // Three child ids are listed, but 77 has no node, which leaves two.
  EXPECT_EQ(std::get<OsrAXElementList>(
                root_->AttributeValue(OsrAXNodeObject::kChildrenAttribute))
                .size(),
            2u);
  // A name that AttributeNames does not list gives "nothing" even while the node is alive.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      button->AttributeValue("AXSelected")));

  EXPECT_FALSE(button->IsIgnored());
  EXPECT_EQ(button->HitTest(), button.get());
  EXPECT_EQ(button->FocusedUIElement(), button.get());
  EXPECT_TRUE(button->NotifiesWhenDestroyed());
}

TEST_F(OsrAXNodeObjectTest, KidsAreMadeOnceWithTheirParent) {
  std::vector<CefRefPtr<OsrAXNodeObject>> first = Kids();
  // Child 77 does not exist and is skipped.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->node(), Node(2));
  EXPECT_EQ(first[1]->node(), Node(3));
  EXPECT_EQ(Node(2)->GetParent(), helper_->GetRootNode());
  std::vector<CefRefPtr<OsrAXNodeObject>> second = Kids();
  ASSERT_EQ(second.size(), 2u);
  // Compares the pointers: asking again must return the element made the first time, since clients
  // may hold on to it.
  EXPECT_EQ(first[0], second[0]);
  EXPECT_TRUE(first[1]->IsEqual(second[1].get()));
  EXPECT_TRUE(first[0]->GetKids().empty());

  // Equal by node, not by object.
  CefRefPtr<OsrAXNodeObject> other = OsrAXNodeObject::ElementWithNode(Node(2));
  EXPECT_TRUE(other->IsEqual(first[0].get()));
  EXPECT_FALSE(other->IsEqual(first[1].get()));
  // Null is a valid argument and equals no element.
  EXPECT_FALSE(other->IsEqual(nullptr));
}

// The view's origin (200, 300) plus the node's (100, 50) gives (300, 350). The size passes through
// unchanged.
TEST_F(OsrAXNodeObjectTest, PositionIsTheViewOriginPlusTheNodesPlace) {
  CefRefPtr<OsrAXNodeObject> button = Kids()[0];
  platform_.view_origin = CefPoint(200, 300);
  EXPECT_EQ(button->Position(), CefPoint(300, 350));
  EXPECT_EQ(button->Size(), CefSize(40, 20));
  EXPECT_EQ(std::get<CefPoint>(
                button->AttributeValue(OsrAXNodeObject::kPositionAttribute)),
            CefPoint(300, 350));
  EXPECT_EQ(std::get<CefSize>(
                button->AttributeValue(OsrAXNodeObject::kSizeAttribute)),
            CefSize(40, 20));

  // With the view in no window there is no screen origin, so both answers fall back to zero,
  // including the size that was known a moment ago.
  platform_.in_window = false;
  EXPECT_EQ(button->Position(), CefPoint());
  EXPECT_EQ(button->Size(), CefSize());
}

TEST_F(OsrAXNodeObjectTest, PressClicksTheCentreDownThenUp) {
  CefRefPtr<OsrAXNodeObject> button = Kids()[0];
  EXPECT_EQ(OsrAXNodeObject::ActionNames(),
            std::vector<std::string>{OsrAXNodeObject::kPressAction});
  EXPECT_EQ(OsrAXNodeObject::ActionDescription(OsrAXNodeObject::kPressAction),
            "press");
  button->PerformAction(OsrAXNodeObject::kPressAction);
  // Show-menu is not among ActionNames but is still carried out, with the right button. The
  // unknown action after it must add no event.
  button->PerformAction(OsrAXNodeObject::kShowMenuAction);
  button->PerformAction("AXCancel");
  // The centre is 100 + 40 / 2 = 120 and 50 + 20 / 2 = 60. MBT_LEFT prints as 0 and MBT_RIGHT as
  // 2. Exactly four lines are expected, so an event from "AXCancel" would fail the comparison.
  EXPECT_EQ(browser_->clicks,
            (std::vector<std::string>{"120,60 button 0 down count 1 mods 0",
                                      "120,60 button 0 up count 1 mods 0",
                                      "120,60 button 2 down count 1 mods 0",
                                      "120,60 button 2 up count 1 mods 0"}));

  // Without a browser nothing is clicked.
  testing::FakeAXPlatform platform;
  // The helper has a platform but a null browser, so the press must return early. There is no
  // expectation to check; the test passes by getting through the call.
  OsrAccessibilityHelper alone(Tree(R"([{"id": 1, "role": "button"}])"),
                               nullptr, &platform);
  alone.GetRootNode()->GetNativeAccessibleObject(nullptr)->PerformAction(
      OsrAXNodeObject::kPressAction);
}

}  // namespace
}  // namespace client
