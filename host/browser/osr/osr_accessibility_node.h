// One node of a mirrored accessibility tree (see OsrAccessibilityHelper)
// and the element that exposes it to accessibility clients, made on demand.
#ifndef LORVAN_HOST_BROWSER_OSR_OSR_ACCESSIBILITY_NODE_H_
#define LORVAN_HOST_BROWSER_OSR_OSR_ACCESSIBILITY_NODE_H_

#include <set>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/runtime/cef_values.h"

namespace client {

class OsrAccessibilityHelper;
class OsrAXNodeObject;

class OsrAXNode {
 public:
  static OsrAXNode* CreateNode(int treeId,
                               int nodeId,
                               CefRefPtr<CefDictionaryValue> value,
                               OsrAccessibilityHelper* helper);

  OsrAXNode(const OsrAXNode&) = delete;
  OsrAXNode& operator=(const OsrAXNode&) = delete;

  // A node dictionary; only the keys present change the node.
  void UpdateValue(CefRefPtr<CefDictionaryValue> value);
  // A "new_location" dictionary.
  void UpdateLocation(CefRefPtr<CefDictionaryValue> value);

  // Announces |event_type| ("focus") to the platform.
  void NotifyAccessibilityEvent(const std::string& event_type) const;
  // Tells the platform the element is gone, then deletes the node.
  void Destroy();

  // The node's rectangle in view coordinates.
  CefRect AxLocation() const;
  int GetChildCount() const;
  // A child in the node's tree by index, the child tree's root after them.
  OsrAXNode* ChildAtIndex(int index) const;
  OsrAXNode* GetParent() const { return parent_node_; }
  void SetParent(OsrAXNode* parent);

  CefRefPtr<CefBrowser> GetBrowser() const;
  CefWindowHandle GetWindowHandle() const;
  // The element, made with |parent| as this node's parent on first request.
  CefRefPtr<OsrAXNodeObject> GetNativeAccessibleObject(OsrAXNode* parent);
  // The element when one was made.
  OsrAXNodeObject* GetPlatformElement() const { return platform_object_.get(); }
  OsrAccessibilityHelper* GetHelper() const { return helper_; }

  int OsrAXTreeId() const { return tree_id_; }
  int OsrAXNodeId() const { return node_id_; }
  int ChildTreeId() const { return child_tree_id_; }
  int OffsetContainerId() const { return offset_container_id_; }
  const std::string& AxRole() const { return role_; }
  const std::string& AxValue() const { return value_; }
  const std::string& AxName() const { return name_; }
  const std::string& AxDescription() const { return description_; }
  const CefRect& location() const { return location_; }
  const CefPoint& scroll() const { return scroll_; }
  const std::vector<int>& child_ids() const { return child_ids_; }
  CefRefPtr<CefDictionaryValue> attributes() const { return attributes_; }

 private:
  OsrAXNode(int treeId, int nodeId, OsrAccessibilityHelper* helper);
  // Clears the parent link of every node that points here, and forgets the
  // element's node, so neither is read after the node is gone.
  ~OsrAXNode();

  // Where this node's location is relative to: the offset container, else
  // the nearest ancestor in another tree.
  OsrAXNode* Container() const;

  int tree_id_;
  int node_id_;
  int child_tree_id_ = -1;
  std::string role_;
  std::string value_;
  std::string name_;
  std::string description_;
  CefRect location_;
  CefPoint scroll_;
  std::vector<int> child_ids_;
  CefRefPtr<OsrAXNodeObject> platform_object_;
  OsrAXNode* parent_node_ = nullptr;
  // Nodes whose parent is this node.
  std::set<OsrAXNode*> pointing_children_;
  int offset_container_id_ = -1;
  OsrAccessibilityHelper* helper_;
  CefRefPtr<CefDictionaryValue> attributes_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_OSR_ACCESSIBILITY_NODE_H_
