/*
 * Selects, moves, resizes and deletes drawn objects. A hover sets the mode, the press acts on that
 * mode, drags change the selection, and the release sends the final position or keeps the drawn
 * band as the selection. A single picked object lives in `_held`, several in `_group`; both are
 * out of the page meanwhile, so Paint draws them itself and they must be handed back before they
 * are forgotten.
 */
#include "ppapi-board/tools/move_tool.h"

#include <utility>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/tools/image_tool.h"
#include "ppapi-board/tools/shape_tool.h"
#include "ppapi/cpp/input_event.h"
#include "ppapi/cpp/mouse_cursor.h"

namespace {

// Half the side of a handle's square and also the radius of its disc, so the area that reacts is
// 10 x 10 around the point.
constexpr float kHandleHalf = 5;
// A corner or an end this close to the press is the one dragged.
constexpr float kGrabDistance = 10;

// These types are resized by the corners of their bounds. Lines and arrows use their first two
// path points instead, and other types have no handles.
bool HasFourHandles(PathType type) {
  return type == PATH_RECT || type == PATH_OVAL || type == PATH_TRIANGLE ||
         type == PATH_IMAGE;
}

SkRect Square(SkPoint c) {
  return SkRect::MakeLTRB(c.fX - kHandleHalf, c.fY - kHandleHalf,
                          c.fX + kHandleHalf, c.fY + kHandleHalf);
}

SkPoint PathPoint(const SkPath& path, int index) {
  return path.countPoints() > index ? path.getPoint(index)
                                    : SkPoint::Make(0, 0);
}

// The pointers are borrowed: they hold good only while the list keeps its objects.
std::vector<ToolPath*> Pointers(const ToolPathList& list) {
  std::vector<ToolPath*> out;
  for (const ToolPathPtr& object : list)
    out.push_back(object.get());
  return out;
}

}  // namespace

SkPoint CaculateFixedPoint(const ToolPath* object, SkPoint point) {
  if (!object) {
    WB_LOG("toolPath is null");
    return {0, 0};
  }
  if (HasFourHandles(object->type)) {
    const SkRect& b = object->bounds;
    // Clockwise from the top left, the same order as the handles, so the opposite corner is two
    // further on: a grab at corner 3, bottom left, fixes corner (3 + 2) % 4 = 1, top right. On a
    // very small object the first corner within reach wins.
    const SkPoint corners[4] = {{b.fLeft, b.fTop},
                                {b.fRight, b.fTop},
                                {b.fRight, b.fBottom},
                                {b.fLeft, b.fBottom}};
    for (int i = 0; i < 4; ++i) {
      if (SkPoint::Distance(corners[i], point) < kGrabDistance)
        return corners[(i + 2) % 4];
    }
    return {0, 0};
  }
  if (object->type == PATH_LINE || object->type == PATH_ARROW) {
    // A press that is not near the first point counts as a grab of the second one, so the first
    // stays fixed.
    const SkPoint first = PathPoint(object->path, 0);
    return SkPoint::Distance(first, point) < kGrabDistance
               ? PathPoint(object->path, 1)
               : first;
  }
  return {0, 0};
}

void PaintAnchors(const SkRect anchors[4],
                  WBPage* page,
                  const SkRect& rect,
                  const SkPaint& paint) {
  SkCanvas* canvas = page->GetCanvas();
  if (!canvas || anchors[0].isEmpty())
    return;
  // The third square is filled only for types with four handles, so lines and arrows get their
  // discs without a box.
  if (!anchors[2].isEmpty())
    canvas->drawRect(rect, paint);
  SkPaint fill;
  fill.setColor(0xffffffff);
  SkPaint ring;
  ring.setColor(0xffff0000);
  ring.setAntiAlias(true);
  ring.setStrokeWidth(1);
  ring.setStyle(SkPaint::kStroke_Style);
  for (int i = 0; i < 4 && !anchors[i].isEmpty(); ++i) {
    const SkPoint c{anchors[i].centerX(), anchors[i].centerY()};
    canvas->drawCircle(c, kHandleHalf, fill);
    canvas->drawCircle(c, kHandleHalf, ring);
  }
}

