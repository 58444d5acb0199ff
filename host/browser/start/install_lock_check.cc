#include "host/browser/start/install_lock_check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace client {
namespace fs = std::filesystem;

std::string RunningBundle() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    return "";
  return exe.parent_path().parent_path().parent_path().string();
}

InstallState InstallLockState(const std::string& bundle,
                              std::chrono::seconds* age) {
  fs::path path(bundle);
  while (path.has_relative_path() && path.filename().empty())
    path = path.parent_path();
  if (path.filename().empty())
    return InstallState::kNone;
  const fs::path lock =
      path.parent_path() / ("." + path.filename().string() + ".lock");
  // O_NONBLOCK: a FIFO in its place must not hang the start.
  int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return InstallState::kNone;
  struct stat st;
  bool running = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    running = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // Closing releases a shared lock taken: an install may begin from here
  // on, and stops this client itself.
  close(fd);
  if (!running)
    return InstallState::kNone;
  // The wall clock, as the file's time is; one renewed "in the future" (a
  // clock set back) is fresh.
  const auto renewed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) +
          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto since = std::max(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now() - renewed),
                              std::chrono::seconds(0));
  if (age)
    *age = since;
  return since >= kInstallStalledAfter ? InstallState::kStalled
                                       : InstallState::kRunning;
}

}  // namespace client
