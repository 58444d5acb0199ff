// Each case draws the same thing through the layer and through Cairo
// directly; the difference is the layer's overhead.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <vector>

#include "platform/skia/sk_canvas.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSegments = 10000;

// Returns 10,001 points, since n segments need n + 1 ends. x runs from 20 to 1900 and y swings 300
// either side of 540, so the line stays inside the surface. Halfway, at i = 5000, t is 0.5 and the
// point is about (960, 388).
std::vector<SkPoint> ZigZag() {
  std::vector<SkPoint> pts;
  pts.reserve(kSegments + 1);
  for (int i = 0; i <= kSegments; ++i) {
    float t = static_cast<float>(i) / kSegments;
    pts.push_back(
        {20 + t * (kWidth - 40), kHeight / 2 + 300 * std::sin(t * 200.0f)});
  }
  return pts;
}

// Has to match SetCairoStroke in colour, width, cap, join and antialiasing; a change to one side
// alone would make the pairs draw different things.
SkPaint StrokePaint() {
  SkPaint p;
  p.setColor(SK_ColorRED);
  p.setStyle(SkPaint::kStroke_Style);
  p.setStrokeWidth(3);
  p.setStrokeCap(SkPaint::kRound_Cap);
  p.setStrokeJoin(SkPaint::kRound_Join);
  p.setAntiAlias(true);
  return p;
}

void SetCairoStroke(cairo_t* cr) {
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
}

// One path of 10,000 segments.
void BM_LayerStrokePath(benchmark::State& state) {
  SkBitmap bm;
  bm.allocN32Pixels(kWidth, kHeight, true);
  SkCanvas canvas(bm);
  SkPath path;
  std::vector<SkPoint> pts = ZigZag();
  // The last argument leaves the path open; closing it would add a segment that the Cairo case
  // does not draw.
  path.addPoly(pts.data(), static_cast<int>(pts.size()), false);
  SkPaint paint = StrokePaint();
  for (auto _ : state)
    canvas.drawPath(path, paint);
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_LayerStrokePath)->Unit(benchmark::kMillisecond);

void BM_CairoStrokePath(benchmark::State& state) {
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  std::vector<SkPoint> pts = ZigZag();
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s);
    SetCairoStroke(cr);
    // cairo_stroke clears the current path, so it is rebuilt on each iteration and its building is
    // timed. The layer case builds its SkPath once, outside the loop.
    cairo_move_to(cr, pts[0].fX, pts[0].fY);
    for (size_t i = 1; i < pts.size(); ++i)
      cairo_line_to(cr, pts[i].fX, pts[i].fY);
    cairo_stroke(cr);
    cairo_destroy(cr);
    // Completes any pending drawing on the surface, so that it falls inside the timed iteration.
    cairo_surface_flush(s);
  }
  cairo_surface_destroy(s);
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_CairoStrokePath)->Unit(benchmark::kMillisecond);

