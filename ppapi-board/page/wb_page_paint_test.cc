/*
 * Checks what a whiteboard page draws, on a page made anew for each test. One group of tests
 * installs tools that log their calls into a shared list and compares that list, order included,
 * to see which tool paints, saves or dies and when. The others paint strokes, text, pictures and
 * ovals, or copy and swap frames, then read single pixels whose colour tells the right result from
 * the likely wrong one. Work on the page goes through the main thread, while one test copies
 * frames from a second thread. The last test repaints crowded pages and compares the result, byte
 * for byte, with the same objects drawn one by one.
 */
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>

#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/page/testing/page_fixture.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/tools/brush_object.h"
#include "ppapi-board/tools/image_tool.h"

namespace {

constexpr SkColor kRed = 0xffff0000;
constexpr SkColor kBlue = 0xff0000ff;

// A tool that writes its calls into a shared list.
class RecordingTool : public BaseTool {
 public:
  // The list is borrowed: the destructor writes to it as well, so it has to outlive the tool.
  RecordingTool(std::string name,
                std::vector<std::string>* calls,
                ToolType type,
                bool needRepaint = false)
      : BaseTool(1.0f, 1.0f),
        name_(std::move(name)),
        calls_(calls),
        need_repaint_(needRepaint) {
    _toolType = type;
  }
  ~RecordingTool() override { Add("destroyed"); }
  bool HandleMouse(const pp::MouseInputEvent&, WBPage*, bool) override {
    Add("HandleMouse");
    return true;
  }
  // Answering true lets a test tell a touch that reached a tool from one that found the slot
  // empty.
  bool HandleTouch(TouchAction, SkPoint, float, WBPage*) override {
    Add("HandleTouch");
    return true;
  }
  bool Paint(WBPage*, bool full) override {
    Add(full ? "Paint(full)" : "Paint");
    return true;
  }
  // The answer is fixed at construction; a handover asks it to decide whether the outgoing tool
  // gets a last Paint.
  bool NeedRepaint() override {
    Add("NeedRepaint");
    return need_repaint_;
  }
  void Reset() override { Add("Reset"); }
  void SaveState(WBPage*) override { Add("SaveState"); }

 private:
  void Add(const std::string& call) { calls_->push_back(name_ + "." + call); }
  std::string name_;
  std::vector<std::string>* calls_;
  bool need_repaint_;
};

// Gives each test an initialised page, page_, and the list its recording tools write to. Tests
// change the page inside Do or OnMain and mostly read pixels afterwards with At.
class PagePaintTest : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    page_ = NewPage(1, 1);
    OnMain([&](WBInstanceTestPeer&) {
      // ASSERT_TRUE returns from the lambda alone, so a failed Init is reported but does not stop
      // SetUp itself.
      ASSERT_TRUE(page_->Init(nullptr, false, true));
    });
  }
  std::unique_ptr<RecordingTool> Tool(const std::string& name,
                                      ToolType type = TOOL_BRUSH,
                                      bool needRepaint = false) {
    return std::make_unique<RecordingTool>(name, &calls_, type, needRepaint);
  }
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    // Swapping with an empty list also clears calls_, so the next expectation sees just the calls
    // made since this one.
    calls.swap(calls_);
    return calls;
  }
  // Runs on the main thread with the page.
  void Do(const std::function<void(WBPage&)>& task) {
    OnMain([&](WBInstanceTestPeer&) { task(*page_); });
  }
  SkColor At(int x, int y) { return Pixel(page_, x, y); }

  void TearDown() override {
    // The page goes on the main thread while the fixture still stands; the tools it holds log
    // their destruction at this point.
    OnMain([&](WBInstanceTestPeer&) { page_.reset(); });
    FlushJournal();  // queued tasks may hold the page last
    PageFixture::TearDown();
  }

  // Outlives the page, whose tools write into it as they go.
  std::vector<std::string> calls_;
  // Declared after calls_ and therefore destroyed before it, so a tool that dies with the page
  // still has a list to write to.
  std::shared_ptr<WBPage> page_;
};

using Calls = std::vector<std::string>;

