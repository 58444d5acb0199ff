// Tool selection: each command builds its tool, sets its cursor and gives
// the tool to the page on show, or keeps it for the next page shown.
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/tool_params.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/tools/arrow_tool.h"
#include "ppapi-board/tools/brush_tool.h"
#include "ppapi-board/tools/erase_tool.h"
#include "ppapi-board/tools/high_lighter_tool.h"
#include "ppapi-board/tools/ic_tool.h"
#include "ppapi-board/tools/image_tool.h"
#include "ppapi-board/tools/intelligence_brush_tool.h"
#include "ppapi-board/tools/laser_tool.h"
#include "ppapi-board/tools/line_tool.h"
#include "ppapi-board/tools/move_tool.h"
#include "ppapi-board/tools/oval_tool.h"
#include "ppapi-board/tools/ppt_tool.h"
#include "ppapi-board/tools/rect_tool.h"
#include "ppapi-board/tools/scs_tool.h"
#include "ppapi-board/tools/text_tool.h"
#include "ppapi-board/tools/triangle_tool.h"
#include "ppapi/cpp/mouse_cursor.h"

namespace {

// The laser command takes no parameters, so its colour and width are fixed here. The colour is in
// Skia's ARGB order: opaque, red 254, green 0, blue 40.
constexpr SkColor kLaserColor = 0xFFFE0028;
constexpr float kLaserWidth = 10.0f;

}  // namespace

// Sets a custom cursor whose hot spot depends on the image size, except for the pen, which keeps
// (3, 1). A null image, as on a board before its first init, leaves the cursor as it is. A refusal
// is just logged, so the calling command still installs its tool.
void WBInstance::SetToolCursor(const pp::ImageData* image, HotSpot spot) {
  if (!image)
    return;
  const pp::Size size = image->size();
  const int32_t w = std::max(size.width(), 0);
  const int32_t h = std::max(size.height(), 0);
  pp::Point at(3, 1);
  if (spot == HotSpot::kCentre) {
    at = pp::Point(w / 2, h / 2);
  } else if (spot == HotSpot::kEraser) {
    // The factor 0.03125 is 1/32: the hot spot is given on a 32 x 32 grid and scaled to the image.
    // A 32 x 32 image gives (6, 20), a 64 x 64 one (12, 40); fractions are cut off.
    at = pp::Point(
        static_cast<int32_t>(static_cast<float>(w) * 6.0f * 0.03125f),
        static_cast<int32_t>(static_cast<float>(h) * 20.0f * 0.03125f));
  }
  if (!pp::MouseCursor::SetCursor(this, PP_MOUSECURSOR_TYPE_CUSTOM, *image,
                                  at)) {
    WB_LOG("%d, SetCursor failed", pp_instance());
  }
}

// Unlike the custom cursors, this one is set by its callers whatever the board's status.
// ChooseMove passes false and so leaves a refusal out of the log.
void WBInstance::SetPointerCursor(bool logRefusal) {
  if (!pp::MouseCursor::SetCursor(this, PP_MOUSECURSOR_TYPE_POINTER) &&
      logRefusal) {
    WB_LOG("%d, SetCursor failed", pp_instance());
  }
}

// Hands the tool over to the page on show, or to the single slot for the next page. Without a page
// a tool stored earlier is destroyed and no paint is asked for.
void WBInstance::InstallTool(std::unique_ptr<BaseTool> tool, ToolPaint paint) {
  if (!_currentPage) {
    _storedTool = std::move(tool);
    return;
  }
  // SetTool runs under each paint policy, and its result says whether the change needs a repaint.
  // kIfNeeded follows that result, kAlways paints regardless and kNever ignores it.
  const bool needed = _currentPage->SetTool(std::move(tool));
  if (paint == ToolPaint::kAlways || (paint == ToolPaint::kIfNeeded && needed))
    RequestPaint(false);
}

