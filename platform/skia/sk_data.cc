/*
 * Builds shared byte buffers from memory, an open stream or a path; the file readers give null on
 * failure, and MakeFromFILE leaves closing the stream to its caller.
 */
#include "platform/skia/sk_data.h"

#include <cstring>

sk_sp<SkData> SkData::MakeWithCopy(const void* data, size_t size) {
  std::vector<uint8_t> b(size);
  // A null source with a nonzero size gives that many zero bytes.
  if (size && data)
    std::memcpy(b.data(), data, size);
  return sk_sp<SkData>(new SkData(std::move(b)));
}

sk_sp<SkData> SkData::MakeUninitialized(size_t size) {
  return sk_sp<SkData>(new SkData(std::vector<uint8_t>(size)));
}

sk_sp<SkData> SkData::MakeEmpty() {
  return sk_sp<SkData>(new SkData({}));
}

sk_sp<SkData> SkData::MakeFromFILE(FILE* f) {
  if (!f || std::fseek(f, 0, SEEK_SET) != 0)
    return nullptr;
  std::vector<uint8_t> b;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
    b.insert(b.end(), chunk, chunk + n);
  // A read error also ends the loop, so bytes gathered before it are dropped here.
  if (std::ferror(f) || b.empty())
    return nullptr;
  return sk_sp<SkData>(new SkData(std::move(b)));
}

sk_sp<SkData> SkData::MakeFromFileName(const char path[]) {
  if (!path)
    return nullptr;
  FILE* f = std::fopen(path, "rb");
  if (!f)
    return nullptr;
  sk_sp<SkData> d = MakeFromFILE(f);
  std::fclose(f);
  return d;
}
