// The frame file and the mutex file the frame pusher shares with the
// streaming side. The frame file holds a 16-byte header (u32 byte count of
// the rows, u32 width, u32 rows, i32 page sync id; native order) and the
// rows after it, 4 bytes a pixel (BGRA); the mutex file one process-shared,
// robust mutex that guards a whole frame.
//
// Both files are opened without following a link and must be regular files
// of our own user: another user's file would get our frames, or hand us a
// mutex they hold. The mutex is initialised only when this set-up made the
// file or grew it, never under a reader that may hold it. A reader that
// holds it past kLockWait costs that frame, not the pass.
//
// Another process may shrink the frame file at any time, and touching a
// mapping past the end of its file is a SIGBUS. So frames go in with
// pwrite() on the descriptor, never through a mapping: a write into a file
// shrunk meanwhile only lengthens it again. A frame is skipped while the
// file is shorter than its size. The mutex has to live in a mapping, and
// the file can shrink between any two instructions of a lock, the frame's
// write and the unlock: every touch of the mapping runs under a SIGBUS
// guard (mapped_guard.h), a fault skipping the frame. The mutex is set up
// again only where the shrink left zeros, after taking that plain mutex.
#ifndef LORVAN_PPAPI_BOARD_SYNC_FRAME_FILE_H_
#define LORVAN_PPAPI_BOARD_SYNC_FRAME_FILE_H_

#include <pthread.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/skia/sk_bitmap.h"

class FrameFile {
 public:
  static constexpr size_t kFrameFileSize = 35389440;  // 4096 x 2160 x 4
  static constexpr size_t kHeaderSize = 16;
  static constexpr size_t kMutexFileSize = 64;
  static constexpr std::chrono::milliseconds kLockWait{100};

  FrameFile() = default;
  FrameFile(const FrameFile&) = delete;
  FrameFile& operator=(const FrameFile&) = delete;
  ~FrameFile() { Unmap(); }

  // Opens and sizes both files, zeroing the header, and maps the mutex;
  // logs each failure. True when both are set up (a frame file set up
  // before the mutex file failed stays open).
  bool Map(const std::string& frame_path, const std::string& mutex_path);
  // Closes and unmaps what is open; the files stay.
  void Unmap();
  bool mapped() const { return frame_fd_ >= 0 && mutex_; }

  // The rows of a frame of `width` pixels that fit behind the header, even.
  static int32_t MaxRows(int32_t width);
  // Under the file mutex: the header and rows [top, top + rows) of
  // `bitmap`, 4 x width bytes each. False when a file is short (logged
  // once until it is whole again), the mutex was not had in time (the
  // frame is skipped) or nothing is set up.
  bool Write(const SkBitmap& bitmap,
             int32_t top,
             int32_t rows,
             int32_t sync_id);

 private:
  // Runs `touch` on the mutex's mapping under the SIGBUS guard; false
  // (logged once) when the mapping was lost under it.
  bool Guarded(void (*touch)(void*), void* arg);
  // The file at `fd` has `size` bytes at least; logs when that changes.
  static bool Whole(int fd, size_t size, const char* what, bool& short_seen);

  int frame_fd_ = -1;
  int mutex_fd_ = -1;
  pthread_mutex_t* mutex_ = nullptr;
  bool frame_short_ = false;
  bool mutex_short_ = false;
  bool mutex_faulted_ = false;
  std::vector<struct iovec> iov_;  // reused by every Write
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_FRAME_FILE_H_
