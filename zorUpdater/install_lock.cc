#include "zorUpdater/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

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
        std::lock_guard<std::mutex> hold(beat_mu_);
        Beat();
      } while (!beat_.WaitForStop(kBeat));
    });
    return;
  }
  if (fd >= 0)
    close(fd);
  why_ = "cannot lock " + file.string() + ": " + reason;
}

void InstallLock::Renew() {
  std::lock_guard<std::mutex> hold(beat_mu_);
  Beat();
}

bool InstallLock::WentStale() const {
  std::lock_guard<std::mutex> hold(beat_mu_);
  return went_stale_;
}

void InstallLock::Beat() {
  // What a client saw up to now: the time the file has (the wall clock, as
  // the client reads it), and how long since the last renewal (a clock
  // that runs on while this process is stopped, or the machine sleeps). A
  // beat's margin: a client may have looked just before this renewal.
  constexpr int64_t kStale =
      std::chrono::milliseconds(kStaleAfter - kBeat).count();
  constexpr int64_t kAhead = std::chrono::milliseconds(kBeat).count();
  struct stat st;
  struct timespec wall, boot;
  std::optional<int64_t> age;
  if (fstat(fd_, &st) == 0 && clock_gettime(CLOCK_REALTIME, &wall) == 0) {
    age = (wall.tv_sec - st.st_mtim.tv_sec) * 1000 +
          (wall.tv_nsec - st.st_mtim.tv_nsec) / 1'000'000;
  }
  const bool first = last_beat_ms_ == 0;
  if (clock_gettime(CLOCK_BOOTTIME, &boot) == 0) {
    const int64_t now = boot.tv_sec * 1000 + boot.tv_nsec / 1'000'000;
    if (!first && now - last_beat_ms_ >= kStale)
      went_stale_ = true;
    last_beat_ms_ = now;
  }
  // Before the first renewal the time is an old install's; a lock that
  // cannot be renewed (opened read-only) is seen as its time says.
  const bool renewed = futimens(fd_, nullptr) == 0;
  if (age && (!first || !renewed) && (*age >= kStale || *age < -kAhead))
    went_stale_ = true;
}

InstallLock::~InstallLock() {
  beat_.Stop();
  if (fd_ >= 0)
    close(fd_);
}

}  // namespace zor
