#include "zorUpdater/installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/spawn.h"
#include "zorUpdater/file_logger.h"
#include "zorUpdater/install_lock.h"
#include "zorUpdater/package_check.h"
#include "zorUpdater/zip_dw_cfg.h"
#include "zorUpdater/zip_entries.h"

namespace zor {
namespace fs = std::filesystem;
namespace {

int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool PidfdSignal(int pidfd, int sig) {
  return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

// Waits until every process of `pidfds` has ended or `timeout` is up;
// closes and drops those that ended.
void WaitForExit(std::vector<int>* pidfds, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pidfds->empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return;
    std::vector<pollfd> fds;
    for (int fd : *pidfds)
      fds.push_back({fd, POLLIN, 0});
    int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR)
      return;
    std::vector<int> alive;
    for (const auto& p : fds) {
      if (p.revents)
        close(p.fd);
      else
        alive.push_back(p.fd);
    }
    *pidfds = alive;
  }
}

std::string BundlePath(const ZipDwCfg& cfg) {
  std::string bundle = cfg.clientExePath;
  while (bundle.size() > 1 && bundle.back() == '/')
    bundle.pop_back();
  return bundle;
}

// The staging folders of this bundle: ".<bundle name>.update" and what
// follows it.
std::string StagingPrefix(const fs::path& bundle) {
  return "." + bundle.filename().string() + ".update";
}

// Under the lock no other install runs: staging folders left by one that
// died (killed mid-unpack) are removed.
void RemoveStaleStaging(const fs::path& bundle) {
  const std::string prefix = StagingPrefix(bundle);
  std::error_code ec;
  std::vector<fs::path> stale;
  for (const auto& entry : fs::directory_iterator(bundle.parent_path(), ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0)
      stale.push_back(entry.path());
  }
  for (const fs::path& p : stale) {
    ZLOG(0, "removing stale %s", p.c_str());
    fs::remove_all(p, ec);
  }
}

// After a failed write into `dir`: "no space left on <dir>" when its file
// system has less room than `needed` bytes, else "". The failed call's own
// error may say otherwise (a copy reports EIO on some file systems).
std::string NoSpaceOn(const fs::path& dir, uintmax_t needed) {
  struct statvfs st;
  if (statvfs(dir.c_str(), &st) != 0)
    return "";
  const uintmax_t room = static_cast<uintmax_t>(st.f_bavail) * st.f_frsize;
  return room < std::max<uintmax_t>(needed, 1)
             ? "no space left on " + dir.string()
             : "";
}

// Copies `from` into the new folder `to`, links as links, leaving out
// `skip` (the updater's own temp folder).
bool CopyTree(const fs::path& from,
              const fs::path& to,
              const fs::path& skip,
              std::string* why) {
  std::error_code ec;
  fs::create_directory(to, ec);
  if (ec) {
    *why = ec.message();
    return false;
  }
  fs::permissions(to, fs::status(from).permissions(), ec);
  for (auto it = fs::recursive_directory_iterator(from, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& src = it->path();
    if (src == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::path dst = to / src.lexically_relative(from);
    const fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) {
      fs::copy_symlink(src, dst, ec);
    } else if (fs::is_directory(st)) {
      fs::create_directory(dst, ec);
      if (!ec)
        fs::permissions(dst, st.permissions(), ec);
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(src, dst, ec);
    }
    if (ec) {
      std::error_code size_ec;
      const uintmax_t size =
          fs::is_regular_file(st) ? fs::file_size(src, size_ec) : 0;
      const std::string full = NoSpaceOn(to.parent_path(), size_ec ? 1 : size);
      *why = full.empty() ? src.string() + ": " + ec.message()
                          : full + " (copying " + src.string() + ")";
      return false;
    }
  }
  if (ec) {
    *why = ec.message();
    return false;
  }
  return true;
}

// The package must not write through a link that the old bundle had: a
// parent that is a link is refused, a link in the way of a file goes.
bool ClearLinksInTheWay(const fs::path& copy,
                        const std::vector<ZipEntry>& entries,
                        std::string* why) {
  for (const auto& e : entries) {
    std::string normal;
    NormalizeRelative(e.name, &normal);
    fs::path at = copy;
    fs::path rel(normal);
    for (auto part = rel.begin(); part != rel.end(); ++part) {
      at /= *part;
      struct stat st;
      if (lstat(at.c_str(), &st) != 0)
        break;
      if (!S_ISLNK(st.st_mode))
        continue;
      if (std::next(part) != rel.end()) {
        *why = "\"" + e.name + "\" would be written through a link";
        return false;
      }
      if (unlink(at.c_str()) != 0) {
        *why = at.string() + ": " + std::strerror(errno);
        return false;
      }
    }
  }
  return true;
}

// Exchanges `a` and `b`; where the file system refuses, two renames with
// the first undone when the second fails. After it `b` holds the old tree
// (or `old` in the fallback, returned in `old_tree`).
bool Swap(const fs::path& copy, const fs::path& bundle, fs::path* old_tree) {
  if (renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, bundle.c_str(),
                RENAME_EXCHANGE) == 0) {
    *old_tree = copy;
    return true;
  }
  ZLOG(0, "exchange refused (%s), renaming", std::strerror(errno));
  fs::path old =
      bundle.parent_path() / ("." + bundle.filename().string() + ".old");
  std::error_code ec;
  fs::remove_all(old, ec);
  if (rename(bundle.c_str(), old.c_str()) != 0)
    return false;
  if (rename(copy.c_str(), bundle.c_str()) != 0) {
    rename(old.c_str(), bundle.c_str());
    return false;
  }
  *old_tree = old;
  return true;
}

}  // namespace

