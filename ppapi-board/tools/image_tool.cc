/*
 * Fits a picture into the canvas and, on the next paint, turns it into a picture object on the
 * page. CreateImageTool computes the placement through Initial; Paint then picks a free image
 * number, writes the file, registers the picture for sync, draws it, hands the object over and
 * restores the previous tool. The number ties the object to its file name. The static helpers work
 * without a tool and share one cached close button behind a lock.
 */
#include "ppapi-board/tools/image_tool.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>

#include "base/clock.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/journaled_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/util.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/tools/shape_tool.h"

namespace {

std::mutex& CloseButtonLock() {
  static std::mutex lock;
  return lock;
}

// Callers hold CloseButtonLock while they use the reference, since it is the shared slot itself
// and not a copy.
sk_sp<SkImage>& CloseButtonData() {
  // Released when the plug-in unloads.
  static sk_sp<SkImage> data;
  return data;
}

// Clamps where a plain cast would wrap; callers do their sums in 64 bits so that these cannot
// overflow first.
int32_t Sat(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

constexpr int kButtonFallbackSide = 16;
constexpr int kButtonInset = 8;
// The top edge of a placed picture, and the margin per device pixel.
constexpr float kTop = 15;
constexpr float kMarginPerPixel = 30;

}  // namespace

// A null page leaves the base empty, so number 5 gives "_img_5.png", a name relative to the
// working folder.
std::string ImageTool::GetImageName(const std::shared_ptr<JournaledPage>& page,
                                    int64_t imageNumber) {
  std::string base = page ? page->GetToolPathFileName() : std::string();
  return base + "_img_" + std::to_string(imageNumber) + ".png";
}

// A failed load leaves the slot empty, so the next call tries again.
sk_sp<SkImage> ImageTool::GetImageCloseButton() {
  std::lock_guard<std::mutex> hold(CloseButtonLock());
  sk_sp<SkImage>& data = CloseButtonData();
  if (!data)
    data = loadImageFromResource(TOOL_IMAGE_DELETE);
  return data;
}

SkRect ImageTool::CalcCloseButtonRectRelativeByRect(const SkRect& rect) {
  sk_sp<SkImage> button = GetImageCloseButton();
  int64_t bw = button ? button->width() : kButtonFallbackSide;
  int64_t bh = button ? button->height() : kButtonFallbackSide;
  int64_t w = SaturatedInt(rect.width());
  // A 16 x 16 button in a rectangle 200 wide spans x 176 to 192 and y 8 to 24. Below a width of 24
  // the left edge turns negative and the button sticks out to the left.
  return SkRect::MakeLTRB(static_cast<float>(Sat(w - bw - kButtonInset)),
                          static_cast<float>(kButtonInset),
                          static_cast<float>(Sat(w - kButtonInset)),
                          static_cast<float>(Sat(kButtonInset + bh)));
}

SkRect ImageTool::CalcCloseButtonRectAbsolute(const SkRect& picture,
                                              const SkRect& relative) {
  return relative.makeOffset(picture.fLeft, picture.fTop);
}

SkRect ImageTool::CalcCloseButtonRectRelativeByImage(const SkImage& image) {
  return CalcCloseButtonRectRelativeByRect(SkRect::MakeWH(
      static_cast<float>(image.width()), static_cast<float>(image.height())));
}

// Null when the pixels cannot be allocated; when only the button fails to load, the result is a
// plain copy.
sk_sp<SkImage> ImageTool::GetImageWithCloseButton(const SkImage& image) {
  SkBitmap bitmap;
  if (!bitmap.tryAllocPixels(image.imageInfo()))
    return nullptr;
  SkCanvas canvas(bitmap);
  // Fresh pixels are undefined, and a translucent picture would blend with them.
  canvas.clear(0);
  canvas.drawImage(&image, 0, 0);
  if (sk_sp<SkImage> button = loadImageFromResource(TOOL_IMAGE_DELETE)) {
    const SkRect at = CalcCloseButtonRectRelativeByImage(image);
    canvas.drawImageRect(button, at, nullptr);
  }
  return SkImage::MakeRasterCopy(bitmap.pixmap());
}

ImageTool::ImageTool(float devicePixelRatio,
                     float canvasScale,
                     sk_sp<SkImage> picture)
    : PaintTool(devicePixelRatio, canvasScale, 0xff00ff00, 0),
      _picture(std::move(picture)) {
  _toolType = TOOL_IMAGE;
}

std::unique_ptr<ImageTool> ImageTool::CreateImageTool(float devicePixelRatio,
                                                      float canvasScale,
                                                      sk_sp<SkImage> picture,
                                                      SkISize canvas) {
  auto tool = std::make_unique<ImageTool>(devicePixelRatio, canvasScale,
                                          std::move(picture));
  tool->Initial(canvas);
  return tool;
}

// With a canvas of 1030 x 630 at ratio 1, the room is 1000 x 600. A 400 x 300 picture keeps its
// size at x 315 to 715, y 15 to 315. Without a picture the placement stays as it was.
void ImageTool::Initial(SkISize canvas) {
  if (!_picture)
    return;
  // Decoded pictures have sides of at least 1: the only divisors.
  const float iw = static_cast<float>(_picture->width());
  const float ih = static_cast<float>(_picture->height());
  const float margin = _devicePixelRatio * kMarginPerPixel;
  const float w = static_cast<float>(canvas.width()) - margin;
  const float h = static_cast<float>(canvas.height()) - margin;
  float left, right, bottom;
  const bool wide = iw > w;
  const bool tall = ih > h;
  // When both sides are too large, the one needing the stronger shrink decides. In a room of 1000
  // x 600, 2000 x 1000 fitted to the width is 500 high, which is below 600, so the width decides
  // and the bottom lands at 515.
  const bool toWidth = wide && (!tall || w * ih / iw < h);
  if (!wide && !tall) {
    left = (w - iw) * 0.5f + kTop;
    right = left + iw;
    bottom = kTop + ih;
  } else if (toWidth) {
    left = kTop;
    right = w + kTop;
    bottom = kTop + ih * w / iw;
  } else {
    // Here the height decides: 1000 x 1200 in the same room becomes 500 x 600, at x 265 to 765.
    const float fitted = iw * h / ih;
    left = (w - fitted) * 0.5f + kTop;
    right = left + fitted;
    bottom = h + kTop;
  }
  _placement = SkRect::MakeLTRB(left, kTop, right, bottom);
}

int64_t ImageTool::NextImageNumber(WBPage* page) const {
  // Two pictures inserted within one second start from the same number; the loop below moves the
  // second to the next free one. With an error code, `exists` reports a failure as false instead
  // of throwing, so a failed lookup ends the loop.
  int64_t number = lorvan::Clock::Get()->NowUnixMs() / 1000;
  if (page->GetToolPathFileName().empty())
    return number;
  std::error_code error;
  while (
      std::filesystem::exists(GetImageName(page->JournalPage(), number), error))
    ++number;
  return number;
}

void ImageTool::WriteImageToFile(WBPage* page, int64_t imageNumber) {
  // Without a journal the name would land in the working folder.
  if (!_picture || page->GetToolPathFileName().empty())
    return;
  sk_sp<SkData> bytes = _picture->encodeToData();
  const std::string name = GetImageName(page->JournalPage(), imageNumber);
  // A failed encode or write is only logged; Paint still adds the object to the page.
  if (!bytes || !WriteRegularFile(name, bytes->data(), bytes->size()))
    WB_LOG("cannot write %s", name.c_str());
}

bool ImageTool::Paint(WBPage* page, bool) {
  if (!_picture) {
    WB_LOG("nullptr");
    return false;
  }
  // A canvas narrower than the margin gives a negative room and so a right edge left of the left
  // one; sorting keeps the object's bounds in order.
  const SkRect box = _placement.makeSorted();
  auto object = std::make_unique<ToolPath>(PATH_IMAGE, _paint);
  object->bounds = box;
  object->path.addRect(box, SkPathDirection::kCW);
  object->image = _picture;
  // Chosen once and kept in the object before the file is written: asking again afterwards would
  // find that file and give a different number.
  object->imageNumber = NextImageNumber(page);
  object->anchorX = ShapeTool::MiddleOf(box).fX;
  object->anchorY = ShapeTool::MiddleOf(box).fY;
  WriteImageToFile(page, object->imageNumber);
  // Computed from the size alone, then moved to the box: for a box from (315, 15) to (715, 315)
  // and a 16 x 16 button, x 376 to 392 becomes 691 to 707, and y 8 to 24 becomes 23 to 39.
  object->closeButtonRect = CalcCloseButtonRectAbsolute(
      box, CalcCloseButtonRectRelativeByRect(
               SkRect::MakeWH(box.width(), box.height())));
  object->syncKey = DataToolManager::Instance()->AddImageToolContent(
      GetImageName(page->JournalPage(), object->imageNumber),
      {_placement.fLeft, _placement.fTop},
      {_placement.fRight, _placement.fBottom}, page);
  if (SkCanvas* canvas = page->GetCanvas())
    canvas->drawImageRect(_picture, _placement, &_paint);
  // The move empties `object`, so its number and key have to be filled in and used before this.
  page->AddToolPath(std::move(object), false, false);
  // Destroys this tool: nothing of it is touched afterwards.
  page->RestoreOldTool();
  return false;
}

// With the picture gone, a later Paint logs and adds nothing.
void ImageTool::Reset() {
  _drawing = false;
  _placement = SkRect::MakeEmpty();
  _picture.reset();
}

// Takes over the record; the text format itself lives in the codec, as it does for the restore
// below.
void ImageTool::WritePathToString(ToolPathPtr record, std::string& out) {
  tool_path_codec::WriteImagePath(std::move(record), out);
}

ToolPathPtr ImageTool::RestorePathFromString(
    const std::vector<std::string>& fields,
    SkPaint& paint,
    const std::shared_ptr<JournaledPage>& page) {
  return tool_path_codec::RestoreImagePath(fields, paint, page);
}
