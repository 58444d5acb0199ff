#include "zorUpdater/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zor {

std::filesystem::path InstallLockPath(const std::filesystem::path& bundle) {
  return bundle.parent_path() / ("." + bundle.filename().string() + ".lock");
}

InstallLock::InstallLock(const std::filesystem::path& bundle) {
  const std::filesystem::path file = InstallLockPath(bundle);
  // O_NOFOLLOW: a link in its place is refused, never followed to create or
  // lock its target. O_NONBLOCK: a FIFO in its place does not hang the open.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
  int error = errno;
  if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS)) {
    fd = open(file.c_str(), O_RDONLY | kFlags);
    // Not there, and not to be made: the first refusal says why.
    if (fd < 0 && errno != ENOENT)
      error = errno;
  }
  std::string reason;
  struct stat st;
  if (fd < 0) {
    reason = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
  } else if (fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    reason = "it is not a plain file";
  } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    busy_ = errno == EWOULDBLOCK;
    reason = std::strerror(errno);
  } else {
    fd_ = fd;
    // The thread beats as long as this process runs: stopped, it stops.
    beat_.Start([this] {
      do {
        futimens(fd_, nullptr);
      } while (!beat_.WaitForStop(kBeat));
    });
    return;
  }
  if (fd >= 0)
    close(fd);
  why_ = "cannot lock " + file.string() + ": " + reason;
}

InstallLock::~InstallLock() {
  beat_.Stop();
  if (fd_ >= 0)
    close(fd_);
}

}  // namespace zor
