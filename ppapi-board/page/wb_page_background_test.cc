/*
 * Builds board pages from pictures, PDFs, cached files or nothing, then checks the pixels, the
 * page state, the log, the messages posted to the host and the files left on disk. Page calls that
 * load or draw run inside OnMain, while pixels are sampled afterwards from the test body. Log
 * lines and host messages pile up on the shared board, so many tests take them once before the
 * step under test and again after it. A page's cache file is its journal path plus .PIC or .PDF,
 * which lets a second page object with the same ids stand in for a reload.
 */
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "ppapi-board/page/testing/page_fixture.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

namespace fs = std::filesystem;

// SkColor is laid out as alpha, red, green, blue, so both are opaque; StrokeLine writes this red
// in decimal.
constexpr SkColor kRed = 0xffff0000;
constexpr SkColor kBlue = 0xff0000ff;

using PageBackgroundTest = PageFixture;

// The ratios are 1.316 and 1.333, about 0.018 apart, so the picture fills the page with no
// margins.
TEST_F(PageBackgroundTest, PictureOfNearlyThePageShapeIsStretched) {
  // 1000 x 760 is within 0.05 of 960 x 720's shape.
  auto page = Built(1, MakePng(1000, 760, kRed, kBlue));
  // The corner is the picture's.
  ExpectPixels(page, {{0, 0, kBlue}, {959, 719, kRed}, {480, 360, kRed}});
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_TRUE(page->IsComplete());
    EXPECT_EQ(page->GetDocRect(), SkRect::MakeWH(960, 720));
    const SkBitmap& bitmap = page->GetPageBitmap();
    EXPECT_EQ(bitmap.colorType(), kBGRA_8888_SkColorType);
    EXPECT_EQ(bitmap.alphaType(), kOpaque_SkAlphaType);
    // Four bytes a pixel and no padding at the end of a row.
    EXPECT_EQ(bitmap.rowBytes(), 960u * 4);
  });
}

TEST_F(PageBackgroundTest, WidePictureIsLetterboxedOnTheGrey) {
  board_.TakeLog();
  auto page = Built(1, MakePng(1600, 900, kRed, kRed));
  OnMain([&](WBInstanceTestPeer&) {
    // Fitting 1600 to 960 scales by 0.6, so 900 becomes 540; the 180 rows left over are halved,
    // giving 90 above and a bottom edge at 630.
    EXPECT_EQ(page->GetDocRect(), SkRect::MakeLTRB(0, 90, 960, 630));
  });
  // The samples stay two pixels away from the edges at 90 and 630, so smoothing on the border rows
  // cannot upset them.
  ExpectPixels(page, {{480, 45, kPageGrey},
                      {480, 88, kPageGrey},
                      {480, 92, kRed},
                      {480, 628, kRed},
                      {10, 700, kPageGrey}});
  EXPECT_TRUE(HasLogMessage(
      board_.TakeLog(),
      std::to_string(id_) +
          ", bg_width:1600, bg_height:900, canvas_width:960, "
          "canvas_height:720, letter_x:0, letter_y:90, letter_width:960, "
          "letter_height:540, color_type:6"));
}

// A picture that cannot be decoded is not a load failure: Init succeeds, the page is grey, and the
// bytes are still cached. A bad PDF is treated differently, as the failure tests below show.
TEST_F(PageBackgroundTest, UndecodableBytesGiveACompletePlainPageAndAreCached) {
  // 13 is the text without its terminating zero, so the cached file can be compared with the plain
  // string.
  auto junk = SkData::MakeWithCopy("not a picture", 13);
  bool ok = false;
  auto page = Built(2, junk, false, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Pixel(page, 480, 360), kPageGrey);
  OnMain([&](WBInstanceTestPeer&) { EXPECT_TRUE(page->IsComplete()); });
  EXPECT_EQ(ReadFile(page->GetToolPathFileName() + ".PIC"), "not a picture");
}

