// The board's 2D graphics and the copies of the page bitmap that the push
// threads read.
#include <algorithm>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi/cpp/size.h"

bool WBInstance::CreateContext(int width, int height, bool bind) {
  // Made and bound once: later pages of other sizes share it.
  if (_contextBound)
    return true;
  _graphics = pp::Graphics2D(
      this, pp::Size(std::max(width, 0), std::max(height, 0)), true);
  // A board not sized yet has no surface, which is no failure.
  if (_graphics.is_null() && width > 0 && height > 0) {
    WB_LOG("%d, Unable to create 2d context, width:%d, height:%d",
           pp_instance(), width, height);
    return false;
  }
  // A canvas of device pixels fills the element's page units.
  _graphics.SetScale(1.0f / _devicePixelRatio);
  if (!bind)
    return true;
  if (BindGraphics(_graphics)) {
    _contextBound = true;
  } else {
    WB_LOG("%d, Unable to bind 2d context", pp_instance());
    _graphics = pp::Graphics2D();
  }
  return true;
}

bool WBInstance::MakeFlushImage(int width, int height) {
  const pp::Size size(std::max(width, 0), std::max(height, 0));
  if (!_flushImage.is_null() && _flushImage.size() == size)
    return true;
  // The old image goes first: both at once would be two pages.
  _flushImage = pp::ImageData();
  _flushWhole = true;
  _flushImage = pp::ImageData(this, PP_IMAGEDATAFORMAT_RGBA_PREMUL, size, true);
  if (_flushImage.is_null()) {
    WB_LOG("%d, flush image allocation failed, width:%d, height:%d",
           pp_instance(), size.width(), size.height());
    return false;
  }
  return true;
}

void WBInstance::SwapBuffer(const SkBitmap& bitmap) {
  std::lock_guard<std::mutex> hold(_bitmapLock);
  // Pixels of its own, reused while the size holds: the push threads never
  // read pixels being drawn, and copy out only under the lock.
  if (!WBPage::CopyIntoTarget(bitmap, _swapBitmap, false, SkRect::MakeEmpty()))
    _swapBitmap.reset();
}

void WBInstance::SwapSendToClientBuffer(const SkBitmap& bitmap) {
  std::lock_guard<std::mutex> hold(_bitmapLock);
  if (!WBPage::CopyIntoTarget(bitmap, _sendBitmap, false, SkRect::MakeEmpty()))
    _sendBitmap.reset();
}
