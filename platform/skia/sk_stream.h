// Byte sinks: a file, or memory.
#ifndef PLATFORM_SKIA_SK_STREAM_H_
#define PLATFORM_SKIA_SK_STREAM_H_

#include <cstddef>
#include <cstdio>
#include <vector>

#include "platform/skia/sk_data.h"

// Common interface of the sinks: callers push bytes through write(), which reports success, and
// read the running total from bytesWritten(). Flushing does nothing unless a sink overrides it.
class SkWStream {
 public:
  virtual ~SkWStream() = default;
  virtual bool write(const void* buffer, size_t size) = 0;
  virtual void flush() {}
  virtual size_t bytesWritten() const = 0;
};

// Creates or truncates the file; writes fail when it could not be opened.
class SkFILEWStream : public SkWStream {
 public:
  explicit SkFILEWStream(const char path[]);
  ~SkFILEWStream() override;
  // Not copyable, because the destructor closes file_ and two owners would close it twice.
  SkFILEWStream(const SkFILEWStream&) = delete;
  SkFILEWStream& operator=(const SkFILEWStream&) = delete;

  bool isValid() const { return file_ != nullptr; }
  bool write(const void* buffer, size_t size) override;
  void flush() override;
  void fsync();
  size_t bytesWritten() const override { return written_; }

 private:
  FILE* file_ = nullptr;
  // Bytes accepted by stdio, some of which may still sit in its buffer.
  size_t written_ = 0;
};

class SkDynamicMemoryWStream : public SkWStream {
 public:
  bool write(const void* buffer, size_t size) override;
  size_t bytesWritten() const override { return bytes_.size(); }
  // Hands over the collected bytes and empties the stream, so bytesWritten() restarts at 0.
  sk_sp<SkData> detachAsData();

 private:
  std::vector<uint8_t> bytes_;
};

#endif  // PLATFORM_SKIA_SK_STREAM_H_
