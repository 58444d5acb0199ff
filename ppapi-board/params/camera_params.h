// Parameters of "startCaptureCamera".
#ifndef LORVAN_PPAPI_BOARD_PARAMS_CAMERA_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_CAMERA_PARAMS_H_

#include <string>

#include "ppapi/cpp/var.h"

namespace ParamsParser {

// A dictionary with the text "guid"; anything else logs "guid not a
// string".
bool GetStartCaptureCameraParams(const pp::Var& params, std::string& guid);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_CAMERA_PARAMS_H_
