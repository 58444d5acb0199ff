// The host table as the pp:: classes reach it. Not for plug-in code.
#ifndef LORVAN_PLATFORM_PPAPI_CPP_BROWSER_H_
#define LORVAN_PLATFORM_PPAPI_CPP_BROWSER_H_

#include "ppapi/c/pp_abi.h"

namespace pp::internal {
// The host's table; null before the module is initialised.
const LorvanPPB* Browser();
}  // namespace pp::internal

#endif  // LORVAN_PLATFORM_PPAPI_CPP_BROWSER_H_
