/*
 * Scales whole pixel values by the device factor, one number at a time; the rectangle version
 * applies the same rule to each field.
 */
#include "host/shared/geometry_util.h"

#include <cmath>

namespace client {

int LogicalToDevice(int value, float device_scale_factor) {
  // Floor comes before the cast because a cast rounds towards zero: -3 at 1.5 is -4.5 and must
  // become -5, not -4.
  float scaled = std::floor(static_cast<float>(value) * device_scale_factor);
  return static_cast<int>(scaled);
}

CefRect LogicalToDevice(const CefRect& value, float device_scale_factor) {
  return CefRect(LogicalToDevice(value.x, device_scale_factor),
                 LogicalToDevice(value.y, device_scale_factor),
                 LogicalToDevice(value.width, device_scale_factor),
                 LogicalToDevice(value.height, device_scale_factor));
}

int DeviceToLogical(int value, float device_scale_factor) {
  float scaled = std::floor(static_cast<float>(value) / device_scale_factor);
  return static_cast<int>(scaled);
}

}  // namespace client
