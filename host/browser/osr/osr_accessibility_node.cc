/*
 * Keeps one node of the mirrored tree up to date from the dictionaries it receives and answers for
 * its place, children and parent. Other nodes are looked up through the helper by tree id and node
 * id, so a child or container may be absent. Parent links are plain pointers, kept in step on both
 * sides by SetParent and the destructor. The platform element is made on the first request and may
 * outlive the node, which then has to be forgotten.
 */
#include "host/browser/osr/osr_accessibility_node.h"

#include <set>

#include "host/browser/osr/osr_accessibility_helper.h"
#include "host/browser/osr/osr_ax_node_object.h"

namespace client {

namespace {

CefRect CutRect(CefRefPtr<CefDictionaryValue> rect) {
  return CefRect(OsrAXCutToInt(rect->GetDouble("x")),
                 OsrAXCutToInt(rect->GetDouble("y")),
                 OsrAXCutToInt(rect->GetDouble("width")),
                 OsrAXCutToInt(rect->GetDouble("height")));
}

// The text under |key| when it is one.
void ReadText(CefRefPtr<CefDictionaryValue> dict,
              const char* key,
              std::string* out) {
  // A missing key or a value of another type leaves |out| as it was, so a partial update keeps the
  // earlier text.
  if (dict->GetType(key) == VTYPE_STRING)
    *out = dict->GetString(key).ToString();
}

}  // namespace

OsrAXNode::OsrAXNode(int treeId, int nodeId, OsrAccessibilityHelper* helper)
    : tree_id_(treeId), node_id_(nodeId), helper_(helper) {}

OsrAXNode::~OsrAXNode() {
  // The links are cleared directly because SetParent would erase from the set this loop is
  // walking.
  for (OsrAXNode* child : pointing_children_)
    child->parent_node_ = nullptr;
  if (parent_node_)
    parent_node_->pointing_children_.erase(this);
  if (platform_object_)
    platform_object_->ForgetNode();
}

OsrAXNode* OsrAXNode::CreateNode(int treeId,
                                 int nodeId,
                                 CefRefPtr<CefDictionaryValue> value,
                                 OsrAccessibilityHelper* helper) {
  OsrAXNode* node = new OsrAXNode(treeId, nodeId, helper);
  node->UpdateValue(value);
  return node;
}

void OsrAXNode::UpdateLocation(CefRefPtr<CefDictionaryValue> value) {
  if (value->GetType("bounds") == VTYPE_DICTIONARY)
    location_ = CutRect(value->GetDictionary("bounds"));
  if (value->HasKey("offset_container_id")) {
    offset_container_id_ = OsrAccessibilityHelper::CastToInt(
        value->GetValue("offset_container_id"));
  }
}

void OsrAXNode::UpdateValue(CefRefPtr<CefDictionaryValue> value) {
  ReadText(value, "role", &role_);

  if (value->GetType("child_ids") == VTYPE_LIST) {
    CefRefPtr<CefListValue> ids = value->GetList("child_ids");
    // The list is replaced whole, never merged, so an empty "child_ids" leaves the node without
    // children of its own.
    child_ids_.clear();
    for (size_t i = 0; i < ids->GetSize(); ++i)
      child_ids_.push_back(OsrAccessibilityHelper::CastToInt(ids->GetValue(i)));
  }

  if (value->GetType("location") == VTYPE_DICTIONARY)
    location_ = CutRect(value->GetDictionary("location"));

  if (value->HasKey("offset_container_id")) {
    offset_container_id_ = OsrAccessibilityHelper::CastToInt(
        value->GetValue("offset_container_id"));
  }

  if (value->GetType("attributes") == VTYPE_DICTIONARY) {
    // Reset first, so new attributes without "childTreeId" detach the child tree that earlier ones
    // named.
    child_tree_id_ = -1;
    attributes_ = value->GetDictionary("attributes");
    scroll_.x =
        OsrAccessibilityHelper::CastToInt(attributes_->GetValue("scrollX"));
    scroll_.y =
        OsrAccessibilityHelper::CastToInt(attributes_->GetValue("scrollY"));
    if (attributes_->HasKey("childTreeId")) {
      child_tree_id_ = OsrAccessibilityHelper::CastToInt(
          attributes_->GetValue("childTreeId"));
    }
    ReadText(attributes_, "name", &name_);
    ReadText(attributes_, "value", &value_);
    ReadText(attributes_, "description", &description_);
  }
}

void OsrAXNode::NotifyAccessibilityEvent(const std::string& event_type) const {
  OsrAXPlatform* platform = helper_ ? helper_->platform() : nullptr;
  // Event types other than "focus" are dropped here. The cast is needed because the platform takes
  // a mutable node.
  if (event_type == "focus" && platform)
    platform->NotifyFocusChanged(const_cast<OsrAXNode*>(this));
}

void OsrAXNode::Destroy() {
  OsrAXPlatform* platform = helper_ ? helper_->platform() : nullptr;
  // The platform must hear of it before the delete, while the element still has its node. The
  // caller must not use the node afterwards.
  if (platform_object_ && platform)
    platform->NotifyElementDestroyed(platform_object_.get());
  delete this;
}

OsrAXNode* OsrAXNode::Container() const {
  if (OsrAXNode* container = helper_->GetNode(tree_id_, offset_container_id_))
    return container;
  // Stops the climb if the parent links form a loop.
  std::set<const OsrAXNode*> seen{this};
  for (OsrAXNode* p = parent_node_; p && seen.insert(p).second;
       p = p->parent_node_) {
    if (p->tree_id_ != tree_id_)
      return p;
  }
  return nullptr;
}

CefRect OsrAXNode::AxLocation() const {
  // Summed in long long so that large offsets cannot overflow before OsrAXSaturate brings them
  // into int range. For example, a node at (10, 20) without scroll, in a container at (100, 50)
  // scrolled by (0, 30), ends at (110, 40).
  long long x = static_cast<long long>(location_.x) - scroll_.x;
  long long y = static_cast<long long>(location_.y) - scroll_.y;
  // Containers may point back at a node already counted.
  std::set<const OsrAXNode*> seen{this};
  for (const OsrAXNode* c = Container(); c && seen.insert(c).second;
       c = c->Container()) {
    x += static_cast<long long>(c->location_.x) - c->scroll_.x;
    y += static_cast<long long>(c->location_.y) - c->scroll_.y;
  }
  return CefRect(OsrAXSaturate(x), OsrAXSaturate(y), location_.width,
                 location_.height);
}

int OsrAXNode::GetChildCount() const {
  int count = static_cast<int>(child_ids_.size());
  // The child tree counts only once its root exists. With three ids and a loaded child tree the
  // count is 4, and ChildAtIndex(3) gives that root.
  if (child_tree_id_ >= 0 && helper_->GetTreeRootNode(child_tree_id_))
    ++count;
  return count;
}

OsrAXNode* OsrAXNode::ChildAtIndex(int index) const {
  int own = static_cast<int>(child_ids_.size());
  // May still be null for a valid index, when the helper has no node for that id.
  if (index >= 0 && index < own)
    return helper_->GetNode(tree_id_, child_ids_[index]);
  if (index == own && child_tree_id_ >= 0)
    return helper_->GetTreeRootNode(child_tree_id_);
  return nullptr;
}

void OsrAXNode::SetParent(OsrAXNode* parent) {
  // Leaves the old parent's set before the link changes, or that parent's destructor would later
  // clear a link that is no longer its own.
  if (parent_node_)
    parent_node_->pointing_children_.erase(this);
  parent_node_ = parent;
  if (parent_node_)
    parent_node_->pointing_children_.insert(this);
}

CefRefPtr<CefBrowser> OsrAXNode::GetBrowser() const {
  return helper_ ? helper_->GetBrowser() : nullptr;
}

CefWindowHandle OsrAXNode::GetWindowHandle() const {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
  return host ? host->GetWindowHandle() : 0;
}

CefRefPtr<OsrAXNodeObject> OsrAXNode::GetNativeAccessibleObject(
    OsrAXNode* parent) {
  // |parent| counts only when the element is made. A later call with another parent returns the
  // same element and leaves the link alone.
  if (!platform_object_) {
    platform_object_ = OsrAXNodeObject::ElementWithNode(this);
    SetParent(parent);
  }
  return platform_object_;
}

}  // namespace client
