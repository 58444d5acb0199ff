// Loads the outside audio-device plug-in from the bundle, once per module,
// and lets it add its device to the factory table.
#ifndef LORVAN_PLAYER_CEF_REGISTERED_UNIT_H_
#define LORVAN_PLAYER_CEF_REGISTERED_UNIT_H_

#include <string>

#include "player/base/player_export.h"

extern "C" {
// Appended to the bundle's Contents folder.
PLAYER_EXPORT extern const char SELVO_PATH[];
}

class RegisteredUnit {
 public:
  RegisteredUnit() = default;
  ~RegisteredUnit();
  RegisteredUnit(const RegisteredUnit&) = delete;
  RegisteredUnit& operator=(const RegisteredUnit&) = delete;

  // The plug-in's path: `exe_path` (null: this process's executable) cut
  // just before its first "Frameworks" component, then SELVO_PATH. Empty
  // when the path is not absolute or has no such component.
  static std::string pluginPath(const char* exe_path);

  // Loads the plug-in by that absolute path and calls its registerSelvo
  // once. Nothing happens on a second call or when it cannot be found.
  void registerDeviceUnit(const char* exe_path = nullptr);

  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
  bool tried_ = false;
};

#endif  // LORVAN_PLAYER_CEF_REGISTERED_UNIT_H_