TEST_F(PageBackgroundTest, ClipFitDocKeepsLaterDrawingOutOfTheMargins) {
  // Set before the page is built, so the setting is already in force when the document rectangle
  // is worked out.
  OnMain([](WBInstanceTestPeer& p) { p.set_clip_fit_doc(true); });
  auto page = Built(1, MakePng(1600, 900, kRed, kRed));
  OnMain([&](WBInstanceTestPeer&) {
    SkPaint ink;
    ink.setColor(kBlue);
    ink.setStyle(SkPaint::kStroke_Style);
    ink.setStrokeWidth(20);
    SkPath across;
    // The stroke covers x 470 to 490 over the full page height, crossing both grey margins, which
    // lie above y 90 and below y 630.
    across.moveTo(480, 0);
    across.lineTo(480, 720);
    page->PaintPath(across, ink, false);
  });
  ExpectPixels(
      page, {{480, 45, kPageGrey}, {480, 680, kPageGrey}, {480, 360, kBlue}});
}

// Page 1: 200 x 100 points with a black box in its middle; page 2 green.
sk_sp<SkData> TwoPagePdf() {
  // The callback runs with the page index. The box spans 80 to 120 by 30 to 70, centred on (100,
  // 50), and a green pixel in a result would give away that the second page was drawn.
  return MakePdf({{200, 100}, {300, 300}}, [](cairo_t* cr, size_t i) {
    if (i == 0) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, 80, 30, 40, 40);
    } else {
      cairo_set_source_rgb(cr, 0, 1, 0);
      cairo_rectangle(cr, 0, 0, 300, 300);
    }
    cairo_fill(cr);
  });
}

TEST_F(PageBackgroundTest, PdfShowsItsFirstPageInAWhiteLetterbox) {
  board_.TakeLog();
  bool ok = false;
  auto page = Built(3, TwoPagePdf(), true, &ok);
  ASSERT_TRUE(ok);
  // 2:1 on 960 x 720: (0, 120, 960, 480).
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_EQ(page->GetDocRect(), SkRect::MakeLTRB(0, 120, 960, 600));
  });
  // At a scale of 4.8 the black box lands on x 384 to 576 and y 264 to 456. The two white samples
  // are inside the PDF page but outside that box.
  ExpectPixels(page, {{480, 60, kPageGrey},
                      {480, 660, kPageGrey},
                      {40, 200, SK_ColorWHITE},
                      {900, 580, SK_ColorWHITE},
                      {480, 360, SK_ColorBLACK}});
  // A coarse grid over the page, margins included, looks for the green of page 2; the assertion
  // stops at the first hit.
  for (int y = 0; y < kHeight; y += 40) {
    for (int x = 0; x < kWidth; x += 40)
      ASSERT_NE(Pixel(page, x, y), 0xff00ff00u) << x << "," << y;
  }
  std::string log = board_.TakeLog();
  EXPECT_TRUE(HasLogMessage(log,
                            "4, pdf width:200.00, pdf height:100.00, "
                            "canvase width:960, canvase height:720"));
  EXPECT_TRUE(HasLogMessage(
      log, "letter.x:0, letter.y:120, letter.width:960, letter.height:480"));
  EXPECT_TRUE(HasLogMessage(log, "exit, success:1"));
  // The PDF is generated a second time for this comparison, so it relies on MakePdf giving
  // identical bytes for identical input.
  EXPECT_EQ(ReadFile(page->GetToolPathFileName() + ".PDF"),
            Bytes(TwoPagePdf()));
}

// A journal line of a red brush stroke from (100, y) to (500, y).
std::string StrokeLine(const std::string& id, int y) {
  // Matches the six decimals of the other coordinates: y 200 becomes 200.000000.
  std::string yy = std::to_string(y) + ".000000";
  // 4294901760 is 0xffff0000, opaque red. The points are at x 100, 300 and 500 on one height, and
  // the closing newline lets lines be joined into a journal.
  return "0," + id + ",1,4294901760,0,8.000000,8.000000,100.000000," + yy +
         ",8.000000,300.000000," + yy + ",8.000000,500.000000," + yy + "\n";
}

