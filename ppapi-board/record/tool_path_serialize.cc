#include "ppapi-board/record/tool_path_serialize.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// The non-empty lines of a journal's text, in order.
std::vector<std::string> SplitLines(const std::string& text) {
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

// Empties the page's journal at `path` (only while it holds
// `only_if_size` bytes when that is given); the stream ends open (or
// failed), appending.
void TruncateJournal(JournaledPage& page,
                     const std::string& path,
                     off_t only_if_size = -1) {
  JournalFile& stream = page.ToolPathFileStream();
  if (!stream.OpenForAppend(path))
    return;
  stream.clear();
  stream.Truncate(only_if_size);
}

// The lines that make each object of `amends` present or absent as asked,
// given the journal's text.
std::vector<std::string> LinesToAmend(
    const std::string& text,
    const std::vector<ToolPathSerialize::Amend>& amends) {
  std::unordered_set<std::string> live;
  for (const std::string& line : LinesInForce(text))
    live.insert(IdOfLine(line));
  // Every id the journal names, whatever became of it since.
  std::unordered_set<std::string> seen;
  if (std::any_of(amends.begin(), amends.end(),
                  [](const ToolPathSerialize::Amend& a) { return a.unseen; })) {
    for (const std::string& line : SplitLines(text))
      seen.insert(IdOfLine(line));
  }
  std::vector<std::string> out;
  for (const ToolPathSerialize::Amend& amend : amends) {
    std::string id = IdOfLine(amend.line);
    if (id.empty() || live.count(id) == static_cast<size_t>(amend.present))
      continue;
    if (amend.unseen && seen.count(id))
      continue;
    out.push_back(amend.line);
    seen.insert(id);
    if (amend.present)
      live.insert(std::move(id));
    else
      live.erase(id);
  }
  return out;
}

std::vector<ToolPathSerialize::Amend> AllPresent(
    const std::vector<std::string>& lines) {
  std::vector<ToolPathSerialize::Amend> amends;
  for (const std::string& line : lines)
    amends.push_back({line, true});
  return amends;
}

// `lines` at the end of `text`, as Held::Append puts them there.
void AppendLines(std::string& text, const std::vector<std::string>& lines) {
  if (lines.empty())
    return;
  if (!text.empty() && text.back() != '\n')
    text += '\n';
  for (const std::string& line : lines)
    text += line + "\n";
}

bool NoRoom(int error) {
  return error == ENOSPC || error == EDQUOT;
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
  {
    std::lock_guard<std::mutex> hold(lock_);
    dropped.swap(queue_);
  }
  // A stopped process holding the lock must not hold the plug-in's end.
  RetryStuck(/*wait=*/false);
  std::lock_guard<std::mutex> hold(changes_lock_);
  size_t lost = 0;
  for (const auto& [path, changes] : changes_)
    lost += changes.size();
  if (lost)
    WB_LOG("journal: %zu changes found no room before the end", lost);
  changes_.clear();
  stuck_.clear();
  any_stuck_ = false;
}

void ToolPathSerialize::AddTask(Task task) {
  std::lock_guard<std::mutex> hold(lock_);
  queue_.push_back(std::move(task));
  signal_.notify_all();
}

// Strokes drawn just before the class closes must reach the journal, so a
// stop first runs everything queued. While a full disk holds changes back
// they are tried again every kRetryEvery, busy or not.
void ToolPathSerialize::TaskThread() {
  auto nextRetry = std::chrono::steady_clock::now() + kRetryEvery;
  for (;;) {
    std::deque<Task> batch;
    {
      std::unique_lock<std::mutex> hold(lock_);
      auto ready = [this] { return !queue_.empty() || stop_; };
      if (any_stuck_)
        signal_.wait_until(hold, nextRetry, ready);
      else
        signal_.wait(hold, ready);
      if (queue_.empty() && stop_)
        return;
      batch.swap(queue_);
    }
    const auto now = std::chrono::steady_clock::now();
    if (!any_stuck_) {
      nextRetry = now + kRetryEvery;
    } else if (now >= nextRetry) {
      RetryStuck();
      nextRetry = now + kRetryEvery;
    }
    while (!batch.empty()) {
      Task task = std::move(batch.front());
      batch.pop_front();
      task();
    }
  }
}

void ToolPathSerialize::OpenToolPathFile(PagePtr page) {
  std::string path = page ? page->GetToolPathFileName() : std::string();
  AddTask([page = std::move(page), path = std::move(path)] {
    JournalFile& stream = page->ToolPathFileStream();
    const bool wasOpen = stream.is_open();
    stream.OpenForAppend(path);
    stream.clear();
    // A line cut short (the process killed mid-write, a full disk) is ended
    // before the first new one, which would otherwise be glued onto it.
    if (!wasOpen && stream.is_open() && stream.EndsInsideALine())
      stream.AppendLine("");
  });
}

void ToolPathSerialize::QueueChange(PagePtr page, Change change, bool opens) {
  if (!page)
    return;
  std::string path = page->GetToolPathFileName();
  if (path.empty())
    return;
  uint64_t serial;
  change.owner = page.get();
  {
    std::lock_guard<std::mutex> hold(changes_lock_);
    serial = change.serial = ++next_serial_;
    changes_[path].push_back(std::move(change));
  }
  AddTask([this, page = std::move(page), path, serial, opens] {
    JournalFile& stream = page->ToolPathFileStream();
    if (opens && !stream.is_open() && stream.OpenForAppend(path))
      stream.clear();
    // A line for a page whose journal is not open is dropped.
    if (!stream.good()) {
      DropChange(path, serial);
      return;
    }
    Flush(stream, path, serial);
  });
}

namespace {

// The lines `change` appends to a journal holding `text` (null: not
// readable); `cleared` gets what a clear takes away, and `clearedOf` gives
// the lines of a clear not written yet.
template <typename Change, typename ClearedOf>
std::vector<std::string> LinesOf(const Change& change,
                                 const std::string* text,
                                 std::vector<std::string>* cleared,
                                 const ClearedOf& clearedOf) {
  switch (change.kind) {
    case Change::kLine:
      return {change.line};
    case Change::kAmend:
      return text ? LinesToAmend(*text, change.amends)
                  : std::vector<std::string>();
    case Change::kClear:
      if (!text)
        return {};
      *cleared = LinesInForce(*text);
      return {kClearLine};
    case Change::kRestoreCleared:
      if (!text || !change.cleared)
        return {};
      return LinesToAmend(*text, AllPresent(clearedOf(change.cleared.get())));
  }
  return {};
}

}  // namespace

void ToolPathSerialize::Flush(JournalFile& stream,
                              const std::string& path,
                              uint64_t upto,
                              bool wait) {
  JournalFile::Held held(stream, wait);
  if (!held.locked() && wait)
    WB_LOG("journal lock failed: %s", strerror(errno));
  if (!held.locked())
    return;
  std::lock_guard<std::mutex> hold(changes_lock_);
  auto found = changes_.find(path);
  if (found == changes_.end())
    return;
  std::deque<Change>& changes = found->second;
  while (!changes.empty() && changes.front().serial <= upto) {
    Change& change = changes.front();
    std::vector<std::string> cleared;
    const std::vector<std::string> lines = LinesOf(
        change, change.kind == Change::kLine ? nullptr : held.Text(), &cleared,
        [](const std::vector<std::string>* lines) { return *lines; });
    std::string text;
    for (const std::string& line : lines)
      text += line + "\n";
    const int error = held.Append(text);
    if (NoRoom(error)) {
      if (stuck_.insert(path).second)
        WB_LOG("journal full: its changes are kept until there is room");
      any_stuck_ = true;
      KeepClearsToWhatTheyTook(held.Text(), changes);
      return;
    }
    if (error != 0)
      WB_LOG("journal change dropped: %s", strerror(error));
    else if (change.kind == Change::kClear && change.cleared)
      *change.cleared = std::move(cleared);
    changes.pop_front();
  }
  if (stuck_.erase(path))
    WB_LOG("journal has room again: the kept changes are written");
  any_stuck_ = !stuck_.empty();
  if (changes.empty())
    changes_.erase(found);
}

// A kept clear written as a marker once there is room would take away what
// other boards (of other processes, with queues of their own) drew in the
// meantime: it becomes the deletion of the objects in force when it was
// asked, as this process sees the journal.
void ToolPathSerialize::KeepClearsToWhatTheyTook(const std::string* text,
                                                 std::deque<Change>& changes) {
  if (!text)
    return;
  std::string seen = *text;
  for (Change& change : changes) {
    std::vector<std::string> taken;
    std::vector<std::string> lines =
        LinesOf(change, &seen, &taken,
                [](const std::vector<std::string>* lines) { return *lines; });
    if (change.kind == Change::kClear) {
      lines.clear();
      change.amends.clear();
      for (const std::string& line : taken) {
        lines.push_back(WithAction(line, 2));
        change.amends.push_back({lines.back(), /*present=*/false});
      }
      if (change.cleared)
        *change.cleared = std::move(taken);
      change.kind = Change::kAmend;
    }
    AppendLines(seen, lines);
  }
}

void ToolPathSerialize::DropChange(const std::string& path, uint64_t serial) {
  std::lock_guard<std::mutex> hold(changes_lock_);
  auto found = changes_.find(path);
  if (found == changes_.end())
    return;
  std::erase_if(found->second,
                [serial](const Change& c) { return c.serial == serial; });
  if (found->second.empty()) {
    changes_.erase(found);
    stuck_.erase(path);
    any_stuck_ = !stuck_.empty();
  }
}

void ToolPathSerialize::RetryStuck(bool wait) {
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> hold(changes_lock_);
    paths.assign(stuck_.begin(), stuck_.end());
  }
  for (const std::string& path : paths) {
    JournalFile file;
    file.ExpectFailures();
    if (file.OpenForAppend(path))
      Flush(file, path, UINT64_MAX, wait);
  }
}

