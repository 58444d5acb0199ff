#ifndef LORVAN_PLATFORM_PPAPI_CPP_GRAPHICS_2D_H_
#define LORVAN_PLATFORM_PPAPI_CPP_GRAPHICS_2D_H_

#include "ppapi/cpp/completion_callback.h"
#include "ppapi/cpp/image_data.h"
#include "ppapi/cpp/instance_handle.h"
#include "ppapi/cpp/rect.h"
#include "ppapi/cpp/resource.h"

namespace pp {

// A 2D drawing surface. Paints and replacements are applied at the next
// Flush; a flush completes asynchronously on the main thread, and only one
// may be in flight (a second gets PP_ERROR_INPROGRESS).
class Graphics2D : public Resource {
 public:
  Graphics2D() = default;
  Graphics2D(const InstanceHandle& instance,
             const Size& size,
             bool is_always_opaque);
  Graphics2D(const Graphics2D& other) = default;
  Graphics2D& operator=(const Graphics2D& other) = default;

  const Size& size() const { return size_; }
  void PaintImageData(const ImageData& image, const Point& top_left);
  void PaintImageData(const ImageData& image,
                      const Point& top_left,
                      const Rect& src_rect);
  // The image becomes the contents at the next flush; do not draw into it
  // afterwards.
  void ReplaceContents(ImageData* image);
  int32_t Flush(const CompletionCallback& cc);
  // Device pixels per CSS pixel of the surface; > 0.
  bool SetScale(float scale);
  float GetScale();

 private:
  Size size_;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_GRAPHICS_2D_H_
