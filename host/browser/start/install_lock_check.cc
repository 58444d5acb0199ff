#include "host/browser/start/install_lock_check.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace client {
namespace fs = std::filesystem;

std::string RunningProgram() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? "" : exe.string();
}

std::string RunningBundle() {
  const std::string program = RunningProgram();
  if (program.empty())
    return "";
  return fs::path(program).parent_path().parent_path().parent_path().string();
}

bool ProgramReplaced(const std::string& program) {
  struct stat there, running;
  if (stat(program.c_str(), &there) != 0 ||
      stat("/proc/self/exe", &running) != 0)
    return false;
  return there.st_dev != running.st_dev || there.st_ino != running.st_ino;
}

bool OtherProcessRuns(const std::string& program) {
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name == self ||
        name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code link_ec;
    if (fs::read_symlink(e.path() / "exe", link_ec) == program && !link_ec)
      return true;
  }
  return false;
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
  // The wall clock, as the file's time is. A renewal sets the time to now:
  // one further ahead than a beat was set by no renewal, and an updater
  // that renews would have set it back since.
  const auto renewed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) +
          std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now() - renewed);
  if (age)
    *age = since;
  return since >= kInstallStalledAfter || since < -kInstallLockBeat
             ? InstallState::kStalled
             : InstallState::kRunning;
}

}  // namespace client
