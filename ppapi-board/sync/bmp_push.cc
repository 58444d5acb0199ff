#include "ppapi-board/sync/bmp_push.h"

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_canvas.h"
#include "platform/skia/sk_paint.h"
#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/sync/service_slot.h"

BmpPush::BmpPush() = default;
BmpPush::~BmpPush() = default;

// The capture thread comes with the frame channel.
void BmpPush::StartCapture() {}

void BmpPush::SetWbInstance(WBInstance* instance) {
  std::lock_guard<std::mutex> hold(lock_);
  instance_ = instance;
}

void BmpPush::EmptyInstance(WBInstance* instance) {
  std::lock_guard<std::mutex> hold(lock_);
  if (instance_ == instance)
    instance_ = nullptr;
  ForgetLockedPushInstance(instance);
}

void BmpPush::SetCapturePos(int32_t top, int32_t height) {
  std::lock_guard<std::mutex> hold(lock_);
  capture_top_ = top;
  capture_height_ = height;
}

void BmpPush::UpdateUserId(const std::string& user_id) {
  std::lock_guard<std::mutex> hold(lock_);
  // The frame file that follows the id comes with the frame channel.
  user_id_ = user_id;
}

void BmpPush::SetWbPipeName(const std::string& name) {
  if (name.empty())
    return;
  std::lock_guard<std::mutex> hold(lock_);
  pipe_name_ = name;
}

std::unique_ptr<pp::ImageData> BmpPush::GetCursorImage(CursorType kind,
                                                       WBInstance* instance) {
  if (kind != kCursorBrush && kind != kCursorEraser && kind != kCursorLaser &&
      kind != kCursorPointer && kind != kCursorLine)
    return nullptr;
  sk_sp<SkImage> picture =
      loadImageFromResource(static_cast<TOOL_IMAGE_ID>(kind));
  if (!picture || !instance)
    return nullptr;
  auto image = std::make_unique<pp::ImageData>(
      instance, pp::ImageData::GetNativeImageDataFormat(),
      pp::Size(kCursorSize, kCursorSize), true);
  if (!image->data())
    return nullptr;
  SkBitmap bitmap;
  if (!bitmap.installPixels(
          SkImageInfo::MakeN32Premul(kCursorSize, kCursorSize), image->data(),
          image->stride()))
    return nullptr;
  SkCanvas canvas(bitmap);
  SkPaint paint;
  paint.setFilterQuality(kMedium_SkFilterQuality);
  canvas.drawImageRect(picture, SkRect::MakeWH(kCursorSize, kCursorSize),
                       &paint);
  return image;
}
