// Page tests on objects: plain pages with real journals below the
// harness's data folder, object builders, and reading a page's journal
// back into a fresh page.
#ifndef LORVAN_PPAPI_BOARD_PAGE_TESTING_OBJECT_FIXTURE_H_
#define LORVAN_PPAPI_BOARD_PAGE_TESTING_OBJECT_FIXTURE_H_

#include <string>
#include <vector>

#include "ppapi-board/page/testing/page_fixture.h"
#include "ppapi-board/tools/text_tool.h"

// Builds tool-path objects by hand and gives tests three views of a page's objects to compare: the
// ids it lists, its journal's lines, and the ids a fresh page reads back from that journal. The
// builders fill in path, bounds and paint themselves, as no tool does it for them; a stroke also
// needs one width per point. Page lists are read on the board's main thread. Journal writes are
// queued, so the reading helpers flush them first.
inline ToolPathPtr MakeStroke(const std::vector<SkPoint>& points,
                              const std::string& syncKey = "",
                              PathType kind = PATH_BRUSH) {
  SkPaint paint;
  paint.setColor(0xffff0000);
  paint.setStyle(SkPaint::kStroke_Style);
  paint.setStrokeWidth(4);
  auto stroke = std::make_unique<ToolPath>(kind, paint);
  for (size_t i = 0; i < points.size(); ++i) {
    if (i == 0)
      stroke->path.moveTo(points[i]);
    else
      stroke->path.lineTo(points[i]);
    stroke->widths.push_back(4);
  }
  stroke->bounds = stroke->path.getBounds();
  stroke->syncKey = syncKey;
  return stroke;
}

// A short horizontal stroke at height y.
inline ToolPathPtr StrokeAt(float y, const std::string& syncKey = "") {
  return MakeStroke({{50, y}, {55, y}, {60, y}}, syncKey);
}

// The path is the plain box whatever the kind, so a PATH_OVAL made here still holds a rectangle.
// The bounds leave out the stroke's width.
inline ToolPathPtr MakeShape(PathType kind,
                             const SkRect& box,
                             bool solid,
                             const std::string& syncKey = "") {
  SkPaint paint;
  paint.setStyle(solid ? SkPaint::kStrokeAndFill_Style
                       : SkPaint::kStroke_Style);
  paint.setStrokeWidth(2);
  auto shape = std::make_unique<ToolPath>(kind, paint);
  shape->bounds = box;
  shape->path.addRect(box);
  shape->syncKey = syncKey;
  return shape;
}

// The path holds nothing but the start point, so the bounds are measured from the lines; the font
// must be set before that.
inline ToolPathPtr MakeText(const std::string& stamp,
                            const std::vector<std::string>& lines,
                            bool finished,
                            SkPoint at = {100, 200}) {
  SkPaint paint;
  paint.setStyle(SkPaint::kFill_Style);
  auto text = std::make_unique<ToolPath>(PATH_TEXT, paint);
  text->font = SkFont(nullptr, 24);
  text->path.moveTo(at);
  text->textLines = lines;
  text->bounds = GetRectOfText(at, lines, text->font);
  text->positionStamp = stamp;
  text->finished = finished;
  return text;
}

class ObjectFixture : public PageFixture {
 protected:
  // A complete plain page of "room1" with its journal open.
  std::shared_ptr<WBPage> Plain() { return Built(next_doc_++, nullptr); }

  // Ids in the page's list order, so comparing them also checks stacking. Call it on the main
  // thread, as Listed and Restored do.
  static std::vector<std::string> Ids(const WBPage& page) {
    std::vector<std::string> ids;
    for (const ToolPathPtr& object : page.GetToolPaths())
      ids.push_back(object->id);
    return ids;
  }
  std::vector<std::string> Listed(const std::shared_ptr<WBPage>& page) {
    std::vector<std::string> ids;
    OnMain([&](WBInstanceTestPeer&) { ids = Ids(*page); });
    return ids;
  }
  // The journal's lines once the queued writes ran.
  std::vector<std::string> JournalLines(const std::string& path) {
    // Without this wait the file could still lack lines that the page has already queued.
    FlushJournal();
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  std::vector<std::string> JournalLines(const std::shared_ptr<WBPage>& page) {
    return JournalLines(page->GetToolPathFileName());
  }
  // The ids a fresh page object of the same page lists after reading the
  // journal; `step` >= 0 reads that courseware step's journal.
  std::vector<std::string> Restored(const std::shared_ptr<WBPage>& page,
                                    int step = -1) {
    FlushJournal();
    std::vector<std::string> ids;
    OnMain([&](WBInstanceTestPeer& p) {
      // Shares class, document and page number with `page`, and so its journal, but starts without
      // objects: what it lists came from the file. It is not kept in pages_ and is let go inside
      // this task.
      auto fresh = std::make_shared<WBPage>(
          p.board(), "room1", page->DocId(), page->PageNo(),
          SkISize::Make(kWidth, kHeight), SkISize::Make(kWidth, kHeight),
          "fresh");
      if (step >= 0)
        fresh->SwitchToolPaths(step, false);
      else
        ToolPathSerialize::Instance()->RestorePage(fresh, false);
      ids = Ids(*fresh);
    });
    return ids;
  }
  std::vector<std::string> SyncCalls() {
    // Clearing after the copy means each call returns just what was recorded since the one before.
    std::vector<std::string> calls = sync_->calls();
    sync_->Clear();
    return calls;
  }

  // Plain counts this up so that each plain page is a document of its own and their journals don't
  // mix.
  int32_t next_doc_ = 1;
};

#endif  // LORVAN_PPAPI_BOARD_PAGE_TESTING_OBJECT_FIXTURE_H_
