// A board with recording sync fakes and pages built on its main thread,
// for the page tests: pictures and PDFs made in the test, pixel probes.
#ifndef LORVAN_PPAPI_BOARD_PAGE_TESTING_PAGE_FIXTURE_H_
#define LORVAN_PPAPI_BOARD_PAGE_TESTING_PAGE_FIXTURE_H_

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/skia/skia.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/testing/board_harness.h"

// Starts a board for each test and runs work on its pages in tasks on the board's main thread,
// with free functions that make the drawings, PNGs and PDFs to put on them. NewPage makes a bare
// page, Built also completes it with a background, and Pixel and ExpectPixels read back what was
// painted. Results leave a task through variables captured by reference, so the helpers depend on
// OnMain returning only after the task has run. The fixture keeps its pages until TearDown, which
// drops them on the same thread.
inline constexpr SkColor kPageGrey = WBPage::kBackgroundColor;

// Strokes of the brush (even and pressed widths) and the highlighter, a
// rectangle, a turned oval, lines, a text and an object erased again, each
// through the page's entry and exit as the tools hand them: seven objects
// stay.
inline void DrawMixedObjects(WBPage* page) {
  auto add = [page](PathType type, SkPaint paint, SkPath path,
                    std::vector<float> widths = {}) {
    auto record = std::make_unique<ToolPath>(type, paint);
    record->path = std::move(path);
    record->widths = std::move(widths);
    record->bounds = record->path.getBounds();
    // The move below empties `record`, so this pointer is the way to read the id once the page
    // owns the object.
    ToolPath* added = record.get();
    page->AddToolPath(std::move(record), false, false);
    return added->id;
  };
  SkPaint ink;
  ink.setAntiAlias(true);
  ink.setStyle(SkPaint::kStroke_Style);
  ink.setStrokeCap(SkPaint::kRound_Cap);
  ink.setStrokeJoin(SkPaint::kRound_Join);
  ink.setStrokeWidth(5);
  ink.setColor(0xffe03020);
  SkPath wave;
  std::vector<float> even, pressed;
  for (int i = 0; i < 40; ++i) {
    // The wave runs from x 40 to 391 and swings between about y 90 and 150.
    const SkPoint at =
        SkPoint::Make(40.0f + 9 * i, 120 + 30 * std::sin(0.3f * i));
    i == 0 ? wave.moveTo(at) : wave.lineTo(at);
    even.push_back(5);
    // Widths cycle from 2 to 8 and end in 0 at the last point: i = 5 gives 7, i = 39 gives 0.
    pressed.push_back(i == 39 ? 0 : 2 + (i % 7));
  }
  add(PATH_BRUSH, ink, wave, even);
  SkPath pen = wave;
  // 90 lower, the pressed stroke spans about y 180 to 240 and stays clear of the even one.
  pen.offset(0, 90);
  add(PATH_BRUSH, ink, pen, pressed);
  SkPaint marker = ink;
  marker.setColor(0xff20c040);
  marker.setStrokeWidth(18);
  SkPath across;
  across.moveTo(30, 100);
  across.lineTo(420, 260);
  add(PATH_HIGHLIGHTER, marker, across, {18, 18});
  SkPaint shape = ink;
  shape.setColor(0xff3060ff);
  shape.setStrokeWidth(3);
  SkPath box;
  box.addRect(SkRect::MakeLTRB(450, 60, 620, 180));
  add(PATH_RECT, shape, box);
  SkPath oval;
  oval.addOval(SkRect::MakeLTRB(460, 220, 640, 320));
  // Built without `add`, which has no way to set the rotation. The centre (550, 270) is the middle
  // of the oval's box; path and bounds stay unturned.
  auto turned = std::make_unique<ToolPath>(PATH_OVAL, shape);
  turned->path = oval;
  turned->bounds = oval.getBounds();
  turned->rotateCenterX = 550;
  turned->rotateCenterY = 270;
  turned->rotateAngle = 25;
  page->AddToolPath(std::move(turned), false, false);
  SkPath line;
  line.moveTo(100, 400);
  line.lineTo(700, 420);
  // The id is kept for the erase at the end, which must hit this line and leave the similar one
  // below it.
  const std::string erased = add(PATH_LINE, shape, line);
  SkPath under;
  under.moveTo(100, 450);
  under.lineTo(700, 470);
  add(PATH_LINE, shape, under);
  SkPaint letters;
  letters.setAntiAlias(true);
  letters.setColor(0xfff0f0f0);
  auto text = std::make_unique<ToolPath>(PATH_TEXT, letters);
  text->font = SkFont(page->TextTypeface(), 28);
  text->textLines = {"Board ink", "second line"};
  text->path.moveTo(60, 520);
  // Set by hand, because a path of a single point has no extent to take bounds from.
  text->bounds = SkRect::MakeXYWH(60, 490, 300, 70);
  page->AddToolPath(std::move(text), false, false);
  // Eight objects were added; this takes one back, and a failed erase shows up in the calling
  // test.
  EXPECT_TRUE(page->ErasePathFromId(erased));
}

