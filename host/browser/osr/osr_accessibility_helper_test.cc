// The accessibility mirror built from tree and location values: a page with
// a button and an iframe whose document is a child tree, the edge cases of
// updates, and values a page could send to break it.
#include "host/browser/osr/osr_accessibility_helper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "host/browser/osr/osr_ax_node_object.h"
#include "host/browser/testing/fake_ax_platform.h"
#include "host/browser/testing/fake_browser.h"
#include "platform/cef/runtime/cef_parser.h"

namespace client {
namespace {

// A text that does not parse is reported together with its source, but the test goes on with a
// null value.
CefRefPtr<CefValue> Json(const std::string& text) {
  CefRefPtr<CefValue> v = CefParseJSON(text, JSON_PARSER_RFC);
  EXPECT_TRUE(v) << text;
  return v;
}

// The tree update event of |tree| with the given updates.
CefRefPtr<CefValue> TreeEvent(const std::string& tree,
                              const std::string& updates) {
  // The tree id is pasted in as raw JSON, so 1 makes a number and a quoted "3" makes a string id.
  return Json(R"({"ax_tree_id": )" + tree + R"(, "updates": [)" + updates +
              "]}");
}

// Tree 1: document 1 with a button 2 and an iframe 3 whose document is tree
// 2 (document 10 with a link 11).
constexpr char kPage[] = R"({
  "tree_data": {"focus_id": 2, "focused_tree_id": 1}, "has_tree_data": true,
  "nodes": [
    {"id": 1, "role": "rootWebArea", "child_ids": [2, 3],
     "location": {"x": 0, "y": 0, "width": 800, "height": 600},
     "attributes": {"name": "Class room"}},
    {"id": 2, "role": "button",
     "location": {"x": 100, "y": 50, "width": 40, "height": 20},
     "attributes": {"name": "Join", "description": "join the class"}},
    {"id": 3, "role": "iframe",
     "location": {"x": 10, "y": 20, "width": 300, "height": 200},
     "attributes": {"childTreeId": 2}}],
  "root_id": 1})";
// Naming tree 1 as the parent keeps this tree from becoming the root tree. Its link at (5, 6) and
// the iframe at (10, 20) are the numbers used in the position tests.
constexpr char kFrame[] = R"({
  "tree_data": {"parent_tree_id": 1}, "has_tree_data": true,
  "nodes": [
    {"id": 10, "role": "rootWebArea", "child_ids": [11],
     "location": {"x": 0, "y": 0, "width": 300, "height": 200}},
    {"id": 11, "role": "link",
     "location": {"x": 5, "y": 6, "width": 50, "height": 10},
     "attributes": {"name": "Help", "value": "https://help.test/"}}],
  "root_id": 10})";

// Each test starts from the same two trees, with the button of tree 1 focused, and changes them
// through further updates.
class OsrAccessibilityHelperTest : public ::testing::Test {
 protected:
  // The page comes first, so its iframe names tree 2 before that tree exists; the link between
  // them is resolved when it is asked for.
  void SetUp() override {
    helper_ = std::make_unique<OsrAccessibilityHelper>(
        TreeEvent("1", kPage), browser_.get(), &platform_);
    helper_->UpdateAccessibilityTree(TreeEvent("2", kFrame));
  }

  void Update(const std::string& tree, const std::string& updates) {
    helper_->UpdateAccessibilityTree(TreeEvent(tree, updates));
  }
  OsrAXNode* Node(int tree, int id) { return helper_->GetNode(tree, id); }

  // Declared before the helper, so it is destroyed after it, as the helper requires of its
  // platform.
  testing::FakeAXPlatform platform_;
  CefRefPtr<testing::FakeBrowser> browser_ = new testing::FakeBrowser(1);
  std::unique_ptr<OsrAccessibilityHelper> helper_;
};

