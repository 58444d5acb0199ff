// A mirror of a windowless browser's accessibility trees, built from the
// framework's tree and location values: one OsrAXTree per tree id and one
// OsrAXNode per node. Everything here runs on UI.
//
// The values come from the page: ids may be strings, numbers out of range or
// missing, and child lists, child trees and offset containers may form
// cycles. Wrong types are ignored and every walk visits a node once.
#ifndef LORVAN_HOST_BROWSER_OSR_OSR_ACCESSIBILITY_HELPER_H_
#define LORVAN_HOST_BROWSER_OSR_OSR_ACCESSIBILITY_HELPER_H_

#include <map>

#include "host/browser/osr/osr_accessibility_node.h"
#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/runtime/cef_values.h"

namespace client {

class OsrAXPlatform;

// A double cut to int32: truncated, saturated at the ends, NaN as 0.
int OsrAXCutToInt(double value);
// A sum of int32s, saturated.
int OsrAXSaturate(long long value);

class OsrAXTree {
 public:
  OsrAXTree() = default;
  OsrAXTree(const OsrAXTree&) = delete;
  OsrAXTree& operator=(const OsrAXTree&) = delete;
  // Deletes the nodes still in the tree.
  ~OsrAXTree();

  OsrAXNode* GetNode(int nodeId) const;
  // Takes ownership of |node| under |nodeId|.
  void AddNode(int nodeId, OsrAXNode* node);
  // Takes |node| out of the tree without deleting it.
  void EraseNode(int nodeId, OsrAXNode* node);

  int GetParentTreeId() const { return parent_tree_id_; }
  void SetParentTreeId(int parentTreeId) { parent_tree_id_ = parentTreeId; }
  int GetRootNodeId() const { return root_node_id_; }
  void SetRootNodeId(int nodeId) { root_node_id_ = nodeId; }
  const std::map<int, OsrAXNode*>& nodes() const { return nodes_; }

 private:
  int parent_tree_id_ = -1;
  int root_node_id_ = -1;
  std::map<int, OsrAXNode*> nodes_;
};

class OsrAccessibilityHelper {
 public:
  // |platform| (may be null) answers for the view and receives the
  // notifications; it must outlive the helper.
  OsrAccessibilityHelper(CefRefPtr<CefValue> value,
                         CefRefPtr<CefBrowser> browser,
                         OsrAXPlatform* platform = nullptr);
  OsrAccessibilityHelper(const OsrAccessibilityHelper&) = delete;
  OsrAccessibilityHelper& operator=(const OsrAccessibilityHelper&) = delete;
  ~OsrAccessibilityHelper();

  // A tree update event: a dictionary with "ax_tree_id" and "updates".
  void UpdateAccessibilityTree(CefRefPtr<CefValue> value);
  // A location change event: a list of dictionaries.
  void UpdateAccessibilityLocation(CefRefPtr<CefValue> value);

  OsrAXNode* GetNode(int treeId, int nodeId) const;
  OsrAXNode* GetRootNode() const { return GetTreeRootNode(root_tree_id_); }
  OsrAXNode* GetTreeRootNode(int treeId) const;
  OsrAXNode* GetFocusedNode() const;
  // Remembers the focus and announces it when it changed.
  void UpdateFocusedNode(int treeId, int nodeId);
  // Removes |node| and its descendants in its tree.
  void DestroyNode(OsrAXNode* node);

  CefRefPtr<CefBrowser> GetBrowser() const { return browser_; }
  OsrAXPlatform* platform() const { return platform_; }
  int root_tree_id() const { return root_tree_id_; }
  const OsrAXTree* GetTree(int treeId) const;

  // An id: a string by its leading decimal digits (0 without), a double cut
  // as OsrAXCutToInt, anything else as an integer.
  static int CastToInt(CefRefPtr<CefValue> value);

 private:
  void Reset();
  void UpdateLayout(int treeId, CefRefPtr<CefDictionaryValue> update);
  OsrAXTree& TakeTree(int treeId);

  int root_tree_id_ = -1;
  int focused_tree_id_ = -1;
  int focused_node_id_ = -1;
  CefRefPtr<CefBrowser> browser_;
  OsrAXPlatform* const platform_;
  std::map<int, OsrAXTree> trees_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_OSR_ACCESSIBILITY_HELPER_H_
