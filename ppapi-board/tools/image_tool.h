// Inserting one picture: "insertImage" makes the tool current, and the
// next paint fits the picture into the page, writes its bytes beside the
// page's journal, hands the picture object to the page and gives the page
// its previous tool back. Also the picture objects' close button and file
// names, which the move tool, the page and the line reader use.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_IMAGE_TOOL_H_
#define LORVAN_PPAPI_BOARD_TOOLS_IMAGE_TOOL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/skia/skia.h"
#include "ppapi-board/tools/paint_tool.h"

class JournaledPage;

class ImageTool : public PaintTool {
 public:
  ImageTool(float devicePixelRatio, float canvasScale, sk_sp<SkImage> picture);

  // A tool with the picture placed for the canvas.
  static std::unique_ptr<ImageTool> CreateImageTool(float devicePixelRatio,
                                                    float canvasScale,
                                                    sk_sp<SkImage> picture,
                                                    SkISize canvas);
  // The placement: 15 from the top, centred, never enlarged, shrunk to
  // fit within a margin of 30 per device pixel.
  void Initial(SkISize canvas);

  bool HandleMouse(const pp::MouseInputEvent&, WBPage*, bool) override {
    return false;
  }
  // Places the picture and gives the page its previous tool back, which
  // destroys this tool.
  bool Paint(WBPage* page, bool full) override;
  void Reset() override;

  // Writes the picture's bytes (as decoded from, else PNG) to the picture
  // file of the number; nothing without a journal path.
  void WriteImageToFile(WBPage* page, int64_t imageNumber);

  // The journal path + "_img_" + number + ".png".
  static std::string GetImageName(const std::shared_ptr<JournaledPage>& page,
                                  int64_t imageNumber);
  // The button image, loaded on first use; none while it cannot be loaded.
  static sk_sp<SkImage> GetImageCloseButton();
  // The button's rectangle relative to the rectangle's top-left corner: 8
  // pixels inside the right and top edges (a 16 x 16 button when the image
  // cannot be loaded).
  static SkRect CalcCloseButtonRectRelativeByRect(const SkRect& rect);
  static SkRect CalcCloseButtonRectRelativeByImage(const SkImage& image);
  // The relative rectangle moved by the picture's top-left corner.
  static SkRect CalcCloseButtonRectAbsolute(const SkRect& picture,
                                            const SkRect& relative);
  // A copy of the image with the close button drawn on it.
  static sk_sp<SkImage> GetImageWithCloseButton(const SkImage& image);

  static void WritePathToString(ToolPathPtr record, std::string& out);
  static ToolPathPtr RestorePathFromString(
      const std::vector<std::string>& fields,
      SkPaint& paint,
      const std::shared_ptr<JournaledPage>& page);

  const SkRect& placement() const { return _placement; }
  const sk_sp<SkImage>& picture() const { return _picture; }

 private:
  // Whole seconds of the clock, raised past numbers whose file exists.
  int64_t NextImageNumber(WBPage* page) const;

  SkRect _placement = SkRect::MakeEmpty();
  sk_sp<SkImage> _picture;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_IMAGE_TOOL_H_