TEST_F(OsrAccessibilityHelperTest, PageMirrorsNodesTextsAndChildren) {
  OsrAXNode* root = helper_->GetRootNode();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->OsrAXNodeId(), 1);
  EXPECT_EQ(helper_->root_tree_id(), 1);
  EXPECT_EQ(root->AxName(), "Class room");
  EXPECT_EQ(root->GetChildCount(), 2);

  OsrAXNode* button = root->ChildAtIndex(0);
  ASSERT_TRUE(button);
  EXPECT_EQ(button->AxRole(), "button");
  EXPECT_EQ(button->AxName(), "Join");
  EXPECT_EQ(button->AxDescription(), "join the class");
  // The page sent no value for the button, and a missing attribute reads as empty text.
  EXPECT_EQ(button->AxValue(), "");
  EXPECT_EQ(button->location(), CefRect(100, 50, 40, 20));
  EXPECT_EQ(button->GetChildCount(), 0);
  // With no children, even index 0 is out of range and gives null.
  EXPECT_EQ(button->ChildAtIndex(0), nullptr);

  // The iframe's one child is the child tree's root.
  OsrAXNode* iframe = root->ChildAtIndex(1);
  ASSERT_TRUE(iframe);
  EXPECT_EQ(iframe->ChildTreeId(), 2);
  // The iframe has no child ids of its own; the one child counted comes from its child tree.
  EXPECT_EQ(iframe->GetChildCount(), 1);
  EXPECT_EQ(iframe->ChildAtIndex(0), helper_->GetTreeRootNode(2));
  EXPECT_EQ(helper_->GetTree(2)->GetParentTreeId(), 1);

  EXPECT_EQ(helper_->GetFocusedNode(), button);
  // Two kinds of miss: an unknown node in a known tree, then an unknown tree.
  EXPECT_EQ(helper_->GetNode(1, 99), nullptr);
  EXPECT_EQ(helper_->GetNode(7, 1), nullptr);
}

TEST_F(OsrAccessibilityHelperTest, LinkInTheFrameIsPlacedThroughTheIframe) {
  OsrAXNode* root = helper_->GetRootNode();
  OsrAXNode* iframe = root->ChildAtIndex(1);
  OsrAXNode* frame_root = iframe->ChildAtIndex(0);
  // Elements give the child tree's root its parent in the other tree.
  root->GetNativeAccessibleObject(nullptr)->GetKids();
  // The calls go from the top down, because GetKids makes the elements of the level below, which
  // the next line then asks for.
  iframe->GetPlatformElement()->GetKids();
  frame_root->GetPlatformElement()->GetKids();
  EXPECT_EQ(frame_root->GetParent(), iframe);
  // The link has no offset container: its container is the nearest
  // ancestor in another tree, the iframe at (10, 20).
  EXPECT_EQ(Node(2, 11)->AxLocation(), CefRect(15, 26, 50, 10));
}

TEST_F(OsrAccessibilityHelperTest, StringIdsAreReadByTheirDigits) {
  // The tree id, node ids, child ids and root id are all strings here, so each place that reads an
  // id is covered.
  Update("\"3\"", R"({"tree_data": {}, "has_tree_data": true,
      "nodes": [{"id": "7", "role": "button", "child_ids": ["8", "x"]},
                {"id": "8"}],
      "root_id": "7"})");
  OsrAXNode* node = helper_->GetTreeRootNode(3);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->OsrAXNodeId(), 7);
  // "x" has no digits and becomes 0. It keeps its place in the list, but no node 0 exists, so the
  // child at index 1 is null.
  EXPECT_EQ(node->child_ids(), (std::vector<int>{8, 0}));
  EXPECT_EQ(node->ChildAtIndex(0), Node(3, 8));
  EXPECT_EQ(node->ChildAtIndex(1), nullptr);
  // The tree without a parent tree became the root tree.
  EXPECT_EQ(helper_->root_tree_id(), 3);
}

