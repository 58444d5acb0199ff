// One drawn object of a page, and the kinds of objects and tools.
#ifndef LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_H_
#define LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/skia/skia.h"

// Journals and sync JSON store these numbers: never renumber.
enum PathType : int32_t {
  PATH_BRUSH = 0,
  PATH_ARROW = 1,
  PATH_RECT = 2,
  PATH_LINE = 3,
  PATH_TEXT = 4,
  PATH_OVAL = 5,
  PATH_TRIANGLE = 6,
  PATH_IMAGE = 7,
  PATH_HIGHLIGHTER = 8,
  PATH_SHAPE_BRUSH = 9,
  PATH_LASER = 10,
  PATH_UNKNOWN = 11,
};

enum ToolType : int32_t {
  TOOL_NONE = 0,
  TOOL_BRUSH = 1,
  TOOL_RECT = 2,
  TOOL_ARROW = 3,
  TOOL_MOVE = 4,
  TOOL_ERASE = 5,
  TOOL_LASER = 6,
  TOOL_LINE = 7,
  TOOL_TEXT = 8,
  TOOL_IC = 9,
  TOOL_OVAL = 10,
  TOOL_TRIANGLE = 11,
  TOOL_IMAGE = 12,
  // 13 is not used.
  TOOL_PPT = 14,
  TOOL_SCS = 15,
  TOOL_HIGHLIGHTER = 16,
  TOOL_INTELLIGENCE_BRUSH = 17,
};

// True for the kinds that carry widths and a brush mode.
inline bool IsBrushPathType(int32_t type) {
  return type == PATH_BRUSH || type == PATH_HIGHLIGHTER ||
         type == PATH_SHAPE_BRUSH;
}

// A highlighter's paint alpha (198 of 255).
constexpr float kHighlighterAlpha = 0.77647066f;

struct ToolPath {
  ToolPath();
  ToolPath(PathType type, const SkPaint& paint);
  // Copy for the journal and the undo records: finished set, width scale
  // 1.0, the image shared.
  explicit ToolPath(const ToolPath* source);
  ToolPath(const ToolPath&) = delete;
  ToolPath& operator=(const ToolPath&) = delete;
  ~ToolPath();

  uint8_t lineStyle = 0;  // line kind: 1 dashed
  PathType type = PATH_BRUSH;
  SkPaint paint;
  SkFont font;
  SkRect bounds = SkRect::MakeEmpty();
  SkRect closeButtonRect = SkRect::MakeEmpty();
  SkPath path;
  std::vector<std::string> textLines;
  std::vector<float> widths;  // one per path point (brush kinds)
  std::string id;
  std::string givenId;
  // A peer's object as it arrives from the page; a copy (a move's) is this
  // board's own change and is not one.
  bool relayed = false;
  std::string syncKey;
  int32_t action = 0;  // 1 added, 2 deleted
  sk_sp<SkImage> image;
  int64_t imageNumber = 0;
  float rotateCenterX = 0;
  float rotateCenterY = 0;
  float rotateAngle = 0;  // degrees; drawn turned only above 0
  int32_t brushMode = 0;
  std::string positionStamp;
  bool finished = true;
  bool selected = false;
  float anchorX = 0;
  float anchorY = 0;
  float widthScale = 1.0f;
  // Holds what its line reads back as (it was read from one and is not
  // changed since): a clear's undo puts it back without reading the line.
  // Not copied.
  bool asItsLine = false;
  // LineOfToolPath of this record when made ahead of its listing (a
  // journal's restore makes them on several threads); taken by the page's
  // records as it is listed. Not copied.
  std::string recordLine;
};

using ToolPathPtr = std::unique_ptr<ToolPath>;
using ToolPathList = std::vector<ToolPathPtr>;

#endif  // LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_H_
