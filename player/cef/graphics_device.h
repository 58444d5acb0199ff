// 2D video output: each picture kept at its own size (by a reference on
// its decoded frame when the core gives it, else copied), scaled to the view
// and converted to RGBA in one pass straight into the image that is
// flushed (reused while the view keeps its size), the watermark darkened
// in, and handed to the main thread, which puts it into the view's 2D
// graphics. One image in flight; frames arriving meanwhile are dropped.
#ifndef LORVAN_PLAYER_CEF_GRAPHICS_DEVICE_H_
#define LORVAN_PLAYER_CEF_GRAPHICS_DEVICE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "player/cef/ff_device.h"
#include "player/cef/picture_scaler.h"
#include "ppapi/cpp/graphics_2d.h"
#include "ppapi/cpp/image_data.h"

struct AVFrame;

class GraphicsDevice : public FFVideoDevice {
 public:
  GraphicsDevice();
  ~GraphicsDevice() override;

  // The device, when `device` is one of these; else null.
  static GraphicsDevice* Of(FFDevice* device);
  // write(), where the frame's planes are those of `source`: the picture is
  // kept for redraws by a reference on `source` instead of a copy.
  int32_t writeDecoded(FFFrame* frame, const AVFrame* source);

  int32_t open(FFDeviceParam* param) override;
  void close() override;
  int32_t write(FFFrame* frame) override;
  int32_t setOption(int32_t name, void* value) override;

  void windowSizeChanged(bool newScaler);
  void frameChanged();
  void update(FFFrame* frame);
  void render();
  void present(void (*done)(void* device, int32_t result)) override;
  void presented() override;

  pp::Graphics2D mGraphics;
  pp::ImageData mImage;
  uint8_t* mDarken = nullptr;
  float mDarkAlpha = 0.005f;
  std::atomic<bool> mReady{true};
  PictureScaler mPicture;  // the last picture, and it at the view size
  std::atomic<bool> mWindowPending{false};
  // The decoded frame the last picture refers to, when it was written with
  // its source; the picture and it change under the lock (a redraw for a
  // new view may run on the main thread).
  AVFrame* mHeld = nullptr;
  const AVFrame* mOffered = nullptr;  // during writeDecoded
  std::mutex mPictureLock;
};

// v -> the integer part of (1 - alpha) v.
void fillDarkenTable(uint8_t table[256], float alpha);
// Darkens the bitmap's set pixels, tiled over the view (columns 0, 4s+1,
// 2(4s+1), ...; rows 0, 5h, 10h, ...), in an RGBA image; alpha untouched.
void applyGrayMask(uint8_t* pixels,
                   size_t stride,
                   int32_t width,
                   int32_t height,
                   const GrayBmp* bmp,
                   const uint8_t table[256]);

FFDevice* createCef2DDevice(FFDeviceParam* param);

#endif  // LORVAN_PLAYER_CEF_GRAPHICS_DEVICE_H_
