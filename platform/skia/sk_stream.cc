/*
 * Implements the two byte sinks, one over a stdio file and one over a growing vector. A file that
 * failed to open turns flushes into no-ops.
 */
#include "platform/skia/sk_stream.h"

#include <unistd.h>

SkFILEWStream::SkFILEWStream(const char path[]) {
  if (path)
    file_ = std::fopen(path, "wb");
}

SkFILEWStream::~SkFILEWStream() {
  if (file_)
    std::fclose(file_);
}

bool SkFILEWStream::write(const void* buffer, size_t size) {
  if (!file_)
    return false;
  if (size == 0)
    return true;
  size_t n = std::fwrite(buffer, 1, size, file_);
  // A short write still counts the bytes that stdio accepted.
  written_ += n;
  return n == size;
}

void SkFILEWStream::flush() {
  if (file_)
    std::fflush(file_);
}

void SkFILEWStream::fsync() {
  if (file_) {
    // Empties the stdio buffer first, since ::fsync only covers data already handed to the kernel.
    std::fflush(file_);
    ::fsync(fileno(file_));
  }
}

bool SkDynamicMemoryWStream::write(const void* buffer, size_t size) {
  const auto* b = static_cast<const uint8_t*>(buffer);
  bytes_.insert(bytes_.end(), b, b + size);
  return true;
}

sk_sp<SkData> SkDynamicMemoryWStream::detachAsData() {
  sk_sp<SkData> d = SkData::MakeWithCopy(bytes_.data(), bytes_.size());
  bytes_.clear();
  return d;
}
