// Addresses that arrive as option text (extp and mds tables, the URL-change
// and net-point hooks) are called only once the process registered them
// for that use.
#ifndef LORVAN_MEDIA_EXT_MX_ADDRESS_H_
#define LORVAN_MEDIA_EXT_MX_ADDRESS_H_

#include <cstdint>

#include "media_ext/mx_report.h"

enum MxAddressKind : int {
  kMxAddressExtpTable = 1,
  kMxAddressMdsTable = 2,
  kMxAddressUrlChangeHook = 3,
  kMxAddressNetPointHook = 4,
};

extern "C" {
void mx_register_address(const void* addr, int kind);
void mx_unregister_address(const void* addr, int kind);
}
// Whether addr was registered for kind.
bool mx_address_registered(uintptr_t addr, int kind);
// The address behind an option's decimal text when registered for kind;
// null otherwise.
void* mx_registered_address_from_text(const char* text, int kind);

#endif  // LORVAN_MEDIA_EXT_MX_ADDRESS_H_
