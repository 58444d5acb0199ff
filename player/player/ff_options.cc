/*
 * Turns option names and numbered ids into fields of FFPlayer or entries in its option
 * dictionaries. ffp_setFFOption and ffp_setDataSource go through parse_option, which looks the
 * name up in ffp_options and calls the entry's function with the FFOptionCtx inside the player.
 * Names the table lacks fall to opt_default, which asks the codec, format, scaler and resampler
 * classes and files the text in the matching dictionary. The numbered setters write fields
 * directly, add to format_opts or reuse the named route. Failures come back as negative codes and
 * do not end the process.
 */
#include "player/player/ff_options.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/eval.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "player/base/ref_count.h"
#include "player/cef/gray_bmp.h"

namespace {

// Longest text ffp_setStringOption accepts, without the terminator: 8192 characters pass, 8193 do
// not.
constexpr size_t kPageStringMax = 8192;

// The option functions take void* to fit OptionDef. The pointer must be an FFOptionCtx, and the
// setters that write player fields need its ffp to be set.
FFOptionCtx* ctx_of(void* optctx) {
  return static_cast<FFOptionCtx*>(optctx);
}

// Options of the media extensions' own demuxers and protocols, which the
// framework's class walk does not reach.
const char* const kExtensionFormatOptions[] = {
    "open_flv_ex", "appctx", "plh", "host_name", "get_urls_fun", "set_ap_fun",
};

// Parses as a double and then casts. The ranges passed in lie within int, so the cast cannot
// overflow; on failure *out keeps its old value.
int parse_int(const char* opt,
              const char* arg,
              double min,
              double max,
              int* out) {
  double d;
  int ret = parse_number_or_die(opt, arg, OPT_INT, min, max, &d);
  if (ret >= 0)
    *out = static_cast<int>(d);
  return ret;
}

// The copy is made before the old text is freed, so running out of memory leaves the slot as it
// was, and arg may be the slot's own text.
int set_string(char** slot, const char* arg) {
  char* copy = av_strdup(arg);
  if (!copy)
    return AVERROR(ENOMEM);
  av_free(*slot);
  *slot = copy;
  return 0;
}

// Both bounds are inclusive, and the field changes only for a whole number within them.
#define INT_SETTER(fn, field, min, max)                           \
  int fn(void* o, const char* opt, const char* arg) {             \
    return parse_int(opt, arg, min, max, &ctx_of(o)->ffp->field); \
  }
#define STRING_SETTER(fn, field)                    \
  int fn(void* o, const char*, const char* arg) {   \
    return set_string(&ctx_of(o)->ffp->field, arg); \
  }

// The OPT_BOOL entries use these setters too: parse_option hands them "1" or "0" as text, which
// the range 0 to 1 lets through.
INT_SETTER(opt_width, default_width, 1, INT_MAX)
INT_SETTER(opt_height, default_height, 1, INT_MAX)
INT_SETTER(opt_an, audio_disable, 0, 1)
INT_SETTER(opt_vn, video_disable, 0, 1)
INT_SETTER(opt_sn, subtitle_disable, 0, 1)
INT_SETTER(opt_bytes, seek_by_bytes, -1, 1)
INT_SETTER(opt_nodisp, display_disable, 0, 1)
INT_SETTER(opt_noborder, borderless, 0, 1)
INT_SETTER(opt_alwaysontop, alwaysontop, 0, 1)
INT_SETTER(opt_volume, startup_volume, INT_MIN, INT_MAX)
INT_SETTER(opt_stats, show_status, 0, 1)
INT_SETTER(opt_fast, fast, 0, 1)
INT_SETTER(opt_genpts, genpts, 0, 1)
INT_SETTER(opt_drp, decoder_reorder_pts, -1, 1)
INT_SETTER(opt_lowres, lowres, 0, INT_MAX)
INT_SETTER(opt_autoexit, autoexit, 0, 1)
INT_SETTER(opt_exitonkeydown, exit_on_keydown, 0, 1)
INT_SETTER(opt_exitonmousedown, exit_on_mousedown, 0, 1)
INT_SETTER(opt_loop, loop, INT_MIN, INT_MAX)
INT_SETTER(opt_framedrop, framedrop, 0, 1)
INT_SETTER(opt_infbuf, infinite_buffer, 0, 1)
INT_SETTER(opt_left, screen_left, INT_MIN, INT_MAX)
INT_SETTER(opt_top, screen_top, INT_MIN, INT_MAX)
INT_SETTER(opt_autorotate, autorotate, 0, 1)
INT_SETTER(opt_find_stream_info, find_stream_info, 0, 1)
INT_SETTER(opt_fast_flv, fast_find_flv_stream_info, 0, 1)
INT_SETTER(opt_filter_threads, filter_nbthreads, 0, INT_MAX)
STRING_SETTER(opt_acodec, audio_codec_name)
STRING_SETTER(opt_scodec, subtitle_codec_name)
STRING_SETTER(opt_vcodec, video_codec_name)
STRING_SETTER(opt_af, afilters)
STRING_SETTER(opt_ast, wanted_stream_spec[AVMEDIA_TYPE_AUDIO])
STRING_SETTER(opt_vst, wanted_stream_spec[AVMEDIA_TYPE_VIDEO])
STRING_SETTER(opt_sst, wanted_stream_spec[AVMEDIA_TYPE_SUBTITLE])

int opt_frame_size(void* o, const char*, const char* arg) {
  // The value still takes effect, under the newer name. Calling opt_default directly skips the
  // table, which has no entry for that name.
  av_log(nullptr, AV_LOG_WARNING,
         "Option -s is deprecated, use -video_size.\n");
  return opt_default(o, "video_size", arg);
}

int opt_frame_pix_fmt(void* o, const char*, const char* arg) {
  av_log(nullptr, AV_LOG_WARNING,
         "Option -pix_fmt is deprecated, use -pixel_format.\n");
  return opt_default(o, "pixel_format", arg);
}

// The text is read as a duration and stored in microseconds: "90" and "00:01:30" both give
// 90000000. start_time changes only on success.
int opt_seek(void* o, const char* opt, const char* arg) {
  FFPlayer* ffp = ctx_of(o)->ffp;
  int64_t us;
  int ret = parse_time_or_die(opt, arg, 1, &us);
  if (ret < 0)
    return ret;
  ffp->start_time = us;
  av_log(nullptr, AV_LOG_INFO, "player->start_time is %" PRId64 "\n", us);
  return 0;
}

// Writes straight into duration, which parse_time_or_die leaves alone when it fails.
int opt_duration(void* o, const char* opt, const char* arg) {
  return parse_time_or_die(opt, arg, 1, &ctx_of(o)->ffp->duration);
}

// Parsed as a double and narrowed to float. The infinite bounds let negative steps through.
int opt_seek_interval(void* o, const char* opt, const char* arg) {
  double d;
  int ret = parse_number_or_die(opt, arg, OPT_FLOAT, -INFINITY, INFINITY, &d);
  if (ret >= 0)
    ctx_of(o)->ffp->seek_interval = static_cast<float>(d);
  return ret;
}

int opt_rdftspeed(void* o, const char* opt, const char* arg) {
  return parse_number_or_die(opt, arg, OPT_DOUBLE, -INFINITY, INFINITY,
                             &ctx_of(o)->ffp->rdftspeed);
}

// Keeps a pointer to the framework's own description, so there is nothing to free. An unknown name
// leaves the earlier choice in place.
int opt_format(void* o, const char*, const char* arg) {
  const AVInputFormat* f = av_find_input_format(arg);
  if (!f) {
    av_log(nullptr, AV_LOG_FATAL, "Unknown input format: %s\n", arg);
    return AVERROR(EINVAL);
  }
  ctx_of(o)->ffp->file_iformat = f;
  return 0;
}

// The three words must match exactly, case included; with other text the clock choice stays as it
// was.
int opt_sync(void* o, const char* opt, const char* arg) {
  FFPlayer* ffp = ctx_of(o)->ffp;
  if (!strcmp(arg, "audio")) {
    ffp->av_sync_type = AV_SYNC_AUDIO_MASTER;
  } else if (!strcmp(arg, "video")) {
    ffp->av_sync_type = AV_SYNC_VIDEO_MASTER;
  } else if (!strcmp(arg, "ext")) {
    ffp->av_sync_type = AV_SYNC_EXTERNAL_CLOCK;
  } else {
    av_log(nullptr, AV_LOG_ERROR, "Unknown value for %s: %s\n", opt, arg);
    return AVERROR(EINVAL);
  }
  return 0;
}

// Words and numbers mean the same here: "waves" and "1" both store 1. Text that is none of the
// words must be a number from 0 to 2.
int opt_show_mode(void* o, const char* opt, const char* arg) {
  FFPlayer* ffp = ctx_of(o)->ffp;
  if (!strcmp(arg, "video")) {
    ffp->show_mode = 0;
  } else if (!strcmp(arg, "waves")) {
    ffp->show_mode = 1;
  } else if (!strcmp(arg, "rdft")) {
    ffp->show_mode = 2;
  } else {
    return parse_int(opt, arg, 0, 2, &ffp->show_mode);
  }
  return 0;
}

// The list owns a copy: the caller's text may go at once.
int opt_add_vfilter(void* o, const char*, const char* arg) {
  FFPlayer* ffp = ctx_of(o)->ffp;
  char* copy = av_strdup(arg);
  if (!copy)
    return AVERROR(ENOMEM);
  // grow_array raises nb_vfilters itself, so the new slot is the last one: with two filters the
  // count becomes 3 and the text goes to index 2. If it fails, the list is unchanged and only the
  // copy has to be freed.
  int ret = grow_array(reinterpret_cast<void**>(&ffp->vfilters_list),
                       sizeof(*ffp->vfilters_list), &ffp->nb_vfilters,
                       ffp->nb_vfilters + 1);
  if (ret < 0) {
    av_free(copy);
    return ret;
  }
  ffp->vfilters_list[ffp->nb_vfilters - 1] = copy;
  return 0;
}

// Accepts one input per player. While input_filename is set, a second one is refused and does not
// replace it.
int opt_input_file(void* o, const char*, const char* arg) {
  FFPlayer* ffp = ctx_of(o)->ffp;
  if (ffp->input_filename) {
    av_log(nullptr, AV_LOG_FATAL,
           "Argument '%s' provided as input filename, but '%s' was already "
           "specified.\n",
           arg, ffp->input_filename);
    return -1;
  }
  return set_string(&ffp->input_filename, arg);
}

// The player holds one reference on its mask. The new bitmap gets its reference before the old one
// is dropped, and the old bitmap is destroyed once its count reaches 0. A null bitmap clears the
// mask.
int opt_gray_mask(void* o, const char*, const char* arg) {
  FFPlayer* ffp = ctx_of(o)->ffp;
  GrayBmp* bmp = createGrayBmp(arg, static_cast<int32_t>(strlen(arg)));
  if (bmp)
    incRef(bmp);
  if (ffp->gray_mask && decRef(ffp->gray_mask) <= 0)
    destroyGrayBmp(ffp->gray_mask);
  ffp->gray_mask = bmp;
  return 0;
}

// Serves both device options and picks the field by the first letter of the name, so another
// option using this function would land in arender unless it starts with v. The lowest id accepted
// is -1.
int opt_device(void* o, const char* opt, const char* arg) {
  FFPlayer* ffp = ctx_of(o)->ffp;
  int id;
  int ret = parse_int(opt, arg, -1, INT_MAX, &id);
  if (ret < 0)
    return ret;
  (opt[0] == 'v' ? ffp->vrender : ffp->arender) = id;
  return 0;
}

// For a flags option, text that starts with a sign changes what is already set, so the dictionary
// appends it: "+a" followed by "-b" is kept as "+a-b". Other values replace the earlier one.
int flags_of(const AVOption* o, const char* arg) {
  return o && o->type == AV_OPT_TYPE_FLAGS && (arg[0] == '-' || arg[0] == '+')
             ? AV_DICT_APPEND
             : 0;
}

// Searches without a real object: the address of the class pointer stands in for one. The walk
// also enters child classes, so private options of single decoders, demuxers or protocols are
// found.
const AVOption* find_class_option(const AVClass* cls, const char* name) {
  return av_opt_find(&cls, name, nullptr, 0,
                     AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

// Colons and brackets are left out, so a bracketed IPv6 address does not pass as a host.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// The characters HTTP allows in a header name. strchr also finds its own terminator, so a NUL
// would pass; ffp_setStringOption refuses text with a NUL before it gets here.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || strchr("!#$%&'*+-.^_`|~", c);
}

// "Name: value" lines, each ended by CRLF, with no other CR or LF.
bool valid_headers(const char* v, size_t n) {
  // Empty text passes as a list of no headers. With "A: b" and CRLF, six characters, the name ends
  // at 1, the value scan stops at 4, and i becomes 6, which ends the loop.
  size_t i = 0;
  while (i < n) {
    size_t name = i;
    while (i < n && v[i] != ':' && is_token_char(v[i]))
      ++i;
    // The colon must follow the name directly. A space before it fails, and so does a line that
    // starts with a space.
    if (i == name || i >= n || v[i] != ':')
      return false;
    for (++i; i < n && v[i] != '\r' && v[i] != '\n'; ++i) {
    }
    // The first test keeps v[i + 1] inside the text and also fails a last line without its line
    // end.
    if (i + 1 >= n || v[i] != '\r' || v[i + 1] != '\n')
      return false;
    i += 2;
  }
  return true;
}

// host, or host:port with a decimal port.
bool valid_host_port(const char* v, size_t n) {
  // "a" and "a:80" pass. ":80" fails because i stays 0, and "a:" fails because nothing follows the
  // colon.
  size_t i = 0;
  while (i < n && is_host_char(v[i]))
    ++i;
  if (i == 0)
    return false;
  if (i == n)
    return true;
  if (v[i] != ':' || i + 1 == n)
    return false;
  for (++i; i < n; ++i) {
    if (v[i] < '0' || v[i] > '9')
      return false;
  }
  return true;
}

// Wants the scheme, a host with an optional port, and one closing slash. The shortest text that
// passes has 9 characters: 7 of scheme, a one-letter host and the slash. What lies between goes to
// valid_host_port, so a user name or a path there is refused.
bool valid_proxy(const char* v, size_t n) {
  constexpr char kScheme[] = "http://";
  constexpr size_t kSchemeLen = sizeof(kScheme) - 1;
  return n > kSchemeLen + 1 && !memcmp(v, kScheme, kSchemeLen) &&
         v[n - 1] == '/' && valid_host_port(v + kSchemeLen, n - kSchemeLen - 1);
}

// Replaces an earlier value of the same name and turns the framework's error codes into -1.
int set_format_option(FFPlayer* ffp, const char* name, const char* value) {
  return av_dict_set(&ffp->opt.format_opts, name, value, 0) < 0 ? -1 : 0;
}

}  // namespace

// clang-format off
const OptionDef ffp_options[] = {
    {"x", HAS_ARG, opt_width, "window width (stored)", "px"},
    {"y", HAS_ARG, opt_height, "window height (stored)", "px"},
    {"s", HAS_ARG | OPT_VIDEO, opt_frame_size, "picture size, passed on as video_size", "WxH"},
    {"an", OPT_BOOL, opt_an, "no audio", nullptr},
    {"vn", OPT_BOOL, opt_vn, "no video", nullptr},
    {"sn", OPT_BOOL, opt_sn, "no subtitles", nullptr},
    {"ast", OPT_STRING | HAS_ARG | OPT_EXPERT, opt_ast, "audio stream to play", "spec"},
    {"vst", OPT_STRING | HAS_ARG | OPT_EXPERT, opt_vst, "video stream to play", "spec"},
    {"sst", OPT_STRING | HAS_ARG | OPT_EXPERT, opt_sst, "subtitle stream to play", "spec"},
    {"ss", HAS_ARG, opt_seek, "start position", "time"},
    {"t", HAS_ARG, opt_duration, "how long to play", "time"},
    {"bytes", OPT_INT | HAS_ARG, opt_bytes, "seek by byte offset: 1 yes, 0 no, -1 decided by the format", "-1..1"},
    {"seek_interval", OPT_FLOAT | HAS_ARG, opt_seek_interval, "seek step (stored)", "s"},
    {"nodisp", OPT_BOOL, opt_nodisp, "no picture output", nullptr},
    {"noborder", OPT_BOOL, opt_noborder, "window without frame (stored)", nullptr},
    {"alwaysontop", OPT_BOOL, opt_alwaysontop, "window on top (stored)", nullptr},
    {"volume", OPT_INT | HAS_ARG, opt_volume, "volume at start, 0..100", "n"},
    {"f", HAS_ARG, opt_format, "input format name", "name"},
    {"pix_fmt", HAS_ARG | OPT_EXPERT | OPT_VIDEO, opt_frame_pix_fmt, "pixel format, passed on as pixel_format", "name"},
    {"stats", OPT_BOOL | OPT_EXPERT, opt_stats, "print the input's description", nullptr},
    {"fast", OPT_BOOL | OPT_EXPERT, opt_fast, "let decoders take shortcuts", nullptr},
    {"genpts", OPT_BOOL | OPT_EXPERT, opt_genpts, "make up missing timestamps", nullptr},
    {"drp", OPT_INT | HAS_ARG | OPT_EXPERT, opt_drp, "timestamps the decoder reorders: 1 yes, 0 no, -1 best effort", "-1..1"},
    {"lowres", OPT_INT | HAS_ARG | OPT_EXPERT, opt_lowres, "decode at a lower resolution", "n"},
    {"sync", HAS_ARG | OPT_EXPERT, opt_sync, "master clock: audio, video or ext", "clock"},
    {"autoexit", OPT_BOOL | OPT_EXPERT, opt_autoexit, "stop at the end of the input", nullptr},
    {"exitonkeydown", OPT_BOOL | OPT_EXPERT, opt_exitonkeydown, "stored only", nullptr},
    {"exitonmousedown", OPT_BOOL | OPT_EXPERT, opt_exitonmousedown, "stored only", nullptr},
    {"loop", OPT_INT | HAS_ARG | OPT_EXPERT, opt_loop, "times to play, 0 for ever", "n"},
    {"framedrop", OPT_BOOL | OPT_EXPERT, opt_framedrop, "drop late pictures", nullptr},
    {"infbuf", OPT_BOOL | OPT_EXPERT, opt_infbuf, "read ahead without limit", nullptr},
    {"left", OPT_INT | HAS_ARG | OPT_EXPERT, opt_left, "window x (stored)", "px"},
    {"top", OPT_INT | HAS_ARG | OPT_EXPERT, opt_top, "window y (stored)", "px"},
    {"vf", OPT_EXPERT | HAS_ARG, opt_add_vfilter, "video filter graph, may repeat", "graph"},
    {"af", OPT_STRING | HAS_ARG, opt_af, "audio filter graph", "graph"},
    {"rdftspeed", OPT_INT | HAS_ARG | OPT_AUDIO | OPT_EXPERT, opt_rdftspeed, "stored only", "ms"},
    {"showmode", HAS_ARG, opt_show_mode, "what to show: video, waves or rdft", "mode"},
    {"default", HAS_ARG | OPT_AUDIO | OPT_VIDEO | OPT_EXPERT, opt_default, "any framework option by name", "value"},
    {"i", HAS_ARG, opt_input_file, "input URL", "url"},
    {"acodec", HAS_ARG | OPT_STRING | OPT_EXPERT, opt_acodec, "audio decoder name", "name"},
    {"scodec", HAS_ARG | OPT_STRING | OPT_EXPERT, opt_scodec, "subtitle decoder name", "name"},
    {"vcodec", HAS_ARG | OPT_STRING | OPT_EXPERT, opt_vcodec, "video decoder name", "name"},
    {"autorotate", OPT_BOOL, opt_autorotate, "turn pictures as the stream says", nullptr},
    {"find_stream_info", HAS_ARG | OPT_INT | OPT_INPUT | OPT_EXPERT, opt_find_stream_info, "probe the streams before playing", "0|1"},
    {"fast_find_flv_stream_info", HAS_ARG | OPT_INT, opt_fast_flv, "take stream information from the first FLV tags", "0|1"},
    {"filter_threads", HAS_ARG | OPT_INT | OPT_EXPERT, opt_filter_threads, "threads per filter graph", "n"},
    {"loglevel", HAS_ARG, opt_loglevel, "framework log level and flags", "level"},
    {"gray_mask", HAS_ARG | OPT_STRING, opt_gray_mask, "watermark text", "text"},
    {"vrender", HAS_ARG | OPT_INT, opt_device, "preferred video device id", "id"},
    {"arender", HAS_ARG | OPT_INT, opt_device, "preferred audio device id", "id"},
    {nullptr, 0, nullptr, nullptr, nullptr},
};
// clang-format on

void init_opts(FFOptionCtx* o) {
  // Gives sws_dict its first entry, the scaling method, which stays until the key is set again or
  // uninit_opts frees the dictionary.
  av_dict_set(&o->sws_dict, "flags", "bicubic", 0);
}

// A dictionary holds only text, so the pointer travels as a decimal number and its reader has to
// turn it back. The entry does not keep ctx alive: ctx must last as long as the number may be
// used. 64 bits need at most 20 digits, which fit.
void init_appctx_opt(FFOptionCtx* o, APPCtx* ctx) {
  char text[32];
  snprintf(text, sizeof(text), "%llu",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ctx)));
  av_dict_set(&o->format_opts, "appctx", text, 0);
}

