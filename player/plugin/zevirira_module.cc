/*
 * Supplies the module object that Pepper asks for at load time and, through it, the player
 * instances.
 */
#include "player/plugin/zevirira_module.h"

#include <atomic>

#include "player/plugin/vek_player_instance.h"

ZEViriraModule::ZEViriraModule() {
  static std::atomic<bool> registered{false};
  // The atomic exchange lets a single constructor register, even if several run at once.
  if (!registered.exchange(true))
    unit_.registerDeviceUnit();
}

ZEViriraModule::~ZEViriraModule() = default;

pp::Instance* ZEViriraModule::CreateInstance(PP_Instance instance) {
  return new VekPlayerInstance(instance);
}

namespace pp {

Module* CreateModule() {
  return new ZEViriraModule;
}

}  // namespace pp
