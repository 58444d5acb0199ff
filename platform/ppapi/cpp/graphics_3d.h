#ifndef LORVAN_PLATFORM_PPAPI_CPP_GRAPHICS_3D_H_
#define LORVAN_PLATFORM_PPAPI_CPP_GRAPHICS_3D_H_

#include "ppapi/c/gles2.h"
#include "ppapi/cpp/completion_callback.h"
#include "ppapi/cpp/instance_handle.h"
#include "ppapi/cpp/resource.h"

namespace pp {

// An OpenGL ES 2 context drawing into an off-screen colour buffer of
// WIDTH x HEIGHT. Draw through the PPB_OpenGLES2 table (or plain gl* calls
// after glSetCurrentContextPPAPI) on one thread; SwapBuffers from that
// thread or from the main thread presents the frame and completes on the
// main thread. Null when no context can be made.
class Graphics3D : public Resource {
 public:
  Graphics3D() = default;
  // `attrib_list` holds name/value pairs ended by PP_GRAPHICS3DATTRIB_NONE.
  Graphics3D(const InstanceHandle& instance, const int32_t attrib_list[]);
  Graphics3D(const Graphics3D& other) = default;
  Graphics3D& operator=(const Graphics3D& other) = default;

  int32_t ResizeBuffers(int32_t width, int32_t height);
  int32_t SwapBuffers(const CompletionCallback& cc);
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_GRAPHICS_3D_H_
