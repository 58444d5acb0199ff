// A 2,000-point mouse stroke of the brush on a 1602 x 1202 page (801 x 601
// at ratio 2): per event the tool's HandleMouse and its Paint, as the board
// runs them, on the main thread of a real instance under the plug-in host.
// Beside it, in the same run, the segments the stroke builder makes for
// those points drawn straight on an SkCanvas of the same size, the same
// segments after each event. Input arrives 8 ms apart (a fake clock), so
// no paint is skipped. Prints the median stroke and event times and the
// ratio.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi-board/tools/brush_object.h"
#include "ppapi-board/tools/brush_tool.h"
#include "ppapi/cpp/input_event.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPoints = 2000;
constexpr float kRatio = 2;
constexpr float kWidth = 6;
constexpr SkColor kInk = 0xffff0000;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A Lissajous curve over most of the view, about 3 view pixels per event.
std::vector<pp::Point> Stroke() {
  std::vector<pp::Point> points;
  for (int i = 0; i < kPoints; ++i) {
    const double t = 2 * M_PI * i;
    points.emplace_back(static_cast<int>(400 + 350 * std::sin(t / 700)),
                        static_cast<int>(300 + 250 * std::sin(t / 500)));
  }
  return points;
}

pp::MouseInputEvent Mouse(PP_InputEvent_Type type, pp::Point at) {
  PP_InputEventData data{};
  data.type = type;
  data.mouse_button = PP_INPUTEVENT_MOUSEBUTTON_LEFT;
  data.mouse_position = {at.x(), at.y()};
  return pp::MouseInputEvent(pp::InputEvent(data));
}

PP_InputEvent_Type TypeOf(int i) {
  if (i == 0)
    return PP_INPUTEVENT_TYPE_MOUSEDOWN;
  return i == kPoints - 1 ? PP_INPUTEVENT_TYPE_MOUSEUP
                          : PP_INPUTEVENT_TYPE_MOUSEMOVE;
}

// The builder's segments for the stroke, with how many exist after each
// event.
struct Segments {
  std::vector<BrushObject::Line_Segment> all;
  std::vector<size_t> after;
};

Segments BuildSegments(const std::vector<pp::Point>& stroke,
                       const SkPaint& paint) {
  BrushObject builder;
  builder.SetPaint(paint);
  builder.SetWidthFactor(1.0f);
  builder.SetTouch(false);
  builder.ResetBrush();
  Segments segments;
  for (int i = 0; i < kPoints; ++i) {
    SkPoint point =
        SkPoint::Make(stroke[i].x() * kRatio, stroke[i].y() * kRatio);
    if (i == kPoints - 1)
      builder.SetFinished(true);
    builder.AddPoint(point, kWidth);
    segments.after.push_back(builder.segments().size());
  }
  segments.all = builder.segments();
  return segments;
}

}  // namespace

int main(int argc, char** argv) {
  const int strokes = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  BoardHarness harness;
  if (!harness.loaded()) {
    fprintf(stderr, "board not loaded: %s\n", harness.load_error().c_str());
    return 1;
  }
  const PP_Instance id = harness.CreateWithPage(801, 601, kRatio, "bench");

  lorvan::FakeClock fake_clock;
  lorvan::Clock::SetForTesting(&fake_clock);
  const std::vector<pp::Point> stroke = Stroke();
  std::vector<double> tool_strokes, tool_events;
  SkISize size;
  SkPaint paint;
  for (int s = 0; s < strokes; ++s) {
    harness.OnMain(id, [&](WBInstanceTestPeer& p) {
      WBPage* page = p.current_page().get();
      size = page->GetPageSize();
      BrushTool tool(kRatio, 1.0f, kInk, kWidth, kWidth, 0, 1.0f);
      paint = tool.paint();
      Clock::duration total{};
      for (int i = 0; i < kPoints; ++i) {
        fake_clock.AdvanceUs(8000);
        const pp::MouseInputEvent event = Mouse(TypeOf(i), stroke[i]);
        const Clock::time_point start = Clock::now();
        tool.HandleMouse(event, page, false);
        tool.Paint(page, false);
        const Clock::duration took = Clock::now() - start;
        total += took;
        tool_events.push_back(Ms(took));
      }
      tool_strokes.push_back(Ms(total));
    });
  }
  lorvan::Clock::SetForTesting(nullptr);

  const Segments segments = BuildSegments(stroke, paint);
  SkBitmap bitmap;
  bitmap.allocN32Pixels(size.width(), size.height(), true);
  bitmap.eraseColor(SK_ColorWHITE);
  SkCanvas canvas(bitmap);
  std::vector<double> canvas_strokes, canvas_events;
  for (int s = 0; s < strokes; ++s) {
    SkPaint segment_paint = paint;
    Clock::duration total{};
    size_t drawn = 0;
    for (int i = 0; i < kPoints; ++i) {
      const Clock::time_point start = Clock::now();
      for (; drawn < segments.after[i]; ++drawn) {
        segment_paint.setStrokeWidth(segments.all[drawn].width);
        canvas.drawPath(segments.all[drawn].path, segment_paint);
      }
      const Clock::duration took = Clock::now() - start;
      total += took;
      canvas_events.push_back(Ms(took));
    }
    canvas_strokes.push_back(Ms(total));
  }

  const double tool_stroke = Median(tool_strokes);
  const double canvas_stroke = Median(canvas_strokes);
  const double tool_event = Median(tool_events);
  const double canvas_event = Median(canvas_events);
  printf("%d strokes of %d events on %d x %d, %zu segments each\n", strokes,
         kPoints, size.width(), size.height(), segments.all.size());
  printf("brush tool (HandleMouse + Paint): stroke %8.3f ms, event %8.4f ms\n",
         tool_stroke, tool_event);
  printf("segments on SkCanvas:             stroke %8.3f ms, event %8.4f ms\n",
         canvas_stroke, canvas_event);
  printf("ratio tool / canvas:              stroke %8.2f x,  event %8.2f x\n",
         tool_stroke / canvas_stroke, tool_event / canvas_event);
  return 0;
}
