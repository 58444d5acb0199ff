// The page's tool slots: the current tool with the one it replaced, the
// one-shot shape tool and the remote-stroke tool, and the frozen page that
// previews repaint over.
#include "ppapi-board/page/wb_page.h"

bool WBPage::SetTool(std::unique_ptr<BaseTool> tool) {
  _toolBGImage.reset();
  bool needRepaint = false;
  if (_currentTool) {
    _currentTool->SaveState(this);
    needRepaint = _currentTool->NeedRepaint();
    if (needRepaint)
      _currentTool->Paint(this, false);
    _remoteTool.reset();
  }
  _previousTool = std::move(_currentTool);
  _currentTool = std::move(tool);
  if (_currentTool)
    _toolType = _currentTool->GetToolType();
  GetPageRecord(_ppt_index)->newGroup = true;
  return needRepaint;
}

void WBPage::SetShapeTool(std::unique_ptr<BaseTool> tool) {
  _toolBGImage.reset();
  _shapeTool = std::move(tool);
}

void WBPage::RestoreOldTool() {
  _currentTool = std::move(_previousTool);
  if (_currentTool)
    _toolType = _currentTool->GetToolType();
}

std::unique_ptr<BaseTool> WBPage::ReleaseTool() {
  if (_currentTool)
    _currentTool->SaveState(this);
  return std::move(_currentTool);
}

bool WBPage::HandleMouse(const pp::MouseInputEvent& event, bool unscaled) {
  return _currentTool ? _currentTool->HandleMouse(event, this, unscaled)
                      : false;
}

bool WBPage::HandleTouch(TouchAction action, SkPoint point, float pressure) {
  return _currentTool ? _currentTool->HandleTouch(action, point, pressure, this)
                      : false;
}

bool WBPage::HandleMouseWheel(const pp::WheelInputEvent& event) {
  return _currentTool ? _currentTool->HandleMouseWheel(event, this) : false;
}

void WBPage::AddToolBGImage() {
  // The old snapshot goes first: two of them would double its memory.
  _toolBGImage.reset();
  _toolBGImage = _bitmap.drawsNothing()
                     ? nullptr
                     : SkImage::MakeRasterCopy(_bitmap.pixmap());
  _toolBGObjects = _toolPaths.size();
  _toolBGLast = _toolPaths.empty() ? nullptr : _toolPaths.back().get();
}

void WBPage::RemoveToolBGImage() {
  _toolBGImage.reset();
}

void WBPage::UpdateDynamicBackground(std::vector<char>&, bool&) {}
