/*
 * Turns drawn objects into comma-separated journal lines and back. Writing puts kind, id, action
 * and colour first, then hands the object to its kind's writer in kKinds; reading splits the line,
 * checks the kind and calls the reader of the same entry, which gives null for a line it refuses.
 * A writer and its reader share one field order, so they must change together and still read
 * existing journals. ToolPathListBuilder reads lines, on several threads for long lists, and
 * applies the results in line order, where a second line of an id cancels the first.
 */
#include "ppapi-board/record/tool_path_codec.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/journaled_page.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/tools/image_tool.h"
#include "ppapi-board/tools/text_tool.h"

namespace tool_path_codec {

namespace {

// Both strings are part of the stored format: commas separate fields and the lines of one text
// object share a single field, so each needs a substitute there. Changing either leaves text in
// existing journals unconverted.
constexpr char kCommaStandIn[] = "%a&B*2@v";
constexpr char kLineBreak[] = "####";

// A number's text begins after leading white space (C locale) and an
// optional "+"; what follows the number is ignored.
const char* NumberStart(const std::string& field) {
  const char* p = field.data();
  const char* end = p + field.size();
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
    ++p;
  // from_chars takes no leading plus, so it is skipped here: "+5" reads as 5. In "+-5" the plus
  // stays, which makes from_chars fail instead of reading -5.
  if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-')
    ++p;
  return p;
}

// Empty when the field holds no number or one outside T's range. With an unsigned T a minus sign
// is refused too, while "12abc" gives 12.
template <typename T>
std::optional<T> ReadInt(const std::string& field) {
  const char* p = NumberStart(field);
  T value{};
  auto [ptr, ec] = std::from_chars(p, field.data() + field.size(), value);
  if (ec != std::errc())
    return std::nullopt;
  return value;
}

std::optional<float> ReadFloat(const std::string& field) {
  const char* p = NumberStart(field);
  float value = 0;
  auto [ptr, ec] = std::from_chars(p, field.data() + field.size(), value);
  if (ec != std::errc())
    return std::nullopt;
  return value;
}

// Reads the listed fractional fields; false when any has no number.
bool ReadFloats(const Fields& f,
                std::initializer_list<std::pair<size_t, float*>> fields) {
  // Indexes are not checked against the field count, so callers test f.size() first. Targets
  // before the failing field are already overwritten when this returns false.
  for (auto [index, out] : fields) {
    std::optional<float> v = ReadFloat(f[index]);
    if (!v)
      return false;
    *out = *v;
  }
  return true;
}

void AppendInt(std::string& out, int64_t v) {
  out += std::to_string(v);
}

void AppendFixed(std::string& out, double v) {
  out += FormatFixed6(v);
}

// Fields joined by ",", none after the last.
void AppendFixedList(std::string& out, std::initializer_list<double> values) {
  bool first = true;
  for (double v : values) {
    if (!first)
      out += ',';
    first = false;
    AppendFixed(out, v);
  }
}

SkPoint PointOr0(const SkPath& path, int index) {
  return index < path.countPoints() ? path.getPoint(index) : SkPoint{};
}

// The record the kind readers start from: id, action and colour read and
// checked.
ToolPathPtr NewRecord(const Fields& f, SkPaint& paint, PathType kind) {
  // The colour is read unsigned because opaque colours exceed int32_t: opaque black is written as
  // 4278190080.
  std::optional<int32_t> action = ReadInt<int32_t>(f[2]);
  std::optional<uint32_t> colour = ReadInt<uint32_t>(f[3]);
  if (!action || (*action != 1 && *action != 2) || f[1].empty() || !colour)
    return nullptr;
  auto record = std::make_unique<ToolPath>();
  record->type = kind;
  record->id = f[1];
  record->action = *action;
  paint.setColor(*colour);
  // setColor has just replaced the alpha with the line's, so the highlighter's fixed alpha must
  // come after it.
  if (kind == PATH_HIGHLIGHTER)
    paint.setAlphaf(kHighlighterAlpha);
  return record;
}

// Paint style (0 to 2, else stroke), stroke width and the bounds from the
// fields 4 to 9 (left, right, top, bottom).
bool ReadStyledBox(const Fields& f, SkPaint& paint, SkRect& bounds) {
  std::optional<int32_t> style = ReadInt<int32_t>(f[4]);
  float width, l, r, t, b;
  if (!style ||
      !ReadFloats(f, {{5, &width}, {6, &l}, {7, &r}, {8, &t}, {9, &b}}))
    return false;
  paint.setStyle(*style >= 0 && *style <= 2
                     ? static_cast<SkPaint::Style>(*style)
                     : SkPaint::kStroke_Style);
  paint.setStrokeWidth(width);
  // The line stores right before top, while MakeLTRB wants top before right, hence the swapped
  // middle values.
  bounds = SkRect::MakeLTRB(l, t, r, b);
  return true;
}

// Path a to b, the box of the two points, anchored at a.
void SetSegment(ToolPath& record, SkPoint a, SkPoint b) {
  record.path.moveTo(a);
  record.path.lineTo(b);
  // set() sorts the corners, while the anchor keeps the start point: a 30,5 and b 10,20 give the
  // box 10,5 to 30,20 and the anchor 30,5.
  record.bounds.set(a, b);
  record.anchorX = a.fX;
  record.anchorY = a.fY;
}

void SetCentreAnchor(ToolPath& record) {
  // Halving before adding keeps two large coordinates from overflowing the sum; edges 10 and 30
  // give 5 + 15 = 20.
  record.anchorX = record.bounds.fLeft * 0.5f + record.bounds.fRight * 0.5f;
  record.anchorY = record.bounds.fTop * 0.5f + record.bounds.fBottom * 0.5f;
}

void AppendBox(std::string& out, const ToolPath& r) {
  AppendFixedList(
      out, {r.bounds.fLeft, r.bounds.fRight, r.bounds.fTop, r.bounds.fBottom});
}

}  // namespace

// to_chars ignores the locale, so the decimal mark is never a comma that would split the field:
// 1.5 becomes "1.500000". The longest double takes 317 characters (sign, 309 digits, point, 6
// decimals), which fits the buffer.
std::string FormatFixed6(double value) {
  char buf[400];
  auto [ptr, ec] =
      std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 6);
  if (ec != std::errc())
    return "nan";
  return std::string(buf, ptr);
}

