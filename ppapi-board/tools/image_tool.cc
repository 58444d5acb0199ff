#include "ppapi-board/tools/image_tool.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/record/journaled_page.h"
#include "ppapi-board/record/util.h"

namespace {

std::mutex& CloseButtonLock() {
  static std::mutex lock;
  return lock;
}

sk_sp<SkImage>& CloseButtonData() {
  // Released when the plug-in unloads.
  static sk_sp<SkImage> data;
  return data;
}

int32_t Sat(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

constexpr int kButtonFallbackSide = 16;
constexpr int kButtonInset = 8;

}  // namespace

std::string ImageTool::GetImageName(const std::shared_ptr<JournaledPage>& page,
                                    int64_t imageNumber) {
  std::string base = page ? page->GetToolPathFileName() : std::string();
  return base + "_img_" + std::to_string(imageNumber) + ".png";
}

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
  return SkRect::MakeLTRB(static_cast<float>(Sat(w - bw - kButtonInset)),
                          static_cast<float>(kButtonInset),
                          static_cast<float>(Sat(w - kButtonInset)),
                          static_cast<float>(Sat(kButtonInset + bh)));
}

SkRect ImageTool::CalcCloseButtonRectAbsolute(const SkRect& picture,
                                              const SkRect& relative) {
  return relative.makeOffset(picture.fLeft, picture.fTop);
}
