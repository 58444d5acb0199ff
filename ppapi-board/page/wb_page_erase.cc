// Which objects lie under a point or touch a rectangle, and their removal
// for the eraser and for removals the page asks for. The kinds' tests
// differ between erasing and hit testing.
#include <algorithm>
#include <functional>
#include <memory>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/tools/brush_object.h"

namespace {

bool IsSolid(const ToolPath& object) {
  // Only stroke-and-fill counts as solid. A shape with that style is hit inside; another style
  // leaves its inside open to a press.
  return object.paint.getStyle() == SkPaint::kStrokeAndFill_Style;
}

// The bit of the erase type that lets the eraser take the kind.
bool Allowed(const ToolPath& object, EraseTool::EraseType type) {
  const int32_t bit = object.type == PATH_HIGHLIGHTER
                          ? EraseTool::ERASE_HIGHLIGHTER
                          : EraseTool::ERASE_OTHERS;
  return (type & bit) != 0;
}

// The comparisons are strict, so touching edges are no overlap: with a right edge and a left edge
// both at 100, 100 < 100 fails. A rectangle without width or height overlaps nothing.
bool Overlaps(const SkRect& a, const SkRect& b) {
  return std::max(a.fLeft, b.fLeft) < std::min(a.fRight, b.fRight) &&
         std::max(a.fTop, b.fTop) < std::min(a.fBottom, b.fBottom);
}

// Looks at the points alone, not at the segments between them: points at x 100 and 200 miss an
// area from 140 to 160.
bool AnyPointIn(const SkRect& rect, const std::vector<SkPoint>& points) {
  return std::any_of(points.begin(), points.end(),
                     [&](SkPoint p) { return SkPtInRect(rect, p); });
}

// The tests both columns share: arrows, lines and the three shapes. Sets
// `known` for those kinds.
bool ShapeHit(const ToolPath& object, SkPoint point, bool& known) {
  // False with `known` still true is a miss. With `known` false the kind has no test here, and
  // PointInPath() falls back to the bounds while the eraser leaves the object.
  known = true;
  std::vector<SkPoint> p = GetPoints(object.path);
  const SkRect& box = object.bounds;
  switch (object.type) {
    case PATH_ARROW:
    case PATH_LINE:
      // A path with fewer than two points has no p[1] to read and counts as a miss.
      return p.size() >= 2 && SkPtInArrowPath(p[0], p[1], point);
    case PATH_RECT:
      return IsSolid(object) ? SkPtInRect(box, point)
                             : SkPtInRectBorder(box, point);
    case PATH_OVAL:
      return IsSolid(object) ? SkPtInOval(point, box)
                             : SkPtInOvalBorder(box, point);
    case PATH_TRIANGLE:
      if (p.size() < 3)
        return false;
      return IsSolid(object)
                 ? SkPtInTriangle2(point, p[0], p[1], p[2])
                 : SkPtInTriangleBorder(p[0], p[1], p[2], box, point);
    default:
      known = false;
      return false;
  }
}

bool ShapeInRect(const ToolPath& object, const SkRect& rect, bool& known) {
  known = true;
  std::vector<SkPoint> p = GetPoints(object.path);
  const SkRect& box = object.bounds;
  switch (object.type) {
    case PATH_ARROW:
    case PATH_LINE:
      return p.size() >= 2 && IsLineInRect(rect, p[0], p[1]);
    case PATH_RECT:
      // Whether the shape is solid is not asked here, so an area wholly inside a solid rectangle
      // or oval is matched against the border alone.
      return IsRectBorderInRect(rect, box);
    case PATH_OVAL:
      return IsOvalBorderInRect(rect, box);
    case PATH_TRIANGLE:
      return p.size() >= 3 && IsTriangleInRect(rect, box, p[0], p[1], p[2]);
    case PATH_TEXT:
    case PATH_IMAGE:
    case PATH_LASER:
    case PATH_UNKNOWN:
      // Pictures, laser and unknown objects get here from the selection only, as ErasableKind()
      // turns them away from the eraser first.
      return Overlaps(rect, box);
    default:
      known = false;
      return false;
  }
}

bool ErasableKind(const ToolPath& object) {
  return object.type != PATH_IMAGE && object.type != PATH_LASER &&
         object.type != PATH_UNKNOWN;
}

bool EraserHits(const ToolPath& object,
                SkPoint point,
                EraseTool::EraseType type) {
  if (!ErasableKind(object) || !Allowed(object, type))
    return false;
  if (IsBrushPathType(object.type))
    return SkPtInBrushPath(GetPoints(object.path), point);
  if (object.type == PATH_TEXT) {
    // The whole box counts, with the gaps beside short lines, where PointInPath() asks for the
    // text lines themselves.
    return SkPtInRect(object.bounds, point) ||
           SkPtInRectBorder(object.bounds, point);
  }
  bool known = false;
  return ShapeHit(object, point, known);
}

bool EraserTouches(const ToolPath& object,
                   const SkRect& rect,
                   EraseTool::EraseType type) {
  if (!ErasableKind(object) || !Allowed(object, type))
    return false;
  // Tests the stored points only. RectIntersectPaths() also tests the ones the builder inserts, so
  // a selection can catch a stroke that the eraser leaves.
  if (IsBrushPathType(object.type))
    return AnyPointIn(rect, GetPoints(object.path));
  bool known = false;
  return ShapeInRect(object, rect, known);
}

}  // namespace