// Shared path of the brush, highlighter and intelligence brush. `mode` comes in as the caller's
// preset and stays when the parameters hold no usable one. Parsing comes first, so a refused
// command leaves both cursor and tool as they were.
void WBInstance::ChooseBrushFamily(const pp::Var& params,
                                   int32_t mode,
                                   const MakeBrush& make) {
  int32_t color = 0;
  float width = 2.0f;
  bool solid = false;
  float touchWidth = 4.0f;
  if (!ParamsParser::GetChooseBrushParams(params, color, width, solid,
                                          touchWidth, mode)) {
    WB_LOG("%d, GetColorWidthParams failed", pp_instance());
    return;
  }
  // In another status the cursor is left alone, but the tool is still installed.
  if (_status == kNormal)
    SetToolCursor(_brushCursor.get(), HotSpot::kPen);
  // The colour arrives as a signed int and is reinterpreted as ARGB: -65536 becomes 0xFFFF0000,
  // opaque red.
  InstallTool(make(static_cast<SkColor>(color), width, touchWidth, mode),
              ToolPaint::kIfNeeded);
}

void WBInstance::ChooseBrush(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  // The maker runs before ChooseBrushFamily returns, so capturing `this` does not outlive the
  // call. The canvas scale is read once, when the tool is built. The mode preset is 1 here and 0
  // for the highlighter.
  ChooseBrushFamily(params, 1, [this](SkColor c, float w, float t, int32_t m) {
    return std::make_unique<BrushTool>(_devicePixelRatio, _canvasScale.load(),
                                       c, w, t, m, 1.0f);
  });
}

void WBInstance::ChooseHighLighter(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ChooseBrushFamily(params, 0, [this](SkColor c, float w, float t, int32_t m) {
    return std::make_unique<HighLighterTool>(
        _devicePixelRatio, _canvasScale.load(), c, w, t, m, false);
  });
}

void WBInstance::ChooseIntelligenceBrush(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ChooseBrushFamily(params, 1, [this](SkColor c, float w, float t, int32_t m) {
    return std::make_unique<IntelligenceBrushTool>(
        _devicePixelRatio, _canvasScale.load(), c, w, t, m);
  });
}

void WBInstance::ChooseLaser(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (_status == kNormal)
    SetToolCursor(_laserCursor.get(), HotSpot::kCentre);
  InstallTool(
      std::make_unique<LaserTool>(_devicePixelRatio, _canvasScale.load(),
                                  kLaserColor, kLaserWidth),
      ToolPaint::kIfNeeded);
}

void WBInstance::ChooseIcTool(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  // IcTool, PptTool and ScsTool share this pattern: the pointer cursor in every status, then a
  // tool built without reading the parameters.
  SetPointerCursor(true);
  InstallTool(std::make_unique<IcTool>(_devicePixelRatio, _canvasScale.load()),
              ToolPaint::kIfNeeded);
}

void WBInstance::ChoosePptTool(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  SetPointerCursor(true);
  InstallTool(std::make_unique<PptTool>(_devicePixelRatio, _canvasScale.load()),
              ToolPaint::kIfNeeded);
}

void WBInstance::ChooseScsTool(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  SetPointerCursor(true);
  // Shared screens are mapped without the device pixel ratio.
  InstallTool(std::make_unique<ScsTool>(1.0f, _canvasScale.load()),
              ToolPaint::kIfNeeded);
}

// Takes the tool off the page by setting a null one, with a paint if the page says it is needed.
// Without a page it empties the slot instead, so the next page shown starts without a tool.
void WBInstance::UnChosen(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  SetPointerCursor(true);
  if (_currentPage) {
    if (_currentPage->SetTool(nullptr))
      RequestPaint(false);
  } else {
    _storedTool.reset();
  }
}

void WBInstance::Clear(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (!_currentPage)
    return;
  // Paints without asking whether anything was removed, as undo and redo below do too.
  _currentPage->Clear();
  RequestPaint(false);
}

void WBInstance::ChooseUndo(const pp::Var&) {
  if (!_currentPage)
    return;
  _currentPage->Undo();
  RequestPaint(false);
}

void WBInstance::ChooseRedo(const pp::Var&) {
  if (!_currentPage)
    return;
  _currentPage->Redo();
  RequestPaint(false);
}

