// The pieces of windowless browsers that need no Chromium: changed areas of
// frames, cursors, key parameters, accessibility updates and drag data.
#include <gtest/gtest.h>

#include "platform/cef/browser/drag_data.h"
#include "platform/cef/browser/windowless.h"
#include "platform/cef/browser/windowless_ax.h"
#include "platform/cef/browser/windowless_keys.h"
#include "platform/cef/runtime/cef_parser.h"

namespace lorvan::cef {
namespace {

// Every byte is 0xFF, so a test marks a pixel as changed by writing any other value into it.
WindowlessFrame Frame(int w, int h) {
  WindowlessFrame f;
  f.width = w;
  f.height = h;
  f.pixels.assign(static_cast<size_t>(w) * h * 4, 0xFF);
  return f;
}

TEST(ChangedBoundsTest, BoundingBoxOfChangedPixelsWholeOnResize) {
  WindowlessFrame a = Frame(8, 6), b = Frame(8, 6);
  EXPECT_TRUE(ChangedBounds(a, b).IsEmpty());
  // The offset is (y * width + x) * 4. The first change is in a pixel's first byte and the second
  // in its last, alpha, so the alpha channel has to count as well.
  b.pixels[(1 * 8 + 2) * 4] = 0;      // (2, 1)
  b.pixels[(4 * 8 + 6) * 4 + 3] = 0;  // (6, 4)
  // Both corners are inside the box: 6 - 2 + 1 = 5 wide and 4 - 1 + 1 = 4 high.
  EXPECT_EQ(CefRect(2, 1, 5, 4), ChangedBounds(a, b));
  // With different sizes the whole of the second frame is expected, though the shared rows are
  // equal.
  EXPECT_EQ(CefRect(0, 0, 8, 7), ChangedBounds(a, Frame(8, 7)));
}

// An image cursor is expected to resolve to the keyword after it, and an unknown value to the
// plain pointer.
TEST(CursorTypeTest, CssValuesAndCustomFallbacks) {
  struct Case {
    const char* css;
    cef_cursor_type_t type;
  } cases[] = {{"pointer", CT_HAND},
               {"text", CT_IBEAM},
               {"ew-resize", CT_EASTWESTRESIZE},
               {"url(\"a.png\") 2 2, grab", CT_GRAB},
               {"something-new", CT_POINTER}};
  for (const Case& c : cases)
    EXPECT_EQ(c.type, CursorTypeFromCss(c.css)) << c.css;
}

TEST(KeyEventParamsTest, NativeCodesGiveCodesKeysAndWindowsCodes) {
  CefKeyEvent e;
  e.type = KEYEVENT_KEYDOWN;
  // windows_key_code is left unset, so the expected 65 has to come from the table's entry for
  // native code 38.
  e.native_key_code = 38;
  e.character = 'a';
  Json p = KeyEventParams(e);
  EXPECT_EQ("rawKeyDown", p["type"]);
  EXPECT_EQ("KeyA", p["code"]);
  EXPECT_EQ("a", p["key"]);
  EXPECT_EQ(65, p["windowsVirtualKeyCode"]);

  CefKeyEvent left;
  left.type = KEYEVENT_KEYUP;
  left.native_key_code = 113;
  left.modifiers = EVENTFLAG_SHIFT_DOWN | EVENTFLAG_COMMAND_DOWN;
  p = KeyEventParams(left);
  EXPECT_EQ("ArrowLeft", p["key"]);
  EXPECT_EQ(0x25, p["windowsVirtualKeyCode"]);
  EXPECT_EQ(12, p["modifiers"]);  // Meta 4 + Shift 8

  // A keypad digit is a keypad key; a character event without a character
  // sends nothing.
  CefKeyEvent pad;
  pad.type = KEYEVENT_CHAR;
  // 87 is 79 + 8, Numpad1 in the table. No keypad flag is set, so isKeypad rests on the location
  // alone.
  pad.native_key_code = 87;
  pad.character = '1';
  p = KeyEventParams(pad);
  EXPECT_EQ("char", p["type"]);
  EXPECT_EQ("1", p["text"]);
  EXPECT_TRUE(p["isKeypad"].get<bool>());
  pad.character = 0;
  EXPECT_TRUE(KeyEventParams(pad).is_null());
}

// Ids are strings, as DevTools sends them. Leave |parent| null for the root only: BuildAXSnapshot
// takes the first node without a parentId as the root.
Json AxNode(const char* id,
            const char* role,
            std::vector<const char*> children,
            const char* name = "",
            bool ignored = false,
            const char* parent = nullptr) {
  Json ids = Json::array();
  for (const char* c : children)
    ids.push_back(c);
  Json n = {{"nodeId", id},
            {"ignored", ignored},
            {"role", {{"type", "role"}, {"value", role}}},
            {"name", {{"type", "computedString"}, {"value", name}}},
            {"childIds", ids}};
  if (parent)
    n["parentId"] = parent;
  return n;
}

std::string Text(CefRefPtr<CefValue> v) {
  return v ? CefWriteJSON(v, JSON_WRITER_DEFAULT).ToString() : "null";
}

TEST(AXTreeUpdateTest, FullTreeFirstThenDifferences) {
  Json tree = Json::array({AxNode("1", "RootWebArea", {"2"}),
                           AxNode("2", "generic", {"3", "4"}, "", true, "1"),
                           AxNode("3", "button", {}, "Go", false, "2"),
                           AxNode("4", "StaticText", {}, "Hi", false, "2")});
  AXSnapshot first = BuildAXSnapshot(tree, {});
  // The ignored node's children belong to the root.
  EXPECT_EQ(Json::array({3, 4}), first.nodes[1]["child_ids"]);
  EXPECT_EQ("staticText", first.nodes[4]["role"]);
  std::string full = Text(AXTreeUpdate(5, nullptr, first));
  EXPECT_NE(std::string::npos, full.find("\"has_tree_data\":true"));
  EXPECT_NE(std::string::npos, full.find("\"root_id\":1"));
  EXPECT_EQ(std::string::npos, full.find("node_id_to_clear"));

  EXPECT_EQ("null", Text(AXTreeUpdate(5, &first, first)));

  // A renamed node goes alone; a node with new children is cleared and
  // sent again with them.
  tree[2]["name"]["value"] = "Stop";
  // Only the attributes of node 3 differ and its child list doesn't, so its sibling "Hi" must stay
  // out of the update.
  AXSnapshot renamed = BuildAXSnapshot(tree, {});
  std::string diff = Text(AXTreeUpdate(5, &first, renamed));
  EXPECT_NE(std::string::npos, diff.find("Stop"));
  EXPECT_EQ(std::string::npos, diff.find("node_id_to_clear"));
  EXPECT_EQ(std::string::npos, diff.find("Hi"));

  // Node 2 is ignored, so its shorter list shows up in the root, whose children go from [3, 4] to
  // [3]. That is why node 1 is the one cleared. The 3 passed to erase is a position and removes
  // node 4.
  tree[1]["childIds"] = Json::array({"3"});
  tree.erase(3);
  AXSnapshot pruned = BuildAXSnapshot(tree, {});
  diff = Text(AXTreeUpdate(5, &renamed, pruned));
  EXPECT_NE(std::string::npos, diff.find("\"node_id_to_clear\":1"));
  EXPECT_EQ(std::string::npos, diff.find("Hi"));
}

TEST(AXTreeUpdateTest, CyclesAndUnknownIdsAreVisitedOnce) {
  // Id 9 has no node and "x" is no number, so both drop out. Node 2 lists the root and itself,
  // which are already taken, and ends up without children.
  Json tree = Json::array({AxNode("1", "RootWebArea", {"2", "9", "x"}),
                           AxNode("2", "group", {"1", "2"}, "", false, "1")});
  AXSnapshot s = BuildAXSnapshot(tree, {});
  EXPECT_EQ(2u, s.nodes.size());
  EXPECT_EQ(Json::array({2}), s.nodes[1]["child_ids"]);
  EXPECT_EQ(Json::array(), s.nodes[2]["child_ids"]);
}

TEST(DragDataTest, PageDragsAndDropsInDevToolsForm) {
  Json page = {{"items",
                {{{"mimeType", "text/uri-list"},
                  {"data", "# comment\r\nhttps://a.test/\r\n"},
                  {"title", "A"}},
                 {{"mimeType", "text/plain"}, {"data", "https://a.test/"}}}},
               {"dragOperationsMask", 17}};
  CefRefPtr<DragDataImpl> d = DragDataImpl::FromDevTools(page);
  EXPECT_TRUE(d->IsLink());
  EXPECT_EQ("https://a.test/", d->GetLinkURL().ToString());
  EXPECT_EQ("A", d->GetLinkTitle().ToString());

  d->SetFileContents("a.txt", "abc");
  CefRefPtr<CefDragData> copy = d->Clone();
  // The copy must be independent: clearing its file leaves the original's three bytes in place. A
  // null writer only asks for the size.
  copy->ResetFileContents();
  EXPECT_EQ(3u, d->GetFileContents(nullptr));
  EXPECT_EQ(0u, copy->GetFileContents(nullptr));
  EXPECT_EQ("", copy->GetFileName().ToString());

  copy->AddFile("/tmp/x", "");
  Json out = DragDataImpl::ToDevTools(copy, 1);
  EXPECT_EQ(Json::array({"/tmp/x"}), out["files"]);
  EXPECT_EQ(1, out["dragOperationsMask"]);
  EXPECT_EQ("text/uri-list", out["items"][0]["mimeType"]);
}

TEST(MimeTypeTest, ExtensionsAnyCase) {
  EXPECT_EQ("application/gzip", CefGetMimeType("GZ").ToString());
  EXPECT_EQ("image/png", CefGetMimeType("png").ToString());
  // The argument is an extension, not a file name, so "README" is simply an unknown one.
  EXPECT_EQ("", CefGetMimeType("README").ToString());
}

}  // namespace
}  // namespace lorvan::cef