void WriteBrushPath(ToolPathPtr record, std::string& out) {
  AppendInt(out, record->brushMode);
  out += ',';
  AppendFixed(out, record->paint.getStrokeWidth());
  out += ',';
  const std::vector<SkPoint>& points = record->path.pointData();
  const std::vector<float>& widths = record->widths;
  // Recognised shapes carry fewer widths than points: the last width (or
  // the stroke width) stands for the missing ones.
  float fallback =
      widths.empty() ? record->paint.getStrokeWidth() : widths.back();
  for (size_t i = 0; i < points.size(); ++i) {
    AppendFixed(out, i < widths.size() ? widths[i] : fallback);
    out += ',';
    AppendFixed(out, points[i].fX);
    out += ',';
    AppendFixed(out, points[i].fY);
    out += ',';
  }
  // The text ends in a comma with or without points; without them this removes the one after the
  // stroke width and leaves the 6 fields RestoreBrushPath accepts.
  out.pop_back();
}

// Only the shaft's two ends are written. The head's points follow them in a restored path and are
// left out, since RestoreArrowPath rebuilds the head from the width.
void WriteArrowPath(ToolPathPtr record, std::string& out) {
  SkPoint a = PointOr0(record->path, 0), b = PointOr0(record->path, 1);
  AppendFixedList(out,
                  {record->paint.getStrokeWidth(), a.fX, a.fY, b.fX, b.fY});
}

