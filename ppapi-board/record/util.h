// Geometry and text helpers of the board's records.
#ifndef LORVAN_PPAPI_BOARD_RECORD_UTIL_H_
#define LORVAN_PPAPI_BOARD_RECORD_UTIL_H_

#include <cstdint>

// An odd value gains 1 (the largest int stays, having no even above it).
int32_t RoundUpToEven(int32_t value);

// Truncates toward zero, saturating at the int range; NaN gives 0.
int32_t SaturatedInt(float value);

#endif  // LORVAN_PPAPI_BOARD_RECORD_UTIL_H_
