// Parameters of "initInstance" and "updateUserId".
#ifndef LORVAN_PPAPI_BOARD_PARAMS_IDENTITY_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_IDENTITY_PARAMS_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "ppapi/cpp/var.h"

namespace ParamsParser {

// Where "initInstance" stores what it reads, before the device pixel ratio
// is applied: the board's own members.
struct InitInstanceTargets {
  int32_t* x;
  int32_t* y;
  int32_t* width;
  int32_t* height;
  std::string* user_id;
  std::string* client_name;
  float* device_pixel_ratio;
  std::atomic<bool>* open_data_channel;
  bool* clip_fit_doc;
  std::atomic<int32_t>* data_channel_factor;
};

// Reads the keys in their order, storing each as it is read, so a failure
// part way leaves the earlier ones in place; the class id goes to
// `class_id`. The ratio, the data channel and the clip flag take their
// defaults before each is read.
bool GetInitInstanceParams(const pp::Var& params,
                           const InitInstanceTargets& out,
                           std::string& class_id);
bool GetUserIdParams(const pp::Var& params, std::string& user_id);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_IDENTITY_PARAMS_H_
