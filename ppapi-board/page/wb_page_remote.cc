// The page's remote-stroke slot: the brush tool that draws a peer's stroke
// live beside the local user's tool.
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/tools/brush_tool.h"

void WBPage::SetCurrentStuPaintTool(std::unique_ptr<BrushTool> tool) {
  _remoteTool.reset();
  _remoteTool = std::move(tool);
}

void WBPage::StuPaint(const std::string& command,
                      SkPoint point,
                      float width,
                      int kind) {
  // Only SetCurrentStuPaintTool fills the slot with a brush; a test's
  // stand-in is not one.
  if (auto* brush = dynamic_cast<BrushTool*>(_remoteTool.get()))
    brush->StuPaint(command, point, width, this, kind);
}

void WBPage::RepaintAfterRemoval() {
  const bool frozen = _toolBGImage != nullptr;
  RemoveToolBGImage();
  RepaintAll(true);
  if (!frozen)
    return;
  AddToolBGImage();
  for (BaseTool* tool : {_currentTool.get(), _remoteTool.get()}) {
    if (auto* brush = dynamic_cast<BrushTool*>(tool))
      brush->RedrawLive(this);
  }
}
