// Tool selection: each command builds its tool, sets its cursor and gives
// the tool to the page on show, or keeps it for the next page shown.
#include <memory>
#include <utility>

#include "ppapi-board/instance/stub_command.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/log/file_logger.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/tool_params.h"
#include "ppapi-board/tools/brush_tool.h"
#include "ppapi-board/tools/high_lighter_tool.h"
#include "ppapi-board/tools/ic_tool.h"
#include "ppapi-board/tools/intelligence_brush_tool.h"
#include "ppapi-board/tools/laser_tool.h"
#include "ppapi-board/tools/ppt_tool.h"
#include "ppapi-board/tools/scs_tool.h"
#include "ppapi/cpp/mouse_cursor.h"

namespace {

constexpr SkColor kLaserColor = 0xFFFE0028;
constexpr float kLaserWidth = 10.0f;

}  // namespace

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
    at = pp::Point(
        static_cast<int32_t>(static_cast<float>(w) * 6.0f * 0.03125f),
        static_cast<int32_t>(static_cast<float>(h) * 20.0f * 0.03125f));
  }
  if (!pp::MouseCursor::SetCursor(this, PP_MOUSECURSOR_TYPE_CUSTOM, *image,
                                  at)) {
    WB_LOG("%d, SetCursor failed", pp_instance());
  }
}

void WBInstance::SetPointerCursor(bool logRefusal) {
  if (!pp::MouseCursor::SetCursor(this, PP_MOUSECURSOR_TYPE_POINTER) &&
      logRefusal) {
    WB_LOG("%d, SetCursor failed", pp_instance());
  }
}

void WBInstance::InstallTool(std::unique_ptr<BaseTool> tool, ToolPaint paint) {
  if (!_currentPage) {
    _storedTool = std::move(tool);
    return;
  }
  const bool needed = _currentPage->SetTool(std::move(tool));
  if (paint == ToolPaint::kAlways || (paint == ToolPaint::kIfNeeded && needed))
    RequestPaint(false);
}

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
  if (_status == kNormal)
    SetToolCursor(_brushCursor.get(), HotSpot::kPen);
  InstallTool(make(static_cast<SkColor>(color), width, touchWidth, mode),
              ToolPaint::kIfNeeded);
}

void WBInstance::ChooseBrush(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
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

// The shape, text, eraser, move and picture tools come with their family.
WB_STUB_COMMAND(ChooseRect)
WB_STUB_COMMAND(ChooseArrow)
WB_STUB_COMMAND(ChooseLine)
WB_STUB_COMMAND(ChooseText)
WB_STUB_COMMAND(SetText)
WB_STUB_COMMAND(ChooseEraser)
WB_STUB_COMMAND(ChooseMove)
WB_STUB_COMMAND(InsertImage)
WB_STUB_COMMAND(ChooseOval)
WB_STUB_COMMAND(ChooseTriangle)
