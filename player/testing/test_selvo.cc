// A stand-in of the outside device plug-in: its entry puts a factory into
// row 0 of the player's table. The factory makes no device; it counts how
// often the player asked it.
#include "player/cef/ff_device.h"

extern "C" {

__attribute__((visibility("default"))) int test_selvo_entry_calls = 0;
__attribute__((visibility("default"))) int test_selvo_factory_calls = 0;

#if TEST_SELVO_ENTRY
static FFDevice* CreateSelvoDevice(FFDeviceParam* param) {
  ++test_selvo_factory_calls;
  return nullptr;
}

__attribute__((visibility("default"))) int registerSelvo() {
  ++test_selvo_entry_calls;
  get_cef_devices()[0].create = CreateSelvoDevice;
  return 0;
}
#endif

}  // extern "C"
