// A board and a page for the sync manager's own tests: settable values, a
// real journal file for the page. Both may be read from any thread.
#ifndef LORVAN_PPAPI_BOARD_SYNC_TESTING_FAKE_SYNC_BOARD_H_
#define LORVAN_PPAPI_BOARD_SYNC_TESTING_FAKE_SYNC_BOARD_H_

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ppapi-board/record/fake_journaled_page.h"
#include "ppapi-board/sync/sync_board.h"

class FakeSyncBoard : public SyncBoard {
 public:
  struct Values {
    bool open = true;
    int32_t factor = 1;
    float scale = 1;
    SkPoint cursor{0, 0};
    int32_t tool = 0;
    SkISize canvas = SkISize::Make(1920, 1080);
  };

  ~FakeSyncBoard() override = default;

  void Set(const Values& values) {
    std::lock_guard<std::mutex> hold(lock_);
    values_ = values;
  }
  Values Get() {
    std::lock_guard<std::mutex> hold(lock_);
    return values_;
  }

  bool DataChannelOpen() override { return Get().open; }
  int32_t DataChannelFactor() override { return Get().factor; }
  float ScaleFactor() override { return Get().scale; }
  SkPoint CursorPoint() override { return Get().cursor; }
  int32_t CurrentToolType() override { return Get().tool; }
  SkISize GetCurPageCanvasSize() override { return Get().canvas; }

 private:
  std::mutex lock_;
  Values values_;
};

class FakeSyncPage : public SyncPage {
 public:
  // `journal`: the page's journal file (need not exist).
  FakeSyncPage(int32_t doc, int32_t page_no, std::string journal = "")
      : doc_(doc),
        page_no_(page_no),
        journal_(std::make_shared<FakeJournaledPage>(std::move(journal))) {}
  ~FakeSyncPage() override = default;

  // Appends lines to the journal file.
  void Write(const std::vector<std::string>& lines) {
    std::ofstream out(journal_->GetToolPathFileName(), std::ios::app);
    for (const std::string& line : lines)
      out << line << "\n";
  }

  int32_t DocId() override { return doc_; }
  int32_t PageNo() override { return page_no_; }
  SkISize CanvasSize() override { return canvas; }
  SkRect BackgroundRect() override { return background; }
  std::string GetPageUrl() override { return url; }
  int32_t GetSyncId(bool) override { return sync_id; }
  SkRect GetShowRect() override { return show; }
  std::shared_ptr<JournaledPage> JournalPage() override { return journal_; }

  SkISize canvas = SkISize::Make(1920, 1080);
  SkRect background = SkRect::MakeLTRB(0, 0, 1920, 1080);
  SkRect show = SkRect::MakeLTRB(0, 0, 1920, 1080);
  std::string url = "https://cdn.test/p.png";
  int32_t sync_id = 0;

 private:
  int32_t doc_;
  int32_t page_no_;
  std::shared_ptr<FakeJournaledPage> journal_;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_TESTING_FAKE_SYNC_BOARD_H_
