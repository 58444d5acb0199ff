#include "ppapi-board/sync/frame_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ppapi-board/sync/mapped_guard.h"
#include "ppapi-board/sync/sync_log.h"

#define BP_LOG(format, ...) \
  SYNC_LOG("BmpPush", format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Opens `path` as a regular file of ours, sized `size`; `fresh` says
// whether it was made or grown now. -1 on failure (logged).
int OpenOwnFile(const std::string& path,
                size_t size,
                const char* what,
                bool* fresh) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat status;
  if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
                  status.st_uid != geteuid())) {
    close(fd);
    fd = -1;
    errno = EPERM;
  }
  if (fd < 0) {
    BP_LOG("open share %s failed, name:%s, errno:%d", what, path.c_str(),
           errno);
    return -1;
  }
  *fresh = static_cast<size_t>(status.st_size) < size;
  if (static_cast<size_t>(status.st_size) != size &&
      ftruncate(fd, static_cast<off_t>(size)) != 0) {
    BP_LOG("ftruncate share %s failed, name:%s, errno:%d", what, path.c_str(),
           errno);
    close(fd);
    return -1;
  }
  return fd;
}

// All of `iov` at `offset`, in as few calls as the kernel takes.
bool WriteAllAt(int fd, struct iovec* iov, int count, off_t offset) {
  while (count > 0) {
    ssize_t n = pwritev(fd, iov, std::min(count, IOV_MAX), offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    offset += n;
    size_t done = static_cast<size_t>(n);
    for (; count > 0 && done >= iov->iov_len; ++iov, --count)
      done -= iov->iov_len;
    if (count > 0) {
      iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
  return true;
}

// A mutex both processes take, which a reader that dies holding it leaves
// to the other.
void InitSharedMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// A reader that died holding the mutex leaves it to us, consistent again.
bool LockWithin(pthread_mutex_t* mutex, std::chrono::milliseconds wait) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += static_cast<long>(wait.count() % 1000) * 1000000;
  deadline.tv_sec +=
      static_cast<time_t>(wait.count() / 1000) + deadline.tv_nsec / 1000000000;
  deadline.tv_nsec %= 1000000000;
  int result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  if (result == EOWNERDEAD)
    return pthread_mutex_consistent(mutex) == 0;
  return result == 0;
}

// This thread's list of robust mutexes it holds, which runs through the
// mutexes themselves: a lock or unlock cut short by a fault leaves it
// pointing into the lost mapping, so it is put back as it was before.
struct robust_list_head* RobustHead() {
  struct robust_list_head* head = nullptr;
  size_t length = 0;
  if (syscall(SYS_get_robust_list, 0, &head, &length) != 0)
    return nullptr;
  return head;
}

struct LockCall {
  pthread_mutex_t* mutex;
  bool done;
};

void LockTouch(void* arg) {
  auto* call = static_cast<LockCall*>(arg);
  call->done = LockWithin(call->mutex, FrameFile::kLockWait);
}

void UnlockTouch(void* arg) {
  pthread_mutex_unlock(static_cast<pthread_mutex_t*>(arg));
}

// Sets the mutex up again only when nobody can hold it: what a shrink cut
// off reads back as zeros, a plain unlocked mutex, which is taken first;
// a mutex set up already (a kind word other than a plain one's, by us or
// the reader) is left as it is.
void SetUpTouch(void* arg) {
  auto* call = static_cast<LockCall*>(arg);
  call->done = call->mutex->__data.__kind != 0;
  if (call->done)
    return;
  if (pthread_mutex_trylock(call->mutex) != 0)
    return;
  InitSharedMutex(call->mutex);
  call->done = true;
}

}  // namespace

bool FrameFile::Guarded(void (*touch)(void*), void* arg) {
  struct robust_list_head* head = RobustHead();
  struct robust_list* before = head ? head->list.next : nullptr;
  if (RunMappedGuarded(mutex_, kMutexFileSize, touch, arg))
    return true;
  if (head) {
    head->list.next = before;
    head->list_op_pending = nullptr;
  }
  if (!mutex_faulted_)
    BP_LOG("share mutex shrunk under a frame, frame skipped");
  mutex_faulted_ = true;
  return false;
}

bool FrameFile::Map(const std::string& frame_path,
                    const std::string& mutex_path) {
  bool fresh = false;
  if (frame_fd_ < 0) {
    int fd = OpenOwnFile(frame_path, kFrameFileSize, "memory", &fresh);
    if (fd < 0)
      return false;
    const uint8_t zeros[kHeaderSize] = {};
    if (pwrite(fd, zeros, sizeof zeros, 0) != sizeof zeros) {
      BP_LOG("write share memory failed, name:%s, errno:%d", frame_path.c_str(),
             errno);
      close(fd);
      return false;
    }
    frame_fd_ = fd;
  }
  if (mutex_)
    return true;
  int fd = OpenOwnFile(mutex_path, kMutexFileSize, "mutex", &fresh);
  if (fd < 0)
    return false;
  void* map =
      mmap(nullptr, kMutexFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    BP_LOG("mmap share mutex failed, name:%s, errno:%d", mutex_path.c_str(),
           errno);
    close(fd);
    return false;
  }
  // Kept open: its size is looked at before every touch of the mapping.
  mutex_fd_ = fd;
  mutex_ = static_cast<pthread_mutex_t*>(map);
  frame_short_ = false;
  mutex_short_ = false;
  // Shrunk between sizing and mapping: set up again on a later pass.
  if (!Whole(mutex_fd_, kMutexFileSize, "mutex", mutex_short_)) {
    Unmap();
    return false;
  }
  if (fresh) {
    LockCall setUp{mutex_, false};
    Guarded(SetUpTouch, &setUp);
  }
  return true;
}

void FrameFile::Unmap() {
  if (frame_fd_ >= 0)
    close(frame_fd_);
  if (mutex_fd_ >= 0)
    close(mutex_fd_);
  if (mutex_)
    munmap(mutex_, kMutexFileSize);
  frame_fd_ = -1;
  mutex_fd_ = -1;
  mutex_ = nullptr;
}

bool FrameFile::Whole(int fd, size_t size, const char* what, bool& short_seen) {
  struct stat status;
  const off_t now = fstat(fd, &status) == 0 ? status.st_size : -1;
  const bool whole = now >= static_cast<off_t>(size);
  if (!whole && !short_seen)
    BP_LOG("share %s shrunk to %lld bytes, frames skipped", what,
           static_cast<long long>(now));
  else if (whole && short_seen)
    BP_LOG("share %s whole again, frames go on", what);
  short_seen = !whole;
  return whole;
}

int32_t FrameFile::MaxRows(int32_t width) {
  if (width <= 0)
    return 0;
  size_t rows =
      (kFrameFileSize - kHeaderSize) / (4 * static_cast<size_t>(width));
  return static_cast<int32_t>(rows & ~static_cast<size_t>(1));
}

bool FrameFile::Write(const SkBitmap& bitmap,
                      int32_t top,
                      int32_t rows,
                      int32_t sync_id) {
  if (!mapped() || !Whole(frame_fd_, kFrameFileSize, "memory", frame_short_))
    return false;
  if (!Whole(mutex_fd_, kMutexFileSize, "mutex", mutex_short_))
    return false;
  // The file may shrink from here to the unlock: every touch of the
  // mapping is guarded. A shrink leaves zeros, no longer a mutex shared
  // between processes, whose waiters the other side could never wake.
  LockCall call{mutex_, false};
  if (!Guarded(SetUpTouch, &call) || !call.done)
    return false;
  call.done = false;
  if (!Guarded(LockTouch, &call) || !call.done)
    return false;
  const size_t row_bytes = 4 * static_cast<size_t>(bitmap.width());
  uint32_t header[4] = {static_cast<uint32_t>(row_bytes * rows),
                        static_cast<uint32_t>(bitmap.width()),
                        static_cast<uint32_t>(rows),
                        static_cast<uint32_t>(sync_id)};
  uint8_t* from =
      static_cast<uint8_t*>(const_cast<void*>(bitmap.getAddr(0, top)));
  // The header, then the rows: one piece when they lie back to back.
  iov_.clear();
  iov_.push_back({header, sizeof(header)});
  if (bitmap.rowBytes() == row_bytes) {
    iov_.push_back({from, row_bytes * rows});
  } else {
    for (int32_t row = 0; row < rows; ++row)
      iov_.push_back({from + row * bitmap.rowBytes(), row_bytes});
  }
  const bool written =
      WriteAllAt(frame_fd_, iov_.data(), static_cast<int>(iov_.size()), 0);
  if (!Guarded(UnlockTouch, mutex_))
    return false;
  if (mutex_faulted_ && written)
    BP_LOG("share mutex whole again, frames go on");
  mutex_faulted_ = mutex_faulted_ && !written;
  return written;
}
