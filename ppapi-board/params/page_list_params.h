// Parameters of the page-list commands.
#ifndef LORVAN_PPAPI_BOARD_PARAMS_PAGE_LIST_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_PAGE_LIST_PARAMS_H_

#include <cstdint>
#include <string>

#include "platform/skia/skia.h"
#include "ppapi/cpp/var.h"

namespace ParamsParser {

// What "newPage" and "addPage" carry, with the presets of missing keys.
struct NewPageParams {
  int32_t docId = -1;
  int32_t pageIndex = -1;
  sk_sp<SkData> background;
  bool active = false;
  bool isPdf = false;  // "dataType" contains "pdf" (case-sensitive)
  std::string pageUrl;
};

// Only "docId" and "page" (numbers, 0 or more) can fail the parse.
bool GetNewPageParams(const pp::Var& params, NewPageParams& out);
// "switchPage" and "switchDynamicPPtPage".
bool GetSwitchPageParams(const pp::Var& params,
                         int32_t& docId,
                         int32_t& pageIndex);
// "deletePage": "page" is optional and any number is taken.
bool GetDeletePageParams(const pp::Var& params,
                         int32_t& docId,
                         int32_t& pageIndex);
// "setReleaseMemory": "size" must be a 32-bit integer (no double).
bool GetSetReleaseMemoryParams(const pp::Var& params, int32_t& size);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_PAGE_LIST_PARAMS_H_
