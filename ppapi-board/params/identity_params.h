// Parameters of "initInstance" and "updateUserId".
#ifndef LORVAN_PPAPI_BOARD_PARAMS_IDENTITY_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_IDENTITY_PARAMS_H_

#include <cstdint>
#include <string>

#include "ppapi/cpp/var.h"

namespace ParamsParser {

// What "initInstance" gives, before the device pixel ratio is applied.
struct InitInstanceParams {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string user_id;
  std::string client_name;
  float device_pixel_ratio = 1.0f;
  bool open_data_channel = true;
  bool clip_fit_doc = false;
  int32_t data_channel_factor = 1;
};

// Reads the keys in their order into `out`, each as it is read, so a
// failure part way leaves the earlier ones in place; the class id goes to
// `class_id`. The ratio, the data channel and the clip flag take their
// defaults before each is read.
bool GetInitInstanceParams(const pp::Var& params,
                           InitInstanceParams& out,
                           std::string& class_id);
bool GetUserIdParams(const pp::Var& params, std::string& user_id);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_IDENTITY_PARAMS_H_
