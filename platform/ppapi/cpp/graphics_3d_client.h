#ifndef LORVAN_PLATFORM_PPAPI_CPP_GRAPHICS_3D_CLIENT_H_
#define LORVAN_PLATFORM_PPAPI_CPP_GRAPHICS_3D_CLIENT_H_

#include "ppapi/cpp/instance_handle.h"

namespace pp {

class Instance;

// Mixed into an instance to hear of lost 3D contexts.
class Graphics3DClient {
 public:
  explicit Graphics3DClient(Instance* instance);
  virtual ~Graphics3DClient();
  virtual void Graphics3DContextLost() = 0;

 private:
  Instance* instance_;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_GRAPHICS_3D_CLIENT_H_