TEST_F(PageBackgroundTest, PdfThatFailsPostsTheFailureAndSkipsTheJournal) {
  struct Case {
    const char* name;
    sk_sp<SkData> bytes;
    const char* reason;  // the line that says why
  };
  // One input is not a PDF at all; the other opens but has a page too small to use. Both must end
  // in the same failure report, with different reasons in the log.
  const Case cases[] = {
      {"no pdf", SkData::MakeWithCopy("%PDF-nonsense", 13), "error code:3"},
      {"half a point", MakePdf({{0.5, 0.5}}, [](cairo_t*, size_t) {}),
       "pdf page size unusable, width:0.50, height:0.50"},
  };
  int32_t doc = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document id, 11 then 12, keeps the files of one case away from the next.
    ++doc;
    auto page = NewPage(doc, 1);
    // A journal that must not be read.
    { std::ofstream(page->GetToolPathFileName()) << StrokeLine("j1", 100); }
    board_.host().TakeMessages();
    board_.TakeLog();
    // Starts as true so that the check below passes only if Init really returned false.
    bool ok = true;
    OnMain([&](WBInstanceTestPeer&) { ok = page->Init(c.bytes, true, true); });
    EXPECT_FALSE(ok);
    // Journal work may still be pending after Init, so it is flushed before checking that nothing
    // was loaded.
    FlushJournal();
    OnMain([&](WBInstanceTestPeer&) {
      // The file holds one stroke, so a count of zero shows it was not restored.
      EXPECT_EQ(page->GetToolPathSize(), 0u);
      EXPECT_FALSE(page->ToolPathFileStream().is_open());
      EXPECT_FALSE(page->IsComplete());
    });
    EXPECT_EQ(Pixel(page, 480, 360), kPageGrey);
    std::string log = board_.TakeLog();
    EXPECT_TRUE(HasLogMessage(log, "pptPageLoadFailed, docId:" +
                                       std::to_string(doc) + ", pageIndex:1"));
    EXPECT_TRUE(HasLogMessage(log, "exit, success:0"));
    EXPECT_TRUE(HasLogMessage(log, c.reason)) << log;
    auto posted = board_.host().TakeMessages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].data,
              nlohmann::json({{"funcName", "pptPageLoadFailed"},
                              {"params", {{"docId", doc}, {"pageIndex", 1}}}}));
    // Bytes that failed as a PDF are not cached, so a later rebuild cannot pick them up.
    EXPECT_FALSE(fs::exists(page->GetToolPathFileName() + ".PDF"));
  }
}

// Unlike the test above, no journal exists beforehand, so a file found after the flush would have
// been created by the failed load.
TEST_F(PageBackgroundTest, FailedPdfCreatesNoJournal) {
  auto page = NewPage(20, 1);
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_FALSE(page->Init(SkData::MakeWithCopy("x", 1), true, true));
  });
  FlushJournal();
  EXPECT_FALSE(fs::exists(page->GetToolPathFileName()));
}

