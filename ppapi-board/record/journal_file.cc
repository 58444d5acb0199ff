#include "ppapi-board/record/journal_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_util.h"
#include "platform/ppapi/plugin_log/file_logger.h"

namespace {

// `fd` (opened without blocking) as a blocking descriptor of a regular
// file, else closed and -1.
int KeepRegular(int fd, const std::string& path) {
  if (fd < 0)
    return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    WB_LOG("journal %s is not a regular file: refused", path.c_str());
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

bool JournalFile::OpenForAppend(const std::string& path) {
  if (fd_ >= 0)
    return true;
  fd_ = KeepRegular(
      open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC,
           0666),
      path);
  failed_ = fd_ < 0;
  return fd_ >= 0;
}

void JournalFile::close() {
  if (fd_ < 0)
    return;
  if (::close(fd_) != 0)
    failed_ = true;
  fd_ = -1;
}

bool JournalFile::AppendLine(const std::string& line) {
  if (!good())
    return false;
  FileLock hold(fd_);
  if (!lorvan::WriteFully(fd_, line + "\n"))
    failed_ = true;
  return !failed_;
}

bool JournalFile::Truncate(off_t only_if_size) {
  if (fd_ < 0)
    return false;
  FileLock hold(fd_);
  struct stat status;
  if (only_if_size >= 0 &&
      (fstat(fd_, &status) != 0 || status.st_size != only_if_size))
    return false;
  if (ftruncate(fd_, 0) != 0) {
    failed_ = true;
    return false;
  }
  return true;
}

bool JournalFile::EndsInsideALine() {
  struct stat status;
  if (fd_ < 0 || fstat(fd_, &status) != 0 || status.st_size <= 0)
    return false;
  char last = '\n';
  return pread(fd_, &last, 1, status.st_size - 1) == 1 && last != '\n';
}

bool ReadJournal(const std::string& path, std::string* text) {
  text->clear();
  int fd =
      KeepRegular(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), path);
  if (fd < 0)
    return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
}
