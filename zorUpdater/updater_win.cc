/*
 * Turns timer ticks and button presses into a download, an MD5 check and an install. awakeFromNib
 * parses the arguments, creates an attempt and starts it unless the package on disk already
 * matches; onUpdateTimer then polls the newest attempt and tells the view what to show. A press
 * installs, tries again or ends the updater, depending on m_bDownLoad (a matching package is
 * ready) and install_failed_. awakeFromNib has to come first, because ticks and presses use the
 * attempt it creates.
 */
#include "zorUpdater/updater_win.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "zorUpdater/file_logger.h"
#include "zorUpdater/package_check.h"

namespace zor {
namespace {

// The entry without its prefix's length of characters; "" when it is
// shorter (its prefix is never compared).
std::string ValueOf(const std::string& entry, size_t prefix_length) {
  // An entry of exactly the prefix's length passes too: substr at size() is valid and gives "".
  return entry.size() >= prefix_length ? entry.substr(prefix_length) : "";
}

// Without a slash the result is empty, as it is for "/A", so repeated cuts on a short path run out
// instead of throwing.
std::string CutLastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

UpdaterWin::UpdaterWin(UpdaterView* view,
                       std::vector<std::string> args,
                       std::string exe,
                       AttemptFactory factory)
    : view_(view),
      args_(std::move(args)),
      exe_(std::move(exe)),
      factory_(std::move(factory)) {}

void UpdaterWin::getAppDir(std::string& dir) const {
  // <folder>/zorUpdater.app/Contents/MacOS/zorUpdater: its resource folder
  // is <folder>/zorUpdater.app/Contents/Resources.
  std::string resources =
      CutLastComponent(CutLastComponent(exe_)) + "/Resources";
  static const std::string kTail = "/zorUpdater.app/Contents/Resources";
  // The last match counts, so the same bundle path further up does not shorten the result.
  // /A/zorUpdater.app/Contents/MacOS/zorUpdater gives /A.
  size_t at = resources.rfind(kTail);
  dir = at == std::string::npos ? resources : resources.substr(0, at);
}

bool UpdaterWin::parserCmd() {
  // Returns before any field is written, so m_dwCfg keeps what it had.
  if (args_.size() < 5)
    return false;
  // 5, 15 and 14 are the lengths of "-md5=", "-pagecallparam=" and "-forcedupdate=".
  m_dwCfg.zipMd5 = ValueOf(args_[2], 5);
  m_dwCfg.pageCallParam = ValueOf(args_[3], 15);
  // strtol stops at the first character that is no digit and gives 0 when there is none: "1x" is
  // 1, "" is 0.
  m_dwCfg.forcedUpdate = static_cast<int32_t>(
      std::strtol(ValueOf(args_[4], 14).c_str(), nullptr, 10));
  std::string app_dir;
  getAppDir(app_dir);
  m_dwCfg.zipPath = app_dir + "/update.zip";
  // Needs zipMd5 set above: "u" and "m" give "u?m".
  m_dwCfg.zipUrl = ValueOf(args_[1], 5) + "?" + m_dwCfg.zipMd5;
  m_dwCfg.clientExePath =
      CutLastComponent(CutLastComponent(CutLastComponent(app_dir)));
  m_dwCfg.clientDic = m_dwCfg.clientExePath + "/";
  // Without a slash, npos + 1 wraps to 0 and the whole string is taken.
  std::string last =
      m_dwCfg.clientExePath.substr(m_dwCfg.clientExePath.rfind('/') + 1);
  // Cuts the length of ".app" without comparing it.
  m_dwCfg.appName = last.size() >= 4 ? last.substr(0, last.size() - 4) : "";
  return true;
}

PackageState UpdaterWin::CheckPackage() const {
  std::string app_dir;
  getAppDir(app_dir);
  return zor::CheckPackage(app_dir + "/update.zip", m_dwCfg.zipMd5);
}

void UpdaterWin::NewAttempt() {
  std::string app_dir;
  getAppDir(app_dir);
  // The vector owns the attempts and m_downLoader only points at the newest. Growth moves the
  // unique_ptrs, not the objects, so the pointer stays valid.
  attempts_.push_back(factory_(m_dwCfg, app_dir));
  m_downLoader = attempts_.back().get();
}

void UpdaterWin::StartTimer(double seconds) {
  // A timer already running keeps its interval; the new one is ignored.
  if (m_timer)
    return;
  m_timer = true;
  view_->StartTimer(seconds);
}

void UpdaterWin::StopTimer() {
  if (!m_timer)
    return;
  m_timer = false;
  view_->StopTimer();
}

void UpdaterWin::ShowReady() {
  view_->SetText(kReadyText);
  view_->SetProgress(100);
  view_->ShowButton(kReadyButton);
}

void UpdaterWin::ShowFailure(const std::string& text,
                             const std::string& button,
                             const std::string& why) {
  // In pieces the log takes whole (it cuts a line at 1,023 characters),
  // never inside a UTF-8 sequence.
  auto log = [](const char* label, const std::string& whole) {
    constexpr size_t kPiece = 900;
    for (size_t at = 0; at < whole.size();) {
      size_t end = std::min(whole.size(), at + kPiece);
      // Steps back while the byte after the cut is a UTF-8 continuation byte: a three-byte
      // character starting at 899 moves the end from 900 to 899. Keeping at least one byte per
      // piece lets the loop end on malformed text too.
      while (end < whole.size() && end > at + 1 &&
             (static_cast<unsigned char>(whole[end]) & 0xc0) == 0x80)
        --end;
      ZLOG(0, "%s: %s", label, whole.substr(at, end - at).c_str());
      at = end;
    }
  };
  log("why", why);
  log("shown", text);
  view_->SetText(text);
  view_->ShowButton(button);
}

// The reason's opening words outrank the result: kUnpackFailed with "no space left on /a" reports
// a full disk, not a bad package.
std::string UpdaterWin::InstallFailureText(const InstallOutcome& outcome) {
  // The installer's own words for a disk that filled up.
  if (outcome.why.rfind("no space left on", 0) == 0)
    return "磁盘空间不足";
  switch (outcome.result) {
    case InstallResult::kBadChecksum:
      return "更新包校验失败";
    case InstallResult::kBadPackage:
      return "更新包的内容不安全，已拒绝";
    case InstallResult::kCopyFailed:
      return "无法复制客户端";
    case InstallResult::kUnpackFailed:
      return "更新包无法解压";
    case InstallResult::kBadResult:
      return "解压出的客户端无法使用";
    case InstallResult::kSwapFailed:
      return "无法替换客户端";
    case InstallResult::kCannotLock:
      return "无法锁定客户端的安装";
    case InstallResult::kNotWritable:
      return "客户端所在的文件夹无法写入";
    default:
      return "安装失败";
  }
}

std::string UpdaterWin::FailureText(const DownloadFailure& failure) {
  using Kind = DownloadFailure::Kind;
  // A status a server answered with says most to whoever is asked for
  // help; a 2xx says nothing.
  const std::string status =
      failure.status >= 300
          ? "（服务器返回 " + std::to_string(failure.status) + "）"
          : "";
  switch (failure.kind) {
    case Kind::kNone:
      return "";
    case Kind::kCannotStart:
      return "下载无法开始";
    case Kind::kNotWritable:
      return failure.error == ENOSPC || failure.error == EDQUOT ||
                     failure.error == EFBIG
                 ? "磁盘空间不足，更新包无法保存"
                 : "更新包无法写入磁盘";
    case Kind::kNoRoom:
      return "磁盘空间不足，放不下更新包";
    case Kind::kNotThere:
      return "服务器上没有更新包" + status;
    case Kind::kNoZip:
      return "服务器返回的不是更新包";
    case Kind::kWrongAnswer:
      return "服务器返回的数据不对";
    case Kind::kStalled:
      // Read from the downloader's settings at the time of the call, so the text follows them.
      return std::to_string(CurlDownloader::g_curlDownCfg.stall_seconds) +
             "秒内没有收到数据" + status;
    case Kind::kGaveUp:
      return "多次重试仍未成功" + status;
  }
  return "";
}

std::string UpdaterWin::ProgressText(int fail_count, int percent) {
  std::string retry =
      fail_count ? "(重试第" + std::to_string(fail_count) + "次)" : "";
  return "下载进度" + retry + ":" + std::to_string(percent) + "%";
}

void UpdaterWin::awakeFromNib() {
  if (m_bInit)
    return;
  m_bInit = true;
  parserCmd();
  view_->SetProgress(0);
  m_bDownLoad = false;
  // Created even when no download is needed, since btnPress calls DoInstall on it.
  NewAttempt();
  if (CheckPackage() == PackageState::kMatch)
    m_bDownLoad = true;
  else
    m_downLoader->StartThread();
  // Also needed when the package already matches: the first tick is what shows the ready button.
  StartTimer(kTickSeconds);
}

void UpdaterWin::onUpdateTimer() {
  if (m_bDownLoad) {
    ShowReady();
    StopTimer();
    return;
  }
  uint64_t total = 0, received = 0;
  m_downLoader->GetDownloadInfo(&total, &received);
  const int fail_count = m_downLoader->ConnectFailCount();
  // Total 0 means the length is not known yet; the text stays and the division below is avoided.
  if (total != 0) {
    m_bDownLoad = false;
    int percent =
        received > total ? 0 : static_cast<int>(received * 100 / total);
    syslog(LOG_INFO, "%.2f", static_cast<double>(percent));
    view_->SetText(ProgressText(fail_count, percent));
    view_->SetProgress(percent);
  }
  // Comes before the completion check. m_bDownLoad is false here, so the button starts a new
  // attempt.
  if (const DownloadFailure failed = m_downLoader->Failure();
      failed.kind != DownloadFailure::Kind::kNone) {
    StopTimer();
    ShowFailure(kFailedText + FailureText(failed), kRetryButton, failed.why);
    return;
  }
  if (m_downLoader->IsDownComplete()) {
    StopTimer();
    // A finished transfer is not enough: the file on disk has to match the MD5 before a press may
    // install it.
    switch (CheckPackage()) {
      case PackageState::kMissing:
        view_->SetText(kMissingText);
        view_->SetProgress(0);
        return;
      case PackageState::kMismatch:
        m_bDownLoad = false;
        view_->SetText(kCheckFailedText);
        view_->SetProgress(100);
        view_->ShowButton(kCheckFailedButton);
        return;
      case PackageState::kMatch:
        m_bDownLoad = true;
        ShowReady();
        break;
    }
  }
  if (fail_count >= kNetworkFailures) {
    StopTimer();
    view_->SetText(kNetworkText);
    view_->SetProgress(0);
  }
}

void UpdaterWin::btnPress() {
  // Tested first and never reset, so after a failed install a press can only start the old client
  // and quit.
  if (install_failed_) {
    m_downLoader->StartOldClient();
    view_->Quit(kInstallFailedStatus);
    return;
  }
  if (m_bDownLoad) {
    const InstallOutcome outcome = m_downLoader->DoInstall();
    switch (outcome.result) {
      case InstallResult::kInstalled:
        view_->Quit(0);
        return;
      case InstallResult::kBusy:
        // m_bDownLoad stays true, so the next press calls DoInstall again.
        view_->SetText(kBusyText);
        return;
      case InstallResult::kClientStarted:
        install_failed_ = true;
        m_bDownLoad = false;
        ShowFailure(kClientStartedText, kCheckFailedButton, outcome.why);
        return;
      default:
        // Never a quiet restart of the old client, which would look like
        // the update went in.
        install_failed_ = true;
        m_bDownLoad = false;
        ShowFailure(kInstallFailedText + InstallFailureText(outcome),
                    kCheckFailedButton, outcome.why);
        return;
    }
  }
  // A new attempt, not a restart of the old one. After a failure the timer is stopped, so the
  // shorter interval takes effect.
  NewAttempt();
  m_downLoader->StartThread();
  StartTimer(kRetryTickSeconds);
}

}  // namespace zor
