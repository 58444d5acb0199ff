#include "ppapi-board/record/tool_path_serialize.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>

#include "base/clock.h"
#include "base/xdg_dirs.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/record/journaled_page.h"
#include "ppapi-board/record/tool_path_codec.h"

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

// Whether a non-empty file's last byte is not a line feed.
bool EndsInsideALine(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open() || in.tellg() <= 0)
    return false;
  in.seekg(-1, std::ios::end);
  char last = '\n';
  return in.get(last) && last != '\n';
}

// Truncates the page's journal; the stream ends open and empty (or failed).
void TruncateJournal(JournaledPage& page) {
  std::ofstream& stream = page.ToolPathFileStream();
  if (stream.is_open())
    stream.close();
  stream.open(page.GetToolPathFileName(), std::ios::out | std::ios::trunc);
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

void ToolPathSerialize::WaitForQueuedTasks() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!thread_ || stop_ || std::this_thread::get_id() == thread_id_)
      return;
  }
  std::promise<void> done;
  std::future<void> ran = done.get_future();
  AddTask([&done] { done.set_value(); });
  ran.wait();
}

void ToolPathSerialize::OpenToolPathFile(PagePtr page) {
  AddTask([page = std::move(page)] {
    std::ofstream& stream = page->ToolPathFileStream();
    const bool wasOpen = stream.is_open();
    stream.open(page->GetToolPathFileName(), std::ios::out | std::ios::app);
    stream.clear();
    // A line cut short (the process killed mid-write, a full disk) is ended
    // before the first new one, which would otherwise be glued onto it.
    if (!wasOpen && stream.is_open() &&
        EndsInsideALine(page->GetToolPathFileName())) {
      stream << "\n";
      stream.flush();
    }
  });
}

void ToolPathSerialize::SerializeToolPath(PagePtr page, ToolPathPtr record) {
  // The task must be copyable: the record rides in a shared holder.
  auto holder = std::make_shared<ToolPathPtr>(std::move(record));
  AddTask([page = std::move(page), holder] {
    std::ofstream& stream = page->ToolPathFileStream();
    if (!stream.is_open() || !stream.good())
      return;
    std::string line = GetStringFromToolPath(std::move(*holder));
    if (line.empty())
      return;
    stream << line << "\n";
    stream.flush();
  });
}

void ToolPathSerialize::CloseToolPathFile(PagePtr page) {
  AddTask([page = std::move(page)] {
    std::ofstream& stream = page->ToolPathFileStream();
    if (stream.is_open())
      stream.close();
  });
}

void ToolPathSerialize::ClearContentsOfToolPathFile(PagePtr page) {
  AddTask([page = std::move(page)] { TruncateJournal(*page); });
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
  std::ifstream in(page->GetToolPathFileName());
  if (!in.is_open())
    return;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty())
      out.push_back(line);
  }
}

void ToolPathSerialize::RestorePage(const PagePtr& page, bool record) {
  if (!page)
    return;
  // Lines still queued must be on disk first, else an empty-looking list
  // would truncate the journal under them.
  WaitForQueuedTasks();
  std::ifstream in(page->GetToolPathFileName());
  if (!in.is_open())
    return;
  ToolPathListBuilder builder(page);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty())
      builder.AddLine(line);
  }
  in.close();
  ToolPathList list = builder.Take();
  if (list.empty() && record) {
    TruncateJournal(*page);
    return;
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
