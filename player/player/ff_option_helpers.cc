// The option helpers around the table: per-stream codec options, rotation,
// arrays, and the argument-list helpers the player itself never calls.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "player/player/ff_options.h"

namespace {

// Set by register_exit and run by exit_program; null means no callback.
void (*g_exit_fn)(int ret) = nullptr;

}  // namespace

// Positive when st matches, 0 when it does not, negative when the specifier cannot be read; only
// the last is logged.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec) {
  int ret = avformat_match_stream_specifier(s, st, spec);
  if (ret < 0)
    av_log(s, AV_LOG_ERROR, "Invalid stream specifier: %s.\n", spec);
  return ret;
}

// Builds a new dictionary, owned by the caller, with the entries of opts that suit this one
// stream. Specifiers and type prefixes are removed from the names: for a video stream "threads:v"
// and "vthreads" both end up as "threads", and a later entry replaces an earlier one of the same
// name. One unreadable specifier discards the whole result and gives null, which is also what an
// empty result looks like.
AVDictionary* filter_codec_opts(AVDictionary* opts,
                                int codec_id,
                                AVFormatContext* s,
                                AVStream* st,
                                const AVCodec* codec) {
  AVDictionary* ret = nullptr;
  const AVDictionaryEntry* t = nullptr;
  const AVClass* cc = avcodec_get_class();
  if (!codec)
    codec = avcodec_find_decoder(static_cast<AVCodecID>(codec_id));
  // av_opt_find accepts an option only if it carries all of these bits, so an encoder-only option
  // or one for another stream type is not found.
  int flags = AV_OPT_FLAG_DECODING_PARAM;
  char prefix = 0;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      prefix = 'v';
      flags |= AV_OPT_FLAG_VIDEO_PARAM;
      break;
    case AVMEDIA_TYPE_AUDIO:
      prefix = 'a';
      flags |= AV_OPT_FLAG_AUDIO_PARAM;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      prefix = 's';
      flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
      break;
    default:
      break;
  }
  // An empty key with this flag matches every entry, so the loop walks the whole dictionary.
  while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
    char* colon = strchr(t->key, ':');
    if (colon) {
      int match = check_stream_specifier(s, st, colon + 1);
      if (match < 0) {
        av_dict_free(&ret);
        return nullptr;
      }
      if (!match)
        continue;
    }
    // Compare the name without its specifier.
    char name[128];
    size_t len = colon ? static_cast<size_t>(colon - t->key) : strlen(t->key);
    // A name that does not fit with its terminator is skipped, not cut, as a cut name could match
    // another option.
    if (len >= sizeof(name))
      continue;
    memcpy(name, t->key, len);
    name[len] = 0;
    const AVClass* priv = codec ? codec->priv_class : nullptr;
    // The plain name is tried before the prefixed one. With no decoder there is no private class
    // to ask, so the entry is passed on unfiltered.
    if (av_opt_find(&cc, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) ||
        !codec ||
        (priv &&
         av_opt_find(&priv, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))) {
      av_dict_set(&ret, name, t->value, 0);
    } else if (prefix && name[0] == prefix &&
               av_opt_find(&cc, name + 1, nullptr, flags,
                           AV_OPT_SEARCH_FAKE_OBJ)) {
      av_dict_set(&ret, name + 1, t->value, 0);
    }
  }
  return ret;
}

// Returns one dictionary per stream, in stream order, for the count at the time of the call;
// single entries may be null. The caller frees each dictionary and then the array. Null means no
// streams or no memory.
AVDictionary** setup_find_stream_info_opts(AVFormatContext* s,
                                           AVDictionary* codec_opts) {
  if (!s->nb_streams)
    return nullptr;
  auto** opts = static_cast<AVDictionary**>(
      av_calloc(s->nb_streams, sizeof(AVDictionary*)));
  if (!opts) {
    av_log(nullptr, AV_LOG_ERROR,
           "Could not alloc memory for stream options.\n");
    return nullptr;
  }
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    opts[i] = filter_codec_opts(codec_opts, s->streams[i]->codecpar->codec_id,
                                s, s->streams[i], nullptr);
  }
  return opts;
}

// Gives the clockwise turn in degrees, from 0 up to but not including 360. The framework's angle
// is counterclockwise, hence the minus: 90 becomes -90 and then 270. No matrix, or one without a
// valid angle, gives 0.
double get_rotation(AVStream* st) {
  const uint8_t* matrix =
      av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  double theta = 0;
  if (matrix)
    theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(theta))
    theta = 0;
  theta = fmod(theta, 360);
  if (theta < 0)
    theta += 360;
  // Rounding noise just below a full turn counts as none: -0.001 became 359.999 above and is now
  // 0.
  if (360 - theta < 0.0025)
    theta = 0;
  // Up to 2 degrees off a quarter turn passes quietly. 358.5 is compared with 360 and passes, 92.5
  // is compared with 90 and is logged, but still returned.
  if (fabs(theta - 90 * round(theta / 90)) > 2) {
    av_log(nullptr, AV_LOG_WARNING,
           "Rotation %.2f is not a multiple of 90 degrees.\n", theta);
  }
  return theta;
}

