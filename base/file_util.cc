#include "base/file_util.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/scoped_fd.h"

namespace lorvan {

namespace {

// Keeps SIGPIPE blocked on this thread while it lives. A SIGPIPE that one of
// our writes raised is taken back before the mask is restored, so it never
// reaches the process; one that was pending before is left alone.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    int saved = errno;
    if (raised_ && !was_pending_) {
      timespec zero{0, 0};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

  void Raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

// Calls `write_some` until `data` is gone; it returns what write(2) would.
template <typename WriteSome>
bool WriteLoop(std::string_view data, WriteSome write_some) {
  while (!data.empty()) {
    ssize_t n = write_some(data);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0) {
      errno = EIO;  // never for a non-empty write; do not spin on it
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool WriteFully(int fd, std::string_view data) {
  if (data.empty())
    return true;
  struct stat st;
  if (fstat(fd, &st) != 0)
    return false;
  if (S_ISSOCK(st.st_mode)) {
    return WriteLoop(data, [fd](std::string_view d) {
      return send(fd, d.data(), d.size(), MSG_NOSIGNAL);
    });
  }
  if (S_ISREG(st.st_mode)) {
    return WriteLoop(data, [fd](std::string_view d) {
      return write(fd, d.data(), d.size());
    });
  }
  // Pipes and devices: SIGPIPE can only be kept away by the mask.
  SigpipeBlocked blocked;
  return WriteLoop(data, [fd, &blocked](std::string_view d) {
    ssize_t n = write(fd, d.data(), d.size());
    if (n < 0 && errno == EPIPE)
      blocked.Raised();
    return n;
  });
}

bool WriteFileAtomically(const std::filesystem::path& path,
                         std::string_view data,
                         mode_t mode) {
  if (!path.has_filename()) {
    errno = EISDIR;
    return false;
  }
  std::string temp =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX"))
          .string();
  ScopedFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd)
    return false;
  bool ok = fchmod(fd.get(), mode) == 0 && WriteFully(fd.get(), data) &&
            fsync(fd.get()) == 0;
  int error = errno;
  if (close(fd.release()) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    if (std::rename(temp.c_str(), path.c_str()) == 0)
      return true;
    error = errno;
  }
  unlink(temp.c_str());
  errno = error;
  return false;
}

}  // namespace lorvan
