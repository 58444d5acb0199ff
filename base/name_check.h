// Names that arrive from a page or a peer and become file, socket or
// shared-memory names must not be able to leave their folder.
#ifndef LORVAN_BASE_NAME_CHECK_H_
#define LORVAN_BASE_NAME_CHECK_H_

#include <cstddef>
#include <string_view>

namespace lorvan {

// True for a single path component of 1..max_len characters drawn from
// [A-Za-z0-9._-] that is not "." or "..".
bool IsSafeName(std::string_view name, size_t max_len = 128);

}  // namespace lorvan

#endif  // LORVAN_BASE_NAME_CHECK_H_