TEST_F(OsrAccessibilityHelperTest,
       ClearingTheRootLeavesNoRootTreeUntilTreeData) {
  ASSERT_NE(Node(1, 2), nullptr);  // the focused button
  // The update holds nothing but the clear, so whatever is missing afterwards was removed by that
  // step.
  Update("1", R"({"node_id_to_clear": 1})");
  EXPECT_EQ(helper_->GetRootNode(), nullptr);
  EXPECT_EQ(helper_->root_tree_id(), -1);
  // The tree itself stays in the helper; it has just lost its nodes and its root.
  EXPECT_EQ(helper_->GetTree(1)->GetRootNodeId(), -1);
  // Its descendants in the tree went with it, the child tree stays.
  EXPECT_EQ(Node(1, 1), nullptr);
  // Removed as children of node 1: the button and the iframe were in its child list.
  EXPECT_EQ(Node(1, 2), nullptr);
  EXPECT_EQ(Node(1, 3), nullptr);
  EXPECT_NE(Node(2, 10), nullptr);
  // The focused button went with it.
  EXPECT_EQ(helper_->GetFocusedNode(), nullptr);

  // Tree data without a parent id counts as -1, which makes tree 1 the root tree again.
  Update("1", R"({"tree_data": {}, "has_tree_data": true,
                  "nodes": [{"id": 1, "role": "rootWebArea"}], "root_id": 1})");
  ASSERT_TRUE(helper_->GetRootNode());
  EXPECT_EQ(helper_->GetRootNode()->OsrAXNodeId(), 1);
}

TEST_F(OsrAccessibilityHelperTest, ClearingTheFocusedNodeForgetsTheFocus) {
  // Node 2 is exactly the focused pair (1, 2), so the ids themselves are dropped, not just the
  // node.
  Update("1", R"({"node_id_to_clear": 2})");
  EXPECT_EQ(helper_->GetFocusedNode(), nullptr);
  // Re-created, it is not focused again without tree data saying so.
  Update("1", R"({"nodes": [{"id": 2, "role": "button"}]})");
  EXPECT_EQ(helper_->GetFocusedNode(), nullptr);
}

TEST_F(OsrAccessibilityHelperTest, TreeDataIsIgnoredWithoutHasTreeData) {
  Update("1", R"({"tree_data": {"parent_tree_id": 5, "focus_id": 3,
                                 "focused_tree_id": 1},
                  "has_tree_data": false})");
  // The parent and the focus sent above were both skipped, so the values from the first page still
  // hold.
  EXPECT_EQ(helper_->GetTree(1)->GetParentTreeId(), -1);
  EXPECT_EQ(helper_->GetFocusedNode(), Node(1, 2));
  // Here the flag is missing instead of false. With no nodes either, nothing in the update creates
  // tree 4.
  Update("4", R"({"tree_data": {}})");
  EXPECT_EQ(helper_->GetTree(4), nullptr);
  EXPECT_EQ(helper_->root_tree_id(), 1);
}

TEST_F(OsrAccessibilityHelperTest, ResentNodeIsUpdatedAndKeepsItsElement) {
  OsrAXNode* button = Node(1, 2);
  // Made before the node is sent again, so the test can check that the same element is still
  // attached afterwards.
  CefRefPtr<OsrAXNodeObject> element =
      button->GetNativeAccessibleObject(helper_->GetRootNode());
  Update("1", R"({"nodes": [{"id": 2, "role": "menuButton"}]})");
  // The same pointer: the node was changed in place, not replaced.
  EXPECT_EQ(Node(1, 2), button);
  EXPECT_EQ(button->GetPlatformElement(), element.get());
  EXPECT_EQ(button->AxRole(), "menuButton");
  // Keys not sent keep their values.
  EXPECT_EQ(button->AxName(), "Join");
  EXPECT_EQ(button->location(), CefRect(100, 50, 40, 20));
}

