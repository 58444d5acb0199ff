// Downloads: Chromium saves into a folder of ours (one file per download,
// named by its id); OnBeforeDownload chooses where it goes, and the finished
// file is moved there. Chromium's save dialog cannot be shown over DevTools:
// a download that asks for one shows the program's (save_dialog.h), else
// goes to the user's download folder under the suggested name (or the path
// given), never over a file that is there: the first free name of "f.bin",
// "f (1).bin", "f (2).bin", ... is taken.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/xdg_dirs.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/download_place.h"
#include "platform/cef/browser/page_hooks.h"
#include "platform/cef/browser/save_dialog.h"

namespace lorvan::cef {

namespace {

class DownloadItemImpl : public CefDownloadItem {
 public:
  bool IsValid() override { return true; }
  bool IsInProgress() override { return state == "inProgress"; }
  bool IsComplete() override { return state == "completed" && moved; }
  bool IsCanceled() override { return state == "canceled"; }
  bool IsInterrupted() override { return state == "interrupted"; }
  cef_download_interrupt_reason_t GetInterruptReason() override {
    return reason;
  }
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
  bool asking = false;  // the save dialog is up
  cef_download_interrupt_reason_t reason = CEF_DOWNLOAD_INTERRUPT_REASON_NONE;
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

// Why a finished download could not be placed, as the framework says it.
cef_download_interrupt_reason_t ReasonFor(int error) {
  switch (error) {
    case ENAMETOOLONG:
      return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NAME_TOO_LONG;
    case EACCES:
    case EPERM:
    case EROFS:
      return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_NO_SPACE;
    case EFBIG:
      return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_LARGE;
    default:
      return CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED;
  }
}

// Moves a finished download to its place once both are known; one that
// cannot be placed is interrupted, its file gone from our folder.
void Settle(CefRefPtr<DownloadItemImpl> item) {
  if (item->state != "completed" || !item->decided || item->moved)
    return;
  fs::path from = fs::path(Folder()) / item->guid;
  std::error_code ec;
  fs::create_directories(fs::path(item->target).parent_path(), ec);
  fs::path placed;
  int error = 0;
  if (item->keep_others) {
    placed = PlaceWithoutOverwriting(from, item->target);
    error = errno;
  } else {
    fs::rename(from, item->target, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(from, item->target, fs::copy_options::overwrite_existing,
                    ec);
      error = ec.value();
    }
    if (!ec)
      placed = item->target;
  }
  if (placed.empty()) {
    LORVAN_LOG(kError, "cannot save the download %s as %s: %s",
               item->url.c_str(), item->target.c_str(), strerror(error));
    fs::remove(from, ec);
    item->state = "interrupted";
    item->reason = ReasonFor(error);
    return;
  }
  fs::remove(from, ec);
  item->moved = true;
  item->target = placed.string();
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

std::mutex g_dialog_mutex;
SaveDialog g_dialog;  // guarded by g_dialog_mutex

// The first name of "f.bin", "f (1).bin", ... not taken in its folder.
fs::path FreeName(const fs::path& target) {
  const size_t max = MaxNameBytes(target.parent_path());
  std::error_code ec;
  for (int n = 0; n < 10000; ++n) {
    fs::path candidate =
        target.parent_path() / NumberedName(target.filename().string(), n, max);
    if (!fs::exists(candidate, ec))
      return candidate;
  }
  return target;
}

// The user said no: the download stops and leaves nothing behind.
void CancelDownload(CefRefPtr<DownloadItemImpl> item) {
  if (BrowserProcess* p = BrowserProcess::Get())
    p->transport()->SendCommand("", "Browser.cancelDownload",
                                {{"guid", item->guid}});
  std::error_code ec;
  fs::remove(fs::path(Folder()) / item->guid, ec);
  item->state = "canceled";
  Notify(item);
}

class BeforeDownloadCallback : public CefBeforeDownloadCallback {
 public:
  explicit BeforeDownloadCallback(CefRefPtr<DownloadItemImpl> item)
      : item_(item) {}
  void Continue(const CefString& path, bool show_dialog) override {
    CefRefPtr<DownloadItemImpl> item = item_;
    std::string chosen = path;
    RunOnUI([item, chosen, show_dialog] {
      if (item->decided || item->asking)
        return;
      // What a save dialog would have offered keeps the files there.
      const bool keep_others = chosen.empty() || show_dialog;
      const std::string target =
          !chosen.empty()
              ? chosen
              : (lorvan::UserDir("DOWNLOAD") / SafeFileName(item->suggested))
                    .string();
      SaveDialog dialog;
      if (show_dialog) {
        std::lock_guard<std::mutex> hold(g_dialog_mutex);
        dialog = g_dialog;
      }
      if (!dialog) {
        Decide(item, target, keep_others);
        return;
      }
      item->asking = true;
      const std::string proposed = FreeName(target).string();
      // The dialog waits for the user; the download goes on meanwhile. The
      // item stays on UI (it holds the browser).
      std::thread([dialog, proposed, target, guid = item->guid] {
        std::string where;
        const SaveDialogAnswer answer = dialog(proposed, &where);
        RunOnUI([answer, where, target, guid] {
          auto it = g_downloads.find(guid);
          if (it == g_downloads.end())
            return;  // it ended meanwhile
          CefRefPtr<DownloadItemImpl> item = it->second;
          item->asking = false;
          if (item->decided)
            return;
          if (answer == SaveDialogAnswer::kCancelled) {
            item->decided = true;
            CancelDownload(item);
          } else if (answer == SaveDialogAnswer::kChosen && !where.empty()) {
            // The dialog asked before a file there is replaced.
            Decide(item, where, false);
          } else {
            Decide(item, target, true);
          }
        });
      }).detach();
    });
  }

 private:
  static void Decide(CefRefPtr<DownloadItemImpl> item,
                     const std::string& target,
                     bool keep_others) {
    item->decided = true;
    item->keep_others = keep_others;
    item->target = target;
    Settle(item);
    Notify(item);
  }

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
  if (item->IsComplete() || item->IsCanceled() || item->IsInterrupted())
    g_downloads.erase(item->guid);
}

}  // namespace

void SetSaveDialog(SaveDialog dialog) {
  std::lock_guard<std::mutex> hold(g_dialog_mutex);
  g_dialog = std::move(dialog);
}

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