// Null is accepted because callers pass `_held` without knowing whether something is held.
void AddToolPathToPage(WBPage* page, ToolPathPtr object) {
  if (object)
    page->AddToolPath(std::move(object), false, false);
}

MoveTool::MoveTool(float devicePixelRatio, float canvasScale)
    : PaintTool(devicePixelRatio, canvasScale, 0xffff0000, 1) {
  _toolType = TOOL_MOVE;
}

void MoveTool::GetAnchorPoints(const ToolPath* object) {
  if (!object) {
    WB_LOG("toolPath is null");
    return;
  }
  // Old squares must go first: a line fills two of the four, and corners left over from a
  // rectangle would still be drawn and hit.
  for (SkRect& square : _anchors)
    square = SkRect::MakeEmpty();
  if (HasFourHandles(object->type)) {
    const SkRect& b = object->bounds;
    _anchors[0] = Square({b.fLeft, b.fTop});
    _anchors[1] = Square({b.fRight, b.fTop});
    _anchors[2] = Square({b.fRight, b.fBottom});
    _anchors[3] = Square({b.fLeft, b.fBottom});
  } else if (object->type == PATH_LINE || object->type == PATH_ARROW) {
    _anchors[0] = Square(PathPoint(object->path, 0));
    _anchors[1] = Square(PathPoint(object->path, 1));
  }
}

// Handles fill the array from the front, so the first empty square ends the search.
int MoveTool::PointInAnchor(SkPoint point) const {
  for (int i = 0; i < 4; ++i) {
    if (_anchors[i].isEmpty())
      return -1;
    if (SkPtInRect(_anchors[i], point))
      return i;
  }
  return -1;
}

void MoveTool::AlterToolPath(ToolPath* object,
                             float dx,
                             float dy,
                             WBPage* page) {
  if (!object) {
    WB_LOG("toolPath is null");
    return;
  }
  object->path.offset(dx, dy);
  // A text's bounds are shifted by the same amount. For the other types they are read again from
  // the moved path, so the path has to move first.
  if (object->type == PATH_TEXT) {
    object->bounds.offset(dx, dy);
    return;
  }
  object->bounds = object->path.getBounds();
  if (object->type == PATH_IMAGE)
    object->closeButtonRect.offset(dx, dy);
  // A rotated oval is built anew from its bounds, and its centre of rotation travels with it;
  // otherwise it would turn about the old place.
  if (object->type == PATH_OVAL && object->rotateAngle > 0) {
    object->path.reset();
    object->path.addOval(object->bounds, SkPathDirection::kCW);
    object->rotateCenterX += dx;
    object->rotateCenterY += dy;
  }
}