// av_dict_free also sets each pointer to null, so a second call does nothing and a later option
// starts a new dictionary.
void uninit_opts(FFOptionCtx* o) {
  av_dict_free(&o->sws_dict);
  av_dict_free(&o->swr_opts);
  av_dict_free(&o->format_opts);
  av_dict_free(&o->codec_opts);
}

// Compares the part before a colon, so "ast:1" finds "ast". The length test stops a short name
// from matching a longer entry: "v" is a prefix of "vn" but not equal to it. The result is not
// null: when nothing matches it is the closing entry, whose name is null, so callers test
// po->name.
const OptionDef* find_option(const OptionDef* po, const char* name) {
  const char* colon = strchr(name, ':');
  size_t len = colon ? static_cast<size_t>(colon - name) : strlen(name);
  for (; po->name; ++po) {
    if (!strncmp(name, po->name, len) && strlen(po->name) == len)
      break;
  }
  return po;
}

// Calls the entry's function and logs a failure with name and value; the code is handed back
// unchanged.
int write_option(void* optctx,
                 const OptionDef* po,
                 const char* opt,
                 const char* arg) {
  int ret = po->func_arg(optctx, opt, arg);
  if (ret < 0) {
    char err[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(ret, err, sizeof(err));
    av_log(nullptr, AV_LOG_ERROR,
           "Failed to set value '%s' for option '%s': %s\n", arg, opt, err);
  }
  return ret;
}

// Finds the entry for opt and runs it. A boolean ignores the arg passed in: "autoexit" stores 1
// whatever the value, and "noautoexit" stores 0. The plain name is looked up first, so "nodisp" is
// found as itself and switches that option on. Returns 1 if the option takes a value, 0 if it does
// not, negative on failure.
int parse_option(void* optctx,
                 const char* opt,
                 const char* arg,
                 const OptionDef* options) {
  const OptionDef* po = find_option(options, opt);
  if (!po->name && opt[0] == 'n' && opt[1] == 'o') {
    // Only booleans take the "no" prefix. "noss" finds "ss", which is not one, so po moves to the
    // table's end and the whole name goes to the default entry below.
    po = find_option(options, opt + 2);
    if (po->name && (po->flags & OPT_BOOL))
      arg = "0";
    else
      po = find_option(options, "\x01");  // the table's end
  } else if (po->flags & OPT_BOOL) {
    arg = "1";
  }
  // The entry changes but opt does not, so opt_default sees the name as the caller wrote it.
  if (!po->name)
    po = find_option(options, "default");
  if (!po->name) {
    av_log(nullptr, AV_LOG_ERROR, "Unrecognized option '%s'\n", opt);
    return AVERROR(EINVAL);
  }
  // Checked before the call because the option functions use arg without a null test. Names that
  // fell to the default entry need a value too.
  if ((po->flags & HAS_ARG) && !arg) {
    av_log(nullptr, AV_LOG_ERROR, "Missing argument for option '%s'\n", opt);
    return AVERROR(EINVAL);
  }
  int ret = write_option(optctx, po, opt, arg);
  if (ret < 0)
    return ret;
  // Tells a caller walking an argument list whether to step over the value. Success can therefore
  // be 1, and callers test for below 0.
  return !!(po->flags & HAS_ARG);
}

// Applies the options in order and stops at the first failure; those already applied stay in
// effect.
int parse_optgroup(void* optctx, OptionGroup* g) {
  av_log(nullptr, AV_LOG_DEBUG, "Parsing a group of options: %s %s.\n",
         g->group_def->name, g->arg);
  for (int i = 0; i < g->nb_opts; ++i) {
    const Option* o = &g->opts[i];
    // A group with flags accepts only options that share at least one bit with them. A group
    // without flags accepts every option.
    if (g->group_def->flags && !(g->group_def->flags & o->opt->flags)) {
      av_log(nullptr, AV_LOG_ERROR,
             "Option %s (%s) cannot be applied to %s %s -- you are trying to "
             "apply an input option to an output file or vice versa. Move "
             "this option before the file it belongs to.\n",
             o->key, o->opt->help, g->group_def->name, g->arg);
      return AVERROR(EINVAL);
    }
    av_log(nullptr, AV_LOG_DEBUG, "Applying option %s (%s) with argument %s.\n",
           o->key, o->opt->help, o->val);
    int ret = write_option(optctx, o->opt, o->key, o->val);
    if (ret < 0)
      return ret;
  }
  av_log(nullptr, AV_LOG_DEBUG, "Successfully parsed a group of options.\n");
  return 0;
}

// Files an option of the framework by asking which class knows its name. Codec and format are both
// asked, and a name known to both goes into both dictionaries. Scaler and resampler are tried only
// if neither knows it. The key is stored as given, with prefix and stream specifier, so that
// filter_codec_opts can settle them for each stream.
int opt_default(void* optctx, const char* opt, const char* arg) {
  FFOptionCtx* o = ctx_of(optctx);
  // Raises the log level and goes on: the option is still looked up below.
  if (!strcmp(opt, "debug") || !strcmp(opt, "fdebug"))
    av_log_set_level(AV_LOG_DEBUG);
  // These names must be caught before the class search, which would not find them. They are
  // compared whole, so one with a stream specifier does not match.
  for (const char* name : kExtensionFormatOptions) {
    if (!strcmp(opt, name))
      return av_dict_set(&o->format_opts, opt, arg, 0) < 0 ? AVERROR(ENOMEM)
                                                           : 0;
  }
  char name[128];
  const char* colon = strchr(opt, ':');
  // The length counts the terminator: in "threads:v" the colon is at 7, so 8 lets av_strlcpy copy
  // "threads" and end it. Longer names are cut to 127 characters.
  size_t len = colon ? static_cast<size_t>(colon - opt) + 1 : sizeof(name);
  av_strlcpy(name, opt, len < sizeof(name) ? len : sizeof(name));

  bool consumed = false;
  const AVOption* oc = find_class_option(avcodec_get_class(), name);
  // Tries the name without a leading stream type letter, as in "vthreads". The last test is needed
  // because strchr also finds the terminator, and opt + 1 would lie past the end of an empty name.
  if (!oc && strchr("vasd", opt[0]) && opt[0])
    oc = find_class_option(avcodec_get_class(), opt + 1);
  if (oc) {
    av_dict_set(&o->codec_opts, opt, arg, flags_of(oc, arg));
    consumed = true;
  }
  const AVOption* of = find_class_option(avformat_get_class(), name);
  if (of) {
    if (consumed) {
      av_log(nullptr, AV_LOG_VERBOSE,
             "Routing option %s to both codec and muxer layer\n", opt);
    }
    av_dict_set(&o->format_opts, opt, arg, flags_of(of, arg));
    return 0;
  }
  // Known to the codec layer alone, so the scaler and resampler are not asked.
  if (consumed)
    return 0;

  // A scratch context, used to look the name up and to try the value. It must be freed on every
  // way out of here.
  SwsContext* sws = sws_alloc_context();
  if (!sws)
    return AVERROR(ENOMEM);
  const AVOption* os =
      av_opt_find(sws, name, nullptr, 0, AV_OPT_SEARCH_CHILDREN);
  if (os) {
    static const char* const kDimensions[] = {
        "srcw", "srch", "dstw", "dsth", "src_format", "dst_format"};
    // Size and pixel format are refused here, although the scaler knows them as options.
    for (const char* dim : kDimensions) {
      if (!strcmp(name, dim)) {
        av_log(nullptr, AV_LOG_ERROR,
               "Directly using swscale dimensions/format options is not "
               "supported, please use the -s or -pix_fmt options\n");
        sws_freeContext(sws);
        return AVERROR(EINVAL);
      }
    }
    // Trying the value now reports a bad one to the caller at once, before it gets into the
    // dictionary.
    int ret = av_opt_set(sws, name, arg, 0);
    sws_freeContext(sws);
    if (ret < 0) {
      av_log(nullptr, AV_LOG_ERROR, "Error setting option %s.\n", opt);
      return ret;
    }
    // os is still valid after the free: it points into the library's option table, not into the
    // context.
    av_dict_set(&o->sws_dict, opt, arg, flags_of(os, arg));
    return 0;
  }
  sws_freeContext(sws);

  // The same lookup and trial for the resampler. Here too the option outlives the context it was
  // found through.
  SwrContext* swr = swr_alloc();
  if (!swr)
    return AVERROR(ENOMEM);
  const AVOption* or_ =
      av_opt_find(swr, name, nullptr, 0, AV_OPT_SEARCH_CHILDREN);
  if (or_) {
    int ret = av_opt_set(swr, name, arg, 0);
    swr_free(&swr);
    if (ret < 0) {
      av_log(nullptr, AV_LOG_ERROR, "Error setting option %s.\n", opt);
      return ret;
    }
    av_dict_set(&o->swr_opts, opt, arg, flags_of(or_, arg));
    return 0;
  }
  swr_free(&swr);
  return AVERROR_OPTION_NOT_FOUND;
}

// Reads any number of "repeat" and "level" words, each with an optional sign, then an optional
// level by name or number. "repeat+level+debug" starts from no flags, leaves repeated lines on,
// adds the level prefix and sets the debug level. Flags and level take effect only when the whole
// text has been understood.
int opt_loglevel(void*, const char*, const char* arg) {
  static const struct {
    const char* name;
    int level;
  } kLevels[] = {
      {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC},
      {"fatal", AV_LOG_FATAL},     {"error", AV_LOG_ERROR},
      {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
      {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
      {"trace", AV_LOG_TRACE},
  };
  int flags = av_log_get_flags();
  const char* p = arg;
  for (int words = 0;; ++words) {
    // token moves past the sign while p stays on it, so when no flag word follows, p still points
    // at the sign that introduces the level.
    const char* token = p;
    char cmd = 0;
    if (*token == '+' || *token == '-')
      cmd = *token++;
    bool repeat = !strncmp(token, "repeat", 6);
    if (!repeat && strncmp(token, "level", 5))
      break;
    // An unsigned first word starts from no flags at all; a signed one changes the flags now in
    // force.
    if (!words && !cmd)
      flags = 0;
    if (repeat) {
      // The sense is reversed, because the framework's flag is about skipping: "-repeat" sets it,
      // "repeat" and "+repeat" clear it.
      if (cmd == '-')
        flags |= AV_LOG_SKIP_REPEATED;
      else
        flags &= ~AV_LOG_SKIP_REPEATED;
      p = token + 6;
    } else {
      if (cmd == '-')
        flags &= ~AV_LOG_PRINT_LEVEL;
      else
        flags |= AV_LOG_PRINT_LEVEL;
      p = token + 5;
    }
  }
  // Drops the plus between the flag words and the level. Without a flag word before it, p equals
  // arg and the sign stays.
  if (p != arg && *p == '+')
    ++p;
  // Only flag words were given, so the level is left as it is.
  if (!*p) {
    av_log_set_flags(flags);
    return 0;
  }
  for (const auto& l : kLevels) {
    if (!strcmp(l.name, p)) {
      av_log_set_flags(flags);
      av_log_set_level(l.level);
      return 0;
    }
  }
  char* tail;
  long level = strtol(p, &tail, 10);
  // Rejects trailing text, text without digits, and numbers the cast to int below could not hold.
  if (*tail || tail == p || level < INT_MIN || level > INT_MAX) {
    av_log(nullptr, AV_LOG_FATAL,
           "Invalid loglevel \"%s\". Possible levels are numbers or:\n", arg);
    for (const auto& l : kLevels)
      av_log(nullptr, AV_LOG_FATAL, "\"%s\"\n", l.name);
    return AVERROR(EINVAL);
  }
  av_log_set_flags(flags);
  av_log_set_level(static_cast<int>(level));
  return 0;
}

// The range is inclusive, and *out is written only on success. av_strtod also understands unit
// suffixes: "1.5k" gives 1500 and passes as OPT_INT, while "1.5" fails because lrint makes it 2.
// Despite the name, a bad number returns an error and the process goes on.
int parse_number_or_die(const char* context,
                        const char* numstr,
                        int type,
                        double min,
                        double max,
                        double* out) {
  char* tail;
  double d = av_strtod(numstr, &tail);
  if (*tail || tail == numstr) {
    av_log(nullptr, AV_LOG_FATAL, "Expected number for %s but found: %s\n",
           context, numstr);
  } else if (d < min || d > max) {
    av_log(nullptr, AV_LOG_FATAL,
           "The value for %s was %s which is not within %f - %f\n", context,
           numstr, min, max);
  } else if (type == OPT_INT64 && static_cast<double>(llrint(d)) != d) {
    av_log(nullptr, AV_LOG_FATAL, "Expected int64 for %s but found %s\n",
           context, numstr);
  } else if (type == OPT_INT && static_cast<double>(lrint(d)) != d) {
    av_log(nullptr, AV_LOG_FATAL, "Expected int for %s but found %s\n", context,
           numstr);
  } else {
    *out = d;
    return 0;
  }
  return AVERROR(EINVAL);
}

// Gives microseconds and writes *out only on success. is_duration chooses between a length of time
// and a calendar date, in the parser and in the message.
int parse_time_or_die(const char* context,
                      const char* timestr,
                      int is_duration,
                      int64_t* out) {
  int64_t us;
  if (av_parse_time(&us, timestr, is_duration) < 0) {
    av_log(nullptr, AV_LOG_FATAL, "Invalid %s specification for %s: %s\n",
           is_duration ? "duration" : "date", context, timestr);
    return AVERROR(EINVAL);
  }
  *out = us;
  return 0;
}

// Returns what parse_option does, so success is 0 or 1 and failure is below 0. Booleans are
// switched off by their "no" name, not by the value "0".
int ffp_setFFOption(FFPlayer* ffp, const char* name, const char* value) {
  if (!ffp || !name)
    return -1;
  return parse_option(&ffp->opt, name, value, ffp_options);
}

// Takes the way of the "i" option, so opt_input_file refuses a second source for the same player.
int ffp_setDataSource(FFPlayer* ffp, const char* url) {
  if (!ffp || !url)
    return -1;
  return parse_option(&ffp->opt, "i", url, ffp_options);
}

// Sets a value by number. Unknown ids give -1, a null player gives 0. Most ids store the value as
// it comes; the cases below that test or convert it are the exceptions.
int ffp_setIntOption(FFPlayer* ffp, int id, int value) {
  if (!ffp)
    return 0;
  switch (id) {
    case 6:
      ffp->time_limit = value;
      return 0;
    case 14:
      ffp->vrender = value;
      return 0;
    case 15:
      ffp->arender = value;
      return 0;
    case 20:
      // Zero and negative rates are refused and the current one stays.
      if (value <= 0)
        return -1;
      ffp->playback_rate = value;
      return 0;
    case 21:
      // Only 1 has an effect. Other values also return 0, but do not switch the option off.
      if (value == 1)
        ffp_setFFOption(ffp, "fast_find_flv_stream_info", "1");
      return 0;
    case 22: {
      // The number goes through the text option as whole seconds: 90 becomes "90", which opt_seek
      // stores as 90000000 microseconds. The longest int has 11 characters with its sign. The 1
      // that parse_option returns on success becomes 0 here.
      char text[16];
      snprintf(text, sizeof(text), "%d", value);
      av_log(nullptr, AV_LOG_INFO, "ss seekstart time is :%s", text);
      return ffp_setFFOption(ffp, "ss", text) < 0 ? -1 : 0;
    }
    case 24:
      ffp->buffer_size_seconds = value;
      return 0;
    case 25:
      ffp->buffer_duration_seconds = value;
      return 0;
    case 28:
      ffp->dafh_index_request = value;
      return 0;
    case 29:
      ffp->video_extra = value;
      return 0;
    default:
      return -1;
  }
}

// The ids are not the same set as the setter's: some can only be read, others only be set. -1
// stands for a null player or an unknown id, so a field that itself holds -1 looks the same.
int ffp_getIntOption(FFPlayer* ffp, int id) {
  if (!ffp)
    return -1;
  switch (id) {
    case 3:
      return ffp->is.video_device_id == 0 ? 1 : 0;
    case 4:
      return ffp->video_width;
    case 5:
      return ffp->video_height;
    case 7:
      // The cast narrows this value and the next one to int; ffp_getInt64Option returns both in
      // full under the same ids.
      return static_cast<int>(ffp_getDuration(ffp));
    case 8:
      return static_cast<int>(ffp_getCurrentPosition(ffp));
    case 10:
      return ffp->loop;
    case 14:
      return ffp->vrender;
    case 15:
      return ffp->arender;
    case 16:
      // Three answers: -1 when the status is not playing, 0 when paused, 1 when running.
      if (ffp->status != kStatusPlaying)
        return -1;
      return ffp->is.paused ? 0 : 1;
    case 26:
      return ffp->format_kind;
    default:
      return -1;
  }
}

// Stores the number as decimal text under a format option, since dictionaries hold text. It goes
// straight into format_opts without passing the table or opt_default. Ids other than the two below
// give -1.
int ffp_setInt64Option(FFPlayer* ffp, int id, int64_t value) {
  if (!ffp)
    return 0;
  const char* name = id == 18   ? "get_urls_fun"
                     : id == 19 ? "set_ap_fun"
                                : nullptr;
  if (!name)
    return -1;
  // The longest value has 19 digits and a sign, which fit with the terminator.
  char text[24];
  snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
  return set_format_option(ffp, name, text);
}

int64_t ffp_getInt64Option(FFPlayer* ffp, int id) {
  if (!ffp)
    return -1;
  switch (id) {
    case 7:
      return ffp_getDuration(ffp);
    case 8:
      return ffp_getCurrentPosition(ffp);
    default:
      return -1;
  }
}

// Checks the text by its id before it enters format_opts; text that fails leaves the dictionary as
// it was. Empty text passes for headers and cookies but not for host or proxy, which need at least
// one host character.
int ffp_setStringOption(FFPlayer* ffp,
                        int id,
                        const char* value,
                        size_t length) {
  // The length is tested before memchr, which bounds the scan. An inner NUL is refused because the
  // dictionary stores C strings: it would keep only the part before the NUL, not the text that was
  // checked.
  if (!ffp || !value || length > kPageStringMax ||
      memchr(value, '\0', length)) {
    return -1;
  }
  switch (id) {
    case 12:
      if (!valid_headers(value, length))
        return -1;
      return set_format_option(ffp, "headers", value);
    case 13:
      if (memchr(value, '\r', length))
        return -1;
      return set_format_option(ffp, "cookies", value);
    case 17:
      if (!valid_host_port(value, length))
        return -1;
      return set_format_option(ffp, "host_name", value);
    case 31:
      if (!valid_proxy(value, length) ||
          set_format_option(ffp, "http_proxy", value) < 0) {
        return -1;
      }
      // Set only after the proxy is stored, so a refused value does not change the mark.
      ffp->proxy_set = 1;
      return 0;
    default:
      return -1;
  }
}

// For terminated text. Null is given length 0 here only to spare strlen; the call above then
// refuses it.
int ffp_setStringOption(FFPlayer* ffp, int id, const char* value) {
  return ffp_setStringOption(ffp, id, value, value ? strlen(value) : 0);
}

// No text can be read back: the answer is null for every id.
const char* ffp_getStringOption(FFPlayer*, int) {
  return nullptr;
}

// One id is known, and its value is stored without a range check; other ids give -1.
int ffp_setFloatOption(FFPlayer* ffp, int id, float value) {
  if (!ffp)
    return 0;
  if (id != 27)
    return -1;
  ffp->gray_alpha = value;
  return 0;
}
