/*
 * Reads the page address of a snapshot request through the page-switch parser, then adds the
 * required "type".
 */
#include "ppapi-board/params/snapshot_params.h"

#include <optional>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/page_list_params.h"
#include "ppapi-board/params/params_util.h"

namespace ParamsParser {

bool GetRequestSnapShortParams(const pp::Var& params,
                               int32_t& docId,
                               int32_t& page,
                               int32_t& type) {
  if (!GetSwitchPageParams(params, docId, page))
    return false;
  // GetSwitchPageParams has already established that params is a dictionary. docId and page are
  // stored by now, even if "type" is missing.
  std::optional<int32_t> kind = ReadNumber(pp::VarDictionary(params), "type");
  if (!kind) {
    WB_LOG("Get type error");
    return false;
  }
  type = *kind;
  return true;
}

}  // namespace ParamsParser
