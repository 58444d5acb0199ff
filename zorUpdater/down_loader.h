// One attempt at fetching the package: a worker thread prepares, runs the
// ranged download and reports progress once a second on stdout; a probe
// thread counts failed connections to the package's server.
#ifndef LORVAN_ZORUPDATER_DOWN_LOADER_H_
#define LORVAN_ZORUPDATER_DOWN_LOADER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "base/stoppable_thread.h"
#include "zorUpdater/curl_downloader.h"
#include "zorUpdater/installer.h"
#include "zorUpdater/zip_dw_cfg.h"

namespace zor {

// How an install went, and why when it failed.
struct InstallOutcome {
  InstallResult result = InstallResult::kInstalled;
  std::string why;
};

// What the window drives; DownLoader is the real one.
class DownloadAttempt {
 public:
  virtual ~DownloadAttempt() = default;
  virtual bool StartThread() = 0;
  virtual void GetDownloadInfo(uint64_t* total, uint64_t* received) = 0;
  virtual bool IsDownComplete() = 0;
  virtual int ConnectFailCount() = 0;
  // Why the download failed for good (CurlDownloader::FailureInfo: a write
  // error, a package that is not there, a server that ignores ranges or
  // makes no progress), kNone while it goes on; a new attempt resumes what
  // was written.
  virtual DownloadFailure Failure() { return {}; }
  // Installs the package and, once it is in place, starts the new client.
  // A failed install starts nothing: the window says why first.
  virtual InstallOutcome DoInstall() = 0;
  // After a failed install: the bundle's (old) client, unless one runs.
  virtual void StartOldClient() {}
};

class DownLoader : public DownloadAttempt {
 public:
  static constexpr int kProbeGiveUp = 12;

  DownLoader(const ZipDwCfg& cfg, const std::string& updater_dir);
  // Stops both threads and joins them.
  ~DownLoader() override;

  bool StartThread() override;
  void GetDownloadInfo(uint64_t* total, uint64_t* received) override;
  bool IsDownComplete() override { return complete_; }
  int ConnectFailCount() override { return fail_count_; }
  DownloadFailure Failure() override;
  InstallOutcome DoInstall() override;
  void StartOldClient() override;

  // Probe and poll waits (and the download's back-off) go through this.
  void SetSleeperForTesting(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
  void SetOutputForTesting(std::FILE* out) { out_ = out; }
  // The probe alone, as the worker starts it.
  void StartProbeForTesting(const std::string& url) { StartProbe(url); }
  // Waits until the probe has ended by itself, then joins it.
  void JoinProbeForTesting();

 private:
  void ThreadProc();
  // Keeps the download's progress and prints it as "total/received".
  void ReportProgress(CurlDownloader* download);
  void StartProbe(const std::string& url);
  void to_check_connect(const std::string& url);
  // Waits `duration` unless `thread` is asked to stop; false when it is.
  bool Wait(lorvan::StoppableThread& thread,
            std::chrono::milliseconds duration);

  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> total_{0};
  const ZipDwCfg cfg_;
  lorvan::StoppableThread worker_;
  std::atomic<bool> complete_{false};
  std::atomic<int> fail_count_{0};
  const std::string updater_dir_;

  lorvan::StoppableThread probe_;
  std::mutex mu_;
  std::condition_variable probe_ended_;
  int probes_running_ = 0;  // under mu_
  // Set by the destructor before it aborts the download: the worker begins
  // none after that.
  bool closing_ = false;                      // under mu_
  std::unique_ptr<CurlDownloader> download_;  // under mu_
  DownloadFailure failure_;                   // under mu_
  Sleeper sleeper_;
  std::FILE* out_ = stdout;
};

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_DOWN_LOADER_H_