void WriteRectPath(ToolPathPtr record, std::string& out) {
  AppendInt(out, record->paint.getStyle());
  out += ',';
  AppendFixed(out, record->paint.getStrokeWidth());
  out += ',';
  AppendBox(out, *record);
}

void WriteLinePath(ToolPathPtr record, std::string& out) {
  SkPoint a = PointOr0(record->path, 0), b = PointOr0(record->path, 1);
  AppendInt(out, record->lineStyle);
  out += ',';
  AppendFixedList(out,
                  {record->paint.getStrokeWidth(), a.fX, a.fY, b.fX, b.fY});
}

void WriteTextPath(ToolPathPtr record, std::string& out) {
  if (record->textLines.empty())
    return;
  std::string joined;
  for (size_t i = 0; i < record->textLines.size(); ++i) {
    if (i)
      joined += kLineBreak;
    joined += record->textLines[i];
  }
  SkPoint p = PointOr0(record->path, 0);
  AppendFixed(out, record->font.getSize());
  out += ',';
  // Commas are replaced after joining, so the whole text stays one field and the line keeps the 8
  // fields RestoreTextPath demands.
  out += ReplaceComma(joined, ",", kCommaStandIn);
  out += ',';
  AppendFixedList(out, {p.fX, p.fY});
}

void WriteOvalPath(ToolPathPtr record, std::string& out) {
  AppendInt(out, record->paint.getStyle());
  out += ',';
  AppendFixed(out, record->paint.getStrokeWidth());
  out += ',';
  AppendBox(out, *record);
  out += ',';
  AppendFixedList(
      out, {record->rotateCenterX, record->rotateCenterY, record->rotateAngle});
}

// The box is stored beside the corners, not derived from them on reading: 4 common fields, style,
// width, 4 edges and 6 coordinates make the 16 RestoreTrianglePath demands.
void WriteTrianglePath(ToolPathPtr record, std::string& out) {
  AppendInt(out, record->paint.getStyle());
  out += ',';
  AppendFixed(out, record->paint.getStrokeWidth());
  out += ',';
  AppendBox(out, *record);
  for (int i = 0; i < 3; ++i) {
    SkPoint p = PointOr0(record->path, i);
    out += ',';
    AppendFixedList(out, {p.fX, p.fY});
  }
}

// Only the number goes into the line; the picture's bytes stay in the file that RestoreImagePath
// finds by it.
void WriteImagePath(ToolPathPtr record, std::string& out) {
  AppendFixed(out, record->paint.getStrokeWidth());
  out += ',';
  AppendBox(out, *record);
  out += ',';
  AppendInt(out, record->imageNumber);
}

ToolPathPtr RestoreBrushPath(const Fields& f, SkPaint& paint, PathType kind) {
  // The lower bound must come first: with 5 fields the unsigned 5 - 6 wraps to a multiple of 3 and
  // would pass the second test. 12 fields mean (12 - 6) / 3 = 2 points.
  if (f.size() < 6 || (f.size() - 6) % 3 != 0)
    return nullptr;
  ToolPathPtr record = NewRecord(f, paint, kind);
  std::optional<int32_t> mode = ReadInt<int32_t>(f[4]);
  std::optional<float> width = ReadFloat(f[5]);
  if (!record || !mode || !width)
    return nullptr;
  record->brushMode = *mode;
  paint.setStrokeWidth(*width);
  record->paint = paint;
  for (size_t i = 6; i < f.size(); i += 3) {
    float w, x, y;
    if (!ReadFloats(f, {{i, &w}, {i + 1, &x}, {i + 2, &y}}))
      return nullptr;
    record->widths.push_back(w);
    if (i == 6)
      record->path.moveTo(x, y);
    else
      record->path.lineTo(x, y);
  }
  // The bounds cover the points alone, not the stroke's width. A line with no points gives an
  // empty path and the anchor 0,0.
  record->bounds = record->path.getBounds();
  SkPoint anchor = PointOr0(record->path, 0);
  record->anchorX = anchor.fX;
  record->anchorY = anchor.fY;
  return record;
}

