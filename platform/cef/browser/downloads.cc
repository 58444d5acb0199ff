// Downloads: Chromium saves into a folder of ours (one file per download,
// named by its id); OnBeforeDownload chooses where it goes, and the finished
// file is moved there. Chromium's save dialog cannot be shown over DevTools:
// a download that asks for one goes to the user's download folder under the
// suggested name (or the path given), never over a file that is there: the
// first free name of "f.bin", "f (1).bin", "f (2).bin", ... is taken.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/log.h"
#include "base/xdg_dirs.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/page_hooks.h"

namespace lorvan::cef {

namespace {

class DownloadItemImpl : public CefDownloadItem {
 public:
  bool IsValid() override { return true; }
  bool IsInProgress() override { return state == "inProgress"; }
  bool IsComplete() override { return state == "completed" && moved; }
  bool IsCanceled() override { return state == "canceled"; }
  int64_t GetCurrentSpeed() override { return 0; }
  int GetPercentComplete() override {
    return total > 0 ? static_cast<int>(received * 100 / total) : -1;
  }
  int64_t GetTotalBytes() override { return total; }
  int64_t GetReceivedBytes() override { return received; }
  CefString GetFullPath() override { return full_path; }
  uint32_t GetId() override { return id; }
  CefString GetURL() override { return url; }
  CefString GetSuggestedFileName() override { return suggested; }
  CefString GetMimeType() override { return ""; }

  uint32_t id = 0;
  std::string guid, url, suggested, full_path, target;
  std::string state = "inProgress";
  int64_t total = 0, received = 0;
  bool decided = false, moved = false;
  bool keep_others = false;  // the name was not the handler's own choice
  CefRefPtr<BrowserImpl> browser;

 private:
  IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

std::map<std::string, CefRefPtr<DownloadItemImpl>> g_downloads;  // UI only
uint32_t g_next_download = 1;

std::string& Folder() {
  static std::string folder;
  return folder;
}

void Notify(CefRefPtr<DownloadItemImpl> item);

namespace fs = std::filesystem;

// "f.bin", then "f (1).bin", "f (2).bin", ...
fs::path Numbered(const fs::path& target, int n) {
  if (n == 0)
    return target;
  return target.parent_path() /
         (target.stem().string() + " (" + std::to_string(n) + ")" +
          target.extension().string());
}

// Copies |from| into a file that does not exist yet; false when |to| is
// there (EEXIST in errno) or cannot be written.
bool CopyToNewFile(const fs::path& from, const fs::path& to) {
  const int out =
      open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0)
    return false;
  std::error_code ec;
  // The file exists (empty) from here on: no other download takes its name.
  const bool copied =
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  close(out);
  if (!copied) {
    fs::remove(to, ec);
    errno = EIO;
  }
  return copied;
}

// Moves |from| to |target|, or to its first free numbered name; the name it
// got, empty when it could not be placed.
fs::path PlaceWithoutOverwriting(const fs::path& from, const fs::path& target) {
  for (int n = 0; n < 10000; ++n) {
    const fs::path to = Numbered(target, n);
    // Atomic: a file that appears meanwhile is not replaced either.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0)
      return to;
    if (errno == EEXIST)
      continue;
    // Another file system, or one that cannot rename without replacing.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
      return {};
    if (CopyToNewFile(from, to)) {
      std::error_code ec;
      fs::remove(from, ec);
      return to;
    }
    if (errno != EEXIST)
      return {};
  }
  return {};
}

// Moves a finished download to its place once both are known.
void Settle(CefRefPtr<DownloadItemImpl> item) {
  if (item->state != "completed" || !item->decided || item->moved)
    return;
  fs::path from = fs::path(Folder()) / item->guid;
  std::error_code ec;
  fs::create_directories(fs::path(item->target).parent_path(), ec);
  if (item->keep_others) {
    const fs::path placed = PlaceWithoutOverwriting(from, item->target);
    if (placed.empty()) {
      LORVAN_LOG(kError, "cannot save the download %s as %s: %s",
                 item->url.c_str(), item->target.c_str(), strerror(errno));
    } else {
      item->target = placed.string();
    }
  } else {
    fs::rename(from, item->target, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(from, item->target, fs::copy_options::overwrite_existing,
                    ec);
      fs::remove(from, ec);
    }
  }
  item->moved = true;
  item->full_path = item->target;
}

// The suggested name as a name in a folder: no folders of its own, never
// "." or "..".
std::string SafeFileName(const std::string& suggested) {
  std::string name = fs::path(suggested).filename().string();
  if (name.empty() || name == "." || name == "..")
    return "download";
  return name;
}

class BeforeDownloadCallback : public CefBeforeDownloadCallback {
 public:
  explicit BeforeDownloadCallback(CefRefPtr<DownloadItemImpl> item)
      : item_(item) {}
  void Continue(const CefString& path, bool show_dialog) override {
    CefRefPtr<DownloadItemImpl> item = item_;
    std::string chosen = path;
    RunOnUI([item, chosen, show_dialog] {
      if (item->decided)
        return;
      item->decided = true;
      // What a save dialog would have offered keeps the files there.
      item->keep_others = chosen.empty() || show_dialog;
      item->target =
          !chosen.empty()
              ? chosen
              : (lorvan::UserDir("DOWNLOAD") / SafeFileName(item->suggested))
                    .string();
      Settle(item);
      Notify(item);
    });
  }

