#include "player/player/ff_options.h"

#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavutil/dict.h>
}

void init_opts(FFOptionCtx* o) {
  av_dict_set(&o->sws_dict, "flags", "bicubic", 0);
}

void init_appctx_opt(FFOptionCtx* o, APPCtx* ctx) {
  char text[32];
  snprintf(text, sizeof(text), "%llu",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ctx)));
  av_dict_set(&o->format_opts, "appctx", text, 0);
}

void uninit_opts(FFOptionCtx* o) {
  av_dict_free(&o->sws_dict);
  av_dict_free(&o->swr_opts);
  av_dict_free(&o->format_opts);
  av_dict_free(&o->codec_opts);
}
