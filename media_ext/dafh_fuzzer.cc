// Fuzzes the adaptive-FLV manifest with what a server controls: probe and
// parse the bytes, then form every representation's URL against a remote, a
// local and no manifest URL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "media_ext/mx_dafh_manifest.h"

extern "C" {
#include <libavutil/mem.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int n = size > 1 << 20 ? 1 << 20 : static_cast<int>(size);
  dafh_probe(data, n);
  DafhManifest* m = parse_dafh(reinterpret_cast<const char*>(data), n);
  for (int i = -1; i <= get_dafh_streams_nb(m); ++i) {
    for (const char* base : {"http://h/a/b.fmpd?x=1", "/tmp/m/x.fmpd",
                             static_cast<const char*>(nullptr)}) {
      char* path = get_dafh_stream_path(m, i, base);
      if (path && strlen(path) > kDafhMaxUrlSize)
        __builtin_trap();
      av_free(path);
    }
    get_dafh_stream_type(m, i);
    get_dafh_stream_filesize(m, i);
    is_dafh_max_bitrate_stream(m, i);
    is_dafh_min_bitrate_stream(m, i);
  }
  for (int mode = 0; mode < 4; ++mode)
    select_dafh_best_stream(m, 0, 500, mode);
  free_dafh(m);
  return 0;
}