// Paint moves the shape tool out of its slot before painting it, and passes true whatever its own
// argument was: hence "Paint(full)" from Paint(false). The tool dies as that call returns, so the
// second Paint finds the slot empty and falls through to the current tool.
TEST_F(PagePaintTest, ShapeToolPaintsOnceWholeThenTheCurrentToolAgain) {
  Do([&](WBPage& page) {
    page.SetTool(Tool("cur"));
    page.SetShapeTool(Tool("shape"));
    TakeCalls();
    page.Paint(false);
    EXPECT_EQ(TakeCalls(), (Calls{"shape.Paint(full)", "shape.destroyed"}));
    page.Paint(false);
    EXPECT_EQ(TakeCalls(), (Calls{"cur.Paint"}));
  });
}

// The remote tool is painted instead of the current one, not ahead of it: "cur" must log nothing
// in this round.
TEST_F(PagePaintTest, RemoteStrokeToolPaintsBeforeTheCurrent) {
  Do([&](WBPage& page) {
    page.SetTool(Tool("cur"));
    page.SetRemoteTool(Tool("remote"));
    TakeCalls();
    page.Paint(false);
    EXPECT_EQ(TakeCalls(), (Calls{"remote.Paint"}));
  });
}

// Walks the tool slots through a full cycle: one current tool, one previous tool kept for
// RestoreOldTool, and a remote tool that a change of tool drops. SetTool returns true here just
// when the outgoing tool asked for a repaint.
TEST_F(PagePaintTest, SetToolHandsOverTheOutgoingTool) {
  Do([&](WBPage& page) {
    EXPECT_FALSE(page.SetTool(Tool("a", TOOL_MOVE, true)));
    page.SetRemoteTool(Tool("remote"));
    page.AddToolBGImage();
    TakeCalls();
    EXPECT_TRUE(page.SetTool(Tool("b", TOOL_LASER)));
    // The order matters: the outgoing tool saves first, is then asked whether it needs a repaint,
    // and paints before the remote tool goes. It is not destroyed, because it becomes the previous
    // tool.
    EXPECT_EQ(TakeCalls(), (Calls{"a.SaveState", "a.NeedRepaint", "a.Paint",
                                  "remote.destroyed"}));
    EXPECT_EQ(page.GetRemoteTool(), nullptr);
    EXPECT_EQ(page.CurrentToolType(), TOOL_LASER);
    // A tool that needs no repaint is not painted; the oldest goes.
    EXPECT_FALSE(page.SetTool(Tool("c", TOOL_TEXT)));
    EXPECT_EQ(TakeCalls(),
              (Calls{"b.SaveState", "b.NeedRepaint", "a.destroyed"}));
    // Back to b; c goes without saving.
    page.RestoreOldTool();
    EXPECT_EQ(TakeCalls(), (Calls{"c.destroyed"}));
    EXPECT_EQ(page.CurrentToolType(), TOOL_LASER);
    // No previous tool now: the slot empties, the type stays.
    page.RestoreOldTool();
    EXPECT_EQ(TakeCalls(), (Calls{"b.destroyed"}));
    EXPECT_EQ(page.GetCurrentTool(), nullptr);
    EXPECT_EQ(page.CurrentToolType(), TOOL_LASER);
    // With the slot empty, a touch is reported as not handled, although the tool type still reads
    // TOOL_LASER.
    EXPECT_FALSE(page.HandleTouch(TOUCH_BEGIN, SkPoint::Make(1, 1), 1));
    page.Paint(false);  // the whole page, no tool
    EXPECT_TRUE(TakeCalls().empty());
  });
}

// ReleaseTool saves the tool's state and passes ownership to the caller. The slot is then empty,
// but the page keeps both the type of the released tool and the previous tool, so RestoreOldTool
// can still bring "a" back.
TEST_F(PagePaintTest, ReleaseToolSavesAndHandsItOver) {
  Do([&](WBPage& page) {
    page.SetTool(Tool("a", TOOL_RECT));
    page.SetTool(Tool("b", TOOL_OVAL));
    TakeCalls();
    std::unique_ptr<BaseTool> released = page.ReleaseTool();
    EXPECT_EQ(TakeCalls(), (Calls{"b.SaveState"}));
    ASSERT_NE(released, nullptr);
    EXPECT_EQ(released->GetToolType(), TOOL_OVAL);
    EXPECT_EQ(page.GetCurrentTool(), nullptr);
    EXPECT_EQ(page.CurrentToolType(), TOOL_OVAL);
    EXPECT_TRUE(page.HandleTouch(TOUCH_BEGIN, SkPoint::Make(1, 1), 1) == false);
    page.RestoreOldTool();  // a was kept
    EXPECT_EQ(page.CurrentToolType(), TOOL_RECT);
    // A true answer shows that the touch reached "a", since the recording tool answers true and
    // the empty slot answered false above.
    EXPECT_TRUE(page.HandleTouch(TOUCH_MOVE, SkPoint::Make(1, 1), 1));
  });
}

