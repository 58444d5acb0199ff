/*
 * Copies a bitmap's pixels into the caller's buffer and lays a second bitmap over them, so out is
 * usable only while that buffer lives and is not resized.
 */
#include "ppapi-board/sync/sync_board.h"

#include <cstring>

bool CopyBitmapInto(const SkBitmap& from,
                    std::vector<char>& buffer,
                    SkBitmap& out) {
  if (from.drawsNothing())
    return false;
  buffer.resize(from.computeByteSize());
  memcpy(buffer.data(), from.getPixels(), buffer.size());
  SkImageInfo info = SkImageInfo::Make(
      from.width(), from.height(), kBGRA_8888_SkColorType, kOpaque_SkAlphaType);
  return out.installPixels(info, buffer.data(), from.rowBytes()) &&
         out.width() > 0 && out.height() > 0;
}
