/*
 * Reads one text out of a dictionary; a value that is no dictionary and a missing text share one
 * failure path, which leaves `guid` unchanged.
 */
#include "ppapi-board/params/camera_params.h"

#include <optional>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/params_util.h"

namespace ParamsParser {

bool GetStartCaptureCameraParams(const pp::Var& params, std::string& guid) {
  std::optional<std::string> text;
  if (params.is_dictionary())
    text = ReadText(pp::VarDictionary(params), "guid");
  if (!text) {
    WB_LOG("guid not a string");
    return false;
  }
  guid = *text;
  return true;
}

}  // namespace ParamsParser
