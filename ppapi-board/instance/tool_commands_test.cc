/*
 * Drives the tool commands as a page script would and checks the tool, cursor change, log lines
 * and page objects that result. Tables cover the parameter rules and the cursor of each tool in
 * both statuses. Further tests follow the tool stored while no page is shown, the regular flag,
 * and text that is reopened and replaced. SetTextTest adds a page and helpers that press on a text
 * and list the page's objects in order.
 */
#include <gtest/gtest.h>

#include "ppapi-board/instance/testing/board_fixture.h"
#include "ppapi-board/testing/log_lines.h"
#include "ppapi-board/tools/brush_tool.h"
#include "ppapi-board/tools/erase_tool.h"
#include "ppapi-board/tools/text_tool.h"

namespace {

using nlohmann::json;

// What a brush-family tool was built with: colour and width as chosen, the
// touch width and mode as a pen stroke with it shows them.
struct BrushSeen {
  // Stays false when the current tool is no brush; the other fields then hold their initial
  // values.
  bool built = false;
  SkColor color = 0;
  float width = 0;
  float touchWidth = 0;
  int mode = -1;
};

class ToolCommandsTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    Init();
  }
  std::vector<lorvan::ppapi::CursorChange> Cursors() {
    return board_.host().cursor_changes(id_);
  }
  // Gives TOOL_NONE for a page without a tool, so callers need no null check.
  ToolType ShownToolType() {
    BaseTool* tool = Shown()->GetCurrentTool();
    return tool ? tool->GetToolType() : TOOL_NONE;
  }
  // Reads colour and width from the tool's paint, then draws a short stroke for the values that
  // show up in the finished object. Each successful call therefore leaves one more object on the
  // page. The highlighter is read through it as well, so the cast has to accept that tool too.
  BrushSeen Brush() {
    BrushSeen seen;
    OnMain([&](WBInstanceTestPeer& p) {
      WBPage* page = p.current_page().get();
      auto* brush = dynamic_cast<BrushTool*>(page->GetCurrentTool());
      if (!brush)
        return;
      seen.built = true;
      seen.color = brush->paint().getColor();
      seen.width = brush->paint().getStrokeWidth();
      brush->HandleTouch(TOUCH_BEGIN, {10, 10}, 1.0f, page);
      brush->HandleTouch(TOUCH_MOVE, {20, 20}, 1.0f, page);
      brush->HandleTouch(TOUCH_END, {30, 30}, 1.0f, page);
      // The stroke just ended is the last object in the list. Its first recorded width is compared
      // with the chosen touch width.
      const ToolPath& drawn = *page->GetToolPaths().back();
      seen.touchWidth = drawn.widths[0];
      seen.mode = drawn.brushMode;
    });
    return seen;
  }
};

