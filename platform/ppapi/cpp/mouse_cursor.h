#ifndef LORVAN_PLATFORM_PPAPI_CPP_MOUSE_CURSOR_H_
#define LORVAN_PLATFORM_PPAPI_CPP_MOUSE_CURSOR_H_

#include "ppapi/c/pp_abi.h"
#include "ppapi/cpp/image_data.h"
#include "ppapi/cpp/instance_handle.h"
#include "ppapi/cpp/rect.h"

namespace pp {

class MouseCursor {
 public:
  // A stock cursor, or PP_MOUSECURSOR_TYPE_CUSTOM with a non-null image in
  // the native format of at most 32 x 32 and a hot spot inside it. False when
  // the custom image or hot spot is not usable.
  static bool SetCursor(const InstanceHandle& instance,
                        PP_MouseCursor_Type type,
                        const ImageData& image = ImageData(),
                        const Point& hot_spot = Point(0, 0));
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_MOUSE_CURSOR_H_