TEST_F(OsrAccessibilityHelperTest, AttributesResetTheChildTreeAndScroll) {
  OsrAXNode* iframe = Node(1, 3);
  // One scroll key alone is enough; the other axis reads 0.
  Update("1", R"({"nodes": [{"id": 3, "attributes": {"scrollY": 9}}]})");
  EXPECT_EQ(iframe->scroll(), CefPoint(0, 9));
  Update("1", R"({"nodes": [{"id": 3, "attributes": {"name": ""}}]})");
  // An attributes dictionary without childTreeId or scroll keys resets them, unlike keys outside
  // the attributes, which keep their old values when not sent.
  EXPECT_EQ(iframe->ChildTreeId(), -1);
  EXPECT_EQ(iframe->scroll(), CefPoint(0, 0));
  // The iframe had no child ids, so losing the child tree leaves it with no children at all.
  EXPECT_EQ(iframe->GetChildCount(), 0);
  // Name and description are not reset by absence: the empty name sent here overwrites "Join",
  // while the description not sent stays.
  Update("1", R"({"nodes": [{"id": 2, "attributes": {"name": ""}}]})");
  EXPECT_EQ(Node(1, 2)->AxName(), "");
  EXPECT_EQ(Node(1, 2)->AxDescription(), "join the class");
}

TEST_F(OsrAccessibilityHelperTest, ChildTreeIsTheThirdChildWhileItHasARoot) {
  // Node 4 has two child ids and embeds tree 2, so the tree's root follows them at index 2.
  Update("1", R"({"nodes": [
      {"id": 4, "child_ids": [5, 6], "attributes": {"childTreeId": 2}},
      {"id": 5}, {"id": 6}]})");
  OsrAXNode* node = Node(1, 4);
  EXPECT_EQ(node->GetChildCount(), 3);
  EXPECT_EQ(node->ChildAtIndex(0), Node(1, 5));
  EXPECT_EQ(node->ChildAtIndex(1), Node(1, 6));
  EXPECT_EQ(node->ChildAtIndex(2), Node(2, 10));
  EXPECT_EQ(node->ChildAtIndex(3), nullptr);
  // A negative index is answered with null like one past the end.
  EXPECT_EQ(node->ChildAtIndex(-1), nullptr);

  // Takes the root of tree 2 away. Node 4 still names that tree, but without a root it no longer
  // counts as a child, so 3 becomes 2.
  Update("2", R"({"node_id_to_clear": 10})");
  EXPECT_EQ(node->GetChildCount(), 2);
  EXPECT_EQ(node->ChildAtIndex(2), nullptr);
}

TEST_F(OsrAccessibilityHelperTest, FocusIsAnnouncedOncePerChange) {
  // The page's tree data named the button before the node existed: nothing
  // was announced then.
  EXPECT_TRUE(platform_.focus_changes.empty());
  // The first call changes the focus from the button to node 3 and announces it; the second finds
  // the same pair and returns.
  helper_->UpdateFocusedNode(1, 3);
  helper_->UpdateFocusedNode(1, 3);
  // The same focus arriving through tree data is no change either.
  Update("1", R"({"tree_data": {"focus_id": 3, "focused_tree_id": 1},
                  "has_tree_data": true})");
  helper_->UpdateFocusedNode(2, 11);
  helper_->UpdateFocusedNode(1, 42);  // no such node: remembered, silent
  // Two entries for five attempts: a repeat, the tree data and the unknown node 42 added none.
  EXPECT_EQ(platform_.focus_changes, (std::vector<int>{3, 11}));
  EXPECT_EQ(helper_->GetFocusedNode(), nullptr);
}

TEST_F(OsrAccessibilityHelperTest, PositionSubtractsScrollAndAddsTheContainer) {
  // Node 21 at (100, 50) with scroll (0, 30) in a container at (10, 20) gives x = 100 - 0 + 10 =
  // 110 and y = 50 - 30 + 20 = 40.
  Update("1", R"({"nodes": [
      {"id": 20, "location": {"x": 10, "y": 20, "width": 500, "height": 500}},
      {"id": 21, "offset_container_id": 20,
       "location": {"x": 100, "y": 50, "width": 40, "height": 20},
       "attributes": {"scrollX": 0, "scrollY": 30}}]})");
  EXPECT_EQ(Node(1, 21)->AxLocation(), CefRect(110, 40, 40, 20));

  // A location change moves it.
  helper_->UpdateAccessibilityLocation(Json(R"([
      {"ax_tree_id": 1, "id": 21,
       "new_location": {"bounds": {"x": 1.9, "y": 2.2, "width": 3, "height": 4},
                        "offset_container_id": -1}},
      {"ax_tree_id": 1, "id": 99, "new_location": {}},
      {"id": 21, "new_location": {"bounds": {"x": 500}}},
      7])"));
  // The bounds are truncated to (1, 2), container -1 adds nothing, and the scroll of 30 still
  // applies: 2 - 30 = -28. The unknown node 99, the change without a tree id and the bare 7 did
  // not disturb this.
  EXPECT_EQ(Node(1, 21)->AxLocation(), CefRect(1, -28, 3, 4));
}

