#ifndef LORVAN_PLATFORM_PPAPI_CPP_RESOURCE_H_
#define LORVAN_PLATFORM_PPAPI_CPP_RESOURCE_H_

#include "ppapi/c/pp_abi.h"

namespace pp {

// A counted reference to a host resource; 0 is the null resource.
class Resource {
 public:
  Resource() = default;
  Resource(const Resource& other);
  Resource& operator=(const Resource& other);
  Resource(Resource&& other) noexcept;
  Resource& operator=(Resource&& other) noexcept;
  virtual ~Resource();

  bool is_null() const { return id_ == 0; }
  PP_Resource pp_resource() const { return id_; }
  // Takes over a reference the caller owns.
  void PassRefFromConstructor(PP_Resource id);
  void Clear();

 private:
  PP_Resource id_ = 0;
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_RESOURCE_H_
