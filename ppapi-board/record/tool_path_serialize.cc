#include "ppapi-board/record/tool_path_serialize.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <unordered_set>

#include "base/clock.h"
#include "base/xdg_dirs.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/record/journal_file.h"
#include "ppapi-board/record/journaled_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/util.h"

namespace {

constexpr int kRemoveOpenDirs = 10;

// A class id becomes one folder name inside the base folder.
bool IsPlainFolderName(const std::string& name) {
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

// mkdir 0700; an existing folder is fine.
bool MakeFolder(const std::string& path) {
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (remove(path) != 0)
    perror("ERROR: remove");
  return 0;
}

// Depth first, never following links nor leaving the file system.
void RemoveTree(const std::string& path) {
  nftw(path.c_str(), RemoveEntry, kRemoveOpenDirs,
       FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// A journal of fewer lines than twice this is read on one thread.
constexpr size_t kLinesPerThread = 512;
constexpr unsigned kMaxReadThreads = 8;

// The non-empty lines of a journal's text, in order.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Empties the page's journal (only while it holds `only_if_size` bytes
// when that is given); the stream ends open (or failed), appending.
void TruncateJournal(JournaledPage& page, off_t only_if_size = -1) {
  JournalFile& stream = page.ToolPathFileStream();
  if (!stream.OpenForAppend(page.GetToolPathFileName()))
    return;
  stream.clear();
  stream.Truncate(only_if_size);
}

}  // namespace

ToolPathSerialize::~ToolPathSerialize() {
  Stop();
}

void ToolPathSerialize::Start() {
  WB_LOG("ToolPathSerialize::Start() begin");
  DeleteExpireFiles();
  if (!thread_) {
    stop_ = false;
    thread_ =
        std::make_unique<std::thread>(&ToolPathSerialize::TaskThread, this);
    thread_id_ = thread_->get_id();
  }
  WB_LOG("ToolPathSerialize::Start() end");
}

void ToolPathSerialize::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    signal_.notify_all();
  }
  if (thread_) {
    thread_->join();
    thread_.reset();
    thread_id_ = std::thread::id();
  }
  std::deque<Task> dropped;
  std::lock_guard<std::mutex> hold(lock_);
  dropped.swap(queue_);
}

void ToolPathSerialize::AddTask(Task task) {
  std::lock_guard<std::mutex> hold(lock_);
  queue_.push_back(std::move(task));
  signal_.notify_all();
}

// Strokes drawn just before the class closes must reach the journal, so a
// stop first runs everything queued.
void ToolPathSerialize::TaskThread() {
  for (;;) {
    std::deque<Task> batch;
    {
      std::unique_lock<std::mutex> hold(lock_);
      signal_.wait(hold, [this] { return !queue_.empty() || stop_; });
      if (queue_.empty())
        return;
      batch.swap(queue_);
    }
    while (!batch.empty()) {
      Task task = std::move(batch.front());
      batch.pop_front();
      task();
    }
  }
}

bool ToolPathSerialize::WaitForQueuedTasks() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!thread_ || stop_ || std::this_thread::get_id() == thread_id_)
      return true;
  }
  // The task may run after this wait gave up: it holds the promise.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  AddTask([done] { done->set_value(); });
  if (ran.wait_for(kQueueWait) == std::future_status::ready)
    return true;
  WB_LOG("journal busy (its lock held elsewhere): read as it is on disk");
  return false;
}

void ToolPathSerialize::OpenToolPathFile(PagePtr page) {
  AddTask([page = std::move(page)] {
    JournalFile& stream = page->ToolPathFileStream();
    const bool wasOpen = stream.is_open();
    stream.OpenForAppend(page->GetToolPathFileName());
    stream.clear();
    // A line cut short (the process killed mid-write, a full disk) is ended
    // before the first new one, which would otherwise be glued onto it.
    if (!wasOpen && stream.is_open() && stream.EndsInsideALine())
      stream.AppendLine("");
  });
}