ToolPathPtr RestoreArrowPath(const Fields& f, SkPaint& paint) {
  if (f.size() != 9)
    return nullptr;
  ToolPathPtr record = NewRecord(f, paint, PATH_ARROW);
  float width, x0, y0, x1, y1;
  if (!record ||
      !ReadFloats(f, {{4, &width}, {5, &x0}, {6, &y0}, {7, &x1}, {8, &y1}}))
    return nullptr;
  paint.setStrokeWidth(width);
  record->paint = paint;
  SkPoint a{x0, y0}, b{x1, y1};
  // The shaft goes in before the head so that its ends stay points 0 and 1, which WriteArrowPath
  // reads back. The bounds are set here too and so leave out the head.
  SetSegment(*record, a, b);
  ARROWSTRUCT head;
  head.size = width * 3;
  head.angle = 0.5f;
  head.closed = false;
  record->path.addPath(GetArrowTrianglePath(head, a, b));
  return record;
}

ToolPathPtr RestoreRectPath(const Fields& f, SkPaint& paint) {
  if (f.size() != 10)
    return nullptr;
  ToolPathPtr record = NewRecord(f, paint, PATH_RECT);
  if (!record || !ReadStyledBox(f, paint, record->bounds))
    return nullptr;
  record->paint = paint;
  record->path.addRect(record->bounds);
  SetCentreAnchor(*record);
  return record;
}

ToolPathPtr RestoreLinePath(const Fields& f, SkPaint& paint) {
  if (f.size() != 10)
    return nullptr;
  ToolPathPtr record = NewRecord(f, paint, PATH_LINE);
  std::optional<int32_t> style = ReadInt<int32_t>(f[4]);
  float width, x0, y0, x1, y1;
  if (!record || !style ||
      !ReadFloats(f, {{5, &width}, {6, &x0}, {7, &y0}, {8, &x1}, {9, &y1}}))
    return nullptr;
  // Any non-zero style counts as dashed and is written back as 1. The effect must be in paint
  // before paint is copied into the record.
  record->lineStyle = *style != 0 ? 1 : 0;
  if (record->lineStyle) {
    const SkScalar intervals[] = {10, 10, 10, 10};
    paint.setPathEffect(SkDashPathEffect::Make(intervals, 4, 0));
  }
  paint.setStrokeWidth(width);
  record->paint = paint;
  SetSegment(*record, {x0, y0}, {x1, y1});
  return record;
}

ToolPathPtr RestoreOvalPath(const Fields& f, SkPaint& paint) {
  if (f.size() < 10)
    return nullptr;
  ToolPathPtr record = NewRecord(f, paint, PATH_OVAL);
  if (!record || !ReadStyledBox(f, paint, record->bounds))
    return nullptr;
  float* rotation[] = {&record->rotateCenterX, &record->rotateCenterY,
                       &record->rotateAngle};
  // Rotation is optional: a 10-field line leaves centre and angle at 0. The limit of 12 keeps i -
  // 10 inside the three targets, and later fields are ignored.
  for (size_t i = 10; i < f.size() && i <= 12; ++i) {
    if (!ReadFloats(f, {{i, rotation[i - 10]}}))
      return nullptr;
  }
  record->paint = paint;
  record->path.addOval(record->bounds);
  SetCentreAnchor(*record);
  return record;
}