 private:
  IMPLEMENT_REFCOUNTING(BeforeDownloadCallback);
  CefRefPtr<DownloadItemImpl> item_;
};

class ItemCallback : public CefDownloadItemCallback {
 public:
  explicit ItemCallback(std::string guid) : guid_(std::move(guid)) {}
  void Cancel() override {
    if (BrowserProcess* p = BrowserProcess::Get())
      p->transport()->SendCommand("", "Browser.cancelDownload",
                                  {{"guid", guid_}});
  }
  void Pause() override {}
  void Resume() override {}

 private:
  IMPLEMENT_REFCOUNTING(ItemCallback);
  std::string guid_;
};

void Notify(CefRefPtr<DownloadItemImpl> item) {
  CefRefPtr<CefClient> client = item->browser->GetClient();
  CefRefPtr<CefDownloadHandler> handler =
      client ? client->GetDownloadHandler() : nullptr;
  if (handler)
    handler->OnDownloadUpdated(item->browser.get(), item.get(),
                               new ItemCallback(item->guid));
  if (item->IsComplete() || item->IsCanceled())
    g_downloads.erase(item->guid);
}

}  // namespace

void StartDownloads(const std::string& profile_dir) {
  Folder() =
      (std::filesystem::path(profile_dir.empty() ? "/tmp" : profile_dir) /
       "lorvan-downloads")
          .string();
  std::error_code ec;
  std::filesystem::create_directories(Folder(), ec);
  BrowserProcess::Get()->transport()->SendCommand("",
                                                  "Browser.setDownloadBehavior",
                                                  {{"behavior", "allowAndName"},
                                                   {"downloadPath", Folder()},
                                                   {"eventsEnabled", true}});
}

void PageHooks::OnDownloadEvent(CefRefPtr<BrowserImpl> browser,
                                const std::string& method,
                                const Json& params) {
  std::string guid = params.value("guid", "");
  if (method == "Browser.downloadWillBegin") {
    std::string frame = params.value("frameId", "");
    if (!browser) {
      for (auto& b : BrowserProcess::Get()->Browsers()) {
        if (b->FrameByDevToolsId(frame)) {
          browser = b;
          break;
        }
      }
    }
    if (!browser) {
      BrowserProcess::Get()->transport()->SendCommand(
          "", "Browser.cancelDownload", {{"guid", guid}});
      return;
    }
    CefRefPtr<DownloadItemImpl> item = new DownloadItemImpl();
    item->id = g_next_download++;
    item->guid = guid;
    item->url = params.value("url", "");
    item->suggested = params.value("suggestedFilename", "download");
    item->browser = browser;
    g_downloads[guid] = item;
    CefRefPtr<CefClient> client = browser->GetClient();
    CefRefPtr<CefDownloadHandler> handler =
        client ? client->GetDownloadHandler() : nullptr;
    if (!handler) {
      // Nobody takes it, as without a download handler.
      BrowserProcess::Get()->transport()->SendCommand(
          "", "Browser.cancelDownload", {{"guid", guid}});
      g_downloads.erase(guid);
      return;
    }
    handler->OnBeforeDownload(browser.get(), item.get(), item->suggested,
                              new BeforeDownloadCallback(item));
    return;
  }
  auto it = g_downloads.find(guid);
  if (it == g_downloads.end())
    return;
  CefRefPtr<DownloadItemImpl> item = it->second;
  item->total = params.value("totalBytes", 0.0);
  item->received = params.value("receivedBytes", 0.0);
  item->state = params.value("state", "inProgress");
  Settle(item);
  if (item->state == "completed" && !item->moved)
    return;  // reported once it has its place
  Notify(item);
}

}  // namespace lorvan::cef