TEST_F(ToolCommandsTest, BrushParametersDefaultsAndLines) {
  // The colours show the conversion to int: 255.9 is cut to 255, and 4294901760 lies 65536 below 2
  // to the power of 32, so it wraps to -65536, which is 0xFFFF0000. A touch width of 0 is accepted
  // while -1 keeps the default 4, whereas a stroke width must be above 0. For cases that are not
  // built, the expected values after `built` are not read.
  const struct {
    const char* name;
    json params;
    bool built;
    SkColor color;
    float width, touchWidth;
    int mode;
    // Log messages that must appear; an empty list makes no claim about the log.
    std::vector<std::string> lines;
  } cases[] = {
      {"colour and width only",
       {{"color", -65536}, {"width", 3}},
       true,
       0xFFFF0000,
       3.0f,
       4.0f,
       1,
       {"cannot find solid key", "cannot find mode key",
        "cannot find touchWidth key"}},
      {"no colour", {{"width", 3}}, false, 0, 0, 0, 0, {}},
      {"width 0", {{"color", 1}, {"width", 0}}, false, 0, 0, 0, 0, {}},
      {"width -1", {{"color", 1}, {"width", -1}}, false, 0, 0, 0, 0, {}},
      {"width 0.5", {{"color", 1}, {"width", 0.5}}, true, 1, 0.5f, 4.0f, 1, {}},
      {"touch width -1 keeps the default",
       {{"color", 1}, {"width", 2}, {"touchWidth", -1}},
       true,
       1,
       2.0f,
       4.0f,
       1,
       {"touchWidth:-1.000000 less 0"}},
      {"touch width 0",
       {{"color", 1}, {"width", 2}, {"touchWidth", 0}},
       true,
       1,
       2.0f,
       0.0f,
       1,
       {}},
      {"mode as a double counts as missing",
       {{"color", 1}, {"width", 2}, {"mode", 1.5}},
       true,
       1,
       2.0f,
       4.0f,
       1,
       {"cannot find mode key"}},
      {"mode 0",
       {{"color", 1}, {"width", 2}, {"mode", 0}},
       true,
       1,
       2,
       4,
       0,
       {}},
      {"colour cut toward zero",
       {{"color", 255.9}, {"width", 2}},
       true,
       255,
       2.0f,
       4.0f,
       1,
       {}},
      {"colour beyond the int range wraps",
       {{"color", 4294901760.0}, {"width", 2}},
       true,
       0xFFFF0000,
       2.0f,
       4.0f,
       1,
       {}},
  };
  NewPage(1, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's brush, so that a refused command leaves no tool instead of an
    // old one that would look built.
    board_.Command(id_, "unChosen", json::object());
    // Counted after "unChosen", which changes the cursor itself.
    const size_t cursors = Cursors().size();
    board_.TakeLog();
    board_.Command(id_, "chooseBrush", c.params);
    // Taken before Brush() draws, so that it holds the command's own lines.
    const std::string log = board_.TakeLog();
    BrushSeen seen = Brush();
    ASSERT_EQ(seen.built, c.built);
    EXPECT_EQ(Cursors().size(), cursors + (c.built ? 1 : 0));
    if (!c.built) {
      EXPECT_TRUE(LogHas(log, "GetColorWidthParams failed")) << log;
      // A missing colour is refused without a line from the parser, unlike the optional keys,
      // which are reported as not found.
      if (c.name == std::string("no colour")) {
        EXPECT_FALSE(LogHas(log, "cannot find")) << "no parser line: " << log;
      }
      continue;
    }
    EXPECT_EQ(seen.color, c.color);
    EXPECT_EQ(seen.width, c.width);
    EXPECT_EQ(seen.touchWidth, c.touchWidth);
    EXPECT_EQ(seen.mode, c.mode);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLogMessage(log, line)) << line;
  }
  // The highlighter's mode preset is 0.
  board_.Command(id_, "chooseHighLighter", {{"color", 1}, {"width", 2}});
  // The parameters name no mode, so the 0 read below is the preset, where chooseBrush would give
  // 1.
  EXPECT_EQ(ShownToolType(), TOOL_HIGHLIGHTER);
  EXPECT_EQ(Brush().mode, 0);
}

