/*
 * Turns the accessibility nodes DevTools reports into a snapshot keyed by node id, and the
 * difference between two snapshots into a tree update for the framework. SnapshotBounds yields
 * rectangles by backend DOM id, BuildAXSnapshot joins them to the nodes, and AXTreeUpdate compares
 * the result with an earlier snapshot. Nothing is remembered between calls, so the caller has to
 * keep the snapshot it last sent and pass it as |before|. An id of -1 stands for none, and a
 * snapshot whose root is -1 yields no update.
 */
#include "platform/cef/browser/windowless_ax.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <set>
#include <unordered_map>

#include "platform/cef/runtime/cef_parser.h"

namespace lorvan::cef {

namespace {

// DevTools sends ids as decimal strings, so both numbers and strings are read: "12" gives 12,
// while "12a", "x" and "" give -1. The first character must be a digit because strtol would also
// take leading spaces and a sign.
int NodeId(const Json& v) {
  if (v.is_number_integer())
    return v.get<int>();
  if (!v.is_string())
    return -1;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0])))
    return -1;
  char* end = nullptr;
  long n = std::strtol(s.c_str(), &end, 10);
  return *end == '\0' && n >= 0 && n <= 0x7FFFFFFF ? static_cast<int>(n) : -1;
}

// DevTools wraps a value in an object with its type, so the text is one level down. A value that
// isn't a string comes out as its JSON text, 5 as "5"; a missing one reads as empty, which leaves
// the attribute out of the node.
std::string ValueText(const Json& node, const char* key) {
  auto it = node.find(key);
  if (it == node.end() || !it->is_object())
    return "";
  auto v = it->find("value");
  if (v == it->end())
    return "";
  return v->is_string() ? v->get<std::string>() : v->dump();
}

bool Property(const Json& node, const char* name) {
  auto it = node.find("properties");
  if (it == node.end() || !it->is_array())
    return false;
  for (const Json& p : *it) {
    if (p.value("name", "") == name && p.contains("value") &&
        p["value"].is_object())
      return p["value"].value("value", false) == true;
  }
  return false;
}

}  // namespace

