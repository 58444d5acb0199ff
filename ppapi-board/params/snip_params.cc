/*
 * Reads the one required flag of the screen capture command and leaves `minimize` untouched on
 * failure.
 */
#include "ppapi-board/params/snip_params.h"

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/params_util.h"

namespace ParamsParser {

bool GetCaptureImageParams(const pp::Var& params, bool& minimize) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  std::optional<bool> flag = ReadBool(pp::VarDictionary(params), "minimize");
  // Tests whether the key was found; a flag of false is a valid value.
  if (!flag) {
    WB_LOG("cannot find minimize key");
    return false;
  }
  minimize = *flag;
  return true;
}

}  // namespace ParamsParser
