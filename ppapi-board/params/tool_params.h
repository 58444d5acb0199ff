// Parameters of the tool commands. The outputs hold the command's defaults
// on entry; a key that is skipped leaves its output as it was.
#ifndef LORVAN_PPAPI_BOARD_PARAMS_TOOL_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_TOOL_PARAMS_H_

#include <cstdint>
#include <string>

#include "platform/skia/skia.h"
#include "ppapi/cpp/var.h"

namespace ParamsParser {

// "color" (a number, no line when missing) and "width" (above 0) decide;
// "solid", "mode" (int only) and "touchWidth" (0 or more) are optional.
bool GetChooseBrushParams(const pp::Var& params,
                          int32_t& color,
                          float& width,
                          bool& solid,
                          float& touchWidth,
                          int32_t& mode);
bool GetColorWidthParams(const pp::Var& params,
                         int32_t& color,
                         float& width,
                         bool& solid);
bool GetChooseLineParams(const pp::Var& params,
                         int32_t& color,
                         float& width,
                         bool& dashed);
// True for any dictionary; "type" counts only as an int.
bool GetEraserParams(const pp::Var& params, int32_t& type);
bool GetRegularParams(const pp::Var& params, bool& regular);
bool GetTextParams(const pp::Var& params,
                   int32_t& color,
                   float& size,
                   int32_t& index,
                   int32_t& x,
                   int32_t& y,
                   std::string& text,
                   bool& finished);
// An empty buffer, or bytes that do not decode, leave `picture` empty and
// still answer true.
bool GetInsertImageParams(const pp::Var& params, sk_sp<SkImage>& picture);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_TOOL_PARAMS_H_
