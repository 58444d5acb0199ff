/*
 * Finds the plug-in's library from the executable's path, loads it and calls its entry point.
 * registerDeviceUnit makes one attempt per object, successful or not, and the library stays loaded
 * until the destructor closes it, so what the entry hands out from that library must not be used
 * after that.
 */
#include "player/cef/registered_unit.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "player/base/player_log.h"

extern "C" {
const char SELVO_PATH[] = "/Frameworks/plugins/libSelvo.so";
}

namespace {

constexpr size_t kPathMax = 1024;

std::string OwnExecutable() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0)
    return std::string();
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace

RegisteredUnit::~RegisteredUnit() {
  if (handle_) {
    dlclose(handle_);
    out_console("deregister AudioUnitDevice success");
  }
}

std::string RegisteredUnit::pluginPath(const char* exe_path) {
  std::string exe = exe_path ? std::string(exe_path) : OwnExecutable();
  if (exe.empty() || exe[0] != '/')
    return std::string();
  // The first component that is exactly "Frameworks".
  size_t at = 0;
  for (;;) {
    at = exe.find("/Frameworks", at);
    if (at == std::string::npos)
      return std::string();
    size_t end = at + strlen("/Frameworks");
    if (end == exe.size() || exe[end] == '/')
      break;
    // A longer name such as "/Frameworks2" is passed over: in "/a/Frameworks2/Frameworks/x" the
    // match at 2 ends at 13 on a '2', and the search goes on from there to the match at 14.
    at = end;
  }
  std::string path = exe.substr(0, at) + SELVO_PATH;
  if (path.size() >= kPathMax)
    return std::string();
  return path;
}

void RegisteredUnit::registerDeviceUnit(const char* exe_path) {
  if (tried_)
    return;
  tried_ = true;
  std::string path = pluginPath(exe_path);
  out_console("libPath:%s", path.c_str());
  if (path.empty())
    return;
  out_console("register AudioUnitDevice start");
  void* handle = dlopen(path.c_str(), RTLD_LAZY);
  if (!handle) {
    out_console("register AudioUnitDevice falied");
    const char* error = dlerror();
    out_console("nullptr error:%s ", error ? error : "");
    return;
  }
  // Kept before the entry is looked up, so a library without registerSelvo still counts as loaded
  // and is closed by the destructor.
  handle_ = handle;
  out_console("register AudioUnitDevice success");
  using Entry = int (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, "registerSelvo"));
  if (!entry) {
    out_console("can't find function  'registerSelvo'");
    return;
  }
  entry();
  out_console("registerSelvo() called success");
}
