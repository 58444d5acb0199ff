#include "ppapi-board/tools/text_tool.h"

#include <algorithm>

#include "ppapi-board/record/util.h"

SkRect GetRectOfText(SkPoint p,
                     const std::vector<std::string>& lines,
                     const SkFont& font) {
  float w = 0;
  for (const std::string& line : lines)
    w = std::max(w, GetLengthOfText(line, font));
  float n = static_cast<float>(lines.size());
  float s = font.getSize();
  float y2 = p.fY + n * s + 2 * (n - 1);
  return SkRect::MakeLTRB(std::min(p.fX, p.fX + w), std::min(p.fY, y2) - s,
                          std::max(p.fX, p.fX + w), std::max(p.fY, y2) - s);
}