// The flag is set on the tool object now on the page, so a tool chosen later does not inherit it.
// A tool waiting in _storedTool is not reached: without a page the command logs and returns.
void WBInstance::SetCurrentToolRegular(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  bool regular = false;
  if (!ParamsParser::GetRegularParams(params, regular)) {
    WB_LOG("%d, SetCurrentToolRegular failed", pp_instance());
    return;
  }
  if (!_currentPage) {
    WB_LOG("no current page");
    return;
  }
  BaseTool* tool = _currentPage->GetCurrentTool();
  if (!tool) {
    WB_LOG("%d, No Tool is selected,so SetCurrentToolRegular failed,tool is %d",
           pp_instance(), static_cast<int>(_currentPage->CurrentToolType()));
    return;
  }
  tool->SetRegular(regular);
}

// Shared path of the rectangle, arrow, line, oval and triangle, built like ChooseBrushFamily:
// parse, cursor in normal status, install. `line` picks the parser, and with it whether the third
// value passed to `make` means dashed or solid.
void WBInstance::ChooseShapeFamily(const pp::Var& params,
                                   bool line,
                                   const MakeShape& make) {
  int32_t color = 0;
  float width = 2.0f;
  bool flag = false;  // solid, or dashed for the line
  const bool parsed =
      line ? ParamsParser::GetChooseLineParams(params, color, width, flag)
           : ParamsParser::GetColorWidthParams(params, color, width, flag);
  if (!parsed) {
    WB_LOG("%d, GetColorWidthParams failed", pp_instance());
    return;
  }
  if (_status == kNormal)
    SetToolCursor(_lineCursor.get(), HotSpot::kCentre);
  InstallTool(make(static_cast<SkColor>(color), width, flag),
              ToolPaint::kIfNeeded);
}

void WBInstance::ChooseRect(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ChooseShapeFamily(params, false, [this](SkColor c, float w, bool solid) {
    return std::make_unique<RectTool>(_devicePixelRatio, _canvasScale.load(), c,
                                      w, solid);
  });
}

void WBInstance::ChooseArrow(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  // "solid" is read and not used.
  ChooseShapeFamily(params, false, [this](SkColor c, float w, bool) {
    return std::make_unique<ArrowTool>(_devicePixelRatio, _canvasScale.load(),
                                       c, w);
  });
}

void WBInstance::ChooseLine(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ChooseShapeFamily(params, true, [this](SkColor c, float w, bool dashed) {
    return std::make_unique<LineTool>(_devicePixelRatio, _canvasScale.load(), c,
                                      w, dashed);
  });
}

void WBInstance::ChooseOval(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ChooseShapeFamily(params, false, [this](SkColor c, float w, bool solid) {
    return std::make_unique<OvalTool>(_devicePixelRatio, _canvasScale.load(), c,
                                      w, solid);
  });
}

void WBInstance::ChooseTriangle(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ChooseShapeFamily(params, false, [this](SkColor c, float w, bool solid) {
    return std::make_unique<TriangleTool>(_devicePixelRatio,
                                          _canvasScale.load(), c, w, solid);
  });
}

void WBInstance::ChooseEraser(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  // Stays ERASE_ALL when the parameters parse but give no usable type; an empty dictionary or a
  // type of 1.5 ends up here.
  int32_t type = EraseTool::ERASE_ALL;
  if (!ParamsParser::GetEraserParams(params, type)) {
    WB_LOG("ChooseEraser Params Paser Error");
    return;
  }
  if (_status == kNormal)
    SetToolCursor(_eraserCursor.get(), HotSpot::kEraser);
  InstallTool(
      std::make_unique<EraseTool>(_devicePixelRatio, _canvasScale.load(),
                                  static_cast<EraseTool::EraseType>(type)),
      ToolPaint::kIfNeeded);
}

void WBInstance::ChooseMove(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  SetPointerCursor(false);
  InstallTool(
      std::make_unique<MoveTool>(_devicePixelRatio, _canvasScale.load()),
      ToolPaint::kIfNeeded);
}

void WBInstance::ChooseText(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (_status == kNormal)
    SetToolCursor(_lineCursor.get(), HotSpot::kCentre);
  // An empty text tool: it waits for a press that opens an existing text, while new text comes in
  // through SetText. It has nothing to draw yet, so no paint is asked for.
  InstallTool(std::make_unique<TextTool>(_devicePixelRatio, _canvasScale.load(),
                                         0, 2.0f, 0, 0, std::string()),
              ToolPaint::kNever);
}