// While a frozen page is set and the view scale is about 1, RepaintAll draws that image and skips
// the objects, so a rectangle added later stays hidden. Pixel (150, 150), inside the rectangle,
// tells the two paths apart.
TEST_F(PagePaintTest, SnapshotStandsInForThePageWhileSet) {
  Do([&](WBPage& page) {
    page.AddToolBGImage();  // the grey page
    auto line = std::make_unique<ToolPath>(PATH_RECT, SkPaint());
    line->id = "r";
    line->paint.setColor(kRed);
    // A default SkPaint fills, so the middle of the rectangle is inked and not just its outline.
    line->path.addRect(SkRect::MakeLTRB(100, 100, 200, 200));
    page.AddToolPath(std::move(line), true, false);
    page.RepaintAll(false);
  });
  EXPECT_EQ(At(150, 150), kPageGrey);
  // A scaled view repaints everything.
  OnMain([&](WBInstanceTestPeer& p) {
    // A scale of 0.5 is 0.5 away from 1, beyond the tolerance, so the background and objects are
    // painted. RepaintAll puts no scale on the canvas, so the rectangle keeps its place; passing
    // false leaves out PaintFinal.
    p.set_view_scale(0.5f);
    page_->RepaintAll(false);
  });
  EXPECT_EQ(At(150, 150), kRed);
  OnMain([&](WBInstanceTestPeer& p) {
    p.set_view_scale(1.0f);
    page_->SetShapeTool(Tool("drop"));  // drops the snapshot
    // Wipes the red left by the repaint before, so that red at (150, 150) can come only from the
    // next one.
    page_->GetCanvas()->clear(kPageGrey);
    page_->RepaintAll(false);
  });
  EXPECT_EQ(At(150, 150), kRed);
}

// The button needs both the instance's close button flag and a selected picture. Its rectangle
// lies inside the picture's bounds, so without a button each pixel there is the picture's red.
TEST_F(PagePaintTest, PictureShowsItsCloseButtonWhenSelectedAndAsked) {
  SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);
  ASSERT_TRUE(ImageTool::GetImageCloseButton());
  SkBitmap red;
  red.allocN32Pixels(40, 30, true);
  red.eraseColor(kRed);
  auto picture = std::make_unique<ToolPath>(PATH_IMAGE, SkPaint());
  picture->image = SkImage::MakeFromBitmap(red);
  picture->bounds = SkRect::MakeLTRB(100, 100, 300, 250);
  picture->closeButtonRect = SkRect::MakeLTRB(260, 108, 292, 140);
  struct Case {
    bool shown, selected, button;
  };
  // The cases share one page. Each paints the whole picture first, which covers the button drawn
  // by the case before.
  const Case cases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shown << c.selected);
    SkBitmap drawn;
    OnMain([&](WBInstanceTestPeer& p) {
      p.set_close_button(c.shown);
      picture->selected = c.selected;
      page_->PaintToolPath(picture.get());
      // extractSubset shares the page's pixels instead of copying them, so they are compared here,
      // inside the main thread task, before anything else paints.
      page_->GetPageBitmap().extractSubset(
          &drawn, SkIRect::MakeLTRB(260, 108, 292, 140));
      bool allRed = true;
      for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x)
          allRed &= drawn.getColor(x, y) == kRed;
      }
      EXPECT_EQ(!allRed, c.button);
    });
  }
  EXPECT_EQ(At(150, 150), kRed);
}

// Paint of the given colour, width and cap, stroked.
SkPaint Ink(SkColor color, float width, SkPaint::Cap cap = SkPaint::kButt_Cap) {
  SkPaint paint;
  paint.setColor(color);
  // A new SkPaint fills; without the stroke style the width and cap would have no effect on a
  // path.
  paint.setStyle(SkPaint::kStroke_Style);
  paint.setStrokeWidth(width);
  paint.setStrokeCap(cap);
  paint.setAntiAlias(true);
  return paint;
}

