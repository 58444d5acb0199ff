/*
 * Turns tree and location values into trees of nodes that can be looked up by tree id and node id.
 * Each tree update runs through UpdateLayout, which clears, then takes tree data, then creates or
 * updates nodes, then sets the root; location changes touch existing nodes only. Trees own their
 * nodes, and the helper owns the trees along with the root tree id and the focused pair of ids.
 * Root and focus are kept as ids and looked up on demand, so a removed node is simply not found.
 * Numbers are clamped to int before use.
 */
#include "host/browser/osr/osr_accessibility_helper.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/browser/osr/osr_ax_node_object.h"

namespace client {

int OsrAXCutToInt(double value) {
  // NaN compares false with both limits below and would otherwise reach the cast, whose result is
  // then undefined.
  if (std::isnan(value))
    return 0;
  // Casting a double outside the range of int is undefined, so both ends are handled first. What
  // is left is truncated toward zero: -12.9 gives -12.
  if (value >= static_cast<double>(INT_MAX))
    return INT_MAX;
  if (value <= static_cast<double>(INT_MIN))
    return INT_MIN;
  return static_cast<int>(value);
}

int OsrAXSaturate(long long value) {
  // Clamped while still a long long; narrowing first would lose the high bits. The explicit
  // template argument lets the int limits be compared with it.
  return static_cast<int>(
      std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value)));
}