bool WBPage::PointInPath(const ToolPath* object, const SkPoint& point) {
  if (!object)
    return false;
  switch (object->type) {
    case PATH_BRUSH:
      return SkPtInBrushPath(GetPoints(object->path), point);
    case PATH_TEXT:
      return SkPtInTextVector(point, object->bounds, object->textLines,
                              object->font);
    default:
      break;
  }
  bool known = false;
  bool hit = ShapeHit(*object, point, known);
  // Highlighter and shape-brush strokes, pictures and the rest: bounds.
  return known ? hit : SkPtInRect(object->bounds, point);
}

int WBPage::PointInPath(const SkPoint& point) {
  // Later objects lie on top, so the search runs backwards. The comparison comes before the
  // decrement, so an empty list ends at once and the unsigned index does not wrap in the body.
  for (size_t i = _toolPaths.size(); i-- > 0;) {
    if (PointInPath(_toolPaths[i].get(), point))
      return static_cast<int>(i);
  }
  return -1;
}

int WBPage::PointInTextPath(const SkPoint& point) {
  for (size_t i = _toolPaths.size(); i-- > 0;) {
    const ToolPath& object = *_toolPaths[i];
    // Objects of other kinds that lie above a text do not hide it.
    if (object.type == PATH_TEXT &&
        SkPtInTextVector(point, object.bounds, object.textLines, object.font))
      return static_cast<int>(i);
  }
  return -1;
}

std::vector<size_t> WBPage::RectIntersectPaths(const SkRect& rect) {
  std::vector<size_t> hits;
  for (size_t i = 0; i < _toolPaths.size(); ++i) {
    const ToolPath& object = *_toolPaths[i];
    bool hit;
    if (IsBrushPathType(object.type)) {
      // The builder's points: the path's and the ones it inserts.
      std::unique_ptr<BrushObject> builder =
          PathToBrushObject(object.path, object.widths, object.paint, 1);
      hit = AnyPointIn(rect, builder->points());
    } else {
      bool known = false;
      hit = ShapeInRect(object, rect, known);
    }
    if (hit)
      hits.push_back(i);
  }
  return hits;
}

bool WBPage::RemoveTopmost(const std::function<bool(const ToolPath&)>& test,
                           bool doNotQueue) {
  for (size_t i = _toolPaths.size(); i-- > 0;) {
    if (!test(*_toolPaths[i]))
      continue;
    // A removal is a group of its own.
    StartJoinedGroup();
    // The key is read before RemoveAt() takes the object away. The group above is opened only
    // after a match, so a miss opens none.
    DataToolManager::Instance()->RemoveToolContents({_toolPaths[i]->syncKey},
                                                    this, doNotQueue);
    RemoveAt(i);
    return true;
  }
  return false;
}

bool WBPage::ErasePathIfPointIn(const SkPoint& point,
                                EraseTool::EraseType type) {
  WB_LOG("%d, ErasePathIfPointIn in", InstanceNumber());
  if (_toolPaths.empty()) {
    WB_LOG("%d, ErasePathIfPointIn return false", InstanceNumber());
    return false;
  }
  return RemoveTopmost(
      [&](const ToolPath& object) { return EraserHits(object, point, type); },
      false);
}

bool WBPage::ErasePathsIfRectIntersect(const SkRect& rect,
                                       EraseTool::EraseType type) {
  WB_LOG("%d, ErasePathsIfRectIntersect in", InstanceNumber());
  // Opened before a hit is known, so an erase that touches nothing still starts a group; with
  // hits, one undo brings them back together.
  StartJoinedGroup();
  std::vector<std::string> keys;
  // The index stays put after a removal, as the next object moves into its place: with objects 0
  // and 1 hit, both go at i = 0.
  for (size_t i = 0; i < _toolPaths.size();) {
    if (!EraserTouches(*_toolPaths[i], rect, type)) {
      ++i;
      continue;
    }
    keys.push_back(_toolPaths[i]->syncKey);
    RemoveAt(i);
  }
  // One call for the whole area, made with an empty list too.
  DataToolManager::Instance()->RemoveToolContents(keys, this, false);
  return !keys.empty();
}

bool WBPage::ErasePathFromPath(const std::string& paintPath) {
  DataToolManager* sync = DataToolManager::Instance();
  // The page removed it already: nothing to queue.
  return RemoveTopmost(
      [&](const ToolPath& object) {
        return sync->GetPaintPathByToolId(object.syncKey) == paintPath;
      },
      true);
}

bool WBPage::ErasePathFromId(const std::string& id) {
  // Unlike ErasePathFromPath() this passes false for doNotQueue when it removes the object.
  return RemoveTopmost([&](const ToolPath& object) { return object.id == id; },
                       false);
}