// 10,000 separate segments, one draw call each, as a live brush stroke
// draws them.
void BM_LayerStrokeSegments(benchmark::State& state) {
  SkBitmap bm;
  bm.allocN32Pixels(kWidth, kHeight, true);
  SkCanvas canvas(bm);
  std::vector<SkPoint> pts = ZigZag();
  SkPaint paint = StrokePaint();
  for (auto _ : state) {
    // pts[i + 1] reaches index 10,000 on the last turn, which is the extra point ZigZag adds.
    for (int i = 0; i < kSegments; ++i) {
      SkPath seg;
      seg.moveTo(pts[i]).lineTo(pts[i + 1]);
      canvas.drawPath(seg, paint);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_LayerStrokeSegments)->Unit(benchmark::kMillisecond);

void BM_CairoStrokeSegments(benchmark::State& state) {
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  std::vector<SkPoint> pts = ZigZag();
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s);
    // Set once for all 10,000 strokes: cairo_stroke consumes the path but leaves colour, width and
    // the other settings in the context.
    SetCairoStroke(cr);
    for (int i = 0; i < kSegments; ++i) {
      cairo_move_to(cr, pts[i].fX, pts[i].fY);
      cairo_line_to(cr, pts[i + 1].fX, pts[i + 1].fY);
      cairo_stroke(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);
  }
  cairo_surface_destroy(s);
  state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_CairoStrokeSegments)->Unit(benchmark::kMillisecond);

// A full-size picture copied 1:1, and scaled down with medium quality.
void BM_LayerBlit(benchmark::State& state) {
  // Argument 0 draws at full size and 1 shrinks to 1280 x 720. BM_CairoBlit reads its argument the
  // same way, so the results pair up by number.
  const bool scaled = state.range(0) != 0;
  SkBitmap src;
  src.allocN32Pixels(kWidth, kHeight, true);
  src.eraseColor(SK_ColorBLUE);
  sk_sp<SkImage> image = SkImage::MakeFromBitmap(src);
  SkBitmap bm;
  bm.allocN32Pixels(kWidth, kHeight, true);
  SkCanvas canvas(bm);
  SkPaint paint;
  paint.setFilterQuality(kMedium_SkFilterQuality);
  SkRect dst =
      scaled ? SkRect::MakeWH(1280, 720) : SkRect::MakeWH(kWidth, kHeight);
  for (auto _ : state)
    canvas.drawImageRect(image, dst, &paint);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerBlit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CairoBlit(benchmark::State& state) {
  const bool scaled = state.range(0) != 0;
  cairo_surface_t* src =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  {
    // Opaque blue, as the layer's source.
    cairo_t* cr = cairo_create(src);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_t* dst =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(dst);
    // The scale must be set before the source, because a pattern is fixed to the transform in
    // force when it is set. Both factors are 2/3, so the 1920 x 1080 rectangle filled below covers
    // 1280 x 720 pixels.
    if (scaled)
      cairo_scale(cr, 1280.0 / kWidth, 720.0 / kHeight);
    cairo_set_source_surface(cr, src, 0, 0);
    // Setting the source makes a new pattern with default settings, so extend and filter are set
    // again after it each time. Padding repeats the edge pixels; otherwise filtering at the border
    // would blend in transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    // The filter the layer picks for medium quality at this shrink.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_rectangle(cr, 0, 0, kWidth, kHeight);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(dst);
  }
  cairo_surface_destroy(src);
  cairo_surface_destroy(dst);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CairoBlit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A short translucent stroke drawn through a multiply layer, as marker
// strokes are.
void BM_LayerMultiplyStroke(benchmark::State& state) {
  SkBitmap bm;
  bm.allocN32Pixels(kWidth, kHeight, true);
  SkCanvas canvas(bm);
  SkPath path;
  path.moveTo(100, 100).lineTo(300, 140).lineTo(500, 120);
  SkPaint paint = StrokePaint();
  paint.setStrokeWidth(16);
  SkPaint layer;
  layer.setAlphaf(0.77647066f);
  layer.setBlendMode(SkBlendMode::kMultiply);
  for (auto _ : state) {
    // The stroke itself is drawn in opaque red. The layer's alpha and multiply mode take effect
    // only at restore, on the finished layer as a whole.
    canvas.saveLayer(nullptr, &layer);
    canvas.drawPath(path, paint);
    canvas.restore();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayerMultiplyStroke)->Unit(benchmark::kMicrosecond);

void BM_CairoMultiplyStroke(benchmark::State& state) {
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(s);
    // Group only the stroke's extents, as the layer does.
    SetCairoStroke(cr);
    // Replaces the width of 3 from SetCairoStroke and has to come before the extents are measured,
    // since they depend on it.
    cairo_set_line_width(cr, 16);
    cairo_move_to(cr, 100, 100);
    cairo_line_to(cr, 300, 140);
    cairo_line_to(cr, 500, 120);
    double x0, y0, x1, y1;
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
    // The path is needed twice, for the extents and inside the group. It is copied and then
    // cleared, because the rectangle would otherwise join it and the clip would take in both
    // shapes.
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);
    // The margin covers antialiased edges and the rounding of the corner. Here the extents are
    // about (92, 92) to (508, 148), which gives a rectangle at (91, 91) of 418 x 58.
    cairo_rectangle(cr, std::floor(x0) - 1, std::floor(y0) - 1,
                    std::ceil(x1 - x0) + 2, std::ceil(y1 - y0) + 2);
    cairo_clip(cr);
    // The group takes its size from the clip, so the clip has to be in place first; without it the
    // group would be as large as the surface.
    cairo_push_group(cr);
    cairo_append_path(cr, path);
    cairo_path_destroy(path);
    cairo_stroke(cr);
    cairo_pop_group_to_source(cr);
    // Set after the pop because the group saves and restores the context's state. Set before the
    // push, it would apply to the stroke inside the group as well.
    cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
    cairo_paint_with_alpha(cr, 0.77647066);
    cairo_destroy(cr);
    cairo_surface_flush(s);
  }
  cairo_surface_destroy(s);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CairoMultiplyStroke)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
