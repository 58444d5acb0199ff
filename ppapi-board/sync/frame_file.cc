#include "ppapi-board/sync/frame_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "ppapi-board/sync/sync_log.h"

#define BP_LOG(format, ...) \
  SYNC_LOG("BmpPush", format __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Opens `path` as a regular file of ours, sized `size` and mapped shared;
// `fresh` says whether it was made or grown now. Null on failure (logged).
void* MapOwnFile(const std::string& path,
                 size_t size,
                 bool mutex_file,
                 bool* fresh) {
  const char* what = mutex_file ? "mutex" : "memory";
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
    return nullptr;
  }
  *fresh = static_cast<size_t>(status.st_size) < size;
  if (static_cast<size_t>(status.st_size) != size &&
      ftruncate(fd, static_cast<off_t>(size)) != 0) {
    BP_LOG("ftruncate share %s failed, name:%s, errno:%d", what, path.c_str(),
           errno);
    close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    BP_LOG("mmap share %s failed, name:%s, errno:%d", what, path.c_str(),
           errno);
    close(fd);
    return nullptr;
  }
  close(fd);
  return map;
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

}  // namespace

bool FrameFile::Map(const std::string& frame_path,
                    const std::string& mutex_path) {
  bool fresh = false;
  if (!frame_) {
    void* map = MapOwnFile(frame_path, kFrameFileSize, false, &fresh);
    if (!map)
      return false;
    frame_ = static_cast<uint8_t*>(map);
    memset(frame_, 0, kHeaderSize);
  }
  if (mutex_)
    return true;
  void* map = MapOwnFile(mutex_path, kMutexFileSize, true, &fresh);
  if (!map)
    return false;
  mutex_ = static_cast<pthread_mutex_t*>(map);
  if (fresh) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  return true;
}

void FrameFile::Unmap() {
  if (frame_)
    munmap(frame_, kFrameFileSize);
  if (mutex_)
    munmap(mutex_, kMutexFileSize);
  frame_ = nullptr;
  mutex_ = nullptr;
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
  if (!mapped() || !LockWithin(mutex_, kLockWait))
    return false;
  const size_t row_bytes = 4 * static_cast<size_t>(bitmap.width());
  const uint32_t header[4] = {static_cast<uint32_t>(row_bytes * rows),
                              static_cast<uint32_t>(bitmap.width()),
                              static_cast<uint32_t>(rows),
                              static_cast<uint32_t>(sync_id)};
  memcpy(frame_, header, sizeof(header));
  const uint8_t* from = static_cast<const uint8_t*>(bitmap.getAddr(0, top));
  uint8_t* to = frame_ + kHeaderSize;
  if (bitmap.rowBytes() == row_bytes) {
    memcpy(to, from, row_bytes * rows);
  } else {
    for (int32_t row = 0; row < rows; ++row)
      memcpy(to + row * row_bytes, from + row * bitmap.rowBytes(), row_bytes);
  }
  pthread_mutex_unlock(mutex_);
  return true;
}
