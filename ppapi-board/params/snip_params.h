// Parameters of "screenSnapshot".
#ifndef LORVAN_PPAPI_BOARD_PARAMS_SNIP_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_SNIP_PARAMS_H_

#include "ppapi/cpp/var.h"

namespace ParamsParser {

// A dictionary with the boolean "minimize".
bool GetCaptureImageParams(const pp::Var& params, bool& minimize);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_SNIP_PARAMS_H_
