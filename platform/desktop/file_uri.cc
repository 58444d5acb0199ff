#include "platform/desktop/file_uri.h"

namespace lorvan::desktop {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FileUriFromPath(const std::string& absolute_path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : absolute_path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                c == '~' || c == '/';
    if (keep) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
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
  std::string out;
  for (size_t i = slash; i < uri.size(); ++i) {
    char c = uri[i];
    if (c == '?' || c == '#')
      break;
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 2 >= uri.size())
      return false;
    int hi = HexValue(uri[i + 1]), lo = HexValue(uri[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
      return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  *path = out;
  return true;
}

}  // namespace lorvan::desktop
