/*
 * Checks the length, then the two dot names, then each character, and stops at the first failure.
 */
#include "base/name_check.h"

namespace lorvan {

bool IsSafeName(std::string_view name, size_t max_len) {
  if (name.empty() || name.size() > max_len)
    return false;
  if (name == "." || name == "..")
    return false;
  for (char c : name) {
    // Spelled-out ranges keep the locale out of it and refuse every non-ASCII byte.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

}  // namespace lorvan
