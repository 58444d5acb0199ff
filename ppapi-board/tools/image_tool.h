// The image tool. For now only the picture objects' file names and their
// close button, which the line reader and the page need.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_IMAGE_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_IMAGE_TOOL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/skia/skia.h"

class JournaledPage;

class ImageTool {
 public:
  // The journal path + "_img_" + number + ".png".
  static std::string GetImageName(const std::shared_ptr<JournaledPage>& page,
                                  int64_t imageNumber);
  // The button image, loaded on first use; none while it cannot be loaded.
  static sk_sp<SkImage> GetImageCloseButton();
  // The button's rectangle relative to the rectangle's top-left corner: 8
  // pixels inside the right and top edges (a 16 x 16 button when the image
  // cannot be loaded).
  static SkRect CalcCloseButtonRectRelativeByRect(const SkRect& rect);
  // The relative rectangle moved by the picture's top-left corner.
  static SkRect CalcCloseButtonRectAbsolute(const SkRect& picture,
                                            const SkRect& relative);
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_IMAGE_TOOL_H_
