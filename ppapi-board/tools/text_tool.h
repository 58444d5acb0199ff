// The text tool. For now only the box of a text object, which the line
// reader needs.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_TEXT_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_TEXT_TOOL_H_

#include <string>
#include <vector>

#include "platform/skia/skia.h"

// The box of text lines whose first baseline starts at p: one font size
// above it, growing by the font size plus 2 pixels per further line.
SkRect GetRectOfText(SkPoint p,
                     const std::vector<std::string>& lines,
                     const SkFont& font);

#endif  // LORVAN_PPAPI_BOARD_TOOLS_TEXT_TOOL_H_