size_t ToolPathSerialize::PendingChanges(const std::string& path) {
  std::lock_guard<std::mutex> hold(changes_lock_);
  auto found = changes_.find(path);
  return found == changes_.end() ? 0 : found->second.size();
}

size_t ToolPathSerialize::KeptAtTheEnd(const JournaledPage* page) {
  if (!page)
    return 0;
  const std::string path = page->GetToolPathFileName();
  {
    std::lock_guard<std::mutex> hold(changes_lock_);
    if (!stuck_.count(path))
      return 0;
  }
  JournalFile file;
  file.ExpectFailures();
  if (file.OpenForAppend(path))
    Flush(file, path, UINT64_MAX, /*wait=*/false);
  std::lock_guard<std::mutex> hold(changes_lock_);
  auto found = changes_.find(path);
  if (found == changes_.end() || !stuck_.count(path))
    return 0;
  return static_cast<size_t>(
      std::count_if(found->second.begin(), found->second.end(),
                    [page](const Change& c) { return c.owner == page; }));
}

bool ToolPathSerialize::TextWithChanges(const std::string& path,
                                        std::string* text,
                                        size_t* diskSize) {
  std::lock_guard<std::mutex> hold(changes_lock_);
  const bool read = ReadJournal(path, text);
  if (!read)
    text->clear();
  *diskSize = text->size();
  auto found = changes_.find(path);
  if (found == changes_.end())
    return read;
  // What the clears not written yet take away, for their undos.
  std::map<const std::vector<std::string>*, std::vector<std::string>> cleared;
  for (const Change& change : found->second) {
    std::vector<std::string> taken;
    AppendLines(*text,
                LinesOf(change, text, &taken,
                        [&cleared](const std::vector<std::string>* lines) {
                          auto simulated = cleared.find(lines);
                          return simulated != cleared.end() ? simulated->second
                                                            : *lines;
                        }));
    if (change.kind == Change::kClear)
      cleared[change.cleared.get()] = std::move(taken);
  }
  return true;
}

