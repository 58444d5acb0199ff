// Option dictionaries that carry the application context ("appctx": the
// decimal text of its address) from every context to the ones it opens.
#ifndef LORVAN_MEDIA_EXT_MX_OPTIONS_H_
#define LORVAN_MEDIA_EXT_MX_OPTIONS_H_

extern "C" {
#include <libavutil/dict.h>
}

#include "media_ext/mx_report.h"

extern "C" {
// The "appctx" entry read as a signed decimal address; null without one.
APPCtx* get_appctx_from_dict(AVDictionary** options);
// av_opt_set_dict2, except that "appctx" always stays in the leftover.
int mx_av_opt_set_dict2(void* obj, AVDictionary** options, int search_flags);
}

#endif  // LORVAN_MEDIA_EXT_MX_OPTIONS_H_
