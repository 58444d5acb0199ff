/*
 * Turns an I420 picture into an RGBA PNG, two rows at a time. savePNGImage checks the picture and
 * sizes its buffer before it touches the disk, then makes the folders, opens the target and passes
 * the open file with the two-row buffer to WriteRows. Both stay with savePNGImage, so they are
 * released there however WriteRows ends, a libpng error included.
 */
#include "player/cef/png_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libyuv/convert_argb.h>

#include "player/cef/video_frame_check.h"

void creatDir(const char* path) {
  if (!path)
    return;
  const std::string p(path);
  // From 1, so that the root's own '/' gives no empty prefix. What follows the last separator is
  // not made: "/a/b/shot.png" gives "/a" and "/a/b".
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/' && p[i] != '\\')
      continue;
    const std::string prefix = p.substr(0, i);
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0)
      continue;
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
      return;
  }
}

namespace {

// Opens `path` for writing without following a link; an existing target
// that is not a regular file is refused.
FILE* OpenTarget(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
    return nullptr;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no reader; it fails at once instead.
  const int fd = open(
      path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
      0644);
  if (fd < 0)
    return nullptr;
  // Asked again of the descriptor, as the name may lead to another file than the one lstat saw.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "wb");
  if (!file)
    close(fd);
  return file;
}

// libpng reports errors by longjmp; everything it may skip is owned
// outside this function.
bool WriteRows(FILE* file,
               const ScreenshotCtx* shot,
               std::vector<uint8_t>& pair,
               size_t stride) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png)
    return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, shot->width, shot->height, 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int32_t w = shot->width;
  const int32_t h = shot->height;
  // Two rows share one chroma row: at height 361, y 358 converts rows 358 and 359 with chroma row
  // 179, and y 360 goes alone with chroma row 180.
  for (int32_t y = 0; y < h; y += 2) {
    // The last row of an odd picture is converted alone: its pair's second
    // row is not in the planes.
    const int32_t rows = y + 1 < h ? 2 : 1;
    const int32_t k = y / 2;
    libyuv::I420ToABGR(
        shot->data[0] + static_cast<size_t>(y) * shot->lineSizes[0],
        shot->lineSizes[0],
        shot->data[1] + static_cast<size_t>(k) * shot->lineSizes[1],
        shot->lineSizes[1],
        shot->data[2] + static_cast<size_t>(k) * shot->lineSizes[2],
        shot->lineSizes[2], pair.data(), static_cast<int>(stride), w, rows);
    for (int32_t r = 0; r < rows; ++r)
      png_write_row(png, pair.data() + r * stride);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int32_t savePNGImage(const char* path, const ScreenshotCtx* shot) {
  if (!path || !shot)
    return -1;
  const uint8_t* planes[3] = {shot->data[0], shot->data[1], shot->data[2]};
  if (!VideoPlanesUsable(planes, shot->lineSizes, shot->width, shot->height))
    return -1;
  size_t stride = 0;
  size_t bytes = 0;
  if (!RgbaBufferSize(shot->width, 2, &stride, &bytes))
    return -1;
  creatDir(path);
  FILE* file = OpenTarget(path);
  if (!file)
    return -1;
  std::vector<uint8_t> pair(bytes, 255);
  const bool ok = WriteRows(file, shot, pair, stride);
  // fclose stands first so that the file is closed after a failed write too; its own failure
  // counts, since it flushes the last bytes.
  if (fclose(file) != 0 || !ok)
    return -1;
  return 0;
}
