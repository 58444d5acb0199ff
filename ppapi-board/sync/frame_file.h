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
#ifndef LORVAN_PPAPI_BOARD_SYNC_FRAME_FILE_H_
#define LORVAN_PPAPI_BOARD_SYNC_FRAME_FILE_H_

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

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

  // Opens, sizes and maps both files, zeroing the header; logs each
  // failure. True when both are mapped (a frame file mapped before the
  // mutex file failed stays mapped).
  bool Map(const std::string& frame_path, const std::string& mutex_path);
  // Unmaps what is mapped; the files stay.
  void Unmap();
  bool mapped() const { return frame_ && mutex_; }

  // The rows of a frame of `width` pixels that fit behind the header, even.
  static int32_t MaxRows(int32_t width);
  // Under the file mutex: the header and rows [top, top + rows) of
  // `bitmap`, 4 x width bytes each. False when the mutex was not had in
  // time (the frame is skipped) or nothing is mapped.
  bool Write(const SkBitmap& bitmap,
             int32_t top,
             int32_t rows,
             int32_t sync_id);

 private:
  uint8_t* frame_ = nullptr;
  pthread_mutex_t* mutex_ = nullptr;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_FRAME_FILE_H_
