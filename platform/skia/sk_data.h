// Immutable shared bytes.
#ifndef PLATFORM_SKIA_SK_DATA_H_
#define PLATFORM_SKIA_SK_DATA_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/skia/sk_ref_cnt.h"

class SkData : public SkRefCnt {
 public:
  static sk_sp<SkData> MakeWithCopy(const void* data, size_t size);
  static sk_sp<SkData> MakeUninitialized(size_t size);
  static sk_sp<SkData> MakeEmpty();
  // Reads the file from its start; none when it cannot be read or is
  // empty.
  static sk_sp<SkData> MakeFromFILE(FILE* f);
  static sk_sp<SkData> MakeFromFileName(const char path[]);

  size_t size() const { return bytes_.size(); }
  bool isEmpty() const { return bytes_.empty(); }
  const void* data() const { return bytes_.data(); }
  const uint8_t* bytes() const { return bytes_.data(); }
  // Only for data just made with MakeUninitialized.
  void* writable_data() { return bytes_.data(); }
  bool equals(const SkData* other) const {
    return other && bytes_ == other->bytes_;
  }

 private:
  explicit SkData(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
  std::vector<uint8_t> bytes_;
};

#endif  // PLATFORM_SKIA_SK_DATA_H_