void ToolPathSerialize::SerializeToolPath(PagePtr page, ToolPathPtr record) {
  // The task must be copyable: the record rides in a shared holder.
  auto holder = std::make_shared<ToolPathPtr>(std::move(record));
  AddTask([page = std::move(page), holder] {
    JournalFile& stream = page->ToolPathFileStream();
    if (!stream.good())
      return;
    std::string line = GetStringFromToolPath(std::move(*holder));
    if (line.empty())
      return;
    stream.AppendLine(line);
  });
}

void ToolPathSerialize::CloseToolPathFile(PagePtr page) {
  AddTask([page = std::move(page)] { page->ToolPathFileStream().close(); });
}

void ToolPathSerialize::ClearContentsOfToolPathFile(PagePtr page) {
  AddTask([page = std::move(page)] { TruncateJournal(*page); });
}

namespace {

// The page's stream, opened (made when missing) as a truncation opens it.
JournalFile& OpenForAmending(JournaledPage& page) {
  JournalFile& stream = page.ToolPathFileStream();
  if (!stream.is_open() && !page.GetToolPathFileName().empty() &&
      stream.OpenForAppend(page.GetToolPathFileName()))
    stream.clear();
  return stream;
}

// The lines that make each object of `amends` present or absent as asked,
// given the journal's text.
std::vector<std::string> LinesToAmend(
    const std::string& text,
    const std::vector<ToolPathSerialize::Amend>& amends) {
  std::unordered_set<std::string> live;
  for (const std::string& line : LinesInForce(text))
    live.insert(IdOfLine(line));
  std::vector<std::string> out;
  for (const ToolPathSerialize::Amend& amend : amends) {
    std::string id = IdOfLine(amend.line);
    if (id.empty() || live.count(id) == static_cast<size_t>(amend.present))
      continue;
    out.push_back(amend.line);
    if (amend.present)
      live.insert(std::move(id));
    else
      live.erase(id);
  }
  return out;
}

}  // namespace

void ToolPathSerialize::AmendToolPathFile(PagePtr page,
                                          std::vector<Amend> amends) {
  if (amends.empty() || !page)
    return;
  AddTask([page = std::move(page), amends = std::move(amends)] {
    OpenForAmending(*page).AppendAfterReading(
        [&amends](const std::string& text) {
          return LinesToAmend(text, amends);
        });
  });
}

void ToolPathSerialize::ClearToolPathFileForAll(PagePtr page,
                                                LinesHolder cleared) {
  if (!page)
    return;
  AddTask([page = std::move(page), cleared = std::move(cleared)] {
    OpenForAmending(*page).AppendAfterReading(
        [&cleared](const std::string& text) {
          if (cleared)
            *cleared = LinesInForce(text);
          return std::vector<std::string>{kClearLine};
        });
  });
}

void ToolPathSerialize::RestoreClearedLines(PagePtr page, LinesHolder cleared) {
  if (!cleared || !page)
    return;
  // The holder is filled by the clear's task, queued before this one.
  AddTask([page = std::move(page), cleared = std::move(cleared)] {
    std::vector<Amend> amends;
    for (const std::string& line : *cleared)
      amends.push_back({line, true});
    OpenForAmending(*page).AppendAfterReading(
        [&amends](const std::string& text) {
          return LinesToAmend(text, amends);
        });
  });
}

void ToolPathSerialize::ClearDocToolFiles(const std::string& folder,
                                          const std::string& subFolder) {
  AddTask([folder, subFolder] { RemovePPTFolder(folder, subFolder); });
}

void ToolPathSerialize::RemovePPTFolder(const std::string& folder,
                                        const std::string& subFolder) {
  if (subFolder.empty() || !IsPlainFolderName(folder) ||
      !IsPlainFolderName(subFolder))
    return;
  std::string base = MakeWbFolder();
  if (base.empty())
    return;
  std::string parent = base + folder + "/";
  DIR* dir = opendir(parent.c_str());
  if (!dir)
    return;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    if (subFolder == entry->d_name) {
      found = true;
      break;
    }
  }
  closedir(dir);
  if (found)
    RemoveTree(parent + subFolder);
}

