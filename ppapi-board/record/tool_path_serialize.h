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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ppapi-board/record/tool_path.h"
#include "ppapi-board/sync/service_slot.h"

class JournaledPage;

// Instance() and Destroy() as the process's other services: a module loaded
// again in the same process starts a fresh journal.
class ToolPathSerialize : public SyncService<ToolPathSerialize> {
 public:
  using Task = std::function<void()>;
  using PagePtr = std::shared_ptr<JournaledPage>;

  // Class folders untouched for longer than this go at start-up.
  static constexpr int64_t kExpireSeconds = 604800;
  // How long a page's rebuild waits for the lines queued before it.
  static constexpr std::chrono::milliseconds kQueueWait{500};

  // Tests make their own services; the plug-in uses Instance().
  ToolPathSerialize() = default;
  ~ToolPathSerialize();  // stops
  ToolPathSerialize(const ToolPathSerialize&) = delete;
  ToolPathSerialize& operator=(const ToolPathSerialize&) = delete;

  // Sweeps expired folders, then starts the task thread.
  void Start();
  // Runs what is queued, then ends the task thread.
  void Stop();
  void AddTask(Task task);

  // Queued; each task holds its page until it has run.
  void OpenToolPathFile(PagePtr page);
  void SerializeToolPath(PagePtr page, ToolPathPtr record);
  void CloseToolPathFile(PagePtr page);
  void ClearContentsOfToolPathFile(PagePtr page);

  // Undo, redo and clear change only the objects they name, by appending
  // lines under the journal's lock and judged by the journal as it is on
  // disk: another board of the page (of this process or another) may
  // have written since, and its objects stay.
  struct Amend {
    std::string line;  // appended when the object's presence differs
    bool present;      // the object is to be in force afterwards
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
  // Every non-empty line of the page's journal, unchanged.
  void GetPageToolStrings(const PagePtr& page, std::vector<std::string>& out);
  // Rebuilds the page's objects from its journal once the tasks queued
  // before have run.
  void RestorePage(const PagePtr& page, bool record);
  void DeleteExpireFiles();

 private:
  void TaskThread();
  // Waits for the tasks queued so far (not on the task thread itself), at
  // most kQueueWait: a stopped process holding a journal's lock must not
  // hold the board's main thread. False when it gave up.
  bool WaitForQueuedTasks();
  static void RemovePPTFolder(const std::string& folder,
                              const std::string& subFolder);

  std::atomic<bool> stop_{false};
  std::unique_ptr<std::thread> thread_;
  std::thread::id thread_id_;
  std::deque<Task> queue_;
  std::mutex lock_;
  std::condition_variable signal_;
};

#endif  // LORVAN_PPAPI_BOARD_RECORD_TOOL_PATH_SERIALIZE_H_