void MoveTool::AlterToolPath(ToolPath* object,
                             SkPoint fixed,
                             SkPoint current,
                             WBPage* page) {
  if (!object) {
    WB_LOG("toolPath is null");
    return;
  }
  const SkRect box = ShapeTool::BoxOf(fixed, current);
  object->bounds = box;
  // The two points sent to peers at the end. Arrows and triangles may reorder them, because there
  // the order says which end or row is which.
  SkPoint first = fixed;
  SkPoint second = current;
  switch (object->type) {
    case PATH_RECT:
    case PATH_IMAGE:
      object->path.reset();
      object->path.addRect(box, SkPathDirection::kCW);
      object->closeButtonRect = ImageTool::CalcCloseButtonRectAbsolute(
          box, ImageTool::CalcCloseButtonRectRelativeByRect(
                   SkRect::MakeWH(box.width(), box.height())));
      break;
    case PATH_OVAL:
      object->path.reset();
      object->path.addOval(box, SkPathDirection::kCW);
      object->rotateCenterX = ShapeTool::MiddleOf(box).fX;
      object->rotateCenterY = ShapeTool::MiddleOf(box).fY;
      break;
    case PATH_LINE:
      object->path.reset();
      object->path.moveTo(fixed);
      object->path.lineTo(current);
      break;
    // The order must stay tail, then tip. Take an arrow from (10, 10) to (90, 10) whose tail is
    // dragged to (20, 40): the fixed point (90, 10) is 80 away from the path's first point, so the
    // two are swapped and the arrow runs from (20, 40) to (90, 10). The old path is needed for
    // this test, so it is reset afterwards.
    case PATH_ARROW: {
      // The head stays on the tip's end.
      if (SkPoint::Distance(fixed, PathPoint(object->path, 0)) >= kGrabDistance)
        std::swap(first, second);
      ARROWSTRUCT head;
      // The head follows the stroke width, not the length: a width of 4 gives a size of 12 however
      // far the arrow is stretched.
      head.size = object->paint.getStrokeWidth() * 3;
      head.angle = 0.5f;
      head.closed = false;
      object->path.reset();
      object->path.moveTo(first);
      object->path.lineTo(second);
      object->path.addPath(GetArrowTrianglePath(head, first, second));
      break;
    }
    // `b` gives the apex's row and `a` the base's row. With the apex at (50, 0) and the base from
    // (0, 100) to (100, 100), a drag of the bottom right corner to (120, 80) fixes (0, 0). That
    // point is outside the triangle, so nothing is swapped: the apex becomes (60, 0) and the base
    // runs from (0, 80) to (120, 80).
    case PATH_TRIANGLE: {
      // A fixed base corner keeps the base; a fixed apex-row corner keeps
      // the apex's row.
      SkPoint a = current;
      SkPoint b = fixed;
      // Asks the old path, so it has to run before the reset.
      if (object->path.contains(fixed.fX, fixed.fY))
        std::swap(a, b);
      object->path.reset();
      object->path.moveTo((a.fX + b.fX) * 0.5f, b.fY);
      object->path.lineTo(b.fX, a.fY);
      object->path.lineTo(a.fX, a.fY);
      object->path.close();
      first = b;
      second = a;
      break;
    }
    default:
      break;
  }
  const SkPoint anchor = object->type == PATH_RECT ||
                                 object->type == PATH_OVAL ||
                                 object->type == PATH_IMAGE
                             ? ShapeTool::MiddleOf(box)
                             : PathPoint(object->path, 0);
  object->anchorX = anchor.fX;
  object->anchorY = anchor.fY;
  // A resize is sent from here at each drag step, so Release has nothing to send for it. Moves are
  // sent by Drag and Release instead.
  DataToolManager::Instance()->AlterCommonToolContent(
      object->type, object->paint.getStrokeWidth(), first, second,
      page->GetSyncId(false), object->syncKey);
}

bool MoveTool::EraseImagePath(SkPoint point, WBPage* page) {
  WBInstance* board = page->GetWBInstance();
  if (!_held || _held->type != PATH_IMAGE || !board ||
      !board->CloseButtonShown() || !_held->selected ||
      !SkPtInRect(_held->closeButtonRect, point))
    return false;
  DataToolManager::Instance()->RemoveToolContents({_held->syncKey}, page,
                                                  false);
  // Journalled as deleted when it was taken out.
  _held.reset();
  HandGroupBack(page);
  // HandleMouse set this before the call. Cleared, it makes the following moves count as hovers,
  // as there is nothing left to drag.
  _drawing = false;
  return true;
}

void MoveTool::SetCloseButton(WBPage* page, bool shown) {
  if (WBInstance* board = page->GetWBInstance())
    board->SetCloseButtonShown(shown);
}

void MoveTool::HandGroupBack(WBPage* page) {
  // The list is detached before the first object goes to the page, so `_group` no longer refers to
  // objects the page is taking over.
  ToolPathList group = std::move(_group);
  _group.clear();
  for (ToolPathPtr& object : group)
    AddToolPathToPage(page, std::move(object));
}

void MoveTool::TakeObjectAt(SkPoint p, WBPage* page) {
  const int index = page->PointInPath(p);
  // -1 names no object: the page logs it and gives none.
  _held = page->AddMoveToolBGImage(static_cast<size_t>(index));
  GetAnchorPoints(_held.get());
}