TEST_F(ToolCommandsTest, CursorsByToolAndStatus) {
  NewPage(1, 0);
  using lorvan::ppapi::CursorChange;
  // The hot spots follow from 32 x 32 cursor images: the centre is (16, 16) and the eraser's point
  // is 6/32 and 20/32 of the size, (6, 20). Pointer rows expect (0, 0), as no hot spot is passed
  // for them.
  const struct {
    const char* command;
    json params;
    int type;  // PP_MouseCursor_Type in status 0
    PP_Point hot;
    ToolType tool;
  } rows[] = {
      {"chooseBrush",
       {{"color", 1}, {"width", 2}},
       PP_MOUSECURSOR_TYPE_CUSTOM,
       {3, 1},
       TOOL_BRUSH},
      {"chooseIntelligenceBrush",
       {{"color", 1}, {"width", 2}},
       PP_MOUSECURSOR_TYPE_CUSTOM,
       {3, 1},
       TOOL_INTELLIGENCE_BRUSH},
      {"chooseLaser", json(), PP_MOUSECURSOR_TYPE_CUSTOM, {16, 16}, TOOL_LASER},
      {"chooseRect",
       {{"color", 1}, {"width", 2}},
       PP_MOUSECURSOR_TYPE_CUSTOM,
       {16, 16},
       TOOL_RECT},
      {"chooseLine",
       {{"color", 1}, {"width", 2}},
       PP_MOUSECURSOR_TYPE_CUSTOM,
       {16, 16},
       TOOL_LINE},
      {"chooseText", json(), PP_MOUSECURSOR_TYPE_CUSTOM, {16, 16}, TOOL_TEXT},
      {"chooseErase",
       json::object(),
       PP_MOUSECURSOR_TYPE_CUSTOM,
       {6, 20},
       TOOL_ERASE},
      {"chooseMove", json(), PP_MOUSECURSOR_TYPE_POINTER, {0, 0}, TOOL_MOVE},
      {"chooseIcTool", json(), PP_MOUSECURSOR_TYPE_POINTER, {0, 0}, TOOL_IC},
      {"choosePptTool", json(), PP_MOUSECURSOR_TYPE_POINTER, {0, 0}, TOOL_PPT},
      {"chooseScsTool", json(), PP_MOUSECURSOR_TYPE_POINTER, {0, 0}, TOOL_SCS},
      {"unChosen", json(), PP_MOUSECURSOR_TYPE_POINTER, {0, 0}, TOOL_NONE},
  };
  // Each row runs in both statuses on the same page, so every command replaces the tool of the row
  // before.
  for (WBInstance::WBSTATUS status :
       {WBInstance::kNormal, WBInstance::kScaled}) {
    OnMain([&](WBInstanceTestPeer& p) { p.set_status(status); });
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.command) + " status " +
                   std::to_string(status));
      const size_t before = Cursors().size();
      board_.Command(id_, row.command, row.params);
      std::vector<CursorChange> after = Cursors();
      const bool pointer = row.type == PP_MOUSECURSOR_TYPE_POINTER;
      // In status 0 each command changes the cursor once. When scaled, just the pointer rows do,
      // as the custom cursors are skipped there.
      ASSERT_EQ(after.size(), before + (status == 0 || pointer ? 1 : 0));
      if (after.size() > before) {
        EXPECT_EQ(after.back().type, row.type);
        EXPECT_EQ(after.back().hot_spot.x, row.hot.x);
        EXPECT_EQ(after.back().hot_spot.y, row.hot.y);
      }
      if (row.tool != TOOL_NONE)
        EXPECT_EQ(ShownToolType(), row.tool) << "the tool changes anyway";
      else
        EXPECT_EQ(Shown()->GetCurrentTool(), nullptr);
    }
  }
}

TEST_F(ToolCommandsTest, NoCustomCursorBeforeTheFirstInit) {
  // This second board never gets Init, so it has no cursor images and no page; both tools go to
  // the stored slot and the laser replaces the brush.
  PP_Instance fresh = board_.Create();
  board_.Command(fresh, "chooseBrush", {{"color", 1}, {"width", 2}});
  board_.Command(fresh, "chooseLaser", json());
  EXPECT_TRUE(board_.host().cursor_changes(fresh).empty());
  bool stored = false;
  board_.OnMain(fresh, [&](WBInstanceTestPeer& p) {
    stored = p.stored_tool() && p.stored_tool()->GetToolType() == TOOL_LASER;
  });
  EXPECT_TRUE(stored) << "the command goes on without its cursor";
  // The fixture keeps track of id_ alone, so the extra board is destroyed here.
  board_.Destroy(fresh);
}

