// Option dictionaries that carry the application context ("appctx": the
// decimal text of its address) from every context to the ones it opens.
#ifndef LORVAN_MEDIA_EXT_MX_OPTIONS_H_
#define LORVAN_MEDIA_EXT_MX_OPTIONS_H_

#include <cstdint>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include "media_ext/mx_report.h"

// An unsigned 64-bit option of a private context (an address, a handle, a
// time), 0 by default.
constexpr AVOption MxUint64Option(const char* name,
                                  const char* help,
                                  int offset,
                                  int flags) {
  return {name,
          help,
          offset,
          AV_OPT_TYPE_UINT64,
          {.i64 = 0},
          0,
          static_cast<double>(UINT64_MAX),
          flags,
          nullptr};
}

// The "appctx" option (a decoding parameter) and "plh" (parent log handle,
// both ways) of a private context, at their offsets.
constexpr AVOption MxAppCtxOption(int offset) {
  return MxUint64Option("appctx", "appctx", offset, AV_OPT_FLAG_DECODING_PARAM);
}
constexpr AVOption MxPlhOption(int offset) {
  return MxUint64Option(
      "plh", "parent log handle", offset,
      AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
}
// The network-point hook's address (called only when registered).
constexpr AVOption MxSetApFunOption(int offset) {
  return MxUint64Option(
      "set_ap_fun", "Set network point", offset,
      AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
}

extern "C" {
// The "appctx" entry read as a signed decimal address; null without one.
APPCtx* get_appctx_from_dict(AVDictionary** options);
// av_opt_set_dict2, except that "appctx" always stays in the leftover.
int mx_av_opt_set_dict2(void* obj, AVDictionary** options, int search_flags);
}

#endif  // LORVAN_MEDIA_EXT_MX_OPTIONS_H_
