// file:// URIs for local paths, as the desktop services exchange them.
#ifndef LORVAN_PLATFORM_DESKTOP_FILE_URI_H_
#define LORVAN_PLATFORM_DESKTOP_FILE_URI_H_

#include <string>

namespace lorvan::desktop {

// `absolute_path` must begin with "/"; every byte but the unreserved ones and
// "/" is percent-encoded.
std::string FileUriFromPath(const std::string& absolute_path);

// The local path of a file:// URI (empty or "localhost" host). False for any
// other URI, a bad escape or an encoded NUL.
bool PathFromFileUri(const std::string& uri, std::string* path);

}  // namespace lorvan::desktop

#endif  // LORVAN_PLATFORM_DESKTOP_FILE_URI_H_
