// A small page for the journal and line-reader tests: a journal path, a
// stream, and a record of what was added and repainted.
#ifndef LORVAN_PPAPI_BOARD_RECORD_FAKE_JOURNALED_PAGE_H_
#define LORVAN_PPAPI_BOARD_RECORD_FAKE_JOURNALED_PAGE_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "ppapi-board/record/journaled_page.h"

class FakeJournaledPage : public JournaledPage {
 public:
  explicit FakeJournaledPage(std::string path) : path_(std::move(path)) {}

  std::string GetToolPathFileName() const override { return path_; }
  JournalFile& ToolPathFileStream() override { return stream_; }
  sk_sp<SkTypeface> TextTypeface() const override { return nullptr; }
  void AddToolPath(ToolPathPtr record, bool fromJournal, bool replay) override {
    std::lock_guard<std::mutex> hold(lock_);
    added.push_back(record->id);
    flags.push_back({fromJournal, replay});
  }
  void RepaintAll(bool fromOtherThread) override { ++repaints; }

  std::vector<std::string> added;
  std::vector<std::pair<bool, bool>> flags;
  std::atomic<int> repaints{0};

 private:
  std::string path_;
  JournalFile stream_;
  std::mutex lock_;
};

#endif  // LORVAN_PPAPI_BOARD_RECORD_FAKE_JOURNALED_PAGE_H_
