// Fuzzes the URL helpers with text a page or a server controls; the first
// space splits a base from a reference.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "media_ext/mx_url_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find(' ');
  std::string base = in.substr(0, nl);
  std::string rel = nl == std::string::npos ? "" : in.substr(nl + 1);
  char out[4096];
  mx_redact_url(in.c_str(), out, sizeof(out));
  if (strlen(out) >= sizeof(out))
    __builtin_trap();
  mx_redact_headers(in.c_str(), out, sizeof(out));
  char small[16];
  mx_redact_url(in.c_str(), small, sizeof(small));
  if (mx_make_absolute_url(out, sizeof(out), base.c_str(), rel.c_str()) == 0 &&
      strlen(out) >= sizeof(out))
    __builtin_trap();
  mx_make_absolute_url(small, sizeof(small), base.c_str(), rel.c_str());
  return 0;
}