// Bytes of a PNG of the size, filled with `fill`, its top-left 4 x 4
// pixels `corner`.
inline sk_sp<SkData> MakePng(int width,
                             int height,
                             SkColor fill,
                             SkColor corner) {
  SkBitmap bitmap;
  bitmap.allocN32Pixels(width, height, true);
  bitmap.eraseColor(fill);
  // Drawn over the fill, so a probe in the corner can tell a picture that was flipped or shifted.
  bitmap.erase(corner, SkIRect::MakeWH(4, 4));
  return SkEncodeBitmap(bitmap, SkEncodedImageFormat::kPNG, 100);
}

// Enough objects for a banded full repaint: the mixed objects, 90 strokes
// (every ninth a highlighter) down the page across every band's edge, a
// picture and a text of three lines.
inline void DrawManyObjects(WBPage* page) {
  // The mixed objects go in first and lie at the bottom: 7, then 90 strokes, a picture and a text
  // make 99.
  DrawMixedObjects(page);
  SkPaint ink;
  ink.setAntiAlias(true);
  ink.setStyle(SkPaint::kStroke_Style);
  ink.setStrokeCap(SkPaint::kRound_Cap);
  for (int i = 0; i < 90; ++i) {
    // i % 9 is zero for 0, 9, up to 81, which makes ten highlighters among eighty brushes.
    auto record =
        std::make_unique<ToolPath>(i % 9 ? PATH_BRUSH : PATH_HIGHLIGHTER, ink);
    // The unsigned product wraps round and scatters the colours, the same in every run; the OR
    // forces full alpha. i = 0 gives 0xff3779b9.
    record->paint.setColor(0xff000000 | (0x9e3779b9u * (i + 1)));
    record->paint.setStrokeWidth(2 + i % 6);
    // k = 29 reaches y 869.7 and the last strokes lie near x 1098, so on a 960 x 720 page some ink
    // falls outside and has to be clipped.
    for (int k = 0; k < 30; ++k) {
      // Down the page, across every band's edge.
      const SkPoint at = SkPoint::Make(
          30.0f + 12 * i + 20 * std::sin(0.4f * k + i), 20.0f + 29.3f * k);
      k == 0 ? record->path.moveTo(at) : record->path.lineTo(at);
      // Odd strokes vary from 2 to 6 along their length, even ones stay at 4, so both kinds of
      // stroke occur.
      record->widths.push_back(i % 2 ? 2.0f + (k % 5) : 4.0f);
    }
    page->AddToolPath(std::move(record), false, false);
  }
  auto picture = std::make_unique<ToolPath>(PATH_IMAGE, SkPaint());
  picture->paint.setFilterQuality(kMedium_SkFilterQuality);
  picture->image =
      SkImage::MakeFromEncoded(MakePng(37, 23, 0xffc08020, 0xff0000ff));
  // Stretches 37 x 23 pixels about 9 times across and 12.6 times down, at fractional edges, so the
  // result depends on filtering and on exact placement.
  picture->bounds = SkRect::MakeXYWH(500.5f, 180.25f, 333.3f, 290.7f);
  page->AddToolPath(std::move(picture), false, false);
  auto text = std::make_unique<ToolPath>(PATH_TEXT, SkPaint());
  text->paint.setAntiAlias(true);
  text->paint.setColor(SK_ColorWHITE);
  text->font = SkFont(page->TextTypeface(), 61);
  text->textLines = {"across", "the bands", "of rows"};
  text->path.moveTo(700, 210);
  page->AddToolPath(std::move(text), false, false);
}

