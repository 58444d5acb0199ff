// Parameters of "setCapturePos".
#ifndef LORVAN_PPAPI_BOARD_PARAMS_CHANNEL_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_CHANNEL_PARAMS_H_

#include <cstdint>

#include "ppapi/cpp/var.h"

namespace ParamsParser {

// "topDist" goes to `top` as soon as it is read, also when the parse then
// fails; a negative "topDist" or a "capHeight" of 0 or less fails.
bool GetCapturePosParams(const pp::Var& params, int32_t& top, int32_t& height);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_CHANNEL_PARAMS_H_
