/*
 * Reads the application context out of an option dictionary, and applies such a dictionary to an
 * object without losing that entry for the next one.
 */
#include "media_ext/mx_options.h"

#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

extern "C" {

APPCtx* get_appctx_from_dict(AVDictionary** options) {
  if (!options || !*options)
    return nullptr;
  AVDictionaryEntry* e = av_dict_get(*options, "appctx", nullptr, 0);
  if (!e)
    return nullptr;
  return reinterpret_cast<APPCtx*>(
      static_cast<intptr_t>(strtoll(e->value, nullptr, 10)));
}

int mx_av_opt_set_dict2(void* obj, AVDictionary** options, int search_flags) {
  // av_opt_set_dict2 frees the entries it consumes, so the text is copied first; a pointer into
  // the entry would dangle at the av_dict_set below.
  std::string appctx;
  bool has_appctx = false;
  if (options && *options) {
    if (AVDictionaryEntry* e = av_dict_get(*options, "appctx", nullptr, 0)) {
      appctx = e->value;
      has_appctx = true;
    }
  }
  int ret = av_opt_set_dict2(obj, options, search_flags);
  if (ret < 0 || !has_appctx)
    return ret;  // on failure the dictionary is as it was
  if (!av_dict_get(*options, "appctx", nullptr, 0))
    av_dict_set(options, "appctx", appctx.c_str(), 0);
  return ret;
}

}  // extern "C"