// Cairo hands over the PDF in pieces, so each call appends to the vector behind `closure`.
inline cairo_status_t CollectPdf(void* closure,
                                 const unsigned char* data,
                                 unsigned int length) {
  auto* bytes = static_cast<std::vector<unsigned char>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Pages of the given sizes in points; `draw` paints page i (white stays
// unpainted).
inline sk_sp<SkData> MakePdf(
    const std::vector<std::pair<double, double>>& sizes,
    const std::function<void(cairo_t*, size_t)>& draw) {
  // Must outlive the surface, which writes into it until it is finished.
  std::vector<unsigned char> bytes;
  // Takes the first size at once, so `sizes` must not be empty.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      CollectPdf, &bytes, sizes[0].first, sizes[0].second);
  cairo_t* cr = cairo_create(surface);
  for (size_t i = 0; i < sizes.size(); ++i) {
    // Cairo wants the size of a page set before anything is drawn on it, hence ahead of `draw`.
    cairo_pdf_surface_set_size(surface, sizes[i].first, sizes[i].second);
    draw(cr, i);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes out the rest of the document; bytes copied before this would be a cut-off
  // PDF.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return SkData::MakeWithCopy(bytes.data(), bytes.size());
}

// A file that can't be opened reads as an empty string, just like an empty file.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns data into a string so that contents, not pointers, are compared; `data` must not be null.
inline std::string Bytes(const sk_sp<SkData>& data) {
  return std::string(reinterpret_cast<const char*>(data->data()), data->size());
}

// Owns the board, one instance on it and the pages made through NewPage. Tests should touch a page
// inside OnMain, as the helpers here do, because the board uses its pages on that thread.
class PageFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = 960;
  static constexpr int kHeight = 720;

  PageFixture() : board_(BoardHarness::Options{sync_}) {}

  void SetUp() override {
    ASSERT_TRUE(board_.loaded()) << board_.load_error();
    id_ = board_.Create();
    ASSERT_NE(id_, 0);
  }
  void TearDown() override {
    // Pages go before their board.
    OnMain([&](WBInstanceTestPeer&) { pages_.clear(); });
  }

  void OnMain(const std::function<void(WBInstanceTestPeer&)>& task) {
    board_.OnMain(id_, task);
  }
  // A page of the class folder "room1" (or `classId`), kept until the
  // test ends.
  std::shared_ptr<WBPage> NewPage(int32_t docId,
                                  int32_t pageIndex,
                                  const std::string& classId = "room1",
                                  SkISize size = SkISize::Make(kWidth,
                                                               kHeight)) {
    std::shared_ptr<WBPage> page;
    OnMain([&](WBInstanceTestPeer& p) {
      page = std::make_shared<WBPage>(p.board(), classId, docId, pageIndex,
                                      size, size, "pfx");
      // This second reference keeps the page alive after the test drops its own, so its end comes
      // in TearDown on the main thread.
      pages_.push_back(page);
    });
    return page;
  }
  // A new page of the class "room1" completed with `background`.
  std::shared_ptr<WBPage> Built(int32_t docId,
                                sk_sp<SkData> background,
                                bool isPdf = false,
                                bool* ok = nullptr) {
    std::shared_ptr<WBPage> page = NewPage(docId, 1);
    bool done = false;
    OnMain([&](WBInstanceTestPeer&) {
      done = page->Init(background, isPdf, true);
    });
    // A failed Init is reported only through `ok`; a caller that passes none gets the page back
    // either way.
    if (ok)
      *ok = done;
    return page;
  }
  // Every probe is a separate task, so it sees the page as it stands after the tasks before it.
  SkColor Pixel(const std::shared_ptr<WBPage>& page, int x, int y) {
    SkColor color = 0;
    OnMain([&](WBInstanceTestPeer&) {
      color = page->GetPageBitmap().getColor(x, y);
    });
    return color;
  }
  struct Probe {
    int x, y;
    SkColor color;
  };
  void ExpectPixels(const std::shared_ptr<WBPage>& page,
                    std::initializer_list<Probe> probes) {
    for (const Probe& probe : probes) {
      EXPECT_EQ(Pixel(page, probe.x, probe.y), probe.color)
          << probe.x << "," << probe.y;
    }
  }
  // Waits until the journal has run what is queued so far.
  void FlushJournal() {
    std::promise<void> ran;
    // Depends on the journal running its tasks in order: once this one runs, those queued earlier
    // are done. Capturing `ran` by reference works because the wait below keeps it alive.
    ToolPathSerialize::Instance()->AddTask([&] { ran.set_value(); });
    ran.get_future().wait();
  }
  // The strings are whole messages as JSON text, not just their names.
  std::vector<std::string> Messages() {
    std::vector<std::string> names;
    for (const auto& m : board_.host().TakeMessages())
      names.push_back(m.data.dump());
    return names;
  }

  // Must stay above board_: members are built in the order they are declared, and board_ receives
  // this pointer while being built.
  std::shared_ptr<SyncCallLog> sync_ = std::make_shared<SyncCallLog>();
  BoardHarness board_;
  PP_Instance id_ = 0;
  std::vector<std::shared_ptr<WBPage>> pages_;
};

#endif  // LORVAN_PPAPI_BOARD_PAGE_TESTING_PAGE_FIXTURE_H_
