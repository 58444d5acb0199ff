// Screenshots: an I420 picture written as an 8-bit RGBA PNG.
#ifndef LORVAN_PLAYER_CEF_PNG_WRITER_H_
#define LORVAN_PLAYER_CEF_PNG_WRITER_H_

#include <cstdint>

// The core's screenshot request: three planes of one I420 buffer and the
// crop copied into it.
struct ScreenshotCtx {
  uint8_t* data[3];  // Y, U, V
  int32_t lineSizes[3];
  int32_t width;
  int32_t height;
  void* player;
  void* thread;
  char* path;  // the core's request: output path (av_malloc'd copy)
};

// Makes each missing folder on `path` (0755): the prefix before every '/'
// or '\\' after the first character. The first failure ends the walk.
void creatDir(const char* path);

// Writes the picture to `path` (folders made, the file created 0644 or
// truncated; a link or other non-regular file there is refused). 0, or -1
// when the file cannot be written or the picture is unusable.
int32_t savePNGImage(const char* path, const ScreenshotCtx* shot);

#endif  // LORVAN_PLAYER_CEF_PNG_WRITER_H_
