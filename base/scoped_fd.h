// A file descriptor with one owner: closed when the owner goes, handed on by
// moving only.
#ifndef LORVAN_BASE_SCOPED_FD_H_
#define LORVAN_BASE_SCOPED_FD_H_

#include <unistd.h>

namespace lorvan {

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() { reset(); }

  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other)
      reset(other.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  [[nodiscard]] int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (on Linux it is closed even when close fails)
  // and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd)
      close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace lorvan

#endif  // LORVAN_BASE_SCOPED_FD_H_
