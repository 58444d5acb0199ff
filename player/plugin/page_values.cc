/*
 * Turns loosely typed Pepper vars from the page into plain C++ values, testing the type tag before
 * calling the matching accessor, so data of a wrong type comes back as null.
 */
#include "player/plugin/page_values.h"

#include <cmath>
#include <limits>

namespace player {

std::optional<int32_t> IntOf(const pp::Var& v) {
  if (!v.is_int())
    return std::nullopt;
  return v.AsInt();
}

std::optional<std::string> TextOf(const pp::Var& v) {
  if (!v.is_string())
    return std::nullopt;
  return v.AsString();
}

std::optional<int32_t> SeekMillis(const pp::Var& seconds) {
  double ms;
  if (seconds.is_int())
    ms = static_cast<double>(seconds.AsInt()) * 1000.0;
  else if (seconds.is_double())
    ms = std::trunc(seconds.AsDouble() * 1000.0);
  else
    return std::nullopt;
  // The range test must precede the cast, because converting a double outside int32 is undefined.
  // 2147484 s makes 2147484000 ms, above 2147483647, so the result is null.
  if (!std::isfinite(ms) || ms < std::numeric_limits<int32_t>::min() ||
      ms > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(ms);
}

std::optional<double> PlaybackRateOf(const pp::Var& rate) {
  if (!rate.is_number())
    return std::nullopt;
  const double r = rate.AsDouble();
  if (!std::isfinite(r) || r <= 0)
    return std::nullopt;
  return r;
}

const char* HostRefusal(const std::string& host) {
  if (host.size() > kMaxHostBytes)
    return "too long";
  // The explicit length 3 keeps the NUL in the search set; the literal alone would end before it.
  if (host.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return "holds a line break or NUL";
  return nullptr;
}

std::string ShownValue(const pp::Var& v) {
  return v.is_string() ? v.AsString() : v.DebugString();
}

}  // namespace player