TEST_F(PageBackgroundTest, DeferredPageCachesBytesThatRebuildTheNextObject) {
  sk_sp<SkData> png = MakePng(1600, 900, kBlue, kBlue);
  auto deferred = NewPage(5, 2);
  OnMain([&](WBInstanceTestPeer&) {
    // The last argument is false, which defers the build: the bytes are cached, but there is no
    // bitmap yet and the page is not complete.
    EXPECT_TRUE(deferred->Init(png, false, false));
    EXPECT_FALSE(deferred->IsComplete());
    EXPECT_EQ(deferred->GetPageBitmap().width(), 0);
  });
  const std::string journal = deferred->GetToolPathFileName();
  // With an empty path the names below would shrink to a bare suffix in the working directory, so
  // the test stops here.
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(ReadFile(journal + ".PIC"), Bytes(png));
  EXPECT_EQ(deferred->GetBgCachePath(), journal + ".PIC");
  {
    // The inner scope closes the stream, so both strokes are on disk before the rebuilt page reads
    // them.
    std::ofstream out(journal);
    out << StrokeLine("j1", 200) << StrokeLine("j2", 400);
  }
  // copy_file reports an error when its target exists, so a copy left by an earlier run is removed
  // first.
  fs::remove(journal + ".PIC.keep");
  fs::copy_file(journal + ".PIC", journal + ".PIC.keep");

  // A released page comes back as a new object of the same identity.
  board_.TakeLog();
  auto rebuilt = NewPage(5, 2);
  bool ok = false;
  // Null bytes make the page fall back on its cache file, and the last argument asks for the build
  // at once.
  OnMain(
      [&](WBInstanceTestPeer&) { ok = rebuilt->Init(nullptr, false, true); });
  ASSERT_TRUE(ok);
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_TRUE(rebuilt->IsComplete());
    EXPECT_EQ(rebuilt->GetToolPathSize(), 2u);
  });
  // y 300 lies between the strokes at 200 and 400, so the picture shows through; y 45 is in the
  // upper margin.
  EXPECT_EQ(Pixel(rebuilt, 480, 300), kBlue);
  EXPECT_EQ(Pixel(rebuilt, 480, 45), kPageGrey);
  // The restore's repaint drew both strokes over the picture.
  EXPECT_EQ(Pixel(rebuilt, 300, 200), 0xffff0000u);
  EXPECT_EQ(Pixel(rebuilt, 300, 400), 0xffff0000u);
  std::string log = board_.TakeLog();
  size_t writes = 0;
  // Searching again from at + 1 moves past the match just counted, so the loop ends once no
  // further match is found.
  for (size_t at = log.find("backGroundData size:"); at != std::string::npos;
       at = log.find("backGroundData size:", at + 1))
    ++writes;
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(ReadFile(journal + ".PIC"), Bytes(png));
  // Bit for bit what the deferred page wrote.
  EXPECT_EQ(ReadFile(journal + ".PIC"), ReadFile(journal + ".PIC.keep"));
  fs::remove(journal + ".PIC.keep");
}