TEST_F(ToolCommandsTest, WithoutAPageOneStoredToolGoesToTheNextPage) {
  // Reads the type of the tool kept for the next page, or TOOL_NONE when the slot is empty.
  auto stored = [&] {
    ToolType type = TOOL_NONE;
    OnMain([&](WBInstanceTestPeer& p) {
      type = p.stored_tool() ? p.stored_tool()->GetToolType() : TOOL_NONE;
    });
    return type;
  };
  board_.Command(id_, "chooseRect", {{"color", 1}, {"width", 2}});
  board_.Command(id_, "chooseLine", {{"color", 1}, {"width", 2}});
  EXPECT_EQ(stored(), TOOL_LINE) << "the rectangle tool was destroyed";
  board_.Command(id_, "unChosen", json());
  EXPECT_EQ(stored(), TOOL_NONE) << "unChosen destroys the stored tool";
  board_.Command(id_, "chooseLaser", json());
  // Showing a page moves the stored tool to it and leaves the slot empty.
  NewPage(1, 0);
  EXPECT_EQ(ShownToolType(), TOOL_LASER);
  EXPECT_EQ(stored(), TOOL_NONE);
}

TEST_F(ToolCommandsTest, RegularFlagBelongsToTheToolObject) {
  board_.TakeLog();
  // Three refusals, each with its own log line: no page, a page without a tool, and parameters
  // without the key "isRegular".
  board_.Command(id_, "setCurrentToolRegular", {{"isRegular", true}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "no current page"));
  NewPage(1, 0);
  board_.Command(id_, "setCurrentToolRegular", {{"isRegular", true}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "No Tool is selected"));
  board_.Command(id_, "setCurrentToolRegular", {{"regular", true}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "SetCurrentToolRegular failed"));

  board_.Command(id_, "chooseBrush", {{"color", 1}, {"width", 2}});
  board_.Command(id_, "setCurrentToolRegular", {{"isRegular", true}});
  EXPECT_TRUE(Shown()->GetCurrentTool()->IsRegular());
  // A new tool object starts with the flag off, although the brush before it had it on.
  board_.Command(id_, "chooseRect", {{"color", 1}, {"width", 2}});
  EXPECT_FALSE(Shown()->GetCurrentTool()->IsRegular());
}

