/*
 * Drives a board through the commands a page would send and checks the page list, the page on
 * show, its pixels, the log and the journal files. Entries() lists the pairs in order, with a star
 * on those that hold their page object. Until "setReleaseMemory" is sent the queue has capacity 0,
 * so a new page's entry is released at once and each turn rebuilds the page from its files; many
 * expectations rest on this. Journal writes are queued, so tests call FlushJournal() before they
 * read or alter a file, and OnMain() runs checks that reach into the instance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "ppapi-board/instance/page_list.h"
#include "ppapi-board/instance/testing/board_fixture.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/tool_path_examples.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Covers both ends of the capacity: at 0 an index passes straight through, and at 10 the eleventh
// distinct index is the first to push one out, leaving 1 to 10.
TEST(PPTPriorityQueueTest, FirstInFirstOut) {
  constexpr uint64_t kNone = PPTPriorityQueue::kNone;
  PPTPriorityQueue none;
  EXPECT_EQ(none.insert(3), 3u) << "capacity 0 gives back what it took";
  EXPECT_TRUE(none.indices().empty());

  PPTPriorityQueue ten;
  ten.Reset(10);
  for (uint64_t i = 0; i < 10; ++i)
    EXPECT_EQ(ten.insert(i), kNone) << i;
  EXPECT_EQ(ten.insert(4), kNone) << "already queued";
  EXPECT_EQ(ten.indices().size(), 10u);
  EXPECT_EQ(ten.indices().front(), 0) << "a repeat does not refresh";
  EXPECT_EQ(ten.insert(10), 0u) << "the oldest leaves";
  EXPECT_EQ(ten.indices().front(), 1);
  EXPECT_EQ(ten.indices().back(), 10);
}

class PageListTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    Init();
  }
};

// Both new entries are released when made. The repeated "newPage" turns to 1-0 and rebuilds it,
// which puts the star on it, and the red picture sent along is dropped. The repeated "addPage"
// must leave list and page on show alone.
TEST_F(PageListTest, RepeatedNewPageTurnsRepeatedAddPageChangesNothing) {
  NewPage(1, 0);
  NewPage(1, 1);
  board_.TakeLog();
  board_.Command(id_, "newPage",
                 PageParams(1, 0, MakePng(8, 8, SK_ColorRED, SK_ColorRED)));
  std::string log = board_.TakeLog();
  EXPECT_TRUE(LogHas(log, "new page repeatedly, TurnToPage")) << log;
  EXPECT_TRUE(LogHas(log, "|TurnToPage|")) << log;
  EXPECT_TRUE(Shown()->IsCurrentPage(1, 0));
  EXPECT_EQ(ShownPixel(4, 4), kPageGrey) << "the new background is not used";
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1-0*", "1-1"}));

  board_.Command(id_, "addPage", PageParams(1, 1));
  EXPECT_TRUE(LogHas(board_.TakeLog(), "add page repeatedly"));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1-0*", "1-1"}));
  EXPECT_TRUE(Shown()->IsCurrentPage(1, 0));
}

// The red background reaches the page with "addPage" but must not be painted before the switch,
// which completes the page. The tool given to 1-0 must not follow to a page that is only added.
TEST_F(PageListTest, ActiveAddPageIsBlankUntilSwitchedTo) {
  NewPage(1, 0);
  GiveTool();
  json params = PageParams(2, 0, MakePng(8, 8, SK_ColorRED, SK_ColorRED));
  params["active"] = true;
  board_.Command(id_, "addPage", params);
  std::shared_ptr<WBPage> shown = Shown();
  ASSERT_TRUE(shown->IsCurrentPage(2, 0));
  EXPECT_FALSE(shown->IsComplete());
  EXPECT_TRUE(shown->GetPageBitmap().drawsNothing());
  EXPECT_EQ(shown->GetCurrentTool(), nullptr) << "no tool moves to it";

  Switch(2, 0);
  shown = Shown();
  ASSERT_TRUE(shown->IsCurrentPage(2, 0));
  EXPECT_TRUE(shown->IsComplete());
  EXPECT_EQ(ShownPixel(400, 300), SK_ColorRED);
}

// The move tool journals what it holds as deleted until it hands it back:
// leaving the page by an active "addPage", or closing the board, must hand
// the move back, as a fresh board of the same class reads it.
TEST_F(PageListTest, LeavingThePageKeepsAHeldMove) {
  const struct {
    const char* name;
    std::function<void()> leave;
  } cases[] = {
      {"active addPage",
       [&] {
         json params = PageParams(9, 0);
         params["active"] = true;
         board_.Command(id_, "addPage", params);
       }},
      {"board destroyed", [&] { board_.Destroy(id_); }},
  };
  using lorvan::ppapi::MakeMouseEvent;
  // Set from the board after each page is made. Mouse positions are whole numbers, so a page point
  // is divided by the scale and cut down before it is sent.
  float scale = 1;
  // A mouse event at page point (x, y).
  auto mouse = [&](PP_InputEvent_Type type, float x, float y) {
    board_.host().SendInputEvent(
        id_, MakeMouseEvent(type, static_cast<int>(x / scale),
                            static_cast<int>(y / scale)));
  };
  auto drag = [&](SkPoint a, SkPoint b) {
    mouse(PP_INPUTEVENT_TYPE_MOUSEDOWN, a.fX, a.fY);
    mouse(PP_INPUTEVENT_TYPE_MOUSEMOVE, b.fX, b.fY);
    mouse(PP_INPUTEVENT_TYPE_MOUSEUP, b.fX, b.fY);
  };
  auto bounds = [&] {
    std::vector<SkRect> out;
    OnMain([&](WBInstanceTestPeer& p) {
      for (const ToolPathPtr& object : p.current_page()->GetToolPaths())
        out.push_back(object->bounds);
    });
    return out;
  };
  int doc = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own document, so it does not read back the journal of the case before.
    ++doc;
    NewPage(doc, 0);
    OnMain([&](WBInstanceTestPeer& p) { scale = p.canvas_scale(); });
    board_.Command(id_, "chooseRect", {{"color", 1}, {"width", 2}});
    drag({100, 100}, {200, 160});
    const std::vector<SkRect> drawn = bounds();
    ASSERT_EQ(drawn.size(), 1u);
    board_.Command(id_, "chooseMove", json());
    // One unit inside the left side of the bounds at half height, so the point lies on the
    // rectangle's outline and not in its empty middle.
    const SkPoint edge = {drawn[0].left() + 1, drawn[0].centerY()};
    const SkPoint to = {edge.fX + 40, edge.fY + 20};
    mouse(PP_INPUTEVENT_TYPE_MOUSEMOVE, edge.fX, edge.fY);
    drag(edge, edge);  // selects it
    drag(edge, to);
    ASSERT_EQ(bounds().size(), 0u) << "the move tool holds it";
    c.leave();
    // The move must be on disk before the next board reads the journal, or that board could
    // rebuild the page without it.
    FlushJournal();
    id_ = board_.Create();
    Init();
    NewPage(doc, 0);
    OnMain([&](WBInstanceTestPeer& p) { scale = p.canvas_scale(); });
    // Both ends are cut to whole mouse positions, so the distance moved is not exactly 40 and 20.
    // At a scale of 1.5, going from 100 to 140 sends 66 and 93, which are 99 and 139.5 on the
    // page: a move of 40.5.
    const float dx = static_cast<int>(to.fX / scale) * scale -
                     static_cast<int>(edge.fX / scale) * scale;
    const float dy = static_cast<int>(to.fY / scale) * scale -
                     static_cast<int>(edge.fY / scale) * scale;
    EXPECT_EQ(bounds(), std::vector<SkRect>{drawn[0].makeOffset(dx, dy)});
  }
}

// Only the exact, lower-case types count as PDF. Each row takes the next page number, because a
// repeated pair would be ignored and leave fewer than four entries.
TEST_F(PageListTest, PdfFlagFromDataType) {
  const struct {
    const char* type;
    bool pdf;
  } rows[] = {{"application/pdf", true},
              {"pdf", true},
              {"PDF", false},
              {"image/png", false}};
  int page = 0;
  for (const auto& row : rows)
    board_.Command(id_, "addPage", PageParams(3, page++, nullptr, row.type));
  OnMain([&](WBInstanceTestPeer& p) {
    ASSERT_EQ(p.pages().size(), 4u);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(p.pages()[i].isPdf, rows[i].pdf) << rows[i].type;
  });
}

// Deleting a page clears its drawings but leaves its cached background, so the same pair made
// again without bytes is blue. The pair 1-1 never had bytes and gets the plain page.
TEST_F(PageListTest, NoBytesShowsThePairsCachedBackground) {
  NewPage(1, 0, MakePng(8, 8, SK_ColorBLUE, SK_ColorBLUE));
  ASSERT_EQ(ShownPixel(400, 300), SK_ColorBLUE);
  board_.Command(id_, "deletePage", {{"docId", 1}, {"page", 0}});
  EXPECT_TRUE(Entries().empty());
  NewPage(1, 0);
  EXPECT_EQ(ShownPixel(400, 300), SK_ColorBLUE) << "from the cache file";
  NewPage(1, 1);
  EXPECT_EQ(ShownPixel(400, 300), kPageGrey) << "nothing cached: plain";
}

TEST_F(PageListTest, DocumentZeroResetsTheDataPusher) {
  NewPage(1, 0);
  EXPECT_EQ(Count("DataPush::Reset"), 0);
  NewPage(0, 0);
  EXPECT_EQ(Count("DataPush::Reset"), 1);
}

// From 2-0, 1-0, 1-1, 3-0 both forms must leave 2-0 and 3-0 and turn to the first, whose rebuild
// gives it the star. The list is emptied after each row so that the next starts from the same
// state.
TEST_F(PageListTest, DeletePageWithoutOrWithNegativePageDeletesTheDocument) {
  const json rows[] = {{{"docId", 1}}, {{"docId", 1}, {"page", -2}}};
  for (const json& params : rows) {
    SCOPED_TRACE(params.dump());
    NewPage(2, 0);
    NewPage(1, 0);
    NewPage(1, 1);
    NewPage(3, 0);
    board_.Command(id_, "deletePage", params);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"2-0*", "3-0"}));
    EXPECT_TRUE(Shown()->IsCurrentPage(2, 0)) << "turned to entry 0";
    board_.Command(id_, "deletePage", {{"docId", 2}});
    board_.Command(id_, "deletePage", {{"docId", 3}});
    EXPECT_TRUE(Entries().empty());
  }
  // A document without entries still turns to the first entry.
  NewPage(4, 0);
  NewPage(4, 1);
  board_.Command(id_, "deletePage", {{"docId", 9}});
  EXPECT_TRUE(Shown()->IsCurrentPage(4, 0));
}

TEST_F(PageListTest, DeletingThePageOnShowLeavesItOnShow) {
  NewPage(1, 0);
  std::shared_ptr<WBPage> shown = Shown();
  board_.Command(id_, "deletePage", {{"docId", 1}, {"page", 0}});
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Shown(), shown);
}

// Entry 1-0 was released under capacity 0 before the command, so it has no star. 1-1 is made with
// room in the queue and stays held. The size 2.5 is not a whole number and turns releasing off, so
// 1-2 is held without being queued; the negative size and the bare 5 leave it off.
TEST_F(PageListTest, SetReleaseMemory) {
  NewPage(1, 0);
  board_.Command(id_, "setReleaseMemory", {{"size", 0}});
  OnMain([&](WBInstanceTestPeer& p) {
    EXPECT_TRUE(p.release_memory());
    EXPECT_EQ(p.ppt_queue().capacity(), 10u) << "whatever the size";
    EXPECT_TRUE(p.ppt_queue().indices().empty());
  });
  NewPage(1, 1);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1-0", "1-1*"}))
      << "held while queued";
  board_.Command(id_, "setReleaseMemory", {{"size", 2.5}});
  OnMain([&](WBInstanceTestPeer& p) {
    EXPECT_FALSE(p.release_memory());
    EXPECT_EQ(p.ppt_queue().indices().size(), 1u) << "kept, unused";
  });
  board_.Command(id_, "setReleaseMemory", {{"size", -1}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "Invalid size,size:-1"));
  board_.Command(id_, "setReleaseMemory", 5);
  OnMain([&](WBInstanceTestPeer& p) { EXPECT_FALSE(p.release_memory()); });
  NewPage(1, 2);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"1-0", "1-1*", "1-2*"}));
}

// At capacity 0 the turn finds no object in the entry, even for the page on show, and builds a
// second one. The tool must move from the old object to the new one and be reset just once on the
// way.
TEST_F(PageListTest, SwitchToThePageOnShowRebuildsItToolKept) {
  NewPage(1, 0);
  ProbeTool* tool = GiveTool();
  std::shared_ptr<WBPage> before = Shown();
  Switch(1, 0);
  std::shared_ptr<WBPage> after = Shown();
  EXPECT_NE(after, before) << "rebuilt from its files";
  EXPECT_EQ(after->GetCurrentTool(), tool);
  EXPECT_EQ(tool->resets, 1);
}

TEST_F(PageListTest, FailedRebuildKeepsTheOldPagesToolAndJournal) {
  NewPage(1, 0);
  NewPage(1, 1);
  ProbeTool* tool = GiveTool();
  std::shared_ptr<WBPage> old = Shown();
  FlushJournal();
  // An empty cache file: the rebuild of 1-0 cannot read a background.
  std::ofstream(Journal(1, 0).string() + ".PIC", std::ios::trunc);
  // Drops messages posted so far, so the wait below can only be met by the failed rebuild.
  board_.host().TakeMessages();
  Switch(1, 0);
  lorvan::ppapi::PostedMessage failed;
  ASSERT_TRUE(board_.host().WaitForMessage(
      [](const lorvan::ppapi::PostedMessage& m) {
        return m.data.value("funcName", "") == "pptPageLoadFailed";
      },
      std::chrono::seconds(30), &failed));
  EXPECT_EQ(failed.data["params"], json({{"docId", 1}, {"pageIndex", 0}}));
  EXPECT_EQ(Shown(), old);
  EXPECT_EQ(old->GetCurrentTool(), tool);
  FlushJournal();
  bool open = false;
  OnMain(
      [&](WBInstanceTestPeer&) { open = old->ToolPathFileStream().is_open(); });
  EXPECT_TRUE(open);
  Stroke();
  FlushJournal();
  EXPECT_NE(ReadFile(Journal(1, 1)), "") << "drawn from now on is journalled";
}

TEST_F(PageListTest, DeletedReleasedPageLeavesNoOldDrawings) {
  NewPage(1, 0);
  NewPage(1, 1);  // 1-0 released, not on show
  FlushJournal();
  {
    // Puts a drawing into the file behind the board's back. With 1-0 neither held nor on show, the
    // delete can only clear it through the journal.
    std::ofstream journal(Journal(1, 0), std::ios::app);
    journal << kExamples[0] << "\n";
  }
  board_.Command(id_, "deletePage", {{"docId", 1}, {"page", 0}});
  FlushJournal();
  // A clear marker: no line before it counts, for any board.
  EXPECT_TRUE(LinesInForce(ReadFile(Journal(1, 0))).empty())
      << ReadFile(Journal(1, 0));
  NewPage(1, 0);
  EXPECT_EQ(Shown()->GetToolPathSize(), 0u);
}

// Strokes on a page that the board releases and rebuilds keep distinct ids.
TEST_F(PageListTest, StrokeIdsSurviveReleaseAndRebuild) {
  NewPage(1, 0);
  Stroke();
  Stroke();
  NewPage(1, 1);
  Switch(1, 0);
  Stroke();
  Switch(1, 1);
  Switch(1, 0);
  EXPECT_EQ(Shown()->GetToolPathSize(), 3u);
}

}  // namespace

namespace {

// The test's own pointer keeps the page alive after the board is destroyed, so the page must no
// longer point to the board.
TEST_F(PageListTest, PagesOutlivingTheBoardAreDetached) {
  NewPage(1, 0);
  NewPage(1, 1);
  std::shared_ptr<WBPage> shown = Shown();
  ASSERT_NE(shown->GetWBInstance(), nullptr);
  board_.Destroy(id_);
  EXPECT_EQ(shown->GetWBInstance(), nullptr);
}

}  // namespace

// A page turned to is rebuilt from its journal and painted whole once; the
// board's paint that follows adds nothing. Its pixels are those of a whole
// repaint of the same page.
TEST_F(PageListTest, ARebuiltPageShowsWhatAWholeRepaintDraws) {
  Init();
  NewPage(1, 0);
  OnMain(
      [&](WBInstanceTestPeer& p) { DrawMixedObjects(p.current_page().get()); });
  FlushJournal();
  NewPage(1, 1);
  Switch(1, 0);
  board_.host().Sync();
  std::shared_ptr<WBPage> page = Shown();
  ASSERT_EQ(page->GetToolPathSize(), 7u) << "eight added, one erased";
  OnMain([&](WBInstanceTestPeer&) {
    const uint64_t afterTurn = page->GetCanvas()->drawCount();
    const SkBitmap& shown = page->GetPageBitmap();
    SkBitmap fast;
    ASSERT_TRUE(fast.tryAllocPixels(shown.info()));
    // `shown` refers to the page's own bitmap, which is painted over below, so the pixels left by
    // the turn are copied first.
    memcpy(fast.getPixels(), shown.getPixels(), shown.computeByteSize());
    // The slow way: the whole page again, twice, on a page painted over.
    page->GetCanvas()->drawColor(SK_ColorBLUE, SkBlendMode::kSrc);
    const uint64_t before = page->GetCanvas()->drawCount();
    page->RepaintAll(true);
    const uint64_t whole = page->GetCanvas()->drawCount() - before;
    // The count after the turn covers all drawing since the page was built. Two whole paints would
    // reach twice the count of one, so staying under that rules out a second.
    EXPECT_LT(afterTurn, 2 * whole) << "painted whole once";
    page->RepaintAll(true);
    int differing_rows = 0;
    for (int y = 0; y < shown.height(); ++y) {
      // Rows are compared one by one over width times 4 bytes, so padding at a row's end does not
      // matter.
      if (memcmp(fast.getAddr(0, y), shown.getAddr(0, y),
                 static_cast<size_t>(shown.width()) * 4))
        ++differing_rows;
    }
    EXPECT_EQ(differing_rows, 0);
    EXPECT_NE(shown.getColor(40, 120), kPageGrey) << "the stroke is drawn";
  });
  lorvan::ppapi::Frame frame;
  ASSERT_TRUE(board_.host().GetFrame(id_, &frame));
  EXPECT_EQ(frame.PixelAt(40, 120),
            (lorvan::ppapi::Rgba{0xe0, 0x30, 0x20, 255}));
}
