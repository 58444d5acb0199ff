// A framework write target that collects the bytes in one growing buffer.
#ifndef LORVAN_HOST_BROWSER_BYTES_WRITE_HANDLER_H_
#define LORVAN_HOST_BROWSER_BYTES_WRITE_HANDLER_H_

#include <cstddef>
#include <cstdint>

#include "platform/cef/runtime/cef_lock.h"
#include "platform/cef/runtime/cef_stream.h"

namespace client {

class BytesWriteHandler : public CefWriteHandler {
 public:
  // grow (> 0) is the initial buffer size and the minimum growth.
  explicit BytesWriteHandler(size_t grow);
  ~BytesWriteHandler() override;

  size_t Write(const void* ptr, size_t size, size_t n) override;
  // Measured against the allocated size; whence 2 ignores the sign of the
  // offset.
  int Seek(int64_t offset, int whence) override;
  int64_t Tell() override;
  int Flush() override;
  bool MayBlock() override;

  // For after the writing is done; no lock taken.
  void* GetData() { return data_; }
  int64_t GetDataSize() { return offset_; }

 private:
  const size_t grow_;
  void* data_;
  int64_t datasize_;
  int64_t offset_ = 0;
  base::Lock lock_;

  IMPLEMENT_REFCOUNTING(BytesWriteHandler);
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_BYTES_WRITE_HANDLER_H_
