// Parameters of the page-list commands.
#ifndef LORVAN_PPAPI_BOARD_PARAMS_PAGE_LIST_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_PAGE_LIST_PARAMS_H_

#include <cstdint>
#include <string>

#include "platform/skia/skia.h"
#include "ppapi/cpp/var.h"

namespace ParamsParser {

// "newPage" and "addPage": only "docId" and "page" (numbers, 0 or more)
// can fail the parse; the other keys keep the caller's presets when they
// are missing. isPdf: "dataType" contains "pdf" (case-sensitive).
bool GetNewPageParams(const pp::Var& params,
                      int32_t& docId,
                      int32_t& pageIndex,
                      sk_sp<SkData>& background,
                      bool& active,
                      bool& isPdf,
                      std::string& pageUrl);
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
