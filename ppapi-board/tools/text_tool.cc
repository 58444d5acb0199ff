/*
 * Turns a press into a message that places the web page's input box, and turns typed text into a
 * wrapped text object on the page. The two halves meet in the tool's state: a press notes the id
 * of the text object it opened, while the constructor and setters hold the text, position and keys
 * that AddPath reads. AddPath sets the typeface first, then measures, wraps and builds the object
 * with that same font. The wrapping itself is a static function that takes the measuring as a
 * parameter, so it needs no page.
 */
#include "ppapi-board/tools/text_tool.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/util.h"
#include "ppapi/cpp/input_event.h"

namespace {

// The byte length of the UTF-8 character starting with `lead`: its leading
// 1 bits, at least 1.
size_t CharLength(unsigned char lead) {
  // 0xc3 is 11000011 in binary and gives 2, 0xe4 gives 3. ASCII and a stray continuation byte
  // count as one byte each. The bound on n ends the loop for 0xff.
  size_t n = 0;
  while (n < 8 && (lead & (0x80u >> n)))
    ++n;
  return std::max<size_t>(n, 1);
}

// The end offsets of the paragraph's characters; false when the last one
// runs past the end.
bool CharEnds(const std::string& paragraph, std::vector<size_t>& ends) {
  // "a\xc3\xa4" gives the ends 1 and 3. In "ab\xe4\xb8" the last character would end at 5 of 4
  // bytes, so the answer is false, with 1 and 2 already in `ends`.
  size_t at = 0;
  while (at < paragraph.size()) {
    at += CharLength(static_cast<unsigned char>(paragraph[at]));
    if (at > paragraph.size())
      return false;
    ends.push_back(at);
  }
  return true;
}

}  // namespace

SkRect GetRectOfText(SkPoint p,
                     const std::vector<std::string>& lines,
                     const SkFont& font) {
  float w = 0;
  for (const std::string& line : lines)
    w = std::max(w, GetLengthOfText(line, font));
  float n = static_cast<float>(lines.size());
  float s = font.getSize();
  // The final box ends at the last baseline. Three lines of size 40 from y 60 give y2 = 60 + 120 +
  // 4 = 184, so top is 60 - 40 = 20 and bottom 184 - 40 = 144.
  float y2 = p.fY + n * s + 2 * (n - 1);
  return SkRect::MakeLTRB(std::min(p.fX, p.fX + w), std::min(p.fY, y2) - s,
                          std::max(p.fX, p.fX + w), std::max(p.fY, y2) - s);
}

TextTool::TextTool(float devicePixelRatio,
                   float canvasScale,
                   SkColor color,
                   float size,
                   int32_t x,
                   int32_t y,
                   const std::string& text)
    : PaintTool(devicePixelRatio, canvasScale, color, size),
      _text(lorvan::Utf8Prefix(text, kMaxTextBytes)),
      _scale(canvasScale) {
  _toolType = TOOL_TEXT;
  _paint.setAntiAlias(true);
  _paint.setStyle(SkPaint::kFill_Style);
  _paint.setStrokeWidth(1.2f);
  _paint.setDither(true);
  // The font holds the size within its range; every use reads it there.
  _font.setSize(size * canvasScale);
  _givenPosition = {static_cast<float>(x), static_cast<float>(y)};
  // The position takes both factors, the font size above only the canvas scale. Ratio 2 and scale
  // 1.5 turn (20, 30) into (60, 90) and size 10 into 15.
  _position = {_givenPosition.fX * (devicePixelRatio * canvasScale),
               _givenPosition.fY * (devicePixelRatio * canvasScale)};
  if (_text.size() != text.size())
    WB_LOG("text of %zu bytes cut to %zu", text.size(), _text.size());
}

bool TextTool::HandleMouse(const pp::MouseInputEvent& event,
                           WBPage* page,
                           bool unscaled) {
  if (event.GetType() != PP_INPUTEVENT_TYPE_MOUSEDOWN ||
      event.GetButton() != PP_INPUTEVENT_MOUSEBUTTON_LEFT)
    return false;
  const pp::Point position = event.GetPosition();
  const SkPoint point = EventPoint(event, unscaled);
  const int index = page->PointInTextPath(point);
  if (index == -1)
    page->SetTextEditIndex(-1);
  // The message carries the event's own coordinates, whereas the hit test above uses the converted
  // point.
  const SkPoint raw{static_cast<float>(position.x()),
                    static_cast<float>(position.y())};
  if (page->SendTextMessage(index, raw, _devicePixelRatio, _scale)) {
    _editing = true;
    // Indexing relies on SendTextMessage answering false for index -1.
    _openedTextId = page->GetToolPaths()[index]->id;
    return true;
  }
  _openedTextId.clear();
  return !_text.empty();
}