namespace {

// Leading decimal digits after optional blanks and a sign, saturated.
int DecimalPrefix(const std::string& text) {
  size_t i = 0;
  // The cast matters for bytes above 127: isspace and isdigit are undefined for negative values
  // other than EOF.
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  long long magnitude = 0;
  // The negative side reaches one further, 2147483648 against 2147483647, so that INT_MIN itself
  // can be read.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
       ++i) {
    // Clamped after each digit, so the product stays near ten times the limit and fits a long long
    // however many digits follow.
    magnitude = std::min(limit, magnitude * 10 + (text[i] - '0'));
  }
  // Negated as a long long, since 2147483648 does not fit an int. "12ab" gives 12, and "ab" gives
  // 0 because no digit was read.
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace

// ---- OsrAXTree
// ---------------------------------------------------------------

OsrAXTree::~OsrAXTree() {
  // Taken out first, so no node is reached through the map while others go.
  std::map<int, OsrAXNode*> nodes;
  nodes.swap(nodes_);
  for (auto& [id, node] : nodes)
    node->Destroy();
}

OsrAXNode* OsrAXTree::GetNode(int nodeId) const {
  auto it = nodes_.find(nodeId);
  return it == nodes_.end() ? nullptr : it->second;
}

// Replaces the pointer under a taken id without destroying the old node, so callers must look the
// id up first, as UpdateLayout does.
void OsrAXTree::AddNode(int nodeId, OsrAXNode* node) {
  nodes_[nodeId] = node;
}

// The pointer is compared as well as the id, so a different node now stored under that id stays in
// place.
void OsrAXTree::EraseNode(int nodeId, OsrAXNode* node) {
  auto it = nodes_.find(nodeId);
  if (it != nodes_.end() && it->second == node)
    nodes_.erase(it);
}

// ---- OsrAccessibilityHelper
// --------------------------------------------------

OsrAccessibilityHelper::OsrAccessibilityHelper(CefRefPtr<CefValue> value,
                                               CefRefPtr<CefBrowser> browser,
                                               OsrAXPlatform* platform)
    : browser_(browser), platform_(platform) {
  // The first value goes through the same path as later ones; null or a wrong type leaves the
  // helper without trees.
  UpdateAccessibilityTree(value);
}

OsrAccessibilityHelper::~OsrAccessibilityHelper() {
  Reset();
}

void OsrAccessibilityHelper::Reset() {
  std::map<int, OsrAXTree> trees;
  // Emptied before the nodes are destroyed, so a lookup through the helper during their
  // destruction finds no tree instead of a half-deleted one.
  trees.swap(trees_);
  trees.clear();
  root_tree_id_ = -1;
  focused_tree_id_ = -1;
  focused_node_id_ = -1;
}

int OsrAccessibilityHelper::CastToInt(CefRefPtr<CefValue> value) {
  if (!value)
    return 0;
  switch (value->GetType()) {
    case VTYPE_STRING:
      return DecimalPrefix(value->GetString().ToString());
    case VTYPE_DOUBLE:
      return OsrAXCutToInt(value->GetDouble());
    default:
      return value->GetInt();
  }
}

void OsrAccessibilityHelper::UpdateAccessibilityTree(
    CefRefPtr<CefValue> value) {
  if (!value || value->GetType() != VTYPE_DICTIONARY)
    return;
  CefRefPtr<CefDictionaryValue> main = value->GetDictionary();
  if (!main->HasKey("ax_tree_id") || !main->HasKey("updates"))
    return;
  int tree_id = CastToInt(main->GetValue("ax_tree_id"));
  if (main->GetType("updates") != VTYPE_LIST)
    return;
  CefRefPtr<CefListValue> updates = main->GetList("updates");
  for (size_t i = 0; i < updates->GetSize(); ++i) {
    // An entry of another type is skipped and the rest of the list still applies.
    if (updates->GetType(i) == VTYPE_DICTIONARY)
      UpdateLayout(tree_id, updates->GetDictionary(i));
  }
}

// The order of the steps matters: clearing comes first so one update can remove a node and send it
// anew, and the root comes last because its node must already exist.
void OsrAccessibilityHelper::UpdateLayout(
    int treeId,
    CefRefPtr<CefDictionaryValue> update) {
  if (update->HasKey("node_id_to_clear")) {
    int node_id = CastToInt(update->GetValue("node_id_to_clear"));
    auto tree = trees_.find(treeId);
    if (tree != trees_.end() && tree->second.GetRootNodeId() == node_id) {
      root_tree_id_ = -1;
      tree->second.SetRootNodeId(-1);
    }
    // Compares just the cleared node itself. A focused descendant goes in DestroyNode below, after
    // which GetFocusedNode finds nothing under its ids.
    if (treeId == focused_tree_id_ && node_id == focused_node_id_) {
      focused_tree_id_ = -1;
      focused_node_id_ = -1;
    }
    if (OsrAXNode* node = GetNode(treeId, node_id))
      DestroyNode(node);
  }

  if (update->GetType("tree_data") == VTYPE_DICTIONARY &&
      update->GetBool("has_tree_data")) {
    CefRefPtr<CefDictionaryValue> tree_data =
        update->GetDictionary("tree_data");
    // Creates the tree if needed, so tree data alone is enough to make a tree exist.
    OsrAXTree& tree = TakeTree(treeId);
    int parent_tree_id = tree_data->HasKey("parent_tree_id")
                             ? CastToInt(tree_data->GetValue("parent_tree_id"))
                             : -1;
    tree.SetParentTreeId(parent_tree_id);
    // A tree without a parent becomes the root tree, and the latest one to say so wins.
    if (parent_tree_id == -1)
      root_tree_id_ = treeId;
    // Handled before this update's nodes are created: focus on a node that is new here is
    // remembered, but not announced.
    if (tree_data->HasKey("focus_id") && tree_data->HasKey("focused_tree_id")) {
      UpdateFocusedNode(CastToInt(tree_data->GetValue("focused_tree_id")),
                        CastToInt(tree_data->GetValue("focus_id")));
    }
  }

  if (update->GetType("nodes") == VTYPE_LIST) {
    CefRefPtr<CefListValue> nodes = update->GetList("nodes");
    for (size_t i = 0; i < nodes->GetSize(); ++i) {
      if (nodes->GetType(i) != VTYPE_DICTIONARY)
        continue;
      CefRefPtr<CefDictionaryValue> node_value = nodes->GetDictionary(i);
      OsrAXTree& tree = TakeTree(treeId);
      int node_id = CastToInt(node_value->GetValue("id"));
      // A known node is updated in place, so pointers to it and its platform element stay valid.
      if (OsrAXNode* node = tree.GetNode(node_id)) {
        node->UpdateValue(node_value);
      } else {
        tree.AddNode(node_id,
                     OsrAXNode::CreateNode(treeId, node_id, node_value, this));
      }
    }
  }

  if (update->HasKey("root_id")) {
    int root_id = CastToInt(update->GetValue("root_id"));
    auto tree = trees_.find(treeId);
    // A root id with no node in this tree is ignored and the previous root stays.
    if (tree != trees_.end() && tree->second.GetNode(root_id))
      tree->second.SetRootNodeId(root_id);
  }
}

void OsrAccessibilityHelper::UpdateAccessibilityLocation(
    CefRefPtr<CefValue> value) {
  if (!value || value->GetType() != VTYPE_LIST)
    return;
  CefRefPtr<CefListValue> changes = value->GetList();
  for (size_t i = 0; i < changes->GetSize(); ++i) {
    if (changes->GetType(i) != VTYPE_DICTIONARY)
      continue;
    CefRefPtr<CefDictionaryValue> change = changes->GetDictionary(i);
    if (!change->HasKey("ax_tree_id") || !change->HasKey("new_location") ||
        !change->HasKey("id")) {
      continue;
    }
    // A plain lookup: a change for an unknown tree or node is dropped and creates nothing.
    OsrAXNode* node = GetNode(CastToInt(change->GetValue("ax_tree_id")),
                              CastToInt(change->GetValue("id")));
    if (node && change->GetType("new_location") == VTYPE_DICTIONARY)
      node->UpdateLocation(change->GetDictionary("new_location"));
  }
}

// Inserts an empty tree for an unknown id; use GetTree to look without creating. The reference
// survives later insertions, as std::map does not move its elements.
OsrAXTree& OsrAccessibilityHelper::TakeTree(int treeId) {
  return trees_[treeId];
}

const OsrAXTree* OsrAccessibilityHelper::GetTree(int treeId) const {
  auto it = trees_.find(treeId);
  return it == trees_.end() ? nullptr : &it->second;
}

OsrAXNode* OsrAccessibilityHelper::GetNode(int treeId, int nodeId) const {
  const OsrAXTree* tree = GetTree(treeId);
  return tree ? tree->GetNode(nodeId) : nullptr;
}

// Null covers both an unknown tree and a root id that no node in the tree has.
OsrAXNode* OsrAccessibilityHelper::GetTreeRootNode(int treeId) const {
  const OsrAXTree* tree = GetTree(treeId);
  return tree ? tree->GetNode(tree->GetRootNodeId()) : nullptr;
}

OsrAXNode* OsrAccessibilityHelper::GetFocusedNode() const {
  return GetNode(focused_tree_id_, focused_node_id_);
}

// The ids are stored before the lookup, so an unknown node is remembered silently and a repeat of
// the same pair returns early.
void OsrAccessibilityHelper::UpdateFocusedNode(int treeId, int nodeId) {
  if (treeId == focused_tree_id_ && nodeId == focused_node_id_)
    return;
  focused_tree_id_ = treeId;
  focused_node_id_ = nodeId;
  if (OsrAXNode* node = GetFocusedNode())
    node->NotifyAccessibilityEvent("focus");
}

// Walks depth first with its own stack, so the page's nesting depth does not use up the call
// stack. Each stack entry pairs a node with the index of its next child.
void OsrAccessibilityHelper::DestroyNode(OsrAXNode* node) {
  if (!node)
    return;
  const int tree_id = node->OsrAXTreeId();
  // Children before their parents; a node reached twice (the page's child
  // lists may form cycles) is removed once.
  std::vector<OsrAXNode*> order;
  std::set<OsrAXNode*> seen{node};
  std::vector<std::pair<OsrAXNode*, int>> stack{{node, 0}};
  while (!stack.empty()) {
    // References into the vector: push_back below may move its elements, so neither name is used
    // after it.
    auto& [current, next] = stack.back();
    if (next < current->GetChildCount()) {
      OsrAXNode* child = current->ChildAtIndex(next++);
      if (!child)
        continue;
      // Also done for the root of a child tree, which stays alive and must not keep pointing at a
      // parent that goes.
      child->SetParent(nullptr);
      // Nodes of other trees are not entered, so a child tree outlives the node that embeds it.
      if (child->OsrAXTreeId() == tree_id && seen.insert(child).second)
        stack.push_back({child, 0});
      continue;
    }
    // Reached once all children are done: node 1 with children 2 and 3 gives the order 2, 3, 1.
    order.push_back(current);
    stack.pop_back();
  }
  auto tree = trees_.find(tree_id);
  for (OsrAXNode* gone : order) {
    // Taken out of the map before it is destroyed, so no lookup can return it while it goes.
    if (tree != trees_.end())
      tree->second.EraseNode(gone->OsrAXNodeId(), gone);
    gone->Destroy();
  }
}

}  // namespace client
