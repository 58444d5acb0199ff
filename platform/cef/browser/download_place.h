// Internal: where a finished download goes when it must not replace a file:
// the first free name of "f.bin", "f (1).bin", "f (2).bin", ..., each one
// short enough for the folder's file system.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_DOWNLOAD_PLACE_H_
#define LORVAN_PLATFORM_CEF_BROWSER_DOWNLOAD_PLACE_H_

#include <cstddef>
#include <filesystem>
#include <string>

namespace lorvan::cef {

// The n-th name for `name` ("f.tar.gz": "f (1).tar.gz"), at most
// `max_bytes` long: the stem is shortened, never inside a UTF-8 character,
// before the number and the extension.
std::string NumberedName(const std::string& name, int n, size_t max_bytes);

// The longest name a file in `folder` may have (255 when unknown).
size_t MaxNameBytes(const std::filesystem::path& folder);

// Moves `from` to `target`'s folder under the first free numbered name of
// its name, atomically (a file that appears meanwhile is not replaced
// either); the path it got, or empty with errno telling why not.
std::filesystem::path PlaceWithoutOverwriting(
    const std::filesystem::path& from,
    const std::filesystem::path& target);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_DOWNLOAD_PLACE_H_