bool TextTool::Paint(WBPage* page, bool) {
  page->RepaintAll(true);
  return false;
}

void TextTool::Reset() {
  _drawing = false;
  // With the text gone, a later press that opens no object answers false. The editing flag and the
  // opened id are left as they were.
  _text.clear();
  _position = {0, 0};
}

bool TextTool::WrapText(const std::string& text,
                        float width,
                        float fontSize,
                        const std::function<float(const std::string&)>& measure,
                        std::vector<std::string>& lines) {
  // Collected apart from `lines`, which stays untouched when the answer is false.
  std::vector<std::string> out;
  for (const std::string& paragraph : StrSplit(text, "\n")) {
    // Tested before the characters are split, so a paragraph kept whole is not checked for a cut
    // last character. A start beyond the right edge gives a negative width and also ends up here.
    if (fontSize > width || paragraph.empty()) {
      out.push_back(paragraph);
      continue;
    }
    std::vector<size_t> ends;
    if (!CharEnds(paragraph, ends))
      return false;
    size_t first = 0;  // index of the line's first character
    while (first < ends.size()) {
      const size_t begin = first == 0 ? 0 : ends[first - 1];
      const size_t left = ends.size() - first;
      auto fits = [&](size_t count) {
        return measure(paragraph.substr(
                   begin, ends[first + count - 1] - begin)) <= width;
      };
      // `good` characters fit (one always goes, however wide); `bad` do
      // not, or run past the paragraph.
      size_t good = 1;
      size_t bad = left + 1;
      // With 12 characters of 10 pixels and width 50, 2 and 4 fit and 8 does not. The bisection
      // then tries 6, which fails, and 5, which fits, so the line has 5 characters.
      for (size_t probe = 2; probe <= left; probe *= 2) {
        if (!fits(probe)) {
          bad = probe;
          break;
        }
        good = probe;
      }
      // Doubling can pass the end without a failure: with 5 left, 2 and 4 fit and 8 is never
      // tried, so the whole rest is measured here.
      if (bad == left + 1 && good < left) {
        if (fits(left))
          good = left;
        else
          bad = left;
      }
      // `mid` lies strictly between the two bounds, so it is at most `left` and `fits` stays
      // inside `ends`.
      while (bad - good > 1) {
        const size_t mid = good + (bad - good) / 2;
        if (fits(mid))
          good = mid;
        else
          bad = mid;
      }
      out.push_back(paragraph.substr(begin, ends[first + good - 1] - begin));
      // `good` is at least 1, so the loop advances even when a single character is too wide.
      first += good;
    }
  }
  if (out.empty())
    out.emplace_back();
  lines = std::move(out);
  return true;
}

void TextTool::AddPath(WBPage* page) {
  // Must come before the wrapping, which measures with this font. Without a typeface the text is
  // still placed, using the font as it is.
  if (sk_sp<SkTypeface> typeface = page->TextTypeface())
    _font.setTypeface(typeface);
  else
    WB_LOG("cannot find typeface");
  // The space from the text's start to the canvas's right edge: a 200-pixel page at scale 1 with x
  // 150 leaves 50.
  const float width =
      _scale * static_cast<float>(page->GetPageSize().width()) - _position.fX;
  std::vector<std::string> lines;
  const SkFont& font = _font;
  if (!WrapText(
          _text, width, _font.getSize(),
          [&](const std::string& line) { return GetLengthOfText(line, font); },
          lines))
    return;
  auto object = std::make_unique<ToolPath>(PATH_TEXT, _paint);
  object->textLines = lines;
  // The path holds nothing but the first baseline's start; the lines are kept in textLines.
  object->path.moveTo(_position);
  object->bounds = GetRectOfText(_position, lines, _font);
  object->font = _font;
  object->positionStamp = _positionStamp;
  object->finished = _finished;
  object->syncKey = _syncKey;
  object->anchorX = _anchor.fX;
  object->anchorY = _anchor.fY;
  page->AddToolPath(std::move(object), false, false);
}

void TextTool::WritePathToString(ToolPathPtr record, std::string& out) {
  tool_path_codec::WriteTextPath(std::move(record), out);
}

ToolPathPtr TextTool::RestorePathFromString(
    const std::vector<std::string>& fields,
    SkPaint& paint,
    const std::shared_ptr<JournaledPage>& page) {
  return tool_path_codec::RestoreTextPath(fields, paint, page);
}