const char* InstallResultName(InstallResult result) {
  switch (result) {
    case InstallResult::kInstalled:
      return "installed";
    case InstallResult::kBadChecksum:
      return "checksum mismatch";
    case InstallResult::kBadPackage:
      return "refused package";
    case InstallResult::kCopyFailed:
      return "copy failed";
    case InstallResult::kUnpackFailed:
      return "unpack failed";
    case InstallResult::kBadResult:
      return "unpacked client refused";
    case InstallResult::kSwapFailed:
      return "swap failed";
    case InstallResult::kBusy:
      return "another install is running";
    case InstallResult::kCannotLock:
      return "cannot lock";
    case InstallResult::kNotWritable:
      return "folder not writable";
    case InstallResult::kClientStarted:
      return "a client started meanwhile";
  }
  return "?";
}

std::vector<pid_t> FindProcessesOf(const std::string& exe) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (!proc)
    return found;
  const uid_t uid = getuid();
  const pid_t self = getpid();
  while (dirent* d = readdir(proc)) {
    char* end;
    long pid = std::strtol(d->d_name, &end, 10);
    if (*end || pid <= 0 || pid == self)
      continue;
    std::string dir = std::string("/proc/") + d->d_name;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != uid)
      continue;
    char link[4096];
    ssize_t n = readlink((dir + "/exe").c_str(), link, sizeof link - 1);
    if (n <= 0)
      continue;
    if (std::string_view(link, n) == exe)
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

bool StopProcessesOf(const std::string& exe, std::chrono::milliseconds grace) {
  std::vector<int> pidfds;
  for (pid_t pid : FindProcessesOf(exe)) {
    int fd = PidfdOpen(pid);
    if (fd < 0)
      continue;
    ZLOG(0, "stopping client %d", static_cast<int>(pid));
    if (PidfdSignal(fd, SIGTERM))
      pidfds.push_back(fd);
    else
      close(fd);
  }
  WaitForExit(&pidfds, grace);
  for (int fd : pidfds)
    PidfdSignal(fd, SIGKILL);
  WaitForExit(&pidfds, std::chrono::seconds(5));
  bool all_gone = pidfds.empty();
  for (int fd : pidfds)
    close(fd);
  return all_gone;
}