TEST_F(OsrAccessibilityHelperTest, CyclesEnd) {
  // A node its own child and its own container; two nodes each other's
  // child and container.
  Update("1", R"({"nodes": [
      {"id": 30, "child_ids": [30], "offset_container_id": 30,
       "location": {"x": 1, "y": 1, "width": 1, "height": 1}},
      {"id": 31, "child_ids": [32], "offset_container_id": 32,
       "location": {"x": 2, "y": 0, "width": 1, "height": 1}},
      {"id": 32, "child_ids": [31], "offset_container_id": 31,
       "location": {"x": 3, "y": 0, "width": 1, "height": 1}}]})");
  // Being its own container adds nothing: the position is counted once.
  EXPECT_EQ(Node(1, 30)->AxLocation(), CefRect(1, 1, 1, 1));
  // 2 of its own plus 3 from node 32, whose container is node 31 again, so the walk stops there.
  // Node 32 gets 3 + 2, the same sum.
  EXPECT_EQ(Node(1, 31)->AxLocation().x, 5);
  EXPECT_EQ(Node(1, 32)->AxLocation().x, 5);
  CefRefPtr<OsrAXNodeObject> self =
      Node(1, 30)->GetNativeAccessibleObject(nullptr);
  // Asserted, not expected, because the next line reads the first entry.
  ASSERT_EQ(self->GetKids().size(), 1u);
  EXPECT_TRUE(self->GetKids()[0]->IsEqual(self.get()));
  // Makes elements on both sides, so the parent links run in a circle too before the nodes are
  // removed.
  Node(1, 31)->GetNativeAccessibleObject(nullptr)->GetKids();
  Node(1, 32)->GetPlatformElement()->GetKids();

  // The node is in its own child list; DestroyNode has already marked it as seen and removes it
  // once.
  Update("1", R"({"node_id_to_clear": 30})");
  EXPECT_EQ(Node(1, 30), nullptr);
  // The walk goes from 31 to 32 and meets 31 again, which is already seen. Node 32 is destroyed
  // first, then 31.
  Update("1", R"({"node_id_to_clear": 31})");
  EXPECT_EQ(Node(1, 31), nullptr);
  EXPECT_EQ(Node(1, 32), nullptr);

  // Two trees embedding each other, parents set through the elements both
  // ways round.
  Update("2", R"({"nodes": [{"id": 11, "attributes": {"childTreeId": 1}}]})");
  OsrAXNode* root = helper_->GetRootNode();
  root->GetNativeAccessibleObject(nullptr);
  // The circle runs through page root, iframe, frame root, link and back to the page root.
  // Repeating it asks for children again when the parents are already set.
  for (int i = 0; i < 4; ++i) {
    for (OsrAXNode* n : {Node(1, 1), Node(1, 3), Node(2, 10), Node(2, 11)})
      n->GetNativeAccessibleObject(nullptr)->GetKids();
  }
  // Set by hand so that the expected sums do not depend on which of the calls above set a parent
  // last.
  Node(1, 1)->SetParent(Node(2, 11));
  Node(2, 10)->SetParent(Node(1, 3));
  Node(2, 11)->SetParent(Node(2, 10));
  // Each container counted once: the link in the iframe at 10, the button
  // in the document placed below the link at 5 and so the iframe.
  EXPECT_EQ(Node(2, 11)->AxLocation().x, 5 + 10);
  // The button's own 100, plus the link's 5 and the iframe's 10; the two document roots are at 0.
  EXPECT_EQ(Node(1, 2)->AxLocation().x, 100 + 5 + 10);
  // Removes the iframe along with the root and cuts the parent link of the frame's root, so the 10
  // drops out and the link's own 5 remains.
  Update("1", R"({"node_id_to_clear": 1})");
  EXPECT_EQ(Node(2, 11)->AxLocation().x, 5 + 0);
}

