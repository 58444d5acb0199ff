// Parameters of "requestSnapShort".
#ifndef LORVAN_PPAPI_BOARD_PARAMS_SNAPSHOT_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_SNAPSHOT_PARAMS_H_

#include <cstdint>

#include "ppapi/cpp/var.h"

namespace ParamsParser {

// "docId" and "page" as "switchPage" reads them; "type" any number.
bool GetRequestSnapShortParams(const pp::Var& params,
                               int32_t& docId,
                               int32_t& page,
                               int32_t& type);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_SNAPSHOT_PARAMS_H_
