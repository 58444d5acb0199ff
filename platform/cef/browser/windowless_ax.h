// Internal: a page's accessibility tree from DevTools (Accessibility
// .getFullAXTree, bounds from DOMSnapshot.captureSnapshot) as the
// framework's tree update values.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_WINDOWLESS_AX_H_
#define LORVAN_PLATFORM_CEF_BROWSER_WINDOWLESS_AX_H_

#include <map>
#include <string>
#include <vector>

#include "platform/cef/browser/devtools_transport.h"
#include "platform/cef/runtime/cef_values.h"

namespace lorvan::cef {

// A role as the framework spells it ("StaticText" -> "staticText").
std::string FrameworkAXRole(const std::string& devtools_role);

// Node bounds in the page's logical pixels by backend DOM node id, from a
// DOMSnapshot.captureSnapshot answer (its first document).
std::map<int, Json> SnapshotBounds(const Json& snapshot);

struct AXSnapshot {
  // Framework node values by id ("id", "role", "child_ids", "location",
  // "attributes"), ignored nodes left out with their children lifted.
  std::map<int, Json> nodes;
  int root_id = -1;
  int focus_id = -1;
};

AXSnapshot BuildAXSnapshot(const Json& ax_nodes,
                           const std::map<int, Json>& bounds);

// The update from |before| (null: none sent yet, a full tree with its tree
// data and root) to |now|; null when nothing changed.
CefRefPtr<CefValue> AXTreeUpdate(int tree_id,
                                 const AXSnapshot* before,
                                 const AXSnapshot& now);

// A Json value as a framework value.
CefRefPtr<CefValue> ToCefValue(const Json& json);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_WINDOWLESS_AX_H_