std::string ClientProgram(const ZipDwCfg& cfg) {
  return BundlePath(cfg) + "/Contents/MacOS/" + cfg.appName;
}

bool StopClient(const ZipDwCfg& cfg) {
  std::error_code ec;
  fs::path program = fs::weakly_canonical(ClientProgram(cfg), ec);
  if (ec)
    return false;
  return StopProcessesOf(program.string());
}

bool ClientRuns(const ZipDwCfg& cfg) {
  std::error_code ec;
  const fs::path program = fs::weakly_canonical(ClientProgram(cfg), ec);
  return !ec && !FindProcessesOf(program.string()).empty();
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in one path

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t slash = path.find('/', begin);
    if (slash == std::string::npos)
      slash = path.size();
    if (slash > begin)
      parts.push_back(path.substr(begin, slash - begin));
    begin = slash + 1;
  }
  return parts;
}

// Walks `rest` from the folder `at` (both relative to `root`) as the file
// system would, through every link on the way, the last one included.
// False when the walk leaves `root`, meets an absolute target or takes
// more than kMaxLinks links. A part that does not exist is taken as a plain
// name.
bool ResolvesInside(const fs::path& root,
                    std::vector<std::string> at,
                    std::vector<std::string> rest,
                    int* links) {
  // `rest` reversed: the next part is at the back.
  std::reverse(rest.begin(), rest.end());
  while (!rest.empty()) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == ".")
      continue;
    if (part == "..") {
      if (at.empty())
        return false;
      at.pop_back();
      continue;
    }
    fs::path here = root;
    for (const auto& p : at)
      here /= p;
    here /= part;
    struct stat st;
    if (lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      at.push_back(std::move(part));
      continue;
    }
    std::error_code ec;
    fs::path target = fs::read_symlink(here, ec);
    if (ec || target.is_absolute() || ++*links > kMaxLinks)
      return false;
    std::vector<std::string> more = Components(target.string());
    rest.insert(rest.end(), more.rbegin(), more.rend());
  }
  return true;
}

}  // namespace

bool LinksStayInside(const std::string& root, std::string* why) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink())
      continue;
    fs::path target = fs::read_symlink(it->path(), ec);
    if (ec)
      break;
    // The iterator does not enter linked folders: the link's folder is a
    // real one.
    std::string folder =
        it->path().parent_path().lexically_relative(root).string();
    int links = 0;
    if (target.is_absolute() ||
        !ResolvesInside(
            root,
            folder == "." ? std::vector<std::string>{} : Components(folder),
            Components(target.string()), &links)) {
      *why = it->path().string() + " -> " + target.string() +
             " leads out of the bundle";
      return false;
    }
  }
  if (ec) {
    *why = ec.message();
    return false;
  }
  return true;
}