ToolPathPtr RestoreTrianglePath(const Fields& f, SkPaint& paint) {
  if (f.size() != 16)
    return nullptr;
  ToolPathPtr record = NewRecord(f, paint, PATH_TRIANGLE);
  SkPoint v[3];
  if (!record || !ReadStyledBox(f, paint, record->bounds) ||
      !ReadFloats(f, {{10, &v[0].fX},
                      {11, &v[0].fY},
                      {12, &v[1].fX},
                      {13, &v[1].fY},
                      {14, &v[2].fX},
                      {15, &v[2].fY}}))
    return nullptr;
  record->paint = paint;
  record->path.moveTo(v[0]);
  record->path.lineTo(v[1]);
  record->path.lineTo(v[2]);
  record->path.close();
  record->anchorX = v[0].fX;
  record->anchorY = v[0].fY;
  return record;
}

ToolPathPtr RestoreTextPath(const Fields& f,
                            SkPaint& paint,
                            const std::shared_ptr<JournaledPage>& page) {
  if (f.size() != 8)
    return nullptr;
  ToolPathPtr record = NewRecord(f, paint, PATH_TEXT);
  float size, x, y;
  if (!record || !ReadFloats(f, {{4, &size}, {6, &x}, {7, &y}}))
    return nullptr;
  // Without a page or a typeface the default font serves; setSize below gives both cases the
  // line's size.
  sk_sp<SkTypeface> typeface = page ? page->TextTypeface() : nullptr;
  SkFont font = typeface ? SkFont(typeface, size) : SkFont();
  font.setSize(size);
  // A text line stores neither style nor stroke width, so both are fixed here, replacing the
  // stroke style set by ReadToolPathLine.
  paint.setStyle(SkPaint::kFill_Style);
  paint.setStrokeWidth(1.2f);
  paint.setAntiAlias(true);
  paint.setDither(true);
  record->paint = paint;
  record->font = font;
  record->textLines =
      StrSplit(ReplaceComma(f[5], kCommaStandIn, ","), kLineBreak);
  record->path.moveTo(x, y);
  // Bounds are measured, not stored, so they depend on the typeface at hand and must follow the
  // setting of the font's size.
  record->bounds = GetRectOfText({x, y}, record->textLines, font);
  record->anchorX = x;
  record->anchorY = y;
  return record;
}

ToolPathPtr RestoreImagePath(const Fields& f,
                             SkPaint& paint,
                             const std::shared_ptr<JournaledPage>& page) {
  if (f.size() != 10)
    return nullptr;
  ToolPathPtr record = NewRecord(f, paint, PATH_IMAGE);
  float width, l, r, t, b;
  std::optional<int64_t> number = ReadInt<int64_t>(f[9]);
  if (!record || !number ||
      !ReadFloats(f, {{4, &width}, {5, &l}, {6, &r}, {7, &t}, {8, &b}}))
    return nullptr;
  paint.setStrokeWidth(width);
  record->paint = paint;
  record->bounds = SkRect::MakeLTRB(l, t, r, b);
  record->path.addRect(record->bounds);
  record->imageNumber = *number;
  std::string file;
  if (!ReadRegularFile(ImageTool::GetImageName(page, *number), &file))
    return nullptr;
  sk_sp<SkData> bytes = SkData::MakeWithCopy(file.data(), file.size());
  // Decoded by the codecs with their size cap; a picture that does not
  // decode keeps the object without an image.
  record->image = SkImage::MakeFromEncoded(bytes);
  // Worked out for a box of the same size at 0,0, then moved to the picture's left top corner.
  record->closeButtonRect =
      ImageTool::CalcCloseButtonRectRelativeByRect(
          SkRect::MakeWH(record->bounds.width(), record->bounds.height()))
          .makeOffset(l, t);
  SetCentreAnchor(*record);
  return record;
}

}  // namespace tool_path_codec

using namespace tool_path_codec;  // NOLINT: this file's own helpers

