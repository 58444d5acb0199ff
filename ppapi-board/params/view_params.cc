/*
 * Parses the foreground flag and the view position from Pepper dictionaries. A missing or wrongly
 * typed key gives false, but the sign of a coordinate never does.
 */
#include "ppapi-board/params/view_params.h"

#include <optional>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/params_util.h"

namespace ParamsParser {

bool GetSetForegroundParams(const pp::Var& params, bool& foreground) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  std::optional<bool> flag = ReadBool(pp::VarDictionary(params), "foreground");
  if (!flag) {
    WB_LOG("cannot find foreground key");
    return false;
  }
  foreground = *flag;
  return true;
}

bool GetPositionParams(const pp::Var& params, int32_t& x, int32_t& y) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  std::optional<int32_t> xPos = ReadNumber(d, "xPos");
  if (!xPos) {
    WB_LOG("cannot find xPos key");
    return false;
  }
  // Only logged: -20 is stored as it is and the parse goes on.
  if (*xPos < 0)
    WB_LOG("xPos:%d less 0", *xPos);
  x = *xPos;
  // x is already stored here, so a missing yPos returns false with x changed and y as it was.
  std::optional<int32_t> yPos = ReadNumber(d, "yPos");
  if (!yPos) {
    WB_LOG("cannot find yPos key");
    return false;
  }
  if (*yPos < 0)
    WB_LOG("yPos:%d less 0", *yPos);
  y = *yPos;
  return true;
}

}  // namespace ParamsParser