// A dot takes its first width if that is above 1, otherwise a quarter of the paint's width. With
// butt caps it is a square around the point. Width 0.5 gives 8 / 4 = 2, which covers x 99 to 101:
// columns 99 and 100. Width 3 covers 198.5 to 201.5, so column 201 is half inked and 202 stays
// grey.
TEST_F(PagePaintTest, HighlighterDotsTakeTheirWidth) {
  // Compares the bits of the float, so even the smallest change to the alpha fails, where a
  // comparison with a tolerance would let it pass.
  EXPECT_EQ(std::bit_cast<uint32_t>(kHighlighterAlpha), 0x3F46C6C8u);
  struct Case {
    float x;
    std::vector<SkPoint> points;
    std::vector<float> widths;
    int inked_right;  // last column right of x that is inked
  };
  const Case cases[] = {
      {100, {{100, 100}}, {0.5f}, 0},              // quarter of the paint's 8
      {200, {{200, 100}}, {3}, 1},                 // its own width
      {300, {{300, 100}, {300, 100}}, {3, 3}, 1},  // two equal points
  };
  for (const Case& c : cases) {
    Do([&](WBPage& page) {
      SkPath path;
      path.moveTo(c.points[0]);
      for (size_t i = 1; i < c.points.size(); ++i)
        path.lineTo(c.points[i]);
      page.PaintBrush(path, c.widths, Ink(kRed, 8), TOOL_HIGHLIGHTER, 1.0f);
    });
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const int x = static_cast<int>(c.x);
    EXPECT_NE(At(x, 100), kPageGrey);
    EXPECT_NE(At(x - 1, 100), kPageGrey);
    EXPECT_NE(At(x + c.inked_right, 100), kPageGrey);
    EXPECT_EQ(At(x + c.inked_right + 1, 100), kPageGrey);
    // A dot 3 wide ends at y 101.5. One drawn with the paint's full width of 8 would reach y 104
    // and ink this row.
    EXPECT_EQ(At(x, 103), kPageGrey);
  }
}

// Multiplying blue ink with red gives black, which the layer's alpha mixes with the red below. The
// red left is 255 * (1 - alpha), so the limits 40 and 80 hold for an alpha between about 0.69 and
// 0.84. Plain blending at such an alpha would leave a blue of at least 175, which the first check
// rules out.
TEST_F(PagePaintTest, HighlighterMultipliesWithWhatLiesBelow) {
  Do([&](WBPage& page) {
    SkPaint fill;
    fill.setColor(kRed);
    page.GetCanvas()->drawRect(SkRect::MakeLTRB(0, 0, 400, 400), fill);
    SkPath stroke;
    stroke.moveTo(50, 200);
    stroke.lineTo(200, 200);
    stroke.lineTo(350, 200);
    page.PaintBrush(stroke, {20, 20, 20}, Ink(kBlue, 20), TOOL_HIGHLIGHTER,
                    1.0f);
  });
  SkColor mixed = At(200, 200);
  // Dark red (red times blue is black, at the layer's alpha), not purple.
  EXPECT_LT(SkColorGetB(mixed), 8u);
  EXPECT_GT(SkColorGetR(mixed), 40u);
  EXPECT_LT(SkColorGetR(mixed), 80u);
  EXPECT_EQ(At(200, 300), kRed);
}

TEST_F(PagePaintTest, LaserDrawsOnlyItsLastPoints) {
  Do([&](WBPage& page) {
    SkPath trail;
    for (int i = 0; i < 25; ++i) {
      if (i == 0)
        trail.moveTo(40, 300);
      else
        trail.lineTo(40 + 20 * i, 300);
    }
    // Of 25 points, 20 are kept: the trail starts at index 25 - 20 = 5, which is x 40 + 20 * 5 =
    // 140.
    page.PaintLaser(trail, Ink(kRed, 6, SkPaint::kRound_Cap), 20);
  });
  // The first five points (x 40 to 120) are dropped; the blur reaches
  // about 30 pixels out from x 140.
  for (int x = 30; x <= 100; x += 10)
    EXPECT_EQ(At(x, 300), kPageGrey) << x;
  EXPECT_EQ(At(300, 300), SK_ColorWHITE);  // the white core
  // The red stroke is 6 wide and ends at y 303, so colour in this row comes from the blur around
  // it.
  EXPECT_NE(At(300, 303), kPageGrey);      // the red glow
}

