// Downloads: Chromium saves into a folder of ours (one file per download,
// named by its id); OnBeforeDownload chooses where it goes, and the finished
// file is moved there. Chromium's save dialog cannot be shown over DevTools:
// a download that asks for one goes to the chosen path, or to the user's
// download folder under the suggested name.
#include <filesystem>
#include <map>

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

// Moves a finished download to its place once both are known.
void Settle(CefRefPtr<DownloadItemImpl> item) {
  if (item->state != "completed" || !item->decided || item->moved)
    return;
  std::filesystem::path from = std::filesystem::path(Folder()) / item->guid;
  std::error_code ec;
  std::filesystem::create_directories(
      std::filesystem::path(item->target).parent_path(), ec);
  std::filesystem::rename(from, item->target, ec);
  if (ec) {
    ec.clear();
    std::filesystem::copy_file(
        from, item->target, std::filesystem::copy_options::overwrite_existing,
        ec);
    std::filesystem::remove(from, ec);
  }
  item->moved = true;
  item->full_path = item->target;
}

class BeforeDownloadCallback : public CefBeforeDownloadCallback {
 public:
  explicit BeforeDownloadCallback(CefRefPtr<DownloadItemImpl> item)
      : item_(item) {}
  void Continue(const CefString& path, bool show_dialog) override {
    CefRefPtr<DownloadItemImpl> item = item_;
    std::string chosen = path;
    RunOnUI([item, chosen] {
      if (item->decided)
        return;
      item->decided = true;
      item->target =
          !chosen.empty()
              ? chosen
              : (lorvan::UserDir("DOWNLOAD") / item->suggested).string();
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
