#ifndef LORVAN_PLATFORM_PPAPI_CPP_MODULE_H_
#define LORVAN_PLATFORM_PPAPI_CPP_MODULE_H_

// The plug-in's module: one per process, made by pp::CreateModule.
#include <map>

#include "ppapi/c/pp_abi.h"
#include "ppapi/cpp/core.h"

namespace pp {

class Instance;

class Module {
 public:
  Module();
  virtual ~Module();

  // The module of this process; null before CreateModule ran.
  static Module* Get();

  // After construction, before any instance; false refuses to load.
  virtual bool Init();
  virtual Instance* CreateInstance(PP_Instance instance) = 0;

  PP_Module pp_module() const { return pp_module_; }
  Core* core() { return &core_; }
  // A host table by name (for example PPB_OPENGLES2_INTERFACE), or null.
  const void* GetBrowserInterface(const char* interface_name);
  Instance* InstanceForPPInstance(PP_Instance instance);

  // Used by the library's entry points.
  bool InternalInit(PP_Module module, LorvanGetInterface get_interface);
  void AddInstance(PP_Instance id, Instance* instance);
  void RemoveInstance(PP_Instance id);
  const std::map<PP_Instance, Instance*>& current_instances() const {
    return instances_;
  }

 private:
  PP_Module pp_module_ = 0;
  LorvanGetInterface get_interface_ = nullptr;
  Core core_;
  std::map<PP_Instance, Instance*> instances_;
};

// Defined by each plug-in: returns a new module, which the library owns.
Module* CreateModule();

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_MODULE_H_