namespace {

using PagePtr = std::shared_ptr<JournaledPage>;

// Each kind's writer and reader, by kind number.
struct KindCodec {
  void (*write)(ToolPathPtr record, std::string& out);
  ToolPathPtr (*read)(const Fields& f,
                      SkPaint& paint,
                      PathType kind,
                      const PagePtr& page);
};

ToolPathPtr ReadBrush(const Fields& f,
                      SkPaint& paint,
                      PathType kind,
                      const PagePtr&) {
  return RestoreBrushPath(f, paint, kind);
}

// The position is the PathType number, 0 to 9, so entries must not be moved or removed:
// ReadToolPathLine indexes with any kind it accepts. The last two are the highlighter and the
// shape brush, stored like the brush.
constexpr KindCodec kKinds[] = {
    {WriteBrushPath, ReadBrush},
    {WriteArrowPath,
     [](const Fields& f, SkPaint& p, PathType, const PagePtr&) {
       return RestoreArrowPath(f, p);
     }},
    {WriteRectPath,
     [](const Fields& f, SkPaint& p, PathType, const PagePtr&) {
       return RestoreRectPath(f, p);
     }},
    {WriteLinePath,
     [](const Fields& f, SkPaint& p, PathType, const PagePtr&) {
       return RestoreLinePath(f, p);
     }},
    {WriteTextPath,
     [](const Fields& f, SkPaint& p, PathType, const PagePtr& page) {
       return RestoreTextPath(f, p, page);
     }},
    {WriteOvalPath,
     [](const Fields& f, SkPaint& p, PathType, const PagePtr&) {
       return RestoreOvalPath(f, p);
     }},
    {WriteTrianglePath,
     [](const Fields& f, SkPaint& p, PathType, const PagePtr&) {
       return RestoreTrianglePath(f, p);
     }},
    {WriteImagePath,
     [](const Fields& f, SkPaint& p, PathType, const PagePtr& page) {
       return RestoreImagePath(f, p, page);
     }},
    {WriteBrushPath, ReadBrush},
    {WriteBrushPath, ReadBrush},
};
constexpr int kKindCount = static_cast<int>(std::size(kKinds));

}  // namespace