// The table is tried first, for spellings such as "img" to "image". Any role not in it only has
// its first letter lowered: "RootWebArea" becomes "rootWebArea" and "button" stays as it is.
std::string FrameworkAXRole(const std::string& role) {
  static const std::unordered_map<std::string, std::string> kRoles = {
      {"generic", "genericContainer"},
      {"textbox", "textField"},
      {"searchbox", "searchBox"},
      {"checkbox", "checkBox"},
      {"combobox", "comboBox"},
      {"radio", "radioButton"},
      {"radiogroup", "radioGroup"},
      {"listitem", "listItem"},
      {"listbox", "listBox"},
      {"option", "listBoxOption"},
      {"menuitem", "menuItem"},
      {"menubar", "menuBar"},
      {"menuitemcheckbox", "menuItemCheckBox"},
      {"menuitemradio", "menuItemRadio"},
      {"tablist", "tabList"},
      {"tabpanel", "tabPanel"},
      {"columnheader", "columnHeader"},
      {"rowheader", "rowHeader"},
      {"spinbutton", "spinButton"},
      {"progressbar", "progressIndicator"},
      {"contentinfo", "contentInfo"},
      {"img", "image"},
      {"separator", "splitter"},
      {"scrollbar", "scrollBar"},
      {"treeitem", "treeItem"},
      {"treegrid", "treeGrid"},
      {"gridcell", "cell"},
      {"alertdialog", "alertDialog"},
      {"presentation", "presentational"},
      {"switch", "switch"},
  };
  auto it = kRoles.find(role);
  if (it != kRoles.end())
    return it->second;
  std::string out = role;
  if (!out.empty())
    out[0] =
        static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

std::map<int, Json> SnapshotBounds(const Json& snapshot) {
  std::map<int, Json> out;
  auto docs = snapshot.find("documents");
  if (docs == snapshot.end() || !docs->is_array() || docs->empty())
    return out;
  const Json& doc = (*docs)[0];
  if (!doc.contains("nodes") || !doc.contains("layout"))
    return out;
  // The snapshot is held in parallel arrays: entry i of nodeIndex names a position in
  // backendNodeId, and entry i of bounds is that node's box. With nodeIndex [0, 2] and
  // backendNodeId [10, 11, 12], the second box belongs to id 12.
  const Json& backend = doc["nodes"].value("backendNodeId", Json::array());
  const Json& index = doc["layout"].value("nodeIndex", Json::array());
  const Json& bounds = doc["layout"].value("bounds", Json::array());
  if (!backend.is_array() || !index.is_array() || !bounds.is_array())
    return out;
  for (size_t i = 0; i < index.size() && i < bounds.size(); ++i) {
    if (!index[i].is_number_integer())
      continue;
    int node = index[i].get<int>();
    const Json& b = bounds[i];
    if (node < 0 || static_cast<size_t>(node) >= backend.size() ||
        !backend[node].is_number_integer() || !b.is_array() || b.size() < 4 ||
        !b[0].is_number() || !b[1].is_number() || !b[2].is_number() ||
        !b[3].is_number())
      continue;
    // The first box of a node (a text node may have several) places it.
    out.emplace(
        backend[node].get<int>(),
        Json{{"x", b[0]}, {"y", b[1]}, {"width", b[2]}, {"height", b[3]}});
  }
  return out;
}

AXSnapshot BuildAXSnapshot(const Json& ax_nodes,
                           const std::map<int, Json>& bounds) {
  AXSnapshot out;
  if (!ax_nodes.is_array())
    return out;
  // Points into |ax_nodes|, which stays unchanged while the snapshot is built. emplace keeps the
  // first node when an id occurs twice.
  std::map<int, const Json*> by_id;
  for (const Json& n : ax_nodes) {
    if (!n.is_object())
      continue;
    int id = NodeId(n.value("nodeId", Json()));
    if (id >= 0)
      by_id.emplace(id, &n);
  }
  // The root is the first node without a parent.
  for (const Json& n : ax_nodes) {
    if (n.is_object() && !n.contains("parentId")) {
      out.root_id = NodeId(n.value("nodeId", Json()));
      break;
    }
  }
  if (out.root_id < 0 || !by_id.count(out.root_id))
    return AXSnapshot();

  auto ignored = [](const Json& n) { return n.value("ignored", false); };
  // Ids already given to a parent. Each id is taken once, so a child listed twice stays with the
  // first parent that reaches it and a cycle can't recurse forever.
  std::set<int> seen;
  // The children of |id|, ignored nodes replaced by their own children.
  std::function<void(int, Json*)> lift = [&](int id, Json* children) {
    auto it = by_id.find(id);
    if (it == by_id.end() || !it->second->contains("childIds"))
      return;
    const Json& ids = (*it->second)["childIds"];
    if (!ids.is_array())
      return;
    for (const Json& c : ids) {
      int child = NodeId(c);
      auto ci = by_id.find(child);
      if (ci == by_id.end() || !seen.insert(child).second)
        continue;
      // The same array is passed down, so lifted children take the ignored node's place in order:
      // children 2 and 5, where 2 is ignored and holds 3 and 4, come out as 3, 4, 5.
      if (ignored(*ci->second))
        lift(child, children);
      else
        children->push_back(child);
    }
  };
  std::function<void(int)> add = [&](int id) {
    const Json& n = *by_id[id];
    Json children = Json::array();
    lift(id, &children);
    Json node = {{"id", id},
                 {"role", FrameworkAXRole(ValueText(n, "role"))},
                 {"child_ids", children}};
    Json attributes = Json::object();
    if (std::string name = ValueText(n, "name"); !name.empty())
      attributes["name"] = name;
    if (std::string value = ValueText(n, "value"); !value.empty())
      attributes["value"] = value;
    if (std::string d = ValueText(n, "description"); !d.empty())
      attributes["description"] = d;
    node["attributes"] = attributes;
    int backend = n.value("backendDOMNodeId", -1);
    auto b = bounds.find(backend);
    node["location"] =
        b != bounds.end()
            ? b->second
            : Json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}};
    // Parents come before their children here, so when several nodes claim the focus the last one
    // visited wins.
    if (Property(n, "focused"))
      out.focus_id = id;
    out.nodes[id] = node;
    for (const Json& c : children)
      add(c.get<int>());
  };
  // The root is claimed up front so that no descendant can list it as a child. It is added even
  // when marked ignored.
  seen.insert(out.root_id);
  add(out.root_id);
  if (out.focus_id < 0)
    out.focus_id = out.root_id;
  return out;
}

