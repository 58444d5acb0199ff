#include "platform/desktop/file_uri.h"

#include <string_view>

#include "base/url_escape.h"

namespace lorvan::desktop {

std::string FileUriFromPath(const std::string& absolute_path) {
  return "file://" + lorvan::EscapePercent(absolute_path, "-._~/");
}

bool PathFromFileUri(const std::string& uri, std::string* path) {
  const std::string kScheme = "file://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0)
    return false;
  size_t slash = uri.find('/', kScheme.size());
  if (slash == std::string::npos)
    return false;
  std::string host = uri.substr(kScheme.size(), slash - kScheme.size());
  if (!host.empty() && host != "localhost")
    return false;
  // A query or fragment is cut off. With neither, `end` is npos and substr limits the length to
  // what remains.
  size_t end = uri.find_first_of("?#", slash);
  std::string out;
  if (!lorvan::UnescapePercentStrict(
          std::string_view(uri).substr(slash, end - slash), &out))
    return false;
  *path = out;
  return true;
}

}  // namespace lorvan::desktop
