// The plug-in's module: one per process. It owns the life of the
// process-wide services: the logger, the tablet hooks and the pushers.
#ifndef LORVAN_PPAPI_BOARD_BOARD_MODULE_H_
#define LORVAN_PPAPI_BOARD_BOARD_MODULE_H_

#include "ppapi/cpp/module.h"

class WBModule : public pp::Module {
 public:
  WBModule();
  ~WBModule() override;
  pp::Instance* CreateInstance(PP_Instance instance) override;
};

#endif  // LORVAN_PPAPI_BOARD_BOARD_MODULE_H_