// A two-line text must match, byte for byte, two one-line texts drawn on another page at y 200 and
// at 200 + 40 = 240, 40 being the font size.
TEST_F(PagePaintTest, TextLinesAreOneFontSizeApart) {
  auto text = [](std::vector<std::string> lines, float y) {
    auto object = std::make_unique<ToolPath>(PATH_TEXT, SkPaint());
    object->paint.setColor(kRed);
    object->font.setSize(40);
    object->path.moveTo(100, y);
    object->textLines = std::move(lines);
    object->id = "t";
    return object;
  };
  auto first = NewPage(2, 1);
  auto second = NewPage(3, 1);
  OnMain([&](WBInstanceTestPeer&) {
    ASSERT_TRUE(first->Init(nullptr, false, true));
    ASSERT_TRUE(second->Init(nullptr, false, true));
    first->PaintToolPath(text({"Hg", "Hg"}, 200).get());
    second->PaintToolPath(text({"Hg"}, 200).get());
    second->PaintToolPath(text({"Hg"}, 240).get());
    const SkBitmap& a = first->GetPageBitmap();
    const SkBitmap& b = second->GetPageBitmap();
    EXPECT_EQ(memcmp(a.getPixels(), b.getPixels(), a.computeByteSize()), 0);
  });
  bool inked_second_line = false;
  // Two pages without any text would also compare equal. Row 235 lies just above the second
  // baseline and too far below the first for its letters, so ink there proves that the second line
  // was drawn.
  for (int x = 100; x < 160; ++x)
    inked_second_line |= Pixel(first, x, 235) != kPageGrey;
  EXPECT_TRUE(inked_second_line);
}

TEST_F(PagePaintTest, OvalsTurnOnlyByPositiveAngles) {
  auto oval = [](float degrees, float top) {
    auto object = std::make_unique<ToolPath>(PATH_OVAL, Ink(kRed, 6));
    object->path.addOval(SkRect::MakeLTRB(300, top - 50, 500, top + 50));
    object->rotateCenterX = 400;
    object->rotateCenterY = top;
    object->rotateAngle = degrees;
    return object;
  };
  Do([&](WBPage& page) {
    page.PaintToolPath(oval(-30, 150).get());
    page.PaintToolPath(oval(30, 500).get());
  });
  // Unturned: its right end on the axis.
  EXPECT_NE(At(499, 150), kPageGrey);
  // Turned 30 degrees clockwise: the right end moves to (486.6, 550).
  EXPECT_EQ(At(499, 500), kPageGrey);
  EXPECT_NE(At(486, 549), kPageGrey);
}

TEST_F(PagePaintTest, CentreMarkGoesOnThePageCanvas) {
  Do([&](WBPage& page) {
    DrawCircleCenter(&page, SkRect::MakeLTRB(100, 100, 200, 160), Ink(kRed, 4),
                     CENTER_CROSS);
    // The cast picks the overload that takes a page, as a bare nullptr would fit the canvas
    // overload too. A null page must draw nothing and not crash.
    DrawCircleCenter(static_cast<WBPage*>(nullptr), SkRect::MakeWH(10, 10),
                     Ink(kRed, 4), CENTER_CROSS);
  });
  // The box is centred on (150, 130). The mark comes out black although the shape's paint is red.
  EXPECT_EQ(At(150, 133), SK_ColorBLACK);
  EXPECT_EQ(At(145, 129), SK_ColorBLACK);
  EXPECT_EQ(At(140, 140), kPageGrey);
}

TEST_F(PagePaintTest, StoredBrushStrokesGoThroughTheStrokeBuilder) {
  // Points 10 pixels apart: no far jump to smooth away.
  SkPath path;
  path.moveTo(100, 400);
  for (int x = 110; x <= 200; x += 10)
    path.lineTo(x, 400);
  // One width for each of the 11 points, x 100 to 200 in steps of 10.
  const std::vector<float> widths(11, 6.0f);
  std::unique_ptr<BrushObject> builder = WBPage::PathToBrushObject(
      path, widths, Ink(kBlue, 6, SkPaint::kRound_Cap), 1.0f);
  EXPECT_TRUE(builder->IsFinished());
  EXPECT_FALSE(builder->IsTouch());
  EXPECT_FALSE(builder->segments().empty());
  Do([&](WBPage& page) {
    auto stroke = std::make_unique<ToolPath>(
        PATH_BRUSH, Ink(kBlue, 6, SkPaint::kRound_Cap));
    stroke->path = path;
    stroke->widths = widths;
    page.PaintToolPath(stroke.get());
    // PaintToolPath built a BrushObject of its own, so this one has drawn nothing yet. Drawing
    // with false paints the segments after the last drawn one and moves that index to the final
    // segment.
    page.DrawBrush(*builder, false);
    EXPECT_EQ(builder->LastDrawnSegment(),
              static_cast<int32_t>(builder->segments().size()) - 1);
  });
  EXPECT_EQ(At(150, 400), kBlue);
  EXPECT_EQ(At(150, 410), kPageGrey);
}

