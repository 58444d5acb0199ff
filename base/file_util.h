// Writing descriptors and files whole.
#ifndef LORVAN_BASE_FILE_UTIL_H_
#define LORVAN_BASE_FILE_UTIL_H_

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace lorvan {

// Writes all of `data` to `fd` (a file, pipe or socket), carrying on after
// short writes and signals. A reader that is gone makes it fail with EPIPE,
// never raises SIGPIPE. False with errno set on any other failure (a
// non-blocking descriptor that is full fails with EAGAIN).
bool WriteFully(int fd, std::string_view data);

// Replaces `path` with a file holding `data`, whole or not at all: written
// to a new file in the same folder, flushed to disk and renamed over the old
// one, which stays as it was when any step fails. The new file gets `mode`
// (the umask does not apply). False with errno set on failure.
bool WriteFileAtomically(const std::filesystem::path& path,
                         std::string_view data,
                         mode_t mode = 0600);

}  // namespace lorvan

#endif  // LORVAN_BASE_FILE_UTIL_H_
