// The page journal: names the journal files, runs every write to them in
// order on one task thread, reads them back, and sweeps old class folders.
#ifndef LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_SERIALIZE_H_
#define LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_SERIALIZE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ppapi-board/record/tool_path.h"
#include "ppapi-board/sync/service_slot.h"

class JournalFile;
class JournaledPage;

// Instance() and Destroy() as the process's other services: a module loaded
// again in the same process starts a fresh journal.
class ToolPathSerialize : public SyncService<ToolPathSerialize> {
 public:
  using Task = std::function<void()>;
  using PagePtr = std::shared_ptr<JournaledPage>;

  // Class folders untouched for longer than this go at start-up.
  static constexpr int64_t kExpireSeconds = 604800;

  // How often changes a full disk refused are tried again.
  static constexpr std::chrono::milliseconds kRetryEvery{1000};

  // Tests make their own services; the plug-in uses Instance().
  ToolPathSerialize() = default;
  ~ToolPathSerialize();  // stops
  ToolPathSerialize(const ToolPathSerialize&) = delete;
  ToolPathSerialize& operator=(const ToolPathSerialize&) = delete;

  // Sweeps expired folders, then starts the task thread.
  void Start();
  // Runs what is queued, tries once more what a full disk refused, then
  // ends the task thread.
  void Stop();
  void AddTask(Task task);

  // Queued; each task holds its page until it has run. The journal path is
  // the page's when the call is made.
  void OpenToolPathFile(PagePtr page);
  void SerializeToolPath(PagePtr page, ToolPathPtr record);
  // The same with the record's line made already.
  void SerializeLine(PagePtr page, std::string line);
  void CloseToolPathFile(PagePtr page);
  void ClearContentsOfToolPathFile(PagePtr page);

  // Every line that removes an object or brings one back, and every adding
  // line of an id a peer gave, is judged under the journal's lock by the
  // journal as it is on disk: another board of the page (of this process or
  // another) may have written since; an object already gone stays gone, and
  // one received twice is kept once, even when a board removed it (or
  // cleared the page) before the second board received it.
  struct Amend {
    std::string line;  // appended when the object's presence differs
    bool present;      // the object is to be in force afterwards
    // Appended only when no line of the journal names the id, in force or
    // not, before a clear too: a peer's relayed object arriving again.
    bool unseen = false;
  };
  using LinesHolder = std::shared_ptr<std::vector<std::string>>;
  void AmendToolPathFile(PagePtr page, std::vector<Amend> amends);
  // Appends the clear marker for every board; `cleared` gets the lines in
  // force before it, for the clear's undo.
  void ClearToolPathFileForAll(PagePtr page, LinesHolder cleared);
  // The clear's undo: the lines in `cleared` that are not in force again.
  void RestoreClearedLines(PagePtr page, LinesHolder cleared);
  void ClearDocToolFiles(const std::string& folder,
                         const std::string& subFolder);

  // Synchronous. The journal path of a page: "" when the class id is not a
  // plain folder name, no base folder exists or a folder cannot be made.
  std::string GetToolPathFileName(const std::string& folder,
                                  const std::string& subFolder,
                                  int32_t docId,
                                  int32_t pageIndex);
  // $XDG_DATA_HOME/vrnd/wbfile/ (made 0700); "" when it cannot be made.
  static std::string MakeWbFolder();
  // Every non-empty line of the page's journal, followed by the lines of
  // the changes not on disk yet.
  void GetPageToolStrings(const PagePtr& page, std::vector<std::string>& out);
  // Rebuilds the page's objects from its journal and the changes of this
  // process not on disk yet (queued, or kept from a full disk); never
  // waits for the journal's thread.
  void RestorePage(const PagePtr& page, bool record);
  void DeleteExpireFiles();
  // How many changes of the journal at `path` are not on disk yet.
  size_t PendingChanges(const std::string& path);
  // At the end of `page`'s board: one more try (never waiting for another
  // process's lock), then how many of the page's changes a full disk still
  // refuses.
  size_t KeptAtTheEnd(const JournaledPage* page);

 private:
  // A change of a journal not on disk yet: queued for the task thread, or
  // refused by a full disk and kept, in order, until there is room.
  struct Change {
    enum Kind { kLine, kAmend, kClear, kRestoreCleared };
    Kind kind = kLine;
    std::string line;
    std::vector<Amend> amends;
    LinesHolder cleared;
    uint64_t serial = 0;
    const JournaledPage* owner = nullptr;  // the page that asked for it
  };
  void TaskThread();
  // Notes the change for the page's journal and queues its writing; with
  // `opens` the task opens a closed stream (as a truncation does).
  void QueueChange(PagePtr page, Change change, bool opens);
  // On the task thread, under the file's lock: the changes of `path` up
  // to `upto`, in order; the first a full disk refuses stays, with every
  // one after it.
  void Flush(JournalFile& stream,
             const std::string& path,
             uint64_t upto,
             bool wait = true);
  void DropChange(const std::string& path, uint64_t serial);
  // Every clear among `changes` (kept, the journal holding `text`) turned
  // into the deletions of what it takes away.
  static void KeepClearsToWhatTheyTook(const std::string* text,
                                       std::deque<Change>& changes);
  // The changes of paths a full disk refused, tried again (without `wait`
  // only where nobody holds the file's lock).
  void RetryStuck(bool wait = true);
  // The journal's text with the changes not on disk yet applied; false
  // when there is neither a readable journal nor a change.
  bool TextWithChanges(const std::string& path,
                       std::string* text,
                       size_t* diskSize);
  static void RemovePPTFolder(const std::string& folder,
                              const std::string& subFolder);

  std::atomic<bool> stop_{false};
  std::unique_ptr<std::thread> thread_;
  std::thread::id thread_id_;
  std::deque<Task> queue_;
  std::mutex lock_;
  std::condition_variable signal_;
  // Taken after a file's lock, never before it; never with lock_.
  std::mutex changes_lock_;
  std::map<std::string, std::deque<Change>> changes_;  // by journal path
  std::set<std::string> stuck_;  // paths whose first change found no room
  std::atomic<bool> any_stuck_{false};
  uint64_t next_serial_ = 0;
};

#endif  // LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_SERIALIZE_H_
