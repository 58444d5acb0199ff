// Copies of the page bitmap for the board and its push threads.
#include <cstdint>
#include <cstring>
#include <new>

#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"

namespace {

// The target's size from (x, y) of the source, both of one pixel format.
void CopyRows(const SkBitmap& source, int x, int y, const SkBitmap& target) {
  const size_t bytes =
      static_cast<size_t>(target.width()) * target.bytesPerPixel();
  for (int row = 0; row < target.height(); ++row)
    memcpy(target.getAddr(0, row), source.getAddr(x, y + row), bytes);
}

// `area` of the source (the whole source without `crop`) into the target,
// of the area's size. A copy at 1:1 (all but fractional crops) moves the
// rows as they are, the bytes a clear and a draw would leave.
void CopyArea(const SkBitmap& source,
              bool crop,
              const SkRect& area,
              const SkBitmap& target) {
  const SkIRect whole = SkIRect::MakeXYWH(static_cast<int>(area.fLeft),
                                          static_cast<int>(area.fTop),
                                          target.width(), target.height());
  const bool rows =
      !crop ||
      (SkRect::Make(whole) == area && whole.fLeft >= 0 && whole.fTop >= 0 &&
       whole.fRight <= source.width() && whole.fBottom <= source.height());
  if (rows) {
    CopyRows(source, crop ? whole.fLeft : 0, crop ? whole.fTop : 0, target);
    return;
  }
  SkCanvas canvas(target);
  canvas.clear(SK_ColorTRANSPARENT);
  canvas.drawBitmapRect(source, area,
                        SkRect::MakeIWH(target.width(), target.height()),
                        nullptr, SkCanvas::kStrict_SrcRectConstraint);
}

}  // namespace

bool WBPage::CopyIntoTarget(const SkBitmap& source,
                            SkBitmap& target,
                            bool crop,
                            SkRect area) {
  if (source.width() <= 0 || source.height() <= 0)
    return false;
  SkImageInfo info =
      crop ? SkImageInfo::Make(static_cast<int>(area.width()),
                               static_cast<int>(area.height()),
                               source.colorType(), source.alphaType())
           : source.info();
  if (info.isEmpty())
    return false;
  // The target is reused while its size holds: push threads copy every
  // frame.
  if (target.isNull() || target.dimensions() != info.dimensions() ||
      target.colorType() != info.colorType()) {
    target.reset();
    if (!target.tryAllocPixels(info))
      return false;
  }
  CopyArea(source, crop, area, target);
  return true;
}

SkBitmap WBPage::CopySkBitmap(const SkBitmap& source,
                              SkBitmap& target,
                              bool crop,
                              SkRect area) {
  if (!CopyIntoTarget(source, target, crop, area))
    return SkBitmap();
  SkBitmap result;
  if (!result.tryAllocPixels(target.info()))
    return SkBitmap();
  CopyRows(target, 0, 0, result);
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
  // Straight from the board's copy into the caller's buffer: a pusher
  // calling every 33 ms allocates only when the frame size changes.
  std::lock_guard<std::mutex> hold(_instance->_bitmapLock);
  const bool scaled = _instance->_status.load() == WBInstance::kScaled;
  const SkBitmap& source =
      scaled ? _instance->_sendBitmap : _instance->_swapBitmap;
  const bool crop = !scaled && _instance->_clipFitDoc.load();
  if (source.width() <= 0 || source.height() <= 0)
    return;
  SkImageInfo info =
      crop ? SkImageInfo::Make(static_cast<int>(_frameCropRect.width()),
                               static_cast<int>(_frameCropRect.height()),
                               source.colorType(), source.alphaType())
           : source.info();
  if (info.isEmpty())
    return;
  const size_t rowBytes = info.minRowBytes();
  const size_t bytes = info.computeByteSize(rowBytes);
  if (bytes == 0 || bytes == SIZE_MAX)
    return;
  try {
    buffer.resize(bytes);
  } catch (const std::bad_alloc&) {
    // A frame skipped, not the process.
    return;
  }
  SkBitmap target;
  if (!target.installPixels(info, buffer.data(), rowBytes))
    return;
  const SkRect area = crop ? _frameCropRect : SkRect::MakeEmpty();
  CopyArea(source, crop, area, target);
  out = target;
}
