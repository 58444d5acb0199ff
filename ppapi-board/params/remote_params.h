// Parameters of the remote strokes ("stuPaint") and remote shapes
// ("stuShapeAddTrigger"). The outputs hold the presets on entry; optional
// keys that are missing leave them.
#ifndef LORVAN_PPAPI_BOARD_PARAMS_REMOTE_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_REMOTE_PARAMS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/skia/skia.h"
#include "ppapi/cpp/var.h"

namespace ParamsParser {

struct StuPaintParams {
  std::string cmd;
  std::string id;
  std::string paintPath;
  int32_t color = static_cast<int32_t>(0xFF000000);  // opaque black
  float width = 6.0f;
  // Elements that are not objects or lack a finite "x", "y" or "p" are
  // skipped.
  std::vector<SkPoint> points;
  std::vector<float> pointWidths;
  bool end = false;
  float widthRate = 1.0f;
  float heightRate = 1.0f;
  int32_t type = 0;
  int32_t docId = -1;
  int32_t pageId = -1;
};

struct ShapeAddParams {
  std::string id;
  int32_t type = 0;
  int32_t color = 0;
  float width = 0;
  bool solid = false;
  // Elements that are not objects or lack a finite "x" or "y" are skipped.
  std::vector<SkPoint> points;
  std::string paintPath;
  float widthRate = 1.0f;
  float heightRate = 1.0f;
};

bool GetStuPaintParams(const pp::Var& params, StuPaintParams& out);
bool GetShapeAddParams(const pp::Var& params, ShapeAddParams& out);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_REMOTE_PARAMS_H_
