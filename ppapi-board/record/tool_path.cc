/*
 * Makes page objects: blank ones, ones from a kind and a paint, and copies detached from their
 * source.
 */
#include "ppapi-board/record/tool_path.h"

ToolPath::ToolPath() = default;

ToolPath::ToolPath(PathType type, const SkPaint& paint)
    : type(type), paint(paint) {}

// A member not listed here starts at its header default in the copy. One added to ToolPath must be
// added here too, or LineOfToolPath, which writes from such a copy, loses its value.
ToolPath::ToolPath(const ToolPath* source)
    : lineStyle(source->lineStyle),
      type(source->type),
      paint(source->paint),
      font(source->font),
      bounds(source->bounds),
      closeButtonRect(source->closeButtonRect),
      path(source->path),
      textLines(source->textLines),
      widths(source->widths),
      id(source->id),
      givenId(source->givenId),
      syncKey(source->syncKey),
      action(source->action),
      image(source->image),
      imageNumber(source->imageNumber),
      rotateCenterX(source->rotateCenterX),
      rotateCenterY(source->rotateCenterY),
      rotateAngle(source->rotateAngle),
      brushMode(source->brushMode),
      positionStamp(source->positionStamp),
      finished(true),
      selected(source->selected),
      anchorX(source->anchorX),
      anchorY(source->anchorY),
      widthScale(1.0f) {}

ToolPath::~ToolPath() = default;