TEST_F(OsrAccessibilityHelperTest, DestroyedNodesLeaveNoDanglingLinks) {
  Update("1", R"({"nodes": [{"id": 40, "child_ids": [41]}, {"id": 41},
                            {"id": 42, "offset_container_id": 40}]})");
  OsrAXNode* parent = Node(1, 40);
  OsrAXNode* child = Node(1, 41);
  parent->GetNativeAccessibleObject(nullptr)->GetKids();
  // A precondition of the test: without this link there would be nothing left to dangle.
  ASSERT_EQ(child->GetParent(), parent);
  CefRefPtr<OsrAXNodeObject> element = parent->GetPlatformElement();

  // Dropped from the child list first, then the old parent goes.
  Update("1", R"({"nodes": [{"id": 40, "child_ids": []}]})");
  // Node 41 is no longer in the child list, so the walk over children does not reach it; its
  // parent link has to be cleared all the same.
  Update("1", R"({"node_id_to_clear": 40})");
  EXPECT_EQ(Node(1, 40), nullptr);
  ASSERT_EQ(Node(1, 41), child);
  // The node survives, but must not point at the destroyed one.
  EXPECT_EQ(child->GetParent(), nullptr);
  EXPECT_EQ(child->AxLocation(), CefRect());
  // Node 42 still names container 40; the lookup finds nothing and its own empty rectangle is the
  // answer.
  EXPECT_EQ(Node(1, 42)->AxLocation(), CefRect());

  // The client's element outlives its node and answers nothing.
  ASSERT_EQ(platform_.destroyed.size(), 1u);
  // The platform was told about this one element alone; the child's element still has its node.
  EXPECT_EQ(platform_.destroyed[0], element.get());
  EXPECT_EQ(element->node(), nullptr);
  // The empty alternative of the variant means no value, which differs from an empty string.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      element->AttributeValue(OsrAXNodeObject::kRoleAttribute)));
  EXPECT_TRUE(element->GetKids().empty());
  // Nothing to compare afterwards: the call just has to return without reaching for the missing
  // node.
  element->PerformAction(OsrAXNodeObject::kPressAction);
  // Its child's element, made below it, now has the view as its parent.
  EXPECT_TRUE(
      std::holds_alternative<OsrAXView>(child->GetPlatformElement()->Parent()));
}

TEST_F(OsrAccessibilityHelperTest, ValuesOfTheWrongTypeAreIgnored) {
  // The wrong type moves inward from text to text: the value itself, its keys, the updates, the
  // entries, the nodes, and at last the fields of node 2.
  for (const char* text :
       {R"(7)", R"([])", R"({"ax_tree_id": 1})", R"({"updates": []})",
        R"({"ax_tree_id": 1, "updates": "x"})",
        R"({"ax_tree_id": 1, "updates": [3, "x", null]})",
        R"({"ax_tree_id": 1, "updates": [{"nodes": {"id": 2}}]})",
        R"({"ax_tree_id": 1, "updates": [{"nodes": [2, [], "x"]}]})",
        R"({"ax_tree_id": 1, "updates": [{"tree_data": 5,
                                          "has_tree_data": true}]})",
        R"({"ax_tree_id": 1, "updates": [{"nodes": [{"id": 2,
            "role": 5, "child_ids": {"a": 1}, "location": [1, 2],
            "attributes": "x"}]}]})",
        R"({"ax_tree_id": 1, "updates": [{"nodes": [{"id": 2,
            "attributes": {"name": 5, "value": [], "scrollX": "3"}}]}]})"}) {
    helper_->UpdateAccessibilityTree(Json(text));
  }
  // Null is accepted by both entry points, without any change to the trees.
  helper_->UpdateAccessibilityTree(nullptr);
  helper_->UpdateAccessibilityLocation(nullptr);
  helper_->UpdateAccessibilityLocation(Json(R"({"a": 1})"));
  // The node is known here, so the lookup succeeds and the wrong type is met at the new location,
  // then at its bounds.
  helper_->UpdateAccessibilityLocation(
      Json(R"([{"ax_tree_id": 1, "id": 2, "new_location": 4},
               {"ax_tree_id": 1, "id": 2, "new_location": {"bounds": 4}}])"));
  OsrAXNode* button = Node(1, 2);
  ASSERT_TRUE(button);
  // The role sent as 5 was not text, so the earlier role stays; the same holds for the name.
  EXPECT_EQ(button->AxRole(), "button");
  EXPECT_EQ(button->AxName(), "Join");
  EXPECT_EQ(button->AxValue(), "");
  // The one field that did change: scrollX was sent as the string "3", which is read by its
  // digits.
  EXPECT_EQ(button->scroll(), CefPoint(3, 0));
  EXPECT_EQ(button->location(), CefRect(100, 50, 40, 20));
  EXPECT_EQ(button->child_ids(), std::vector<int>());
  // The page's root still has both children, so no bad update removed or replaced nodes.
  EXPECT_EQ(helper_->GetRootNode()->GetChildCount(), 2);
}

