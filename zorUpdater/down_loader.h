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
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zorUpdater/curl_downloader.h"
#include "zorUpdater/zip_dw_cfg.h"

namespace zor {

// What the window drives; DownLoader is the real one.
class DownloadAttempt {
 public:
  virtual ~DownloadAttempt() = default;
  virtual bool StartThread() = 0;
  virtual void GetDownloadInfo(uint64_t* total, uint64_t* received) = 0;
  virtual bool IsDownComplete() = 0;
  virtual int ConnectFailCount() = 0;
  // Installs the package and starts the client again (in every case).
  virtual void DoInstall() = 0;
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
  void DoInstall() override;

  // Probe and poll waits (and the download's back-off) go through this.
  void SetSleeperForTesting(Sleeper sleeper) { sleeper_ = std::move(sleeper); }
  void SetOutputForTesting(std::FILE* out) { out_ = out; }
  // The probe alone, as the worker starts it.
  void StartProbeForTesting(const std::string& url);
  void JoinProbeForTesting();

 private:
  void ThreadProc();
  void to_check_connect(std::string url);
  bool Wait(std::chrono::milliseconds duration);

  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> total_{0};
  const ZipDwCfg cfg_;
  std::thread worker_;
  std::atomic<bool> complete_{false};
  std::atomic<int> fail_count_{0};
  const std::string updater_dir_;

  std::thread probe_;
  std::mutex mu_;
  std::condition_variable stop_cv_;
  std::atomic<bool> stop_{false};             // written under mu_
  std::unique_ptr<CurlDownloader> download_;  // under mu_
  Sleeper sleeper_;
  std::FILE* out_ = stdout;
};

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_DOWN_LOADER_H_
