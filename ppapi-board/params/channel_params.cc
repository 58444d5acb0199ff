/*
 * Checks two numbers in order, the distance before the height, and stops at the first unusable one
 * with a log line that names it.
 */
#include "ppapi-board/params/channel_params.h"

#include <optional>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/params_util.h"

namespace ParamsParser {

bool GetCapturePosParams(const pp::Var& params, int32_t& top, int32_t& height) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  std::optional<int32_t> topDist = ReadNumber(d, "topDist");
  if (!topDist) {
    WB_LOG("cannot find topDist key");
    return false;
  }
  // A distance of -5 is therefore left in `top` although the call returns false.
  top = *topDist;
  if (*topDist < 0) {
    WB_LOG("topDist:%d less 0", *topDist);
    return false;
  }
  std::optional<int32_t> capHeight = ReadNumber(d, "capHeight");
  if (!capHeight) {
    WB_LOG("cannot find capHeight key");
    return false;
  }
  // Zero fails here, though it passes for the distance; `height` is written only after this check.
  if (*capHeight <= 0) {
    WB_LOG("capHeight:%d less 0", *capHeight);
    return false;
  }
  height = *capHeight;
  return true;
}

}  // namespace ParamsParser
