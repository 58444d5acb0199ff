// The updater window's logic, free of any toolkit: reads the command line,
// starts or skips the download, turns progress ticks into the texts shown,
// and on the button installs or tries again. A view (GTK in the program,
// a recorder in tests) shows what it says.
#ifndef LORVAN_ZORUPDATER_UPDATER_WIN_H_
#define LORVAN_ZORUPDATER_UPDATER_WIN_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zorUpdater/down_loader.h"
#include "zorUpdater/package_check.h"
#include "zorUpdater/zip_dw_cfg.h"

namespace zor {

class UpdaterView {
 public:
  virtual ~UpdaterView() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual void SetProgress(int percent) = 0;  // 0 to 100
  virtual void ShowButton(const std::string& title) = 0;
  // A repeating timer calling UpdaterWin::onUpdateTimer.
  virtual void StartTimer(double seconds) = 0;
  virtual void StopTimer() = 0;
  // Ends the updater with `status`.
  virtual void Quit(int status) = 0;
};

using AttemptFactory = std::function<std::unique_ptr<DownloadAttempt>(
    const ZipDwCfg& cfg,
    const std::string& updater_dir)>;

class UpdaterWin {
 public:
  static constexpr double kTickSeconds = 0.3;
  static constexpr double kRetryTickSeconds = 0.1;
  static constexpr int kNetworkFailures = 10;

  // `args` as main got them; `exe` the program's own path.
  UpdaterWin(UpdaterView* view,
             std::vector<std::string> args,
             std::string exe,
             AttemptFactory factory);

  // The folder that holds the updater's bundle.
  void getAppDir(std::string& dir) const;
  bool parserCmd();
  void awakeFromNib();
  void onUpdateTimer();
  void btnPress();

  const ZipDwCfg& config() const { return m_dwCfg; }
  bool ready() const { return m_bDownLoad; }
  bool has_timer() const { return m_timer; }

  // Texts shown.
  static std::string ProgressText(int fail_count, int percent);
  // A failed download's reason as the window says it (the whole story,
  // in English, is in the log).
  static std::string FailureText(const DownloadFailure& failure);
  // A failed install's as the window says it.
  static std::string InstallFailureText(const InstallOutcome& outcome);
  static constexpr const char* kReadyText = "下载进度:100%";
  static constexpr const char* kReadyButton = "使用新版本";
  static constexpr const char* kMissingText = "更新包丢失，请重新打开后重试!";
  static constexpr const char* kCheckFailedText =
      "文件校验失败，重新打开软件后重新下载";
  static constexpr const char* kCheckFailedButton = "确定";
  static constexpr const char* kNetworkText = "下载失败，请检查网络情况!";
  // A download that failed for good: this text and the reason, and the
  // button that tries again (resuming what was written).
  static constexpr const char* kFailedText = "下载失败: ";
  static constexpr const char* kRetryButton = "重试";
  // The install was refused: another updater is installing over the same
  // bundle. This one stays ready.
  static constexpr const char* kBusyText = "已有更新正在安装，请稍后再试";
  // The install failed (a lock that cannot be had, a folder that cannot be
  // written, a package that cannot be unpacked): this text and what failed,
  // with the check-failed button, which ends the updater and starts the old
  // client again.
  static constexpr const char* kInstallFailedText = "更新无法安装: ";
  static constexpr int kInstallFailedStatus = 1;
  // The install was given up: a client started while it was held up (and
  // may be in class). The package stays for the next update.
  static constexpr const char* kClientStartedText =
      "更新未安装：安装暂停期间客户端已启动。更新包已保留，下次更新时安装";

 private:
  // The package in the updater's folder (package_check.h).
  PackageState CheckPackage() const;
  void NewAttempt();
  void StartTimer(double seconds);
  void StopTimer();
  void ShowReady();
  // A failure as the window says it, and `why`, the whole story (which may
  // be long: a full path), both into the log.
  void ShowFailure(const std::string& text,
                   const std::string& button,
                   const std::string& why);

  UpdaterView* view_;
  const std::vector<std::string> args_;
  const std::string exe_;
  AttemptFactory factory_;
  ZipDwCfg m_dwCfg;
  bool m_timer = false;
  bool m_bInit = false;
  bool m_bDownLoad = false;
  bool install_failed_ = false;
  // Every attempt is kept until the window goes (its threads are joined
  // then).
  std::vector<std::unique_ptr<DownloadAttempt>> attempts_;
  DownloadAttempt* m_downLoader = nullptr;
};

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_UPDATER_WIN_H_