// Sizes lose their fraction: 100.7 by 50.2 becomes 100 by 50. The red block ends at x 110 and y 60
// with blue around it, so a sample taken past the area would tint the edge pixels. The second area
// ends at 10.2 + 99.7 = 109.9, still inside the red.
TEST_F(PagePaintTest, CopySkBitmapCropsStrictlyIntoASeparateCopy) {
  SkBitmap source;
  source.allocN32Pixels(300, 200, true);
  source.eraseColor(kBlue);
  source.erase(kRed, SkIRect::MakeLTRB(10, 10, 110, 60));
  SkBitmap target;
  SkBitmap cut = WBPage::CopySkBitmap(source, target, true,
                                      SkRect::MakeXYWH(10, 10, 100.7f, 50.2f));
  EXPECT_EQ(cut.dimensions(), SkISize::Make(100, 50));
  // A fractional area inside the red is red to its edges.
  SkBitmap scaled;
  cut = WBPage::CopySkBitmap(source, scaled, true,
                             SkRect::MakeXYWH(10.2f, 10.2f, 99.7f, 49.7f));
  ASSERT_EQ(cut.dimensions(), SkISize::Make(99, 49));
  for (SkIPoint p :
       {SkIPoint{0, 0}, SkIPoint{98, 0}, SkIPoint{0, 48}, SkIPoint{98, 48}})
    EXPECT_EQ(cut.getColor(p.fX, p.fY), kRed) << p.fX << "," << p.fY;
  SkBitmap copy = WBPage::CopySkBitmap(source, target, true,
                                       SkRect::MakeXYWH(10, 10, 100, 50));
  ASSERT_EQ(copy.dimensions(), SkISize::Make(100, 50));
  EXPECT_EQ(copy.alphaType(), kOpaque_SkAlphaType);
  EXPECT_EQ(target.dimensions(), copy.dimensions());
  // The result and the target have separate pixels. That is why the copy stays red further down
  // while the target is overwritten with blue.
  EXPECT_NE(copy.getPixels(), target.getPixels());
  // Nothing from outside the area bleeds in at the edges.
  EXPECT_EQ(copy.getColor(0, 0), kRed);
  EXPECT_EQ(copy.getColor(99, 49), kRed);
  EXPECT_EQ(copy.getColor(50, 25), kRed);
  // The target is reused at the same size; the copies stay apart.
  void* kept = target.getPixels();
  source.eraseColor(kBlue);
  SkBitmap again = WBPage::CopySkBitmap(source, target, true,
                                        SkRect::MakeXYWH(0, 0, 100, 50));
  // The same address means that a target of fitting size was written in place, not allocated
  // again.
  EXPECT_EQ(target.getPixels(), kept);
  EXPECT_EQ(copy.getColor(50, 25), kRed);
  EXPECT_EQ(again.getColor(50, 25), kBlue);
  // Whole copies; an empty source leaves the target alone.
  SkBitmap whole = WBPage::CopySkBitmap(source, target, false, SkRect());
  // With false the area is ignored: the empty rectangle passed here still yields the whole source.
  EXPECT_EQ(whole.dimensions(), source.dimensions());
  EXPECT_TRUE(
      WBPage::CopySkBitmap(SkBitmap(), target, false, SkRect()).drawsNothing());
  EXPECT_EQ(target.dimensions(), source.dimensions());
}

SkBitmap Filled(int w, int h, SkColor color) {
  SkBitmap bitmap;
  bitmap.allocN32Pixels(w, h, true);
  bitmap.eraseColor(color);
  return bitmap;
}

