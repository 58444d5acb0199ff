// The plug-in's entry: the player calls registerSelvo once after loading
// it, and the plug-in puts its device's factory into row 0 of the table the
// player's get_cef_devices returns.
//
// The plug-in links nothing of the player. The player is itself a plug-in
// its host loads with RTLD_LOCAL, so get_cef_devices is not in the global
// scope; it is looked up in the object that called the entry, then in
// every loaded object.
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

#include "platform/selvo/selvo_device.h"
#include "platform/selvo/selvo_record.h"

namespace {

using TableFunction = FFDeviceFactory* (*)();

// get_cef_devices of one loaded object and what it links; null `name` is
// the program with the global scope.
TableFunction TableOf(const char* name) {
  void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle)
    return nullptr;
  auto table =
      reinterpret_cast<TableFunction>(dlsym(handle, "get_cef_devices"));
  // The object stays loaded: this only drops the count NOLOAD added.
  dlclose(handle);
  return table;
}

int CollectName(dl_phdr_info* info, size_t, void* names) {
  static_cast<std::vector<std::string>*>(names)->push_back(
      info->dlpi_name ? info->dlpi_name : "");
  return 0;
}

TableFunction FindTable(void* caller) {
  Dl_info info{};
  if (caller && dladdr(caller, &info) && info.dli_fname && *info.dli_fname) {
    if (TableFunction table = TableOf(info.dli_fname))
      return table;
  }
  // Names are gathered first: dlopen is not called with the loader's list
  // locked.
  std::vector<std::string> names;
  dl_iterate_phdr(CollectName, &names);
  for (const std::string& name : names) {
    if (TableFunction table = TableOf(name.empty() ? nullptr : name.c_str()))
      return table;
  }
  return nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int registerSelvo() {
  TableFunction table = FindTable(__builtin_return_address(0));
  FFDeviceFactory* rows = table ? table() : nullptr;
  selvo::Record({"registerSelvo", rows != nullptr});
  if (!rows)
    return -1;
  rows[0].create = selvo::AudioDevice::Create;
  return 0;
}
