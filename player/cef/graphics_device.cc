/*
 * Shows decoded pictures on a Graphics2D surface by converting them in software into an image of
 * the view's size. A write takes in a picture, renders it, darkens it through a tiled grey bitmap
 * when there is one, and marks the device busy until the flush is reported done. Until then writes
 * are refused and a window change is only noted, because the image in flight must not be touched.
 * The last picture is kept under a lock, by reference to the decoder's buffers where possible, so
 * that it can be redrawn at a new size.
 */
#include "player/cef/graphics_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
}

#include "player/base/player_log.h"
#include "player/cef/pepper_instance.h"
#include "player/cef/video_frame_check.h"

namespace {

std::mutex gDevicesLock;
// Built on first use, so it does not depend on static initialisation order. Callers hold
// gDevicesLock.
std::set<const FFDevice*>& Devices() {
  static std::set<const FFDevice*> devices;
  return devices;
}

}  // namespace

GraphicsDevice::GraphicsDevice() {
  std::lock_guard<std::mutex> lock(gDevicesLock);
  Devices().insert(this);
}

// Looks the pointer up by address, so the downcast happens only for a registered device. The lock
// ends with the call, so the caller must keep the device alive while using the result.
GraphicsDevice* GraphicsDevice::Of(FFDevice* device) {
  std::lock_guard<std::mutex> lock(gDevicesLock);
  return Devices().count(device) ? static_cast<GraphicsDevice*>(device)
                                 : nullptr;
}

// The source is on offer only for the length of this write; update() picks it up from mOffered,
// and a later plain write cannot see a stale one.
int32_t GraphicsDevice::writeDecoded(FFFrame* frame, const AVFrame* source) {
  mOffered = source;
  const int32_t result = write(frame);
  mOffered = nullptr;
  return result;
}

// Beside the 2D device, so that the device family itself names no device.
int32_t ff_device_write_decoded(FFDevice* device,
                                FFFrame* frame,
                                const AVFrame* source) {
  if (GraphicsDevice* graphics = GraphicsDevice::Of(device))
    return graphics->writeDecoded(frame, source);
  return ff_device_write(device, frame);
}

FFDevice* createCef2DDevice(FFDeviceParam* param) {
  auto* device = new GraphicsDevice();
  out_console("create GraphicsDevice");
  return device;
}

// Truncates rather than rounds: with alpha 0.5, 255 becomes 127.
void fillDarkenTable(uint8_t table[256], float alpha) {
  for (int v = 0; v < 256; ++v)
    table[v] = static_cast<uint8_t>((1.0f - alpha) * v);
}

namespace {

// The table of the device's alpha (0.005) is v - (v > 0) - (v > 200), which
// needs no lookups: four pixels at a time.
bool IsDeviceTable(const uint8_t table[256]) {
  // For example 200 must map to 199, and so must 201, which loses 2.
  for (int v = 0; v < 256; ++v) {
    if (table[v] != v - (v > 0) - (v > 200))
      return false;
  }
  return true;
}

// Darkens `count` pixels of one tile row from `src`'s set pixels on.
void MaskRow(uint8_t* dst,
             const uint8_t* src,
             int32_t count,
             const uint8_t table[256],
             bool device_table) {
  int32_t x = 0;
#if defined(__SSE2__)
  if (device_table) {
    const __m128i zero = _mm_setzero_si128();
    // The zero top byte keeps each pixel's fourth byte, its alpha, unchanged.
    const __m128i colour = _mm_set1_epi32(0x00ffffff);
    const __m128i k201 = _mm_set1_epi8(static_cast<char>(201));
    for (; x + 4 <= count; x += 4) {
      int32_t bits;
      memcpy(&bits, src + x, 4);
      // Each bitmap byte over its pixel's three colour bytes.
      __m128i m = _mm_cvtsi32_si128(bits);
      m = _mm_unpacklo_epi8(m, m);
      m = _mm_unpacklo_epi16(m, m);
      m = _mm_andnot_si128(_mm_cmpeq_epi8(m, zero), colour);
      auto* p = reinterpret_cast<__m128i*>(dst + static_cast<size_t>(x) * 4);
      const __m128i d = _mm_loadu_si128(p);
      // -1 where v > 0, and -1 more where v > 200.
      const __m128i above0 = _mm_andnot_si128(_mm_cmpeq_epi8(d, zero), m);
      // SSE2 has no unsigned byte "greater than", so v > 200 is tested as max(v, 201) == v. Adding
      // 0xff wraps to minus one: 255 gets it twice and becomes 253.
      const __m128i above200 =
          _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(d, k201), d), m);
      _mm_storeu_si128(p, _mm_add_epi8(d, _mm_add_epi8(above0, above200)));
    }
  }
