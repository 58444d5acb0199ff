// Draws the board's eight tool pictures into the folder given as the only
// argument: brush, erase, laser, drag, pointer, line and adjust at 32 x 32,
// delete at 16 x 16, as PNG files with transparent backgrounds.
#include <cstdio>
#include <functional>
#include <string>

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_canvas.h"
#include "platform/skia/sk_image.h"
#include "platform/skia/sk_paint.h"
#include "platform/skia/sk_path.h"

namespace {

constexpr SkColor kInk = SkColorSetARGB(255, 40, 44, 52);
constexpr SkColor kWhite = SkColorSetARGB(255, 255, 255, 255);

SkPaint Fill(SkColor color) {
  SkPaint paint;
  paint.setAntiAlias(true);
  paint.setColor(color);
  return paint;
}

// Round caps reach half the width past each end, so a line of width 5 extends 2.5 pixels beyond
// its end points. Coordinates near the picture's edge must leave room for that.
SkPaint Stroke(SkColor color, SkScalar width) {
  SkPaint paint = Fill(color);
  paint.setStyle(SkPaint::kStroke_Style);
  paint.setStrokeWidth(width);
  paint.setStrokeCap(SkPaint::kRound_Cap);
  return paint;
}

// Joins the points in the order given and closes the outline, so a stroke along it also covers the
// side from the last point back to the first.
SkPath Polygon(std::initializer_list<SkPoint> points) {
  SkPath path;
  bool first = true;
  for (SkPoint p : points) {
    if (first)
      path.moveTo(p);
    else
      path.lineTo(p);
    first = false;
  }
  path.close();
  return path;
}

void Brush(SkCanvas& c) {
  c.drawLine(9, 23, 24, 8, Stroke(kInk, 5));
  c.drawPath(Polygon({{5, 27}, {7, 21}, {11, 25}}), Fill(kInk));
  // This piece lies on the handle's own line, where x + y is 32, and covers its upper end, so it
  // has to be drawn after the handle.
  c.drawLine(21, 11, 24, 8, Stroke(SkColorSetARGB(255, 230, 170, 60), 5));
}

void Erase(SkCanvas& c) {
  SkPath body = Polygon({{6, 20}, {18, 8}, {27, 17}, {15, 29}});
  c.drawPath(body, Fill(SkColorSetARGB(255, 240, 150, 170)));
  // The two inner corners sit on the body's long sides (11 + 15 = 6 + 20 and 20 + 24 = 27 + 17),
  // so the white part fits the body exactly. The outline comes last, or this fill would cover its
  // inner half.
  c.drawPath(Polygon({{6, 20}, {11, 15}, {20, 24}, {15, 29}}), Fill(kWhite));
  c.drawPath(body, Stroke(kInk, 1.5f));
}

void Laser(SkCanvas& c) {
  // The halo's alpha of 90 leaves it translucent, and the smaller discs go on top of it.
  c.drawCircle(16, 16, 12, Fill(SkColorSetARGB(90, 255, 40, 40)));
  c.drawCircle(16, 16, 7, Fill(SkColorSetARGB(255, 235, 30, 30)));
  c.drawCircle(14, 14, 2, Fill(SkColorSetARGB(200, 255, 220, 220)));
}

void Drag(SkCanvas& c) {
  SkPaint line = Stroke(kInk, 2.5f);
  // Each shaft ends under its heads: this one starts at y 5, between the upper head's tip at 2 and
  // its base at 8, so no gap shows.
  c.drawLine(16, 5, 16, 27, line);
  c.drawLine(5, 16, 27, 16, line);
  SkPaint head = Fill(kInk);
  c.drawPath(Polygon({{16, 2}, {21, 8}, {11, 8}}), head);
  c.drawPath(Polygon({{16, 30}, {11, 24}, {21, 24}}), head);
  c.drawPath(Polygon({{2, 16}, {8, 11}, {8, 21}}), head);
  c.drawPath(Polygon({{30, 16}, {24, 21}, {24, 11}}), head);
}

void Pointer(SkCanvas& c) {
  SkPath arrow = Polygon(
      {{7, 3}, {7, 25}, {12, 20}, {16, 29}, {20, 27}, {16, 19}, {23, 19}});
  c.drawPath(arrow, Fill(kInk));
  // Drawn after the fill, so the half of the line that falls inside the arrow stays visible.
  c.drawPath(arrow, Stroke(kWhite, 1.5f));
}

void Line(SkCanvas& c) {
  c.drawLine(7, 25, 25, 7, Stroke(kInk, 2.5f));
  // The 6 x 6 squares are centred on the line's ends: 4 + 3 = 7 and 22 + 3 = 25.
  c.drawRect(SkRect::MakeXYWH(4, 22, 6, 6), Fill(kInk));
  c.drawRect(SkRect::MakeXYWH(22, 4, 6, 6), Fill(kInk));
}

void Adjust(SkCanvas& c) {
  SkPaint frame = Stroke(SkColorSetARGB(255, 40, 120, 220), 1.5f);
  c.drawRect(SkRect::MakeXYWH(6, 6, 20, 20), frame);
  for (SkPoint p :
       {SkPoint{6, 6}, SkPoint{26, 6}, SkPoint{6, 26}, SkPoint{26, 26}}) {
    // The white disc hides the frame's corner inside the handle before the ring is drawn around
    // it.
    c.drawCircle(p, 3, Fill(kWhite));
    c.drawCircle(p, 3, frame);
  }
}

void Delete(SkCanvas& c) {
  // A radius of 7.5 about (8, 8) leaves half a pixel free on each side of the 16 pixel picture.
  c.drawCircle(8, 8, 7.5f, Fill(SkColorSetARGB(255, 220, 50, 50)));
  SkPaint cross = Stroke(kWhite, 2);
  c.drawLine(5, 5, 11, 11, cross);
  c.drawLine(11, 5, 5, 11, cross);
}

bool Write(const std::string& folder,
           const char* name,
           int side,
           const std::function<void(SkCanvas&)>& draw) {
  SkBitmap bitmap;
  if (!bitmap.tryAllocPixels(SkImageInfo::MakeN32Premul(side, side)))
    return false;
  {
    SkCanvas canvas(bitmap);
    draw(canvas);
  }
  sk_sp<SkData> png = SkEncodeBitmap(bitmap, SkEncodedImageFormat::kPNG, 100);
  std::string path = folder + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // The file may be open even though the encoding failed, so this path closes it too.
  if (!png || !file) {
    if (file)
      std::fclose(file);
    return false;
  }
  bool ok = std::fwrite(png->data(), 1, png->size(), file) == png->size();
  // fclose runs first so that the file is closed even after a short write. It also flushes the
  // buffer, so a full disk may only show here.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // The chain stops at the first failure, and the pictures written before it stay in the folder.
  bool ok = Write(folder, "brush.png", 32, Brush) &&
            Write(folder, "erase.png", 32, Erase) &&
            Write(folder, "laser.png", 32, Laser) &&
            Write(folder, "drag.png", 32, Drag) &&
            Write(folder, "pointer.png", 32, Pointer) &&
            Write(folder, "line.png", 32, Line) &&
            Write(folder, "adjust.png", 32, Adjust) &&
            Write(folder, "delete.png", 16, Delete);
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the pictures into %s\n", argv[0],
                 folder.c_str());
    return 1;
  }
  return 0;
}
