// Parameters of "setForeground" and "positionChanged".
#ifndef LORVAN_PPAPI_BOARD_PARAMS_VIEW_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_VIEW_PARAMS_H_

#include <cstdint>

#include "ppapi/cpp/var.h"

namespace ParamsParser {

bool GetSetForegroundParams(const pp::Var& params, bool& foreground);
// Each value is stored as it is read; a negative one is logged and kept.
bool GetPositionParams(const pp::Var& params, int32_t& x, int32_t& y);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_VIEW_PARAMS_H_