void MoveTool::Hover(SkPoint p, WBPage* page) {
  _mode = kPointer;
  if (SkPtInRect(_selection, p) || page->PointInPath(p) != -1) {
    _mode = kMove;
  } else {
    // Held and grouped objects are out of the page's list, so the page's own search cannot find
    // them and they are tested separately.
    for (const ToolPathPtr& object : _group) {
      if (WBPage::PointInPath(object.get(), p)) {
        _mode = kMove;
        break;
      }
    }
    if (_mode != kMove) {
      // Handles come before the body of the held object, because they overlap its corners; the
      // other way round, a corner could start a move instead of a resize.
      const int handle = PointInAnchor(p);
      if (handle == 1 || handle == 3)
        _mode = kResizeNE;
      else if (handle == 0 || handle == 2)
        _mode = kResizeNW;
      else if (_held && WBPage::PointInPath(_held.get(), p))
        _mode = kMove;
    }
  }
  if (WBInstance* board = page->GetWBInstance())
    pp::MouseCursor::SetCursor(board, static_cast<PP_MouseCursor_Type>(_mode));
}

void MoveTool::Press(SkPoint p, WBPage* page) {
  const bool inSelection = SkPtInRect(_selection, p);
  if (_mode == kResizeNE || _mode == kResizeNW) {
    _fixed = CaculateFixedPoint(_held.get(), p);
  } else if (_mode == kMove && inSelection) {
    // A group that is already out of the page is kept, so a second drag in the same selection
    // moves the same objects.
    if (_group.empty()) {
      // The list may have changed since the band was drawn (a peer's
      // stroke, an undo): the indexes are taken again.
      _selectedIndexes = page->RectIntersectPaths(_selection);
      _group = page->AddMoveToolBGImage(_selectedIndexes);
    }
  } else if (_mode == kMove && _held) {
    // A press on the held object itself changes nothing here; the drag goes on with it.
    if (!WBPage::PointInPath(_held.get(), p)) {
      _held->selected = false;
      // Handed back before the next pick: TakeObjectAt looks up an index in the page's list, and
      // this call changes that list.
      AddToolPathToPage(page, std::move(_held));
      _selection = SkRect::MakeEmpty();
      TakeObjectAt(p, page);
      if (_held && _held->type == PATH_IMAGE)
        _held->selected = true;
    }
  } else if (_mode == kMove) {
    HandGroupBack(page);
    _selection = SkRect::MakeEmpty();
    TakeObjectAt(p, page);
    if (_held) {
      SetCloseButton(page, true);
      if (_held->type == PATH_IMAGE)
        _held->selected = true;
    }
  } else if (PointInAnchor(p) != -1) {
    // Reached when the press lands on a handle but the mode does not say so, for instance without
    // a hover at that spot.
    _fixed = CaculateFixedPoint(_held.get(), p);
  } else {
    SetCloseButton(page, false);
    if (_held)
      _held->selected = false;
    _selection = SkRect::MakeEmpty();
    for (SkRect& square : _anchors)
      square = SkRect::MakeEmpty();
    // Paint reads the selection flag, the band and the handles, so they are cleared before it. The
    // object is handed back only afterwards, since this paint still has to draw it from `_held`.
    Paint(page, false);
    page->AddToolBGImage();
    AddToolPathToPage(page, std::move(_held));
    HandGroupBack(page);
  }
  _start = _previous = _current = p;
}