TEST_F(ToolCommandsTest, EraserTypeAndFailure) {
  NewPage(1, 0);
  // A type of 1.5 is no integer and counts as missing, so like an empty dictionary it gives the
  // default, 3. A bare string is no dictionary and fails the parse; its expected type is not read.
  const struct {
    json params;
    bool built;
    int type;
  } cases[] = {{{{"type", 1}}, true, 1},
               {{{"type", 1.5}}, true, 3},
               {json::object(), true, 3},
               {json("eraser"), false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // Clears the eraser of the case before, so that a null tool below means the command was
    // refused.
    board_.Command(id_, "unChosen", json());
    board_.TakeLog();
    board_.Command(id_, "chooseErase", c.params);
    const std::string log = board_.TakeLog();
    auto* eraser = dynamic_cast<EraseTool*>(Shown()->GetCurrentTool());
    ASSERT_EQ(eraser != nullptr, c.built);
    if (eraser) {
      EXPECT_EQ(eraser->eraseType(), c.type);
    }
    EXPECT_EQ(LogHas(log, "ChooseEraser Params Paser Error"), !c.built);
    EXPECT_EQ(LogHas(log, "paramsVar is not a dictionary"), !c.built);
  }
}

class SetTextTest : public ToolCommandsTest {
 protected:
  void SetUp() override {
    ToolCommandsTest::SetUp();
    NewPage(1, 0);
  }
  // The defaults give a finished red text at (120, 45). The index -1 asks for a new text; 0 or
  // more means that an opened one is being replaced.
  static json Text(const std::string& text, int index, int x = 120) {
    return {{"color", -65536}, {"size", 20},   {"nIndex", index},  {"x", x},
            {"y", 45},         {"text", text}, {"bFinished", true}};
  }
  // Adds a horizontal line from x 300 to 400, well away from the text so that OpenText does not
  // press on it. The caller chooses the id, which lets Listed() name the object.
  void Shape(const std::string& id, int y) {
    board_.Command(
        id_, "stuShapeAddTrigger",
        {{"id", id},
         {"type", 1},
         {"color", -16776961},
         {"width", 2},
         {"solid", false},
         {"points", {{{"x", 300}, {"y", y}}, {{"x", 400}, {"y", y}}}}});
  }
  // A press of the text tool on the text at (120, 45) opens it.
  void OpenText() {
    // The press goes to the tool on the page, so the text tool must be chosen first. This also
    // replaces the tool that the last "setText" left there.
    board_.Command(id_, "chooseText", json());
    float scale = 1;
    OnMain([&](WBInstanceTestPeer& p) { scale = p.canvas_scale(); });
    // The point to hit is (130, 38) on the canvas, just right of and above the text's position.
    // Mouse events come before scaling, so it is divided by the scale: at a scale of 2 the press
    // is at (65, 19).
    const int x = static_cast<int>(130 / scale);
    const int y = static_cast<int>(38 / scale);
    using lorvan::ppapi::MakeMouseEvent;
    board_.host().SendInputEvent(
        id_, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEDOWN, x, y));
    board_.host().SendInputEvent(
        id_, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEUP, x, y));
    auto* tool = dynamic_cast<TextTool*>(Shown()->GetCurrentTool());
    // A failed ASSERT leaves this helper but not the test that called it, which then runs on.
    ASSERT_TRUE(tool && tool->IsEditing()) << "the press opened the text";
  }
  // An object's id, or "text:<first line>@<sync key>".
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    OnMain([&](WBInstanceTestPeer& p) {
      for (const ToolPathPtr& o : p.current_page()->GetToolPaths()) {
        // Texts are shown by content and sync key, because the tests do not choose their ids as
        // they do for shapes.
        out.push_back(o->type == PATH_TEXT
                          ? "text:" + o->textLines[0] + "@" + o->syncKey
                          : o->id);
      }
    });
    return out;
  }
};

TEST_F(SetTextTest, AddsStampsAndReadsItsKeys) {
  board_.TakeLog();
  // U+2002 is an en space; the log line must already show a plain one.
  board_.Command(id_, "setText", Text("hi\u2002there", -1));
  EXPECT_TRUE(LogHas(board_.TakeLog(), "hi there bFinished=1"));
  std::string stamp;
  OnMain([&](WBInstanceTestPeer& p) {
    stamp = p.current_page()->GetToolPaths().back()->positionStamp;
  });
  // x 120 and y 45 with two decimals each, joined without a separator.
  EXPECT_EQ(stamp, "120.0045.00");
  EXPECT_EQ(Listed().size(), 1u);

  json unfinished = Text("b", -1, 300);
  unfinished.erase("bFinished");
  board_.Command(id_, "setText", unfinished);
  bool finished = true;
  OnMain([&](WBInstanceTestPeer& p) {
    finished = p.current_page()->GetToolPaths().back()->finished;
  });
  EXPECT_FALSE(finished) << "no bFinished: not finished";

  // A negative x fails the parse, so no text is added for it.
  board_.Command(id_, "setText", Text("c", -1, -1));
  std::string log = board_.TakeLog();
  EXPECT_TRUE(LogHas(log, "x:-1 less 0")) << log;
  EXPECT_TRUE(LogHas(log, "GetTextParams failed")) << log;
}

