// Copies of the page bitmap for the board and its push threads.
#include <cstring>

#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"

SkBitmap WBPage::CopySkBitmap(const SkBitmap& source,
                              SkBitmap& target,
                              bool crop,
                              SkRect area) {
  if (source.width() <= 0 || source.height() <= 0)
    return SkBitmap();
  SkImageInfo info =
      crop ? SkImageInfo::Make(static_cast<int>(area.width()),
                               static_cast<int>(area.height()),
                               source.colorType(), source.alphaType())
           : source.info();
  if (info.isEmpty())
    return SkBitmap();
  // The target is reused while its size holds: push threads copy every
  // frame.
  if (target.isNull() || target.dimensions() != info.dimensions() ||
      target.colorType() != info.colorType()) {
    target.reset();
    if (!target.tryAllocPixels(info))
      return SkBitmap();
  }
  {
    SkCanvas canvas(target);
    canvas.clear(SK_ColorTRANSPARENT);
    if (crop) {
      canvas.drawBitmapRect(source, area,
                            SkRect::MakeWH(info.width(), info.height()),
                            nullptr, SkCanvas::kStrict_SrcRectConstraint);
    } else {
      canvas.drawBitmap(source, 0, 0);
    }
  }
  SkBitmap result;
  if (!result.tryAllocPixels(target.info()))
    return SkBitmap();
  SkCanvas canvas(result);
  canvas.drawBitmap(target, 0, 0);
  return result;
}

void WBPage::SwapBuffer(int) {
  if (_instance && _bitmap.width() > 0 && _bitmap.height() > 0)
    _instance->SwapBuffer(_bitmap);
}

void WBPage::GetBitMap(SkBitmap& out,
                       std::vector<char>& buffer,
                       bool&,
                       bool&,
                       bool take) {
  if (!take || !_instance)
    return;
  SkBitmap copy;
  {
    std::lock_guard<std::mutex> hold(_instance->_bitmapLock);
    if (_instance->_status == WBInstance::kScaled) {
      copy = CopySkBitmap(_instance->_sendBitmap, _frameScratch[0], false,
                          SkRect::MakeEmpty());
    } else {
      copy = CopySkBitmap(_instance->_swapBitmap, _frameScratch[1],
                          _instance->_clipFitDoc, _frameCropRect);
    }
  }
  if (copy.width() <= 0 || copy.height() <= 0)
    return;
  buffer.resize(copy.computeByteSize());
  memcpy(buffer.data(), copy.getPixels(), buffer.size());
  out.installPixels(copy.info(), buffer.data(), copy.rowBytes());
}
