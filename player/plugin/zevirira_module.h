// The player plug-in's module: loads the outside audio-device plug-in once
// per process and makes one VekPlayerInstance per embed element.
#ifndef LORVAN_PLAYER_PLUGIN_ZEVIRIRA_MODULE_H_
#define LORVAN_PLAYER_PLUGIN_ZEVIRIRA_MODULE_H_

#include "player/cef/registered_unit.h"
#include "ppapi/cpp/module.h"

class ZEViriraModule : public pp::Module {
 public:
  ZEViriraModule();
  ~ZEViriraModule() override;

  pp::Instance* CreateInstance(PP_Instance instance) override;

 private:
  RegisteredUnit unit_;
};

#endif  // LORVAN_PLAYER_PLUGIN_ZEVIRIRA_MODULE_H_
