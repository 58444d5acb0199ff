// Conversion between logical and device pixels, rounding down.
#ifndef LORVAN_HOST_SHARED_GEOMETRY_UTIL_H_
#define LORVAN_HOST_SHARED_GEOMETRY_UTIL_H_

#include "platform/cef/runtime/cef_types.h"

namespace client {

// floor(value * device_scale_factor), in single precision.
int LogicalToDevice(int value, float device_scale_factor);
// Each of x, y, width and height converted on its own.
CefRect LogicalToDevice(const CefRect& value, float device_scale_factor);
// floor(value / device_scale_factor), in single precision.
int DeviceToLogical(int value, float device_scale_factor);

}  // namespace client

#endif  // LORVAN_HOST_SHARED_GEOMETRY_UTIL_H_