void ToolPathSerialize::SerializeToolPath(PagePtr page, ToolPathPtr record) {
  if (!record)
    return;
  SerializeLine(std::move(page), GetStringFromToolPath(std::move(record)));
}

void ToolPathSerialize::SerializeLine(PagePtr page, std::string line) {
  if (line.empty())
    return;
  Change change;
  change.line = std::move(line);
  QueueChange(std::move(page), std::move(change), false);
}

void ToolPathSerialize::CloseToolPathFile(PagePtr page) {
  AddTask([page = std::move(page)] { page->ToolPathFileStream().close(); });
}

void ToolPathSerialize::ClearContentsOfToolPathFile(PagePtr page) {
  if (!page)
    return;
  std::string path = page->GetToolPathFileName();
  uint64_t before;
  {
    std::lock_guard<std::mutex> hold(changes_lock_);
    before = next_serial_;
  }
  AddTask([this, page = std::move(page), path, before] {
    // What was asked before the truncation is cut by it.
    {
      std::lock_guard<std::mutex> hold(changes_lock_);
      auto found = changes_.find(path);
      if (found != changes_.end()) {
        std::erase_if(found->second,
                      [before](const Change& c) { return c.serial <= before; });
        if (found->second.empty()) {
          changes_.erase(found);
          stuck_.erase(path);
          any_stuck_ = !stuck_.empty();
        }
      }
    }
    TruncateJournal(*page, path);
  });
}

