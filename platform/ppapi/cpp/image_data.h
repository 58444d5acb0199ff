#ifndef LORVAN_PLATFORM_PPAPI_CPP_IMAGE_DATA_H_
#define LORVAN_PLATFORM_PPAPI_CPP_IMAGE_DATA_H_

#include "ppapi/c/pp_abi.h"
#include "ppapi/cpp/instance_handle.h"
#include "ppapi/cpp/rect.h"
#include "ppapi/cpp/resource.h"

namespace pp {

// A pixel buffer of 32-bit premultiplied pixels. The native format is
// BGRA_PREMUL (bytes B, G, R, A). Rows are `stride` bytes apart.
class ImageData : public Resource {
 public:
  ImageData() = default;
  // Null when the format is not supported or the size is empty.
  ImageData(const InstanceHandle& instance,
            PP_ImageDataFormat format,
            const Size& size,
            bool init_to_zero);
  ImageData(const ImageData& other) = default;
  ImageData& operator=(const ImageData& other) = default;

  static PP_ImageDataFormat GetNativeImageDataFormat();
  static bool IsImageDataFormatSupported(PP_ImageDataFormat format);

  PP_ImageDataFormat format() const {
    return static_cast<PP_ImageDataFormat>(desc_.format);
  }
  const Size size() const { return Size(desc_.size); }
  int32_t stride() const { return desc_.stride; }
  void* data() const { return data_; }
  // The pixel at `coord`, which must lie inside the image.
  const uint32_t* GetAddr32(const Point& coord) const;
  uint32_t* GetAddr32(const Point& coord);

 private:
  PP_ImageDataDesc desc_{};
  void* data_ = nullptr;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_IMAGE_DATA_H_