void MoveTool::Drag(SkPoint p, WBPage* page) {
  _current = p;
  DataToolManager* sync = DataToolManager::Instance();
  if (_mode == kResizeNE || _mode == kResizeNW ||
      (_mode != kMove && PointInAnchor(_current) != -1)) {
    AlterToolPath(_held.get(), _fixed, _current, page);
    GetAnchorPoints(_held.get());
  } else if (_mode == kMove) {
    // The step since the last event, not since the press: moves from x = 10 to 15 and then 25
    // shift by 5 and 10, 15 in total. Measured from the start, the second step would count the
    // first 5 again.
    const SkPoint d = _current - _previous;
    if (!_group.empty()) {
      for (ToolPathPtr& object : _group)
        AlterToolPath(object.get(), d.fX, d.fY, page);
      // The band travels with its objects, so that a later press on them still falls inside it.
      _selection.offset(d);
      sync->MoveToolContent(Pointers(_group), page);
    } else if (_held) {
      AlterToolPath(_held.get(), d.fX, d.fY, page);
      sync->MoveToolContent({_held.get()}, page);
      GetAnchorPoints(_held.get());
    }
  } else {
    _selection = ShapeTool::BoxOf(_start, _current);
  }
  _previous = _current;
}

void MoveTool::Release(WBPage* page) {
  _drawing = false;
  DataToolManager* sync = DataToolManager::Instance();
  if (_mode == kMove) {
    if (_held)
      sync->MoveToolContent({_held.get()}, page);
    if (!_group.empty())
      sync->MoveToolContent(Pointers(_group), page);
  } else if (_mode == kPointer) {
    const SkRect band = ShapeTool::BoxOf(_start, _current);
    std::vector<size_t> indexes = page->RectIntersectPaths(band);
    if (indexes.empty()) {
      _selection = SkRect::MakeEmpty();
      _start = _previous = _current = {0, 0};
    } else {
      // The objects stay in the page for now; the first press inside the band takes them out.
      _selectedIndexes = std::move(indexes);
      _selection = band;
    }
  }
}

bool MoveTool::HandleMouse(const pp::MouseInputEvent& event,
                           WBPage* page,
                           bool unscaled) {
  const PP_InputEvent_Type type = event.GetType();
  if (type != PP_INPUTEVENT_TYPE_MOUSEDOWN &&
      type != PP_INPUTEVENT_TYPE_MOUSEMOVE &&
      type != PP_INPUTEVENT_TYPE_MOUSEUP)
    return false;
  const SkPoint p = EventPoint(event, unscaled);
  // Moves outside a drag only choose the mode and cursor that the next press will use.
  if (type == PP_INPUTEVENT_TYPE_MOUSEMOVE && !_drawing) {
    Hover(p, page);
    return true;
  }
  switch (GestureOf(event)) {
    case Gesture::kPress:
      _drawing = true;
      // The close button is tried first because it lies inside the picture; otherwise the press
      // would begin a move.
      if (!EraseImagePath(p, page))
        Press(p, page);
      return true;
    case Gesture::kMove:
      Drag(p, page);
      return true;
    case Gesture::kRelease:
      Release(page);
      return false;
    case Gesture::kNone:
      break;
  }
  return false;
}

bool MoveTool::Paint(WBPage* page, bool) {
  page->RepaintAll(false);
  SkCanvas* canvas = page->GetCanvas();
  if (!canvas)
    return false;
  if (_held) {
    page->PaintToolPath(_held.get());
    // Strokes and texts have no handles: nothing more is drawn.
    if (_anchors[0].isEmpty())
      return false;
    PaintAnchors(_anchors, page, _held->bounds, _paint);
    if (_held->type == PATH_OVAL)
      DrawCircleCenter(page, _held->bounds, SkPaint(_held->paint),
                       CENTER_CROSS);
  }
  if (!_selection.isEmpty())
    canvas->drawRect(_selection, _paint);
  for (const ToolPathPtr& object : _group)
    page->PaintToolPath(object.get());
  page->PaintFinal();
  return false;
}

// Held objects are not returned to the page here, so a caller that wants to keep them must hand
// them back first, as SaveState does.
void MoveTool::Reset() {
  _drawing = false;
  _start = _previous = _current = {0, 0};
  _selection = SkRect::MakeEmpty();
  _selectedIndexes.clear();
  _held.reset();
  _group.clear();
}

void MoveTool::SaveState(WBPage* page) {
  if (_held)
    _held->selected = false;
  AddToolPathToPage(page, std::move(_held));
  HandGroupBack(page);
  Reset();
  SetCloseButton(page, false);
}
