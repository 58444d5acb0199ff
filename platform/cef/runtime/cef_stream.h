// Stream interfaces of the framework.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_STREAM_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/cef/runtime/cef_ref_counted.h"

// A write target the framework streams into. May be called on any thread.
class CefWriteHandler : public virtual CefBaseRefCounted {
 public:
  // Writes size * n bytes; answers the number of items written.
  virtual size_t Write(const void* ptr, size_t size, size_t n) = 0;
  // whence is SEEK_SET, SEEK_CUR or SEEK_END; 0 on success, -1 on failure.
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Flush() = 0;
  // True when the handler may block on outside resources (a file, the
  // network), so the framework calls it off its IO thread.
  virtual bool MayBlock() = 0;
};

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_STREAM_H_