// Adds a text, or replaces the one opened for editing. The old text is removed and its sync key
// and anchor are kept, a new tool is built with them, its object is added to the page, and the
// tool then becomes the current one. The steps must stay in this order, because SetTool replaces
// the tool that `current` and `open` point to.
void WBInstance::SetText(const pp::Var& params) {
  int32_t color = 0;
  float size = 2.0f;
  int32_t index = -1;
  int32_t x = 0;
  int32_t y = 0;
  std::string text;
  bool finished = false;
  if (!ParamsParser::GetTextParams(params, color, size, index, x, y, text,
                                   finished)) {
    WB_LOG("%d, GetTextParams failed", pp_instance());
    return;
  }
  if (!_currentPage) {
    WB_LOG("current page is null");
    return;
  }
  // Filled in by the deletion below, which passes both back by reference. They keep these initial
  // values for a new text.
  std::string syncKey;
  SkPoint anchor = SkPoint::Make(0, 0);
  BaseTool* current = _currentPage->GetCurrentTool();
  // The type check is what makes the static_cast below valid. The index serves just as a sign that
  // an existing text is meant; its value is not used as a position.
  if (current && current->GetToolType() == TOOL_TEXT && index >= 0) {
    auto* open = static_cast<TextTool*>(current);
    if (open->IsEditing()) {
      // Peers' removals and undo move objects in the list while the box is
      // open: the opened text is found by its id, and when it is gone the
      // text comes as a new one.
      const ToolPathList& objects = _currentPage->GetToolPaths();
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->id == open->OpenedTextId()) {
          // `objects` refers to the page's own list, which this call changes, so the loop must
          // leave at once.
          _currentPage->DeleteToolPathPublic(static_cast<int>(i), syncKey,
                                             anchor);
          break;
        }
      }
      // Ends the editing even when the opened text was no longer in the list.
      open->SetEditing(false);
      _currentPage->SetTextEditIndex(-1);
    }
  }
  // Turns en spaces into plain ones in place, before the text is logged and handed to the tool.
  KillEUSpace(text);
  WB_LOG("%s bFinished=%d", text.c_str(), finished ? 1 : 0);
  // The font size is scaled to device pixels, so 20 at a ratio of 2 becomes 40. The position goes
  // to the tool as it was parsed.
  size = size * _devicePixelRatio;
  auto tool =
      std::make_unique<TextTool>(_devicePixelRatio, _canvasScale.load(),
                                 static_cast<SkColor>(color), size, x, y, text);
  char stamp[64];
  // The two numbers follow each other without a separator: x 120 and y 45 give "120.0045.00". Two
  // int32 values need at most 28 characters and the terminator, so 64 bytes are enough.
  std::snprintf(stamp, sizeof stamp, "%.2f%.2f", static_cast<double>(x),
                static_cast<double>(y));
  tool->SetPositionStamp(stamp);
  tool->SetSyncKey(syncKey);
  tool->SetAnchor(anchor);
  tool->SetFinished(finished);
  // The stamp, key, anchor and finished flag must be set before this call, since the object added
  // to the page carries them. It must also come before the move below, after which `tool` is
  // empty.
  tool->AddPath(_currentPage.get());
  _currentPage->SetTool(std::move(tool));
  RequestPaint(false);
}

void WBInstance::InsertImage(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  // Checked before parsing, so a scaled board does not decode the picture at all.
  if (_status == kScaled)
    return;
  sk_sp<SkImage> picture;
  if (!ParamsParser::GetInsertImageParams(params, picture)) {
    WB_LOG("%d, GetInsertImageParams failed", pp_instance());
    return;
  }
  if (!picture)
    return;
  // The picture is placed on the page during the paint, hence kAlways: without that paint it would
  // not appear in the page's objects.
  InstallTool(ImageTool::CreateImageTool(_devicePixelRatio, _canvasScale.load(),
                                         picture, _pageSize),
              ToolPaint::kAlways);
}