void ToolPathSerialize::AmendToolPathFile(PagePtr page,
                                          std::vector<Amend> amends) {
  if (amends.empty())
    return;
  Change change;
  change.kind = Change::kAmend;
  change.amends = std::move(amends);
  QueueChange(std::move(page), std::move(change), true);
}

void ToolPathSerialize::ClearToolPathFileForAll(PagePtr page,
                                                LinesHolder cleared) {
  Change change;
  change.kind = Change::kClear;
  change.cleared = std::move(cleared);
  QueueChange(std::move(page), std::move(change), true);
}

void ToolPathSerialize::RestoreClearedLines(PagePtr page, LinesHolder cleared) {
  if (!cleared)
    return;
  Change change;
  change.kind = Change::kRestoreCleared;
  change.cleared = std::move(cleared);
  QueueChange(std::move(page), std::move(change), true);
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
  size_t diskSize = 0;
  if (!TextWithChanges(page->GetToolPathFileName(), &text, &diskSize))
    return;
  for (std::string& line : SplitLines(text))
    out.push_back(std::move(line));
}

void ToolPathSerialize::RestorePage(const PagePtr& page, bool record) {
  if (!page)
    return;
  const std::string path = page->GetToolPathFileName();
  if (path.empty())
    return;
  // Lines still queued, or kept from a full disk, count as written: an
  // empty-looking list would truncate the journal under them, and the
  // page would lose what it just showed.
  std::string text;
  size_t diskSize = 0;
  if (!TextWithChanges(path, &text, &diskSize))
    return;
  const std::vector<std::string> lines = SplitLines(text);
  // Writing a record's line is the same alone or beside others: a long
  // journal's lines are read, and the records' lines made, on several
  // threads, and listed in order on this one.
  const unsigned threads = ReadThreadsFor(lines.size());
  ToolPathListBuilder builder(page);
  builder.AddLines(lines);
  ToolPathList list = builder.Take();
  if (list.empty() && record) {
    // Another board of the page may have appended since: its lines stay.
    // On the journal's thread, which may wait for the file's lock.
    const auto size = static_cast<off_t>(diskSize);
    if (std::this_thread::get_id() == thread_id_ || !thread_)
      TruncateJournal(*page, path, size);
    else
      AddTask([page, path, size] { TruncateJournal(*page, path, size); });
    return;
  }
  if (record && threads > 1) {
    ForEachIndex(list.size(), threads, [&](size_t i) {
      list[i]->recordLine = LineOfToolPath(*list[i]);
    });
  }
  for (ToolPathPtr& object : list) {
    object->asItsLine = true;
    page->AddToolPath(std::move(object), true, !record);
  }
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