std::string ReplaceComma(std::string text,
                         const std::string& from,
                         const std::string& to) {
  // An empty string is found at every position, so the loop would never end.
  if (from.empty())
    return text;
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" turns "aba" into "aabaa".
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

std::string GetStringFromToolPath(ToolPathPtr record) {
  if (!record)
    return std::string();
  // A comma in the id would shift the fields after it, and a line break would cut the line in two.
  if (record->id.find_first_of(",\r\n") != std::string::npos) {
    WB_LOG("id holds a field or line separator, no line written");
    return std::string();
  }
  std::string out;
  AppendInt(out, record->type);
  out += ',';
  out += record->id;
  out += ',';
  AppendInt(out, record->action);
  out += ',';
  AppendInt(out, record->paint.getColor());
  out += ',';
  // Kinds without an entry, such as PATH_LASER, end after the colour's comma. The entry is picked
  // before the record is moved away, because C++17 evaluates the called expression first.
  if (record->type >= 0 && record->type < kKindCount)
    kKinds[record->type].write(std::move(record), out);
  return out;
}

// Writers consume their record, so a copy is handed over and the caller's object stays usable.
std::string LineOfToolPath(const ToolPath& record) {
  return GetStringFromToolPath(std::make_unique<ToolPath>(&record));
}

ToolPathPtr ReadToolPathLine(const std::string& line,
                             const std::shared_ptr<JournaledPage>& page) {
  Fields f = StrSplit(line, ",");
  if (f.size() < 5)
    return nullptr;
  // Digits only, value 9 or less (leading zeros allowed).
  const std::string& kindText = f[0];
  if (kindText.empty() ||
      !std::all_of(kindText.begin(), kindText.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return nullptr;
  // "007" has its first non-zero digit at 2 and one digit from there, so kind 7; "000" has none
  // and is kind 0; "10" leaves two digits and is refused.
  size_t first = kindText.find_first_not_of('0');
  if (first != std::string::npos && kindText.size() - first > 1)
    return nullptr;
  int kind = first == std::string::npos ? 0 : kindText[first] - '0';
  SkPaint paint;
  paint.setAntiAlias(true);
  paint.setDither(true);
  paint.setStyle(SkPaint::kStroke_Style);
  bool highlighter = kind == PATH_HIGHLIGHTER;
  paint.setStrokeCap(highlighter ? SkPaint::kButt_Cap : SkPaint::kRound_Cap);
  paint.setStrokeJoin(highlighter ? SkPaint::kBevel_Join
                                  : SkPaint::kRound_Join);
  return kKinds[kind].read(f, paint, static_cast<PathType>(kind), page);
}

void ToolPathListBuilder::AddLine(const std::string& line) {
  if (line == kClearLine) {
    Clear();
    return;
  }
  AddRecord(ReadToolPathLine(line, page_));
}

namespace {

// A list of fewer lines than twice this is read on one thread.
constexpr size_t kLinesPerThread = 512;
constexpr unsigned kMaxReadThreads = 8;

}  // namespace

// 1023 lines give 1 thread; 1024 allow 2; 5000 / 512 = 9 is cut to 8, or to the usable processors
// when fewer.
unsigned ReadThreadsFor(size_t lines) {
  return lines >= 2 * kLinesPerThread
             ? std::min({UsableProcessors(), kMaxReadThreads,
                         static_cast<unsigned>(lines / kLinesPerThread)})
             : 1;
}

// Parsing is the part that can be split: each index fills only its own slot of `read`, so no lock
// is needed. The readers use page_ meanwhile, so what they call on it must bear several threads at
// once.
void ToolPathListBuilder::AddLines(const std::vector<std::string>& lines) {
  std::vector<ToolPathPtr> read(lines.size());
  ForEachIndex(lines.size(), ReadThreadsFor(lines.size()), [&](size_t i) {
    if (lines[i] != kClearLine)
      read[i] = ReadToolPathLine(lines[i], page_);
  });
  // Applied on one thread in line order, since toggles and clears depend on what came before.
  for (size_t i = 0; i < read.size(); ++i) {
    if (lines[i] == kClearLine)
      Clear();
    else
      AddRecord(std::move(read[i]));
  }
}

// The action field plays no part: the second line of an id cancels the first. The emptied slot
// stays, since live_ holds positions in slots_. A, B, A leaves the slots null, B; another A takes
// slot 2, after B.
void ToolPathListBuilder::AddRecord(ToolPathPtr object) {
  if (!object)
    return;
  auto [it, fresh] = live_.try_emplace(object->id, slots_.size());
  if (fresh) {
    slots_.push_back(std::move(object));
  } else {
    slots_[it->second].reset();
    live_.erase(it);
  }
}

// Both go together, as positions left in live_ would point at slots that are gone.
void ToolPathListBuilder::Clear() {
  slots_.clear();
  live_.clear();
}

// Drops the emptied slots, keeps the order of the rest and leaves the builder ready for a new
// list.
ToolPathList ToolPathListBuilder::Take() {
  ToolPathList list;
  for (ToolPathPtr& object : slots_) {
    if (object)
      list.push_back(std::move(object));
  }
  Clear();
  return list;
}

// The same toggle on a plain list, which must hold no null entries as their ids are read. The
// search is linear, so adding a line costs more as the list grows.
void GetToolPathFromString(std::string line,
                           ToolPathList& list,
                           const std::shared_ptr<JournaledPage>& page) {
  ToolPathPtr record = ReadToolPathLine(line, page);
  if (!record)
    return;
  auto earlier = std::find_if(list.begin(), list.end(), [&](const auto& r) {
    return r->id == record->id;
  });
  if (earlier != list.end()) {
    list.erase(earlier);
    return;
  }
  list.push_back(std::move(record));
}