namespace {

// InstallPackage's steps; `why` says what went wrong.
InstallResult Install(const ZipDwCfg& cfg, std::string* why) {
  const fs::path bundle = BundlePath(cfg);
  InstallLock lock(bundle);
  if (!lock.held()) {
    *why = lock.why();
    return lock.busy() ? InstallResult::kBusy : InstallResult::kCannotLock;
  }
  if (CheckPackage(cfg.zipPath, cfg.zipMd5) != PackageState::kMatch) {
    *why = "package " + cfg.zipPath + " does not match " + cfg.zipMd5;
    return InstallResult::kBadChecksum;
  }
  std::vector<ZipEntry> entries;
  if (!ReadZipEntries(cfg.zipPath, &entries, why) ||
      !VetZipEntries(entries, why)) {
    *why = "package refused: " + *why;
    return InstallResult::kBadPackage;
  }
  RemoveStaleStaging(bundle);
  // A folder of this install's own, beside the bundle so the swap is a
  // rename on one file system. Made before the client is stopped: a folder
  // that cannot be written leaves the client running.
  std::string staging =
      (bundle.parent_path() / (StagingPrefix(bundle) + ".XXXXXX")).string();
  if (!mkdtemp(staging.data())) {
    *why = "cannot write into " + bundle.parent_path().string() + ": " +
           std::strerror(errno);
    return InstallResult::kNotWritable;
  }
  StopClient(cfg);

  const fs::path copy = staging;
  std::error_code ec;
  InstallResult result = InstallResult::kInstalled;
  if (!CopyTree(bundle, copy, bundle / "Contents" / "Frameworks" / "temp",
                why)) {
    result = InstallResult::kCopyFailed;
  } else if (!ClearLinksInTheWay(copy, entries, why)) {
    result = InstallResult::kBadPackage;
  } else {
    lorvan::SpawnOptions options;
    options.wait = true;
    // Killed with us: an unzip left running would go on writing into a
    // staging folder nobody swaps in.
    options.end_with_parent = true;
    options.fds = {{0, lorvan::kSpawnDevNull}};
    lorvan::SpawnResult unzip = lorvan::Spawn(
        {"unzip", "-o", "-q", cfg.zipPath, "-d", copy.string()}, options);
    struct stat st;
    const fs::path program = copy / "Contents" / "MacOS" / cfg.appName;
    if (!unzip.started || unzip.exit_status != 0) {
      // 50: unzip's own "the disk is full"; the room left tells whether it
      // was.
      const std::string full = NoSpaceOn(
          copy.parent_path(), unzip.exit_status == 50 ? uintmax_t{1} << 20 : 1);
      *why = full.empty()
                 ? "unzip ended with " + std::to_string(unzip.exit_status)
                 : full + " (unpacking " + cfg.zipPath + ")";
      result = InstallResult::kUnpackFailed;
    } else if (lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
               !(st.st_mode & S_IXUSR)) {
      *why = program.string() + " is not a plain executable";
      result = InstallResult::kBadResult;
    } else if (!LinksStayInside(copy.string(), why)) {
      result = InstallResult::kBadResult;
    }
  }
  fs::path old_tree;
  // A client the lock let through, as it went stale while this updater
  // was held up, may be in class: it is not stopped, and this swap is given
  // up (the package stays for the next run). Renewed first: a client that
  // starts from here on waits.
  lock.Renew();
  if (result == InstallResult::kInstalled && lock.WentStale() &&
      ClientRuns(cfg)) {
    *why = "a client started while the install was held up";
    result = InstallResult::kClientStarted;
  }
  if (result == InstallResult::kInstalled) {
    // Once more: a client started while the copy was unpacked (one that
    // does not look at the lock) would run on from the old tree beside the
    // new one.
    StopClient(cfg);
    if (!Swap(copy, bundle, &old_tree)) {
      *why = std::strerror(errno);
      result = InstallResult::kSwapFailed;
    }
  }
  if (result != InstallResult::kInstalled) {
    fs::remove_all(copy, ec);
    return result;
  }
  // The old tree holds the updater's folder: the package and this program.
  fs::remove_all(old_tree, ec);
  return InstallResult::kInstalled;
}

}  // namespace

InstallResult InstallPackage(const ZipDwCfg& cfg, std::string* reason) {
  ZLOG(0, "DoInstall");
  std::string why;
  InstallResult result = Install(cfg, &why);
  if (result != InstallResult::kInstalled)
    ZLOG(0, "install failed (%s): %s", InstallResultName(result), why.c_str());
  if (reason)
    *reason = why;
  return result;
}

bool StartClient(const ZipDwCfg& cfg) {
  std::vector<std::string> argv = {ClientProgram(cfg)};
  if (!cfg.pageCallParam.empty())
    argv.push_back(cfg.pageCallParam);
  lorvan::SpawnOptions options;
  options.detach = true;
  options.search_path = false;
  lorvan::SpawnResult started = lorvan::Spawn(argv, options);
  if (!started.started)
    ZLOG(0, "client start failed: %s", std::strerror(started.error));
  return started.started;
}

}  // namespace zor
