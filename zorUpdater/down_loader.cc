/*
 * Downloads the package on a worker thread while a second thread probes whether its server can be
 * reached. The worker opens the log, stops the client if the update is forced, starts the download
 * and then the probe, and polls until the download finishes or fails. mu_ guards the downloader's
 * ownership, the failure and the closing flag; progress, completion and the failed-connection
 * count are atomics read without it. Installing and starting a client happen on the caller's
 * thread.
 */
#include "zorUpdater/down_loader.h"

#include <unistd.h>

#include <cinttypes>

#include "base/net/curl_handle.h"
#include "zorUpdater/file_logger.h"
#include "zorUpdater/installer.h"
#include "zorUpdater/zip_entries.h"

namespace zor {

DownLoader::DownLoader(const ZipDwCfg& cfg, const std::string& updater_dir)
    : cfg_(cfg), updater_dir_(updater_dir) {}

DownLoader::~DownLoader() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    if (download_)
      download_->Abort();
  }
  // The worker starts the probe, so it goes first.
  worker_.Stop();
  probe_.Stop();
}

bool DownLoader::Wait(lorvan::StoppableThread& thread,
                      std::chrono::milliseconds duration) {
  if (sleeper_) {
    // Worker and probe share the hook, so the lock keeps them from being inside it at once. A
    // false from the hook ends the caller's loop just as a stop request does.
    std::lock_guard<std::mutex> lock(mu_);
    return !thread.StopRequested() && sleeper_(duration) &&
           !thread.StopRequested();
  }
  return !thread.WaitForStop(duration);
}

bool DownLoader::StartThread() {
  return worker_.Start([this] { ThreadProc(); });
}

DownloadFailure DownLoader::Failure() {
  std::lock_guard<std::mutex> lock(mu_);
  return failure_;
}

void DownLoader::GetDownloadInfo(uint64_t* total, uint64_t* received) {
  *total = total_;
  *received = received_;
}

void DownLoader::ThreadProc() {
  unlink((updater_dir_ + "/update.zip").c_str());
  // The log first: stopping the client says whom it stopped.
  StartUpdaterLog();
  if (cfg_.forcedUpdate > 0)
    StopClient(cfg_);
  ZLOG(0, "ZipURL : %s ZipMD5 : %s pageCallParam : %s forcedupdate : %d \n",
       cfg_.zipUrl.c_str(), cfg_.zipMd5.c_str(), cfg_.pageCallParam.c_str(),
       cfg_.forcedUpdate);

  CurlDownloader::Init();
  CurlDownloader* download;
  {
    // Checking closing_ and publishing download_ under one lock leaves no gap: either the
    // destructor finds the download and aborts it, or the worker sees closing_ and creates none.
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_)
      return;
    download_ = std::make_unique<CurlDownloader>();
    // The bare pointer stays good without the lock, since only this thread moves or resets
    // download_.
    download = download_.get();
  }
  if (sleeper_)
    download->SetSleeperForTesting(sleeper_);
  // An error page, or anything else a proxy answers with, is no package.
  download->SetFileCheck(NotAZip);
  const int threads = 5;
  download->Start(cfg_.zipUrl, cfg_.zipPath, &threads);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closing_)
      return;
  }
  StartProbe(cfg_.zipUrl);

  while (!download->CheckIsFinish()) {
    if (DownloadFailure failed = download->FailureInfo();
        failed.kind != DownloadFailure::Kind::kNone) {
      // The temp file closes with the downloader and stays for a resume.
      std::unique_ptr<CurlDownloader> ended;
      // Taken after `ended` is declared, so it is released first and the downloader is destroyed
      // without mu_ held.
      std::lock_guard<std::mutex> lock(mu_);
      failure_ = failed;
      ended = std::move(download_);
      return;
    }
    ReportProgress(download);
    if (!Wait(worker_, std::chrono::seconds(1)))
      return;
  }
  // The last line says the whole package arrived.
  ReportProgress(download);
  ZLOG(0, "Upldate package will be downloaded");
  download->WaitForFinish();
  std::lock_guard<std::mutex> lock(mu_);
  // Refused at the end (no zip): a failure, not a package gone missing.
  failure_ = download->FailureInfo();
  complete_ = failure_.kind == DownloadFailure::Kind::kNone;
  download_.reset();
}

void DownLoader::ReportProgress(CurlDownloader* download) {
  uint64_t total, received;
  download->GetProgress(&total, &received);
  total_ = total;
  received_ = received;
  std::fprintf(out_, "%" PRIu64 "/%" PRIu64 "\n", total, received);
  std::fflush(out_);
}

void DownLoader::StartProbe(const std::string& url) {
  {
    // Counted before the thread starts, or JoinProbeForTesting could see 0 before the probe had
    // run; a failed start takes it back.
    std::lock_guard<std::mutex> lock(mu_);
    ++probes_running_;
  }
  const bool started = probe_.Start([this, url] {
    to_check_connect(url);
    {
      std::lock_guard<std::mutex> lock(mu_);
      --probes_running_;
    }
    probe_ended_.notify_all();
  });
  if (!started) {
    std::lock_guard<std::mutex> lock(mu_);
    --probes_running_;
  }
}

void DownLoader::JoinProbeForTesting() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    probe_ended_.wait(lock, [this] { return probes_running_ == 0; });
  }
  probe_.Stop();
}

// Counts failures in a row: one success sets the count back to 0. The count outlives a probe, so
// one started again at 12 returns without connecting.
void DownLoader::to_check_connect(const std::string& url) {
  if (fail_count_ > kProbeGiveUp - 1)
    return;
  for (;;) {
    CURL* curl = lorvan::http::NewCurlHandle().release();
    if (!curl)
      return;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Connects without sending a request, so the result tells only whether the server can be
    // reached.
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    // A connection attempt can take minutes; closing the window must not.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(
        curl, CURLOPT_XFERINFOFUNCTION,
        +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
          return static_cast<DownLoader*>(self)->probe_.StopRequested() ? 1 : 0;
        });
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    const CURLcode rc = curl_easy_perform(curl);
    // Looked at before rc: a stop makes the callback abort the transfer, and that error must not
    // count as a failed connection.
    if (probe_.StopRequested()) {
      curl_easy_cleanup(curl);
      return;
    }
    if (rc != CURLE_OK) {
      ZLOG(0, "Network was faild count %d", fail_count_.load());
      ++fail_count_;
    } else {
      fail_count_ = 0;
    }
    curl_easy_cleanup(curl);
    // The wait comes before the count is tested, so the twelfth failure is also followed by its 2
    // s: 12 failures, 12 waits.
    if (!Wait(probe_, std::chrono::seconds(2)) || fail_count_ >= kProbeGiveUp)
      return;
  }
}

InstallOutcome DownLoader::DoInstall() {
  InstallOutcome outcome;
  outcome.result = InstallPackage(cfg_, &outcome.why);
  ZLOG(0, "install: %s", InstallResultName(outcome.result));
  if (outcome.result == InstallResult::kInstalled)
    StartClient(cfg_);
  return outcome;
}

void DownLoader::StartOldClient() {
  if (ClientRuns(cfg_))
    return;
  ZLOG(0, "starting the old client again");
  StartClient(cfg_);
}

}  // namespace zor
