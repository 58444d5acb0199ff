/*
 * Collects written bytes in one zero-filled heap buffer with a write position. Write grows the
 * buffer, copies at the position and moves it on; Seek moves it anywhere within the allocated
 * size, and Tell reports it. These three share the buffer state under one lock.
 */
#include "host/browser/bridge/bytes_write_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace client {

BytesWriteHandler::BytesWriteHandler(size_t grow)
    : grow_(grow),
      // Zeroed, so a seek past the data never shows stale heap bytes.
      data_(std::calloc(grow, 1)),
      datasize_(data_ ? static_cast<int64_t>(grow) : 0) {}

BytesWriteHandler::~BytesWriteHandler() {
  std::free(data_);
}

size_t BytesWriteHandler::Write(const void* ptr, size_t size, size_t n) {
  base::AutoLock lock(lock_);
  constexpr size_t kMax =
      static_cast<size_t>(std::numeric_limits<int64_t>::max());
  // Dividing first keeps size * n from wrapping around to a small length.
  if (n != 0 && size > kMax / n)
    return 0;
  const size_t length = size * n;
  if (length > kMax - static_cast<size_t>(offset_))
    return 0;
  // A write that ends exactly at the edge grows too, so the position stays below the allocated
  // size afterwards. With grow 4, ten bytes at 0 add max(4, 10) and give 14.
  if (offset_ + static_cast<int64_t>(length) >= datasize_) {
    const size_t step = std::max(grow_, length);
    if (step > kMax - static_cast<size_t>(datasize_))
      return 0;
    const size_t new_size = static_cast<size_t>(datasize_) + step;
    void* grown = std::realloc(data_, new_size);
    // A failed realloc leaves the old block valid, and no member has changed yet.
    if (!grown)
      return 0;
    std::memset(static_cast<char*>(grown) + datasize_, 0,
                new_size - static_cast<size_t>(datasize_));
    data_ = grown;
    datasize_ = static_cast<int64_t>(new_size);
  }
  if (length)
    std::memcpy(static_cast<char*>(data_) + offset_, ptr, length);
  offset_ += static_cast<int64_t>(length);
  return n;
}

int BytesWriteHandler::Seek(int64_t offset, int whence) {
  base::AutoLock lock(lock_);
  switch (whence) {
    case SEEK_SET:
      if (offset < 0 || offset > datasize_)
        return -1;
      offset_ = offset;
      return 0;
    case SEEK_CUR:
      // offset_ + offset within [0, datasize_], without overflow.
      if (offset < -offset_ || offset > datasize_ - offset_)
        return -1;
      offset_ += offset;
      return 0;
    case SEEK_END: {
      // The minimum has no positive counterpart, so negating it would overflow.
      if (offset == std::numeric_limits<int64_t>::min())
        return -1;
      const int64_t magnitude = offset < 0 ? -offset : offset;
      if (magnitude > datasize_)
        return -1;
      offset_ = datasize_ - magnitude;
      return 0;
    }
    default:
      return -1;
  }
}

int64_t BytesWriteHandler::Tell() {
  base::AutoLock lock(lock_);
  return offset_;
}

int BytesWriteHandler::Flush() {
  return 0;
}

bool BytesWriteHandler::MayBlock() {
  return false;
}

}  // namespace client