TEST(OsrAccessibilityCastTest, IdsSaturateAndReadDigits) {
  // Each JSON text is paired with the id it must give: strings by their digits, doubles truncated
  // or clamped, and other types as integers, where true, null and a list give 0.
  struct Case {
    const char* json;
    int expected;
  } cases[] = {
      {R"("12")", 12},
      {R"("12ab")", 12},
      {R"("ab")", 0},
      {R"("")", 0},
      {R"("-3")", -3},
      {R"("99999999999")", std::numeric_limits<int>::max()},
      {R"("-99999999999")", std::numeric_limits<int>::min()},
      {R"(1e20)", std::numeric_limits<int>::max()},
      {R"(-1e20)", std::numeric_limits<int>::min()},
      {R"(12.9)", 12},
      {R"(-12.9)", -12},
      {R"(2147483647)", std::numeric_limits<int>::max()},
      {R"(5)", 5},
      {R"(true)", 0},
      {R"(null)", 0},
      {R"([1])", 0},
  };
  for (const Case& c : cases) {
    // The JSON text is printed on failure, since all cases share this line.
    EXPECT_EQ(OsrAccessibilityHelper::CastToInt(Json(c.json)), c.expected)
        << c.json;
  }
  // JSON cannot express NaN, so the value is built directly.
  CefRefPtr<CefValue> nan = CefValue::Create();
  nan->SetDouble(std::nan(""));
  EXPECT_EQ(OsrAccessibilityHelper::CastToInt(nan), 0);
  EXPECT_EQ(OsrAccessibilityHelper::CastToInt(nullptr), 0);
}

TEST(OsrAccessibilityCastTest, LocationsSaturate) {
  testing::FakeAXPlatform platform;
  // No tree data and no root are needed, because the nodes are looked up by id. Node 1 names
  // container 2 before that node is created, which works since the container is looked up later.
  OsrAccessibilityHelper helper(
      TreeEvent("1", R"({"nodes": [{"id": 1, "offset_container_id": 2,
          "location": {"x": 1e20, "y": -1e20, "width": 3e9, "height": 1.5}},
          {"id": 2, "location": {"x": 2000000000, "y": -2000000000}}]})"),
      nullptr, &platform);
  OsrAXNode* node = helper.GetNode(1, 1);
  ASSERT_TRUE(node);
  // 1e20 and 3e9 are above the range of int and -1e20 is below it, so they stop at the limits; the
  // height 1.5 is truncated to 1.
  EXPECT_EQ(node->location(), CefRect(std::numeric_limits<int>::max(),
                                      std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max(), 1));
  // Adding the container's 2000000000 to x and -2000000000 to y would overflow an int; both sums
  // stay at the limits. The size is not affected by the container.
  EXPECT_EQ(node->AxLocation(), CefRect(std::numeric_limits<int>::max(),
                                        std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max(), 1));
}

}  // namespace
}  // namespace client