// Grows the array to exactly new_size and zeroes the added elements. It never shrinks, and on
// failure the array and its count stay as they were, so the caller still owns the old block.
int grow_array(void** array, int elem_size, int* nb_elems, int new_size) {
  if (new_size < 0 || elem_size <= 0 ||
      static_cast<int64_t>(new_size) * elem_size > INT32_MAX) {
    av_log(nullptr, AV_LOG_ERROR, "Array too big.\n");
    return AVERROR(EINVAL);
  }
  if (*nb_elems >= new_size)
    return 0;
  auto* grown =
      static_cast<uint8_t*>(av_realloc_array(*array, new_size, elem_size));
  if (!grown) {
    av_log(nullptr, AV_LOG_ERROR, "Could not alloc buffer.\n");
    return AVERROR(ENOMEM);
  }
  memset(grown + static_cast<size_t>(*nb_elems) * elem_size, 0,
         static_cast<size_t>(new_size - *nb_elems) * elem_size);
  *array = grown;
  *nb_elems = new_size;
  return 0;
}

void print_error(const char* filename, int err) {
  char text[AV_ERROR_MAX_STRING_SIZE];
  av_strerror(err, text, sizeof(text));
  av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", filename, text);
}

// The parser works on a copy of the current flags, which takes effect only if the text is
// accepted.
int opt_cpuflags(void*, const char*, const char* arg) {
  unsigned flags = av_get_cpu_flags();
  int ret = av_parse_cpu_caps(&flags, arg);
  if (ret < 0)
    return ret;
  av_force_cpu_flags(static_cast<int>(flags));
  return 0;
}

int opt_max_alloc(void*, const char*, const char* arg) {
  char* tail;
  unsigned long long max = strtoull(arg, &tail, 10);
  // The second test catches text without any digits, including an empty string.
  if (*tail || tail == arg) {
    av_log(nullptr, AV_LOG_FATAL, "Invalid max_alloc \"%s\".\n", arg);
    return AVERROR(EINVAL);
  }
  av_max_alloc(static_cast<size_t>(max));
  return 0;
}

int opt_report(const char*) {
  return 0;
}

void register_exit(void (*cb)(int ret)) {
  g_exit_fn = cb;
}

// Does not end the process itself: without a callback, or when the callback returns, control goes
// back to the caller.
void exit_program(int ret) {
  if (g_exit_fn)
    g_exit_fn(ret);
}

void init_dynload() {}

// Prints the options of cls, then descends into its child classes. The address of the class
// pointer serves as the object, since no real one exists.
void show_help_children(const AVClass* cls, int flags) {
  if (cls->option) {
    av_opt_show2(&cls, nullptr, flags, 0);
    printf("\n");
  }
  void* iter = nullptr;
  const AVClass* child;
  while ((child = av_opt_child_class_iterate(cls, &iter)))
    show_help_children(child, flags);
}

void log_callback_help(void*, int, const char* fmt, va_list vl) {
  vfprintf(stdout, fmt, vl);
}

// Returns the index of the option in argv, or 0 if it is absent, which is free for this use
// because the search starts at 1. Names outside the table are compared as written.
int locate_option(int argc,
                  char** argv,
                  const OptionDef* options,
                  const char* optname) {
  for (int i = 1; i < argc; ++i) {
    const char* cur = argv[i];
    if (*cur++ != '-')
      continue;
    const OptionDef* po = find_option(options, cur);
    if (!po->name && cur[0] == 'n' && cur[1] == 'o')
      po = find_option(options, cur + 2);
    if ((!po->name && !strcmp(cur, optname)) ||
        (po->name && !strcmp(optname, po->name))) {
      return i;
    }
    // Steps over the option's value, so that a value starting with a dash is not taken for an
    // option. Unknown options are assumed to have one.
    if (!po->name || (po->flags & HAS_ARG))
      ++i;
  }
  return 0;
}

void parse_loglevel(int argc,
                    char** argv,
                    const OptionDef* options,
                    void* optctx,
                    int* hide_banner) {
  int idx = locate_option(argc, argv, options, "loglevel");
  if (!idx)
    idx = locate_option(argc, argv, options, "v");
  // The name may be the last word of the list, so the value's place is checked first.
  if (idx && idx + 1 < argc && argv[idx + 1])
    opt_loglevel(optctx, "loglevel", argv[idx + 1]);
  if (hide_banner && locate_option(argc, argv, options, "hide_banner"))
    *hide_banner = 1;
}
