// The plug-in module entry of test programs that never load the player as
// a plug-in; programs that do define their own.
#include "ppapi/cpp/module.h"

namespace pp {
__attribute__((weak)) Module* CreateModule() {
  return nullptr;
}
}  // namespace pp
