/*
 * Draws a temporary trail and mirrors it to peers. A press opens one sync record and keeps its
 * key, moves push points under that key, and the release removes the record, so the press must
 * come first. No object is added to the page; a paint redraws the page and puts the trail over it.
 */
#include "ppapi-board/tools/laser_tool.h"

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi/cpp/input_event.h"

namespace {

// The trail shows this many of the latest points.
constexpr size_t kTrailPoints = 20;

}  // namespace

LaserTool::LaserTool(float devicePixelRatio,
                     float canvasScale,
                     SkColor color,
                     float width)
    : PaintTool(devicePixelRatio, canvasScale, color, width) {
  _toolType = TOOL_LASER;
}

bool LaserTool::HandleMouse(const pp::MouseInputEvent& event,
                            WBPage* page,
                            bool unscaled) {
  const Gesture gesture = GestureOf(event);
  const SkPoint point = EventPoint(event, unscaled);
  DataToolManager* sync = DataToolManager::Instance();
  switch (gesture) {
    case Gesture::kPress:
      page->AddToolBGImage();
      _drawing = true;
      _trail.reset();
      _trail.moveTo(point);
      // The record's width and colour are fixed; peers draw their own.
      _syncKey = sync->AddCommonToolContent(point, 2.0f, PATH_LASER, 0, page,
                                            false, "");
      return false;
    case Gesture::kMove:
      _trail.lineTo(point);
      sync->PushLaserToolContent(page, point, _syncKey, page->GetSyncId(false));
      return true;
    case Gesture::kRelease:
      _drawing = false;
      _trail.reset();
      sync->RemoveLaserToolContent(page, _syncKey, page->GetSyncId(false));
      return true;
    case Gesture::kNone:
      break;
  }
  return false;
}

bool LaserTool::Paint(WBPage* page, bool) {
  page->RepaintAll(true);
  // The path keeps the whole drag and the limit applies just here: of 25 points, 6 to 25 are
  // shown.
  page->PaintLaser(_trail, _paint, kTrailPoints);
  return false;
}