CefRefPtr<CefValue> AXTreeUpdate(int tree_id,
                                 const AXSnapshot* before,
                                 const AXSnapshot& now) {
  if (now.root_id < 0)
    return nullptr;
  Json tree_data = {{"tree_id", tree_id},
                    {"focus_id", now.focus_id},
                    {"focused_tree_id", tree_id}};
  // Nodes in tree order, from |id| down.
  std::function<void(int, Json*)> subtree = [&](int id, Json* nodes) {
    auto it = now.nodes.find(id);
    if (it == now.nodes.end())
      return;
    nodes->push_back(it->second);
    for (const Json& c : it->second["child_ids"])
      subtree(c.get<int>(), nodes);
  };
  Json updates = Json::array();
  if (!before || before->root_id != now.root_id) {
    Json nodes = Json::array();
    subtree(now.root_id, &nodes);
    Json update = {{"has_tree_data", true},
                   {"tree_data", tree_data},
                   {"root_id", now.root_id},
                   {"nodes", nodes}};
    if (before)
      update["node_id_to_clear"] = before->root_id;
    updates.push_back(update);
  } else {
    // A node whose children changed is sent again with its subtree, once
    // for the topmost of them; other changed nodes go on their own.
    std::set<int> covered;
    std::function<void(int)> walk = [&](int id) {
      auto it = now.nodes.find(id);
      if (it == now.nodes.end())
        return;
      auto old = before->nodes.find(id);
      // The lists are compared in order, so a mere reordering also resends the subtree. The walk
      // stops here because the descendants are already in |nodes|.
      if (old != before->nodes.end() &&
          old->second["child_ids"] != it->second["child_ids"]) {
        Json nodes = Json::array();
        subtree(id, &nodes);
        for (const Json& n : nodes)
          covered.insert(n["id"].get<int>());
        updates.push_back({{"node_id_to_clear", id},
                           {"root_id", now.root_id},
                           {"nodes", nodes}});
        return;
      }
      for (const Json& c : it->second["child_ids"])
        walk(c.get<int>());
    };
    walk(now.root_id);
    Json changed = Json::array();
    for (const auto& [id, node] : now.nodes) {
      if (covered.count(id))
        continue;
      auto old = before->nodes.find(id);
      // Compares the whole value, so a node that only moved on the page is sent too.
      if (old == before->nodes.end() || old->second != node)
        changed.push_back(node);
    }
    if (!changed.empty())
      updates.push_back({{"root_id", now.root_id}, {"nodes", changed}});
    if (updates.empty() && before->focus_id == now.focus_id)
      return nullptr;
    // Only the focus moved: an update without nodes is still needed to carry the tree data.
    if (updates.empty())
      updates.push_back({{"root_id", now.root_id}});
    // The tree data, with the focus in it, goes on the last update, after the nodes the focus may
    // refer to.
    updates.back()["has_tree_data"] = true;
    updates.back()["tree_data"] = tree_data;
  }
  return ToCefValue({{"ax_tree_id", tree_id},
                     {"updates", updates},
                     {"events", Json::array()}});
}

CefRefPtr<CefValue> ToCefValue(const Json& json) {
  return CefParseJSON(json.dump(), JSON_PARSER_RFC);
}

}  // namespace lorvan::cef