TEST_F(SetTextTest, AReopenedTextIsReplacedWhereverItNowStands) {
  // The list becomes "a", the text, "b", so the text stands at index 1.
  Shape("a", 200);
  board_.Command(id_, "setText", Text("old", -1));
  Shape("b", 250);
  const std::vector<std::string> before = Listed();
  ASSERT_EQ(before.size(), 3u);
  // Everything after the "@" is the sync key; the text "old" holds no "@" itself.
  const std::string key = before[1].substr(before[1].find('@') + 1);
  OpenText();
  // A peer removes the object below the text: the text moves to index 0
  // and the press's index 1 now holds "b".
  board_.Command(id_, "stuShapeDelTrigger", {{"id", "a"}});
  // Index 1 now belongs to "b". The opened text is found by id at index 0 and removed, and its
  // replacement goes to the end, which gives "b" and then "new".
  board_.Command(id_, "setText", Text("new", 1));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"b", "text:new@" + key}))
      << "replaced with its sync key, the other object stays";

  // Opened, then gone: the text comes as a new one.
  OpenText();
  OnMain([&](WBInstanceTestPeer& p) {
    std::string k;
    SkPoint at;
    // Removes the opened text at index 1 directly, leaving "b" alone in the list.
    p.current_page()->DeleteToolPathPublic(1, k, at);
  });
  // The index 0 now points at "b". No object has the opened id, so nothing is removed and "again"
  // is added behind it.
  board_.Command(id_, "setText", Text("again", 0));
  std::vector<std::string> last = Listed();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0], "b");
  // Finding the prefix at position 0 means that the entry starts with it. The sync key after the
  // "@" is left open.
  EXPECT_EQ(last[1].rfind("text:again@", 0), 0u) << last[1];
}

TEST_F(ToolCommandsTest, InsertImage) {
  NewPage(1, 0);
  // The laser serves as a marker: as long as it is the current tool, no image tool has taken its
  // place.
  board_.Command(id_, "chooseLaser", json());
  const json picture = {
      {"imageData", Buffer(MakePng(40, 30, SK_ColorBLUE, SK_ColorBLUE))}};
  OnMain([&](WBInstanceTestPeer& p) { p.set_status(WBInstance::kScaled); });
  board_.TakeLog();
  board_.Command(id_, "insertImage", picture);
  EXPECT_EQ(ShownToolType(), TOOL_LASER) << "nothing in status 1";
  // The parser's complaints name the key, so their absence fits a return before parsing.
  EXPECT_FALSE(LogHas(board_.TakeLog(), "imageData")) << "not even parsed";
  OnMain([&](WBInstanceTestPeer& p) { p.set_status(WBInstance::kNormal); });

  // Three kinds of unusable data: an empty buffer, six bytes that are no image, and a number where
  // a buffer is expected.
  board_.Command(id_, "insertImage", {{"imageData", {{"$arraybuffer", ""}}}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "buffer_size is 0"));
  board_.Command(id_, "insertImage",
                 {{"imageData", Buffer(SkData::MakeWithCopy("no png", 6))}});
  board_.Command(id_, "insertImage", {{"imageData", 5}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "GetInsertImageParams failed"));
  EXPECT_EQ(ShownToolType(), TOOL_LASER) << "no picture, no tool";

  EXPECT_EQ(Shown()->GetToolPathSize(), 0u);
  // The same picture that was ignored while scaled is accepted now that the status is normal.
  board_.Command(id_, "insertImage", picture);
  // Placed at the paint the command asked for; the laser comes back.
  ASSERT_EQ(Shown()->GetToolPathSize(), 1u);
  EXPECT_EQ(Shown()->GetToolPaths()[0]->type, PATH_IMAGE);
  EXPECT_EQ(ShownToolType(), TOOL_LASER);
}

TEST_F(ToolCommandsTest, ClearUndoAndRedoAskForAPaint) {
  NewPage(1, 0);
  // Two strokes: undo leaves one, redo keeps that count, and clear leaves none.
  Stroke();
  Stroke();
  board_.Command(id_, "chooseUndo", json());
  EXPECT_EQ(Shown()->GetToolPathSize(), 1u);
  board_.Command(id_, "chooseRedo", json());
  EXPECT_EQ(Shown()->GetToolPathSize(), 1u) << "redo does nothing";
  board_.Command(id_, "clear", json());
  EXPECT_EQ(Shown()->GetToolPathSize(), 0u);
}

}  // namespace