// The final flag decides whether a frame is copied at all; with false both the bitmap and the
// buffer keep what they held. The status and the clip setting then choose which frame is copied.
// Settings carry over from step to step.
TEST_F(PagePaintTest, GetBitMapCopiesTheFrameForThePushThreads) {
  OnMain([&](WBInstanceTestPeer& p) {
    p.set_swap_bitmap(Filled(1000, 800, kRed));
    p.set_send_bitmap(Filled(640, 480, kBlue));
  });
  SkBitmap out;
  std::vector<char> buffer(3, 'x');
  bool unused1 = false, unused2 = false;
  page_->GetBitMap(out, buffer, unused1, unused2, false);
  EXPECT_TRUE(out.isNull());
  EXPECT_EQ(buffer, std::vector<char>(3, 'x'));

  page_->GetBitMap(out, buffer, unused1, unused2, true);
  ASSERT_EQ(out.width(), 1000);
  // The bitmap has no pixels of its own but points into the buffer, so it is good only while the
  // buffer lives and keeps its size.
  EXPECT_EQ(out.getPixels(), buffer.data());
  EXPECT_EQ(buffer.size(), 1000u * 800 * 4);
  EXPECT_EQ(out.getColor(999, 799), kRed);

  OnMain([](WBInstanceTestPeer& p) { p.set_clip_fit_doc(true); });
  page_->GetBitMap(out, buffer, unused1, unused2, true);
  EXPECT_EQ(out.dimensions(), SkISize::Make(kWidth, kHeight));

  // The clip setting is still on, yet the scaled status wins: the frame is the send bitmap at 640
  // by 480.
  OnMain([](WBInstanceTestPeer& p) { p.set_status(WBInstance::kScaled); });
  page_->GetBitMap(out, buffer, unused1, unused2, true);
  EXPECT_EQ(out.dimensions(), SkISize::Make(640, 480));
  EXPECT_EQ(out.getColor(5, 5), kBlue);
}

// Each frame is cleared to one colour, so the first and the last pixel can differ only if a copy
// mixed two frames.
TEST_F(PagePaintTest, PushThreadNeverSeesAHalfDrawnFrame) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, frames{0};
  std::thread pusher([&] {
    SkBitmap out;
    // The buffer belongs to the reading thread, so the lock-step between threads rests on
    // GetBitMap and SwapBuffer alone.
    std::vector<char> buffer;
    bool a = false, b = false;
    while (!done.load()) {
      page_->GetBitMap(out, buffer, a, b, true);
      if (out.drawsNothing())
        continue;
      ++frames;
      if (out.getColor(0, 0) != out.getColor(kWidth - 1, kHeight - 1))
        ++torn;
    }
  });
  for (int i = 0; i < 60; ++i) {
    Do([&](WBPage& page) {
      page.GetCanvas()->clear(i % 2 ? kRed : kBlue);
      page.SwapBuffer(0);
    });
  }
  // Without a frame read, the count of torn frames would be zero and prove nothing.
  while (frames.load() == 0)  // at least one frame read
    std::this_thread::yield();
  done = true;
  // The thread uses page_ and the counters by reference, so it has to end before they are checked
  // and before TearDown releases the page.
  pusher.join();
  EXPECT_EQ(torn.load(), 0);
}

// Covers both hand-overs: SwapBuffer gives a copy of the page, and PaintFinal in the scaled state
// gives the page unscaled, then redraws the canvas as black with the page at half size in its
// corner.
TEST_F(PagePaintTest, SwapsAndTheScaledView) {
  SkBitmap swapped, sent;
  bool bound = false;
  OnMain([&](WBInstanceTestPeer& p) {
    page_->SwapBuffer(0);
    swapped = p.swap_bitmap();
    bound = p.context_bound();
    // Scaled by 0.5: the push threads get the page as it was.
    p.set_status(WBInstance::kScaled);
    p.set_view_scale(0.5f);
    SkPaint fill;
    fill.setColor(kRed);
    page_->GetCanvas()->drawRect(SkRect::MakeLTRB(800, 600, 960, 720), fill);
    page_->PaintFinal();
    sent = p.send_bitmap();
  });
  EXPECT_TRUE(bound);
  ASSERT_EQ(swapped.dimensions(), SkISize::Make(kWidth, kHeight));
  EXPECT_NE(swapped.getPixels(), page_->GetPageBitmap().getPixels());
  // The red rectangle was drawn after the swap, so grey here shows that the swapped frame did not
  // follow the page.
  EXPECT_EQ(swapped.getColor(900, 700), kPageGrey);
  ASSERT_EQ(sent.dimensions(), SkISize::Make(kWidth, kHeight));
  EXPECT_EQ(sent.getColor(900, 700), kRed);
  EXPECT_EQ(At(900, 700), SK_ColorBLACK);  // outside the half-size view
  // At half size this pixel shows page point (880, 680), inside the red rectangle, which now spans
  // x 400 to 480 and y 300 to 360.
  EXPECT_EQ(At(440, 340), kRed);           // the red corner, scaled
  EXPECT_EQ(At(100, 100), kPageGrey);
}

}  // namespace

