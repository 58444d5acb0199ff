#ifndef LORVAN_PLATFORM_PPAPI_CPP_INSTANCE_HANDLE_H_
#define LORVAN_PLATFORM_PPAPI_CPP_INSTANCE_HANDLE_H_

#include "ppapi/c/pp_abi.h"

namespace pp {

class Instance;

// Names an instance; made from an Instance pointer or its number.
class InstanceHandle {
 public:
  InstanceHandle(Instance* instance);        // NOLINT: implicit by design
  InstanceHandle(const Instance* instance);  // NOLINT
  explicit InstanceHandle(PP_Instance id) : id_(id) {}
  PP_Instance pp_instance() const { return id_; }

 private:
  PP_Instance id_;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_INSTANCE_HANDLE_H_