#endif
  // Takes the pixels left over from the groups of four, or the whole row when the table is another
  // one. With a count of 10, the last 2 come here.
  for (; x < count; ++x) {
    if (!src[x])
      continue;
    uint8_t* p = dst + static_cast<size_t>(x) * 4;
    p[0] = table[p[0]];
    p[1] = table[p[1]];
    p[2] = table[p[2]];
  }
}

}  // namespace

void applyGrayMask(uint8_t* pixels,
                   size_t stride,
                   int32_t width,
                   int32_t height,
                   const GrayBmp* bmp,
                   const uint8_t table[256]) {
  // A height of zero would also make step_y zero, and the row loop would never advance.
  if (!pixels || !bmp || !bmp->data || bmp->width <= 0 || bmp->height <= 0)
    return;
  const bool device_table = IsDeviceTable(table);
  // Tiles repeat every four strides plus one pixel across and every five heights down. A bitmap of
  // stride 24 and height 10 starts at columns 0, 97, 194 and rows 0, 50, 100; 64-bit steps keep
  // the sums from overflowing.
  const int64_t step_x = 4 * int64_t{bmp->stride} + 1;
  const int64_t step_y = 5 * int64_t{bmp->height};
  for (int64_t row = 0; row < height; row += step_y) {
    for (int64_t col = 0; col < width; col += step_x) {
      // Cuts the tile at the right edge: at column 194 of a 200 pixel view, 6 pixels remain.
      const auto count =
          static_cast<int32_t>(std::min<int64_t>(bmp->width, width - col));
      for (int32_t y = 0; y < bmp->height && row + y < height; ++y) {
        MaskRow(pixels + static_cast<size_t>(row + y) * stride +
                    static_cast<size_t>(col) * 4,
                bmp->data + static_cast<size_t>(y) * bmp->stride, count, table,
                device_table);
      }
    }
  }
}

GraphicsDevice::~GraphicsDevice() {
  {
    std::lock_guard<std::mutex> lock(gDevicesLock);
    Devices().erase(this);
  }
  av_frame_free(&mHeld);
  free(mDarken);
  out_console("delete GraphicsDevice");
}

int32_t GraphicsDevice::open(FFDeviceParam* param) {
  int32_t result = FFVideoDevice::open(param);
  if (result != 0) {
    close();
    return result;
  }
  windowSizeChanged(false);
  frameChanged();
  if (mGrayBmp) {
    // If the allocation fails, the device still opens and render() leaves the mask out.
    mDarken = static_cast<uint8_t*>(malloc(256));
    if (mDarken)
      fillDarkenTable(mDarken, mDarkAlpha);
  }
  PLAYER_TRACE(mAppCtx, "GraphicsDevice inited");
  return 0;
}

// Scaling keeps no state beyond the scaled planes, which follow the size
// asked for: there is no scaler to replace.
void GraphicsDevice::windowSizeChanged(bool /*newScaler*/) {
  mImage = pp::ImageData();
  if (!mWindow || !mWindow->view)
    return;
  // Cleared before the checks, so a failure below leaves no surface and write() drops pictures
  // instead of drawing at the old size.
  mGraphics = pp::Graphics2D();
  const int32_t w = mWindow->width;
  const int32_t h = mWindow->height;
  PLAYER_TRACE(mAppCtx, "view change size.width:%d,height:%d", w, h);
  pp::Instance* instance = PepperInstanceOf(mAppCtx);
  if (!instance || w < 1 || h < 1 || w > kMaxVideoSide || h > kMaxVideoSide)
    return;
  pp::Graphics2D graphics(instance, pp::Size(w, h), false);
  if (graphics.is_null())
    return;
  // A scale of 2 gives 0.5, so a 1600 pixel wide surface covers 800 units of the view.
  if (mWindow->scale > 0)
    graphics.SetScale(1.0f / mWindow->scale);
  if (!instance->BindGraphics(graphics))
    return;
  mGraphics = graphics;
  mWindowWidth = w;
  mWindowHeight = h;
}

void GraphicsDevice::frameChanged() {
  // The next picture is kept at its own size; a redraw before it has none.
  std::lock_guard<std::mutex> lock(mPictureLock);
  mPicture.Reset();
  if (mHeld)
    av_frame_unref(mHeld);
}

int32_t GraphicsDevice::write(FFFrame* frame) {
  if (!mReady.load())
    return kFFWriteBusy;
  // Cleared before the rebuild, so a change noted during it is kept for the next write.
  if (mWindowPending.exchange(false))
    windowSizeChanged(true);
  if (mGraphics.is_null())
    return 0;
  // A null frame skips the update and redraws the last picture.
  if (frame) {
    if (!VideoFrameUsable(mAppCtx, frame))
      return 0;
    update(frame);
  }
  if (!mPicture.HasPicture())
    return 0;
  render();
  return 0;
}