TEST_F(PageBackgroundTest, CacheFileStates) {
  // No file: a plain page.
  auto plain = NewPage(6, 1);
  bool ok = false;
  OnMain([&](WBInstanceTestPeer&) { ok = plain->Init(nullptr, false, true); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(Pixel(plain, 5, 5), kPageGrey);
  OnMain([&](WBInstanceTestPeer&) { EXPECT_TRUE(plain->IsComplete()); });
  // errno 2 is ENOENT: a missing cache file is logged but still gives a complete page.
  EXPECT_TRUE(HasLogMessage(board_.TakeLog(),
                            "open file failed, errno:2, path:" +
                                plain->GetToolPathFileName() + ".PIC"));

  // An empty file: a failure.
  auto empty = NewPage(7, 1);
  { std::ofstream(empty->GetToolPathFileName() + ".PDF"); }
  board_.host().TakeMessages();
  // ok is still true from the plain page, so the false below has to come from this call.
  OnMain([&](WBInstanceTestPeer&) { ok = empty->Init(nullptr, true, true); });
  EXPECT_FALSE(ok);
  std::string log = board_.TakeLog();
  EXPECT_TRUE(HasLogMessage(log, "backGroundData is null"));
  EXPECT_TRUE(HasLogMessage(log, "pptPageLoadFailed, docId:7, pageIndex:1"));
  EXPECT_EQ(board_.host().TakeMessages().size(), 1u);
  OnMain([&](WBInstanceTestPeer&) { EXPECT_EQ(empty->GetCanvas(), nullptr); });
}

// The id "../up" would climb out of its parent folder, so the page gets an empty path and must
// work without a cache.
TEST_F(PageBackgroundTest, WithoutAJournalPathNoCacheFileIsWritten) {
  // A class id that is no folder name gives no journal path.
  auto page = NewPage(8, 1, "../up");
  ASSERT_EQ(page->GetToolPathFileName(), "");
  OnMain([&](WBInstanceTestPeer&) {
    EXPECT_TRUE(page->Init(MakePng(64, 48, kRed, kRed), false, false));
  });
  auto later = NewPage(8, 1, "../up");
  bool ok = false;
  OnMain([&](WBInstanceTestPeer&) { ok = later->Init(nullptr, false, true); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(Pixel(later, 5, 5), kPageGrey);
  // An empty path plus the suffix would name this file in the working directory; the loop below
  // searches the data folder as well.
  EXPECT_FALSE(fs::exists(".PIC"));
  for (const auto& entry : fs::recursive_directory_iterator(board_.data_home()))
    EXPECT_NE(entry.path().extension(), ".PIC") << entry.path();
}

TEST_F(PageBackgroundTest, ShortCacheWriteLeavesNoFile) {
  // A file-size limit below the picture cuts the write short.
  sk_sp<SkData> big = SkData::MakeUninitialized(512 * 1024);
  // Fills the buffer with a known value, as MakeUninitialized leaves its contents undefined.
  memset(big->writable_data(), 7, big->size());
  auto page = NewPage(9, 1);
  board_.TakeLog();
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
  // the write fails with an error the page can handle.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = old;
  // Only the soft limit is lowered, to half the size of the data; the hard limit stays, so the old
  // value can be put back.
  low.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  OnMain(
      [&](WBInstanceTestPeer&) { EXPECT_TRUE(page->Init(big, false, false)); });
  // Restored straight after the write, so the limit does not affect files written by later steps.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(fs::exists(page->GetToolPathFileName() + ".PIC"));
  EXPECT_TRUE(board_.TakeLog().find("short write") != std::string::npos);
  // Rebuilt from nothing: a plain page, not a failure.
  auto rebuilt = NewPage(9, 1);
  bool ok = false;
  OnMain(
      [&](WBInstanceTestPeer&) { ok = rebuilt->Init(nullptr, false, true); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(Pixel(rebuilt, 100, 100), kPageGrey);
}

TEST_F(PageBackgroundTest, PageBitmapThatCannotBeAllocatedFailsTheLoad) {
  // 60000 x 60000 pixels at four bytes each is 14.4 billion bytes, far more than a Skia bitmap may
  // hold.
  auto page = NewPage(30, 1, "room1", SkISize::Make(60000, 60000));
  board_.host().TakeMessages();
  bool ok = true;
  OnMain([&](WBInstanceTestPeer&) { ok = page->Init(nullptr, false, true); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(HasLogMessage(board_.TakeLog(),
                            "pptPageLoadFailed, docId:30, pageIndex:1"));
  EXPECT_EQ(board_.host().TakeMessages().size(), 1u);
  OnMain([&](WBInstanceTestPeer&) { EXPECT_FALSE(page->IsComplete()); });
}

TEST_F(PageBackgroundTest, InitIfNeededCompletesOnceThenRecomputesAnchors) {
  auto page = NewPage(40, 1);
  OnMain([&](WBInstanceTestPeer&) {
    ASSERT_TRUE(page->Init(MakePng(96, 72, kRed, kRed), false, false));
    // Set to the opposite of the expected answer. The first call has to build the page and reports
    // false; the second finds it built and reports true.
    bool complete = true;
    EXPECT_TRUE(page->InitIfNeeded(complete));
    EXPECT_FALSE(complete);
    EXPECT_TRUE(page->IsComplete());
    auto rect = std::make_unique<ToolPath>(PATH_RECT, SkPaint());
    rect->id = "r";
    rect->bounds = SkRect::MakeLTRB(10, 20, 30, 60);
    page->AddToolPath(std::move(rect), true, false);
    auto line = std::make_unique<ToolPath>(PATH_LINE, SkPaint());
    line->id = "l";
    line->path.moveTo(7, 9);
    line->path.lineTo(50, 50);
    page->AddToolPath(std::move(line), true, false);
    EXPECT_TRUE(page->InitIfNeeded(complete));
    EXPECT_TRUE(complete);
    const ToolPathList& objects = page->GetToolPaths();
    // A rectangle is anchored at the centre of its bounds: (10 + 30) / 2 = 20 and (20 + 60) / 2 =
    // 40. The line is anchored at its first point, (7, 9).
    EXPECT_EQ(objects[0]->anchorX, 20);
    EXPECT_EQ(objects[0]->anchorY, 40);
    EXPECT_EQ(objects[1]->anchorX, 7);
    EXPECT_EQ(objects[1]->anchorY, 9);
  });
  EXPECT_EQ(Pixel(page, 480, 360), kRed);
}

TEST_F(PageBackgroundTest, ToolIdKeepsTheSignOfItsLowBits) {
  auto page = NewPage(1, 1);
  // -1 has all its bits set, so losing the sign on the way through would return a large positive
  // number.
  page->SetToolId(-1);
  EXPECT_EQ(page->GetToolId(), -1);
  page->SetToolId(123);
  EXPECT_EQ(page->GetToolId(), 123);
  EXPECT_EQ(page->GetSyncId(true), 0);
  EXPECT_EQ(page->GetSyncId(false), 0);
  EXPECT_TRUE(page->IsCurrentPage(1, 1));
  EXPECT_FALSE(page->IsCurrentPage(1, 2));
}

TEST_F(PageBackgroundTest, ShowRectStaysInsideThePage) {
  struct Case {
    int32_t top, height;
    SkRect expected;
  };
  // The height is cut to the page first, then the band is moved up if it runs past the bottom: 600
  // + 300 is 900, so the top becomes 720 - 300 = 420. A negative top is left alone.
  const Case cases[] = {
      {0, 1000, SkRect::MakeLTRB(0, 0, 960, 720)},     // taller than the page
      {600, 300, SkRect::MakeLTRB(0, 420, 960, 720)},  // band past the bottom
      {-50, 200, SkRect::MakeLTRB(0, -50, 960, 150)},  // a negative top stays
      {100, 200, SkRect::MakeLTRB(0, 100, 960, 300)},
  };
  auto page = NewPage(4, 3);
  // Without a board the page answers the rectangle it was last given.
  std::shared_ptr<WBPage> alone;
  OnMain([&](WBInstanceTestPeer&) {
    alone = std::make_shared<WBPage>(nullptr, "", 4, 3,
                                     SkISize::Make(kWidth, kHeight),
                                     SkISize::Make(kWidth, kHeight), "");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    // Drops the calls recorded for the previous case, so the exact list below covers this one.
    sync_->Clear();
    // The same band goes in by two routes, SetShowRect on the page without a board and the board's
    // capture values for the other, and both must give the same rectangle.
    OnMain([&](WBInstanceTestPeer& p) {
      alone->SetShowRect(c.top, c.height);
      EXPECT_EQ(alone->GetShowRect(), c.expected);
      // The board's capture band, read without queueing.
      p.set_capture(c.top, c.height);
      EXPECT_EQ(page->GetShowRect(), c.expected);
    });
    EXPECT_EQ(sync_->calls(), std::vector<std::string>{
                                  "DataToolManager::UpdatePageShowRect(4,3)"});
  }
  // The page is released on the main thread, where it was also created.
  OnMain([&](WBInstanceTestPeer&) { alone.reset(); });
}

}  // namespace
