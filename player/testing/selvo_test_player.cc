// The player's device code in a module of its own, for the plug-in's
// tests: they load it with RTLD_LOCAL as pepper_host loads the player, so
// get_cef_devices is reachable only through this module. It shows the few
// calls the tests make.
#include "player/cef/ff_device.h"
#include "player/cef/registered_unit.h"

#define TEST_PLAYER_EXPORT extern "C" __attribute__((visibility("default")))

// Loads the plug-in as the player's module does, for a program at
// `exe_path`; the loader stays for the process. False when nothing loaded.
TEST_PLAYER_EXPORT bool test_player_register(const char* exe_path) {
  static auto* unit = new RegisteredUnit;
  unit->registerDeviceUnit(exe_path);
  return unit->loaded();
}

TEST_PLAYER_EXPORT FFDevice* test_player_open(FFDeviceParam* param) {
  return ff_device_open(param);
}

TEST_PLAYER_EXPORT int32_t test_player_write(FFDevice* device, FFFrame* frame) {
  return ff_device_write(device, frame);
}

TEST_PLAYER_EXPORT int32_t test_player_set(FFDevice* device,
                                           int32_t name,
                                           void* value) {
  return ff_device_set(device, name, value);
}

TEST_PLAYER_EXPORT void test_player_close(FFDevice** slot) {
  ff_device_close(slot);
}
