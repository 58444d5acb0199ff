/*
 * Drives a board through a test plug-in host and checks how view changes, input and paint requests
 * turn into cursors, flushes and copies for the push threads. A test usually sets up the instance
 * and a page, sends events or commands through the host, syncs so that posted work can run, and
 * then looks at the board's private state on the main thread through a peer. Flush modes of the
 * host hold or refuse flushes to reach the states between paints. Tests that depend on the 33 ms
 * copy interval install a fake clock and must take it out again before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/clock.h"
#include "ppapi-board/instance/testing/board_fixture.h"

namespace {

using lorvan::ppapi::CursorChange;
using lorvan::ppapi::FlushMode;
using lorvan::ppapi::InputResult;
using lorvan::ppapi::MakeMouseEvent;
using nlohmann::json;

// Adds short forms of the host calls to the board fixture. Calls that can lead to posted work sync
// afterwards, so a test can check the outcome on the next line.
class ViewTest : public BoardFixture {
 protected:
  void View(int width, int height) {
    board_.host().ChangeView(id_, PP_Rect{{0, 0}, {width, height}}, 1.0f);
    board_.host().Sync();
  }
  InputResult Press(int x, int y) {
    return board_.host().SendInputEvent(
        id_, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEDOWN, x, y));
  }
  // Posts of RequestPaintWork are kept here instead of being run.
  void HoldPosts() {
    OnMain([&](WBInstanceTestPeer& p) {
      // Returning true makes PostRequestPaintWork stop before it hands anything to the main thread
      // loop, so held posts are dropped for good and only their delays can be checked.
      p.set_post_hook([this](int32_t delay, bool) {
        posted_.push_back(delay);
        return true;
      });
    });
  }
  void RequestPaint(bool flag) {
    OnMain([&](WBInstanceTestPeer& p) { p.board()->RequestPaint(flag); });
    board_.host().Sync();
  }
  // Whether the copy for the push threads shows the page's mark at (1, 1).
  bool SwapMarked(WBInstanceTestPeer& p) {
    const SkBitmap swapped = p.swap_bitmap();
    // The empty check comes first because reading a pixel of a bitmap without contents is not
    // allowed.
    return !swapped.drawsNothing() && swapped.getColor(1, 1) == SK_ColorRED;
  }

  std::vector<int32_t> posted_;  // main thread only
};

TEST_F(ViewTest, ViewChangesAgainstTheDeclaredWidth) {
  View(965, 720);
  OnMain([&](WBInstanceTestPeer& p) {
    EXPECT_FALSE(p.view_changed()) << "before initInstance nothing changes";
  });
  EXPECT_TRUE(LogHas(board_.TakeLog(), "Invalid parameters"));
  // With a declared width of 960 the tolerance is 10 / 960, about 0.0104. A width of 965 gives
  // 1.0052 and counts as unscaled; 980 gives 1.0208 and is scaled.
  Init(1.0, 960, 720);
  NewPage(1, 0);
  ProbeTool* tool = GiveTool(TOOL_ERASE);
  const struct {
    int width, height;
    float scale;
    WBInstance::WBSTATUS status;
  } rows[] = {{965, 720, 1.0f, WBInstance::kNormal},
              {980, 720, 980.0f / 960.0f, WBInstance::kScaled},
              {700, 0, 980.0f / 960.0f, WBInstance::kScaled}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.width);
    View(row.width, row.height);
    OnMain([&](WBInstanceTestPeer& p) {
      EXPECT_FLOAT_EQ(p.view_scale(), row.scale);
      EXPECT_EQ(p.status(), row.status);
      EXPECT_FLOAT_EQ(p.board()->ViewScale(), row.scale);
    });
  }
  std::vector<CursorChange> cursors = board_.host().cursor_changes(id_);
  ASSERT_FALSE(cursors.empty());
  EXPECT_EQ(cursors.back().type, PP_MOUSECURSOR_TYPE_POINTER);
  // A scaled board reports the event as handled without passing it on, hence the tool's count of 0
  // below.
  EXPECT_EQ(Press(10, 10), InputResult::kHandled) << "swallowed";
  EXPECT_EQ(tool->mouse_events, 0);

  View(960, 720);  // back to normal with the eraser
  cursors = board_.host().cursor_changes(id_);
  EXPECT_EQ(cursors.back().type, PP_MOUSECURSOR_TYPE_CUSTOM);
  EXPECT_EQ(cursors.back().hot_spot.x, 6);
  EXPECT_EQ(cursors.back().hot_spot.y, 20);
  const size_t seen = cursors.size();
  // ChangeIntoStatus has no cursor for the highlighter, so the return to normal at 961 (ratio
  // 1.001) sets none. The one new change is the pointer from 980.
  GiveTool(TOOL_HIGHLIGHTER);
  View(980, 720);
  View(961, 720);
  cursors = board_.host().cursor_changes(id_);
  ASSERT_EQ(cursors.size(), seen + 1) << "only the pointer";
  EXPECT_EQ(cursors.back().type, PP_MOUSECURSOR_TYPE_POINTER);
}

TEST_F(ViewTest, InputRouting) {
  Init(2.0);
  EXPECT_EQ(
      board_.host().SendInputEvent(id_, lorvan::ppapi::MakeWheelEvent(0, 5)),
      InputResult::kNotHandled)
      << "no page: the page scrolls";
  NewPage(1, 0);
  ProbeTool* tool = GiveTool();
  board_.host().SendInputEvent(
      id_, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSEMOVE, 30, 40));
  // The point is kept in page pixels: 30 and 40 times the ratio of 2.
  OnMain([&](WBInstanceTestPeer& p) {
    EXPECT_EQ(p.cursor_point(), SkPoint::Make(60, 80));
  });
  board_.host().SendInputEvent(
      id_, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSELEAVE, 1, 1,
                          PP_INPUTEVENT_MOUSEBUTTON_NONE));
  // The one event counted is the move above. The leave still resets the cursor point before it is
  // turned away.
  EXPECT_EQ(tool->mouse_events, 1) << "a leave without button stays out";
  OnMain([&](WBInstanceTestPeer& p) {
    EXPECT_EQ(p.cursor_point(), SkPoint::Make(0, 0));
  });
  board_.host().SendInputEvent(
      id_, MakeMouseEvent(PP_INPUTEVENT_TYPE_MOUSELEAVE, 1, 1));
  EXPECT_EQ(tool->mouse_events, 2) << "with a button the tool sees it";
}

TEST_F(ViewTest, HeldFlushesCollapseIntoOneRepaint) {
  Init();
  // Holding starts before the page exists, so the new page's own flush is the one left in flight.
  board_.host().SetFlushMode(FlushMode::kHold);
  NewPage(1, 0);
  EXPECT_EQ(board_.host().held_flushes(), 1);
  // Both requests find a flush in flight and only set the same pending flag, which is why they end
  // in a single repaint.
  RequestPaint(false);
  RequestPaint(false);
  OnMain([&](WBInstanceTestPeer& p) { EXPECT_TRUE(p.repaint_pending()); });
  EXPECT_EQ(board_.host().ReleaseHeldFlushes(), 1);
  board_.host().Sync();
  // The completion callback saw the pending flag and painted at once, which put a new flush in
  // flight. Nothing is pending at the next release, so the chain ends there.
  EXPECT_EQ(board_.host().held_flushes(), 1) << "one repaint";
  EXPECT_EQ(board_.host().ReleaseHeldFlushes(), 1);
  board_.host().Sync();
  EXPECT_EQ(board_.host().held_flushes(), 0);

  // A view change keeps asking every 1000 ms while a flush is in flight.
  HoldPosts();
  // This request puts a flush in flight first. The view change then posts with delay 0, and the
  // request after it, blocked by the flight, posts the 1000 ms retry.
  RequestPaint(false);
  View(805, 600);
  RequestPaint(true);
  OnMain([&](WBInstanceTestPeer& p) {
    EXPECT_EQ(posted_, (std::vector<int32_t>{0, 1000}));
  });
  board_.TakeLog();
  board_.host().ReleaseHeldFlushes();
  board_.host().Sync();
  EXPECT_TRUE(LogHas(board_.TakeLog(), "DidChangeView request paint applied!"));
}

TEST_F(ViewTest, RefusedFlushesKeepPainting) {
  Init();
  board_.host().SetFlushMode(FlushMode::kRefuse);
  NewPage(1, 0);
  for (int i = 0; i < 3; ++i) {
    OnMain([&](WBInstanceTestPeer& p) {
      // A refused flush still completes through its callback, and that has cleared the flag by the
      // next round. If it did not, every later request would only be marked as pending and the
      // board would stop painting.
      EXPECT_FALSE(p.flush_in_flight()) << i;
      EXPECT_FALSE(p.repaint_pending()) << i;
      p.board()->RequestPaint(false);
      EXPECT_TRUE(p.flush_in_flight()) << "painted: " << i;
    });
    board_.host().Sync();
  }
}

TEST_F(ViewTest, SwapsAtMostEvery33MsOnTheMonotonicClock) {
  lorvan::FakeClock clock;
  lorvan::Clock::SetForTesting(&clock);
  Init();
  NewPage(1, 0);
  // Lets the new page's first paint finish, so that a later one cannot disturb the copy times
  // measured below.
  board_.host().Sync();
  GiveTool();  // paints nothing: the mark stays on the page
  OnMain([&](WBInstanceTestPeer& p) {
    // 100 ms is past the interval, so this paint takes a copy and starts a new interval. The mark
    // is drawn only afterwards and cannot be in that copy.
    clock.Advance(100);
    p.board()->DoPaint(false);
    EXPECT_FALSE(SwapMarked(p));
    SkPaint red;
    red.setColor(SK_ColorRED);
    p.current_page()->GetCanvas()->drawRect(SkRect::MakeWH(4, 4), red);
    clock.Advance(10);
    p.board()->DoPaint(false);
    EXPECT_FALSE(SwapMarked(p)) << "10 ms later";
    // 10 + 23 makes exactly 33 ms, and the interval check lets an equal time through.
    clock.Advance(23);
    clock.SetUnixMs(1600000000000);  // wall clock set back
    p.board()->DoPaint(false);
    EXPECT_TRUE(SwapMarked(p)) << "33 ms later";
  });
  board_.host().Sync();
  lorvan::Clock::SetForTesting(nullptr);
}

TEST_F(ViewTest, BackgroundBoardPaintsOnlyOnceForeground) {
  Init();
  board_.Command(id_, "setForeground", {{"foreground", false}});
  NewPage(1, 0);
  ProbeTool* tool = GiveTool();
  // Input does not depend on the foreground flag; only the paint request that follows the tool's
  // work is dropped.
  EXPECT_EQ(Press(100, 100), InputResult::kHandled);
  EXPECT_EQ(tool->mouse_events, 1) << "the tool still draws";
  Stroke();
  FlushJournal();
  EXPECT_NE(ReadFile(Journal(1, 0)), "") << "and its objects are journalled";
  EXPECT_FALSE(board_.host().GetFrame(id_, nullptr));
  OnMain([&](WBInstanceTestPeer& p) {
    EXPECT_TRUE(p.swap_bitmap().drawsNothing());
  });
  // Coming to the front posts a full paint, which brings out the mark pressed while the board was
  // in the background.
  board_.Command(id_, "setForeground", {{"foreground", true}});
  lorvan::ppapi::Frame frame;
  ASSERT_TRUE(
      board_.host().WaitForFrame(id_, 1, std::chrono::seconds(30), &frame));
  EXPECT_EQ(frame.PixelAt(100, 100), (lorvan::ppapi::Rgba{255, 0, 0, 255}));
}

TEST_F(ViewTest, RedStrokeReadsBackRed) {
  lorvan::FakeClock clock;
  lorvan::Clock::SetForTesting(&clock);
  Init();
  NewPage(1, 0);
  GiveTool();
  EXPECT_EQ(Press(200, 150), InputResult::kHandled);
  lorvan::ppapi::Frame frame;
  ASSERT_TRUE(
      board_.host().WaitForFrame(id_, 2, std::chrono::seconds(30), &frame));
  // Pure red would read back as blue if the red and blue channels were swapped anywhere between
  // page and surface.
  EXPECT_EQ(frame.PixelAt(200, 150), (lorvan::ppapi::Rgba{255, 0, 0, 255}));
  EXPECT_EQ(frame.PixelAt(20, 20),
            (lorvan::ppapi::Rgba{0x1b, 0x1a, 0x1a, 255}));
  // The copy for the push threads is due again 33 ms after the first.
  clock.Advance(33);
  RequestPaint(false);
  WBInstance* instance = nullptr;
  OnMain([&](WBInstanceTestPeer& p) { instance = p.board(); });
  SkBitmap out;
  std::vector<char> buffer;
  bool a = false, b = false;
  ASSERT_TRUE(instance->GetBitMap(out, buffer, a, b, true));
  EXPECT_EQ(out.getColor(200, 150), SK_ColorRED);
  EXPECT_EQ(out.getColor(20, 20), kPageGrey);
  lorvan::Clock::SetForTesting(nullptr);
}

// What the surface shows is the page on show, pixel for pixel.
void ExpectFrameIsPage(lorvan::ppapi::PluginHost& host,
                       PP_Instance id,
                       const SkBitmap& page) {
  // The size checks must pass before the rows are compared, since the loop takes its bounds from
  // the page. Rows are compared one by one, without the padding a stride may add. A failed ASSERT
  // leaves only this helper, not the calling test.
  lorvan::ppapi::Frame frame;
  ASSERT_TRUE(host.GetFrame(id, &frame));
  ASSERT_EQ(frame.width, page.width());
  ASSERT_EQ(frame.height, page.height());
  int differing_rows = 0;
  for (int y = 0; y < page.height(); ++y) {
    if (memcmp(frame.bgra.data() + static_cast<size_t>(y) * frame.stride,
               page.getAddr(0, y), static_cast<size_t>(page.width()) * 4))
      ++differing_rows;
  }
  EXPECT_EQ(differing_rows, 0);
}

TEST_F(ViewTest, AMouseMoveFlushesWhatItsSegmentChanged) {
  lorvan::FakeClock clock;
  lorvan::Clock::SetForTesting(&clock);
  Init(2.0);
  // Pages stay in memory: a page shown again keeps its canvas.
  board_.Command(id_, "setReleaseMemory", {{"size", 0}});
  NewPage(1, 0);
  board_.Command(id_, "chooseBrush", {{"color", -65536}, {"width", 3}});
  auto move = [&](PP_InputEvent_Type type, int x, int y) {
    // The sync lets each flush complete before the next event. Otherwise moves would gather into
    // one pending repaint and the rectangle would cover several segments.
    clock.Advance(8);
    board_.host().SendInputEvent(id_, MakeMouseEvent(type, x, y));
    board_.host().Sync();
  };
  auto flushed = [&] {
    SkIRect rect;
    // Flush stores here the rectangle it sent: the page's full bounds, or just what was drawn
    // since the flush before.
    OnMain([&](WBInstanceTestPeer& p) { rect = p.flushed_rect(); });
    return rect;
  };
  const SkIRect whole = SkIRect::MakeWH(1600, 1200);
  EXPECT_EQ(flushed(), whole) << "a new page goes whole";
  move(PP_INPUTEVENT_TYPE_MOUSEDOWN, 100, 100);
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    // The last move is at (130, 118), page pixel (260, 236), and the press was at (200, 200). The
    // bounds below leave at least 20 pixels around that path for the brush width.
    move(PP_INPUTEVENT_TYPE_MOUSEMOVE, 100 + 5 * i, 100 + 3 * i);
    const SkIRect rect = flushed();
    EXPECT_FALSE(rect.isEmpty());
    // Page pixels around the segment (ratio 2), never the page.
    EXPECT_TRUE(SkIRect::MakeLTRB(170, 170, 280, 260).contains(rect))
        << rect.fLeft << "," << rect.fTop << "," << rect.fRight << ","
        << rect.fBottom;
    // A rectangle that is too small would pass the bounds check but leave old pixels on the
    // surface, which this comparison finds.
    ExpectFrameIsPage(board_.host(), id_, Shown()->GetPageBitmap());
  }
  move(PP_INPUTEVENT_TYPE_MOUSEUP, 140, 125);
  ExpectFrameIsPage(board_.host(), id_, Shown()->GetPageBitmap());

  // Another page, and back to one whose draws were flushed before: whole.
  const WBPage* first = Shown().get();
  NewPage(1, 1);
  board_.host().Sync();
  EXPECT_EQ(flushed(), whole);
  ExpectFrameIsPage(board_.host(), id_, Shown()->GetPageBitmap());
  // The page has no new draws of its own, but the surface holds the other page. Flush notices that
  // the last flushed page differs and sends everything.
  Switch(1, 0);
  board_.host().Sync();
  ASSERT_EQ(Shown().get(), first) << "the held page is shown again";
  EXPECT_EQ(flushed(), whole);
  ExpectFrameIsPage(board_.host(), id_, Shown()->GetPageBitmap());

  // A refused flush may have carried a segment: the next one goes whole.
  move(PP_INPUTEVENT_TYPE_MOUSEDOWN, 300, 300);
  board_.host().SetFlushMode(FlushMode::kRefuse);
  // The refusal sets the whole-page flag after the drawn bounds were already taken, so the lost
  // segment can be recovered only by sending the full page.
  move(PP_INPUTEVENT_TYPE_MOUSEMOVE, 320, 310);
  board_.host().SetFlushMode(FlushMode::kNormal);
  move(PP_INPUTEVENT_TYPE_MOUSEMOVE, 340, 320);
  EXPECT_EQ(flushed(), whole);
  ExpectFrameIsPage(board_.host(), id_, Shown()->GetPageBitmap());
  // The whole flush before it cleared the flag, so small rectangles are back.
  move(PP_INPUTEVENT_TYPE_MOUSEMOVE, 350, 330);
  EXPECT_NE(flushed(), whole);
  ExpectFrameIsPage(board_.host(), id_, Shown()->GetPageBitmap());
  lorvan::Clock::SetForTesting(nullptr);
}

// The push threads' frames keep their copy fresh without painting the
// page, except in the scaled view, whose unscaled copy a paint makes.
TEST_F(ViewTest, PushedFramesRefreshTheCopyWithoutPainting) {
  // Counts paints without drawing, so a mark in the copy cannot be the tool's work.
  struct CountingTool : ProbeTool {
    bool Paint(WBPage*, bool full) override {
      ++(full ? full_paints : paints);
      return false;
    }
    int paints = 0;
    int full_paints = 0;
  };
  lorvan::FakeClock clock;
  lorvan::Clock::SetForTesting(&clock);
  Init();
  NewPage(1, 0);
  board_.host().Sync();
  CountingTool* tool = nullptr;
  OnMain([&](WBInstanceTestPeer& p) {
    auto owned = std::make_unique<CountingTool>();
    // The page owns the tool from here on; the raw pointer is good only while the page keeps it.
    tool = owned.get();
    p.current_page()->SetTool(std::move(owned));
  });
  auto pushed = [&] {
    OnMain([&](WBInstanceTestPeer& p) { p.board()->PostRepaint(); });
    board_.host().Sync();
  };
  OnMain([&](WBInstanceTestPeer& p) {
    SkPaint red;
    red.setColor(SK_ColorRED);
    p.current_page()->GetCanvas()->drawRect(SkRect::MakeWH(4, 4), red);
  });
  clock.Advance(10);
  pushed();
  OnMain([&](WBInstanceTestPeer& p) {
    EXPECT_FALSE(SwapMarked(p)) << "within 33 ms of the last copy";
  });
  // The early attempt did not restart the interval, so 43 ms have now passed since the last copy.
  clock.Advance(33);
  pushed();
  OnMain([&](WBInstanceTestPeer& p) { EXPECT_TRUE(SwapMarked(p)); });
  EXPECT_EQ(tool->paints + tool->full_paints, 0);

  // The status is set directly, without a view change, so no paint is posted and the one counted
  // below comes from the pushed frame.
  OnMain([&](WBInstanceTestPeer& p) { p.set_status(WBInstance::kScaled); });
  pushed();
  EXPECT_EQ(tool->full_paints, 1) << "the scaled view paints whole";
  lorvan::Clock::SetForTesting(nullptr);
}

TEST_F(ViewTest, PositionIsCutWhenReadAndAfterTheRatio) {
  Init(2.0);
  // 100.7 is cut to 100 on reading and then doubled to 200; doubling first would give 201.
  board_.Command(id_, "positionChanged", {{"xPos", 100.7}, {"yPos", -3}});
  OnMain([&](WBInstanceTestPeer& p) {
    EXPECT_EQ(p.x(), 200);
    EXPECT_EQ(p.y(), -6);
  });
  board_.Command(id_, "positionChanged", {{"xPos", 5}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "GetPositionParams failed"));
  OnMain([&](WBInstanceTestPeer& p) { EXPECT_EQ(p.x(), 5); });
}

}  // namespace