void GraphicsDevice::update(FFFrame* frame) {
  if (frame->width != mWidth || frame->height != mHeight) {
    for (int i = 0; i < 4; ++i)
      mLineSizes[i] = frame->lineSizes[i];
    mPixelFormat = frame->format;
    mWidth = frame->width;
    mHeight = frame->height;
    // Must run before the lock below, since frameChanged() takes the same non-recursive mutex.
    frameChanged();
  }
  const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
  std::lock_guard<std::mutex> lock(mPictureLock);
  // A counted reference keeps the decoded planes as they are for a redraw:
  // no copy of the picture per frame.
  const AVFrame* source = mOffered;
  // The reference is of use only if it owns the very planes the frame points to; otherwise
  // SetPicture() gets them.
  if (source && source->data[0] == frame->data[0] &&
      source->data[1] == frame->data[1] && source->data[2] == frame->data[2] &&
      (mHeld || (mHeld = av_frame_alloc()))) {
    // av_frame_ref() needs an empty destination. The old picture loses its buffers here, but the
    // lock keeps render() out until it is replaced.
    av_frame_unref(mHeld);
    if (av_frame_ref(mHeld, source) == 0 &&
        mPicture.ReferPicture(planes, frame->lineSizes, mWidth, mHeight))
      return;
    av_frame_unref(mHeld);
  }
  mPicture.SetPicture(planes, frame->lineSizes, mWidth, mHeight);
  // Releases the previous picture's buffers when this one did not come by reference.
  if (mHeld)
    av_frame_unref(mHeld);
}

void GraphicsDevice::render() {
  std::lock_guard<std::mutex> lock(mPictureLock);
  if (!mPicture.HasPicture() || mGraphics.is_null())
    return;
  const pp::Size size(mWindowWidth, mWindowHeight);
  // The image is reused while the view keeps its size: one image is in
  // flight at a time, and the host has taken its pixels by the time the
  // flush completes and a render may run again.
  if (mImage.is_null() || !mImage.data() || !(mImage.size() == size)) {
    mImage = pp::ImageData();
    pp::Instance* instance = PepperInstanceOf(mAppCtx);
    if (!instance)
      return;
    pp::ImageData image(instance, PP_IMAGEDATAFORMAT_RGBA_PREMUL, size, false);
    if (image.is_null() || !image.data())
      return;
    mImage = image;
  }
  auto* pixels = static_cast<uint8_t*>(mImage.data());
  if (!mPicture.Render(pixels, mImage.stride(), size.width(), size.height())) {
    // The device stays ready, so the next write may try again with a new image.
    mImage = pp::ImageData();
    return;
  }
  if (mGrayBmp && mDarken)
    applyGrayMask(pixels, mImage.stride(), size.width(), size.height(),
                  mGrayBmp, mDarken);
  out_console("redner image");
  // Set before posting: a completion that ran first would otherwise be overwritten and leave the
  // device busy.
  mReady = false;
  PresentOnMain();
}

void GraphicsDevice::present(void (*done)(void* device, int32_t result)) {
  out_console("to flush state");
  if (mImage.is_null() || mGraphics.is_null()) {
    // close() or a window change may have dropped the image since the post; the completion must
    // still be reported.
    done(this, PP_OK);
    return;
  }
  out_console("Paint view------------------------->");
  mGraphics.ReplaceContents(&mImage);
  // A flush that fails at once still runs the callback.
  mGraphics.Flush(pp::CompletionCallback(done, this));
}

void GraphicsDevice::presented() {
  // A window change noted meanwhile is not applied here but by the next write.
  mReady = true;
}

int32_t GraphicsDevice::setOption(int32_t name, void* value) {
  if (!swapWindow(name, value))
    return 0;
  // When idle, the last picture is redrawn at once at the new size; render() does nothing if there
  // is none.
  if (mReady.load()) {
    windowSizeChanged(true);
    render();
  } else {
    mWindowPending = true;
  }
  return 0;
}

void GraphicsDevice::close() {
  mGraphics = pp::Graphics2D();
  mImage = pp::ImageData();
  {
    std::lock_guard<std::mutex> lock(mPictureLock);
    // The picture may point into mHeld's buffers, so it is reset before they are freed.
    mPicture.Reset();
    av_frame_free(&mHeld);
  }
  free(mDarken);
  // The destructor frees this pointer again, which is harmless only once it is null.
  mDarken = nullptr;
  PLAYER_TRACE(mAppCtx, "GraphicsDevice destroy");
  FFVideoDevice::close();
}
