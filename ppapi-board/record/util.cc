#include "ppapi-board/record/util.h"

#include <cmath>
#include <limits>

int32_t RoundUpToEven(int32_t value) {
  if (value % 2 != 0 && value != std::numeric_limits<int32_t>::max())
    return value + 1;
  return value;
}

int32_t SaturatedInt(float value) {
  if (std::isnan(value))
    return 0;
  // 2^31 is the first float above the range; -2^31 is in it.
  if (value >= 2147483648.0f)
    return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f)
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}