// A page of many objects is repainted in bands of rows on threads of their
// own: the same pixels as every object drawn in turn on the page's canvas,
// on a picture background, with strokes, a picture and text across the
// bands' edges.
// Many short strokes packed into a few rows of the page, over the objects
// of DrawManyObjects: the bands there are a few rows high.
void DrawPackedStrokes(WBPage* page) {
  DrawManyObjects(page);
  SkPaint ink;
  ink.setAntiAlias(true);
  ink.setStyle(SkPaint::kStroke_Style);
  ink.setStrokeCap(SkPaint::kRound_Cap);
  for (int i = 0; i < 400; ++i) {
    auto record = std::make_unique<ToolPath>(PATH_BRUSH, ink);
    // The product wraps around as unsigned arithmetic and gives repeatable, varied colours; the OR
    // makes them opaque. Where strokes overlap, a wrong drawing order then changes pixels.
    record->paint.setColor(0xff000000 | (0x2545f491u * (i + 7)));
    record->paint.setStrokeWidth(3);
    for (int k = 0; k < 12; ++k) {
      // Points stay between x 40 and 40 + 2.7 * 399 + 66 = 1183.3, and between y 101.5 and 143.5.
      // With eight bands on a page of 900 rows a band has 113 rows, so the edge at row 113 cuts
      // through this group.
      const SkPoint at = SkPoint::Make(40.0f + 2.7f * i + 6 * k,
                                       101.5f + (i % 37) + 3 * (k % 3));
      k == 0 ? record->path.moveTo(at) : record->path.lineTo(at);
      record->widths.push_back(2.0f + (i + k) % 4);
    }
    page->AddToolPath(std::move(record), false, false);
  }
}

TEST_F(PagePaintTest, BandsDrawWhatThePagesCanvasDraws) {
  const struct {
    const char* name;
    void (*draw)(WBPage*);
  } kScenes[] = {{"objects down the page", DrawManyObjects},
                 {"strokes packed into a few rows", DrawPackedStrokes}};
  // Document 1 is taken by the fixture's own page.
  int doc = 2;
  for (const auto& scene : kScenes) {
    std::shared_ptr<WBPage> page =
        NewPage(doc++, 1, "room1", SkISize::Make(1200, 900));
    OnMain([&](WBInstanceTestPeer&) {
      ASSERT_TRUE(
          page->Init(MakePng(300, 200, 0xff405060, 0xffa0ff00), false, true));
      scene.draw(page.get());
      // Below 64 objects PaintObjects draws one by one, and the test would compare that path with
      // itself. Bands also need at least two usable processors.
      ASSERT_GE(page->GetToolPathSize(), 64u);

      const SkBitmap& pixels = page->GetPageBitmap();
      page->RepaintAll(true);
      SkBitmap banded;
      ASSERT_TRUE(banded.tryAllocPixels(pixels.info()));
      // pixels refers to the page's live bitmap, so the first result has to be copied before the
      // page is painted again. One memcpy is enough as long as both bitmaps have the same row
      // length.
      memcpy(banded.getPixels(), pixels.getPixels(), pixels.computeByteSize());
      // Covers the first result, so that a pixel the second pass fails to draw shows as a
      // difference instead of matching by chance.
      page->GetCanvas()->drawColor(SK_ColorBLUE, SkBlendMode::kSrc);
      page->DrawBackground();
      for (const ToolPathPtr& object : page->GetToolPaths())
        page->PaintToolPath(object.get());
      int differing_rows = 0;
      // Comparing row by row gives the number of rows that differ, which hints at whether a band's
      // edge or a whole band is wrong.
      for (int y = 0; y < pixels.height(); ++y) {
        if (memcmp(banded.getAddr(0, y), pixels.getAddr(0, y),
                   static_cast<size_t>(pixels.width()) * 4))
          ++differing_rows;
      }
      EXPECT_EQ(differing_rows, 0) << scene.name;
      EXPECT_NE(banded.getColor(600, 300), kPageGrey) << "the picture";
    });
    // Lets go of the page on the main thread before the next scene makes its own.
    OnMain([&](WBInstanceTestPeer&) { page.reset(); });
  }
}