std::string ToolPathSerialize::MakeWbFolder() {
  std::string data = lorvan::DataHome().string();
  if (data.empty())
    return std::string();
  std::string vrnd = data + "/vrnd";
  std::string wbfile = vrnd + "/wbfile";
  if (!MakeFolder(vrnd) || !MakeFolder(wbfile))
    return std::string();
  return wbfile + "/";
}

std::string ToolPathSerialize::GetToolPathFileName(const std::string& folder,
                                                   const std::string& subFolder,
                                                   int32_t docId,
                                                   int32_t pageIndex) {
  if (!IsPlainFolderName(folder))
    return std::string();
  // Pages made before the board knows its class would share the base
  // folder itself with every other such board, never swept.
  if (folder.empty()) {
    WB_LOG("no class id: the page keeps no journal");
    return std::string();
  }
  // Without a base folder there is no journal: never files in the working
  // folder.
  std::string base = MakeWbFolder();
  if (base.empty())
    return std::string();
  std::string path = base + folder;
  if (!MakeFolder(path))
    return std::string();
  if (!subFolder.empty()) {
    path += "/" + subFolder + "/";
    if (!MakeFolder(path))
      return std::string();
  }
  return path + "/" + std::to_string(docId) + "-" + std::to_string(pageIndex);
}

void ToolPathSerialize::GetPageToolStrings(const PagePtr& page,
                                           std::vector<std::string>& out) {
  if (!page)
    return;
  std::string text;
  if (!ReadJournal(page->GetToolPathFileName(), &text))
    return;
  for (std::string& line : LinesOf(text))
    out.push_back(std::move(line));
}

void ToolPathSerialize::RestorePage(const PagePtr& page, bool record) {
  if (!page)
    return;
  // Lines still queued must be on disk first, else an empty-looking list
  // would truncate the journal under them.
  WaitForQueuedTasks();
  std::string text;
  if (!ReadJournal(page->GetToolPathFileName(), &text))
    return;
  const std::vector<std::string> lines = LinesOf(text);
  // Reading a line and writing one are each the same alone or beside
  // others: a long journal's lines are read, and the records' lines made,
  // on several threads, and listed in order on this one.
  const unsigned threads =
      lines.size() >= 2 * kLinesPerThread
          ? std::min({UsableProcessors(), kMaxReadThreads,
                      static_cast<unsigned>(lines.size() / kLinesPerThread)})
          : 1;
  std::vector<ToolPathPtr> read(lines.size());
  ForEachIndex(lines.size(), threads,
               [&](size_t i) { read[i] = ReadToolPathLine(lines[i], page); });
  ToolPathListBuilder builder(page);
  for (size_t i = 0; i < read.size(); ++i) {
    if (lines[i] == kClearLine)
      builder.Clear();
    else
      builder.AddRecord(std::move(read[i]));
  }
  ToolPathList list = builder.Take();
  if (list.empty() && record) {
    // Another board of the page may have appended since: its lines stay.
    // On the journal's thread, which may wait for the file's lock.
    const auto size = static_cast<off_t>(text.size());
    if (std::this_thread::get_id() == thread_id_ || !thread_)
      TruncateJournal(*page, size);
    else
      AddTask([page, size] { TruncateJournal(*page, size); });
    return;
  }
  if (record && threads > 1) {
    ForEachIndex(list.size(), threads, [&](size_t i) {
      list[i]->recordLine = LineOfToolPath(*list[i]);
    });
  }
  for (ToolPathPtr& object : list)
    page->AddToolPath(std::move(object), true, !record);
  page->RepaintAll(true);
}

void ToolPathSerialize::DeleteExpireFiles() {
  std::string base = MakeWbFolder();
  if (base.empty())
    return;
  DIR* dir = opendir(base.c_str());
  if (!dir)
    return;
  int64_t now = lorvan::Clock::Get()->NowUnixMs() / 1000;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    std::string path = base + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      // Standard error: pepper_host's standard output carries its events.
      fprintf(stderr, "Get stat on %s Error\xEF\xBC\x9A%s\n", path.c_str(),
              strerror(errno));
      break;
    }
    if (S_ISDIR(st.st_mode) && now - st.st_mtim.tv_sec > kExpireSeconds)
      RemoveTree(path);
  }
  closedir(dir);
}
