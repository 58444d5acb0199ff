// A board and a page for the sync manager's own tests: settable values, a
// real journal file for the page. Both may be read from any thread.
#ifndef LORVAN_PPAPI_BOARD_SYNC_TESTING_FAKE_SYNC_BOARD_H_
#define LORVAN_PPAPI_BOARD_SYNC_TESTING_FAKE_SYNC_BOARD_H_

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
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
    int32_t sync_id = 0;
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

  // The pushers' side: the board's bitmap (none: no page on show), the
  // messages posted to the page, the repaints asked for and the snapshot
  // tasks posted, which the test runs as the main thread would.
  void SetBitmap(const SkBitmap& bitmap) {
    std::lock_guard<std::mutex> hold(lock_);
    bitmap_ = bitmap;
  }
  bool GetBitMap(SkBitmap& out,
                 std::vector<char>& buffer,
                 bool&,
                 bool&,
                 bool copy) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++bitmap_calls_;
    if (!copy || bitmap_.drawsNothing())
      return false;
    ++copies_;
    return CopyBitmapInto(bitmap_, buffer, out);
  }
  int32_t GetPageSyncId(bool) override { return Get().sync_id; }
  void PostToPage(const nlohmann::json& message) override {
    std::lock_guard<std::mutex> hold(lock_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  void PostRepaint() override {
    std::lock_guard<std::mutex> hold(lock_);
    ++repaints_;
    changed_.notify_all();
  }
  void PostSendAllDocPageInfo(std::function<void()> queued) override {
    std::lock_guard<std::mutex> hold(lock_);
    snapshots_.push_back(std::move(queued));
    changed_.notify_all();
  }

  // Waits until `done` (called under the lock with the board) holds.
  bool WaitUntil(const std::function<bool(FakeSyncBoard&)>& done,
                 std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, bound, [&] { return done(*this); });
  }
  // Waits for `count` more repaint requests than now.
  bool WaitForRepaints(int count) {
    int target = repaints() + count;
    return WaitUntil([&](FakeSyncBoard& b) { return b.repaints_ >= target; });
  }
  int repaints() {
    std::lock_guard<std::mutex> hold(lock_);
    return repaints_;
  }
  int copies() {
    std::lock_guard<std::mutex> hold(lock_);
    return copies_;
  }
  std::vector<nlohmann::json> messages() {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
  }
  // Runs the snapshot tasks posted so far (as SendAllDocPageInfo does, over
  // `page`), or drops them with `page` null; answers how many there were.
  template <typename Manager, typename PagePtr>
  int RunSnapshots(Manager* manager, PagePtr page) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(lock_);
      tasks.swap(snapshots_);
    }
    for (auto& task : tasks) {
      if (!page)
        continue;
      manager->SetWbInstance(this);
      typename Manager::IdMap ids;
      manager->ResetAllContents(ids, page);
      task();
    }
    return static_cast<int>(tasks.size());
  }
  size_t posted_snapshots() {
    std::lock_guard<std::mutex> hold(lock_);
    return snapshots_.size();
  }

  // Guarded by the lock; read them inside WaitUntil.
  int bitmap_calls_ = 0;
  int copies_ = 0;
  int repaints_ = 0;
  std::vector<nlohmann::json> messages_;
  std::vector<std::function<void()>> snapshots_;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  Values values_;
  SkBitmap bitmap_;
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
