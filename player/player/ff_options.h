// The player's options: the named table parsed per player into its option
// context, the numbered options the instance sets directly, and the
// routing of other names into the framework's dictionaries.
//
// No path ends the process: a bad number, time, level or specifier is
// logged and answered with AVERROR(EINVAL), a failed allocation with
// AVERROR(ENOMEM).
#ifndef LORVAN_PLAYER_PLAYER_FF_OPTIONS_H_
#define LORVAN_PLAYER_PLAYER_FF_OPTIONS_H_

#include <cstddef>
#include <cstdint>

#include "player/player/ff_player.h"

struct AVCodec;
struct AVClass;

// Record flags.
enum : int {
  HAS_ARG = 0x1,
  OPT_BOOL = 0x2,
  OPT_EXPERT = 0x4,
  OPT_STRING = 0x8,
  OPT_VIDEO = 0x10,
  OPT_AUDIO = 0x20,
  OPT_INT = 0x80,
  OPT_FLOAT = 0x100,
  OPT_SUBTITLE = 0x200,
  OPT_INT64 = 0x400,
  OPT_EXIT = 0x800,
  OPT_DATA = 0x1000,
  OPT_PERFILE = 0x2000,
  OPT_OFFSET = 0x4000,
  OPT_SPEC = 0x8000,
  OPT_TIME = 0x10000,
  OPT_DOUBLE = 0x20000,
  OPT_INPUT = 0x40000,
  OPT_OUTPUT = 0x80000,
};

struct OptionDef {
  const char* name;
  int flags;
  // Called with the option context (FFOptionCtx*), the name and the value.
  int (*func_arg)(void* optctx, const char* opt, const char* arg);
  const char* help;
  const char* argname;
};

// The 50 named options, ended by a record without name.
extern const OptionDef ffp_options[];

// Scaler "flags" = "bicubic".
void init_opts(FFOptionCtx* o);
// Format "appctx" = the context's address as an unsigned decimal.
void init_appctx_opt(FFOptionCtx* o, APPCtx* ctx);
void uninit_opts(FFOptionCtx* o);

// The record named `name` up to an optional ":", or the table's end.
const OptionDef* find_option(const OptionDef* po, const char* name);
int write_option(void* optctx,
                 const OptionDef* po,
                 const char* opt,
                 const char* arg);
// 1 when the option took a value, 0 for a switch, else the error.
int parse_option(void* optctx,
                 const char* opt,
                 const char* arg,
                 const OptionDef* options);
// A group of parsed options, as an argument-list parser would hand them
// over: the group's kind (flags OPT_INPUT or OPT_OUTPUT, 0 for any) and
// each option with its record.
struct OptionGroupDef {
  const char* name;
  const char* sep;
  int flags;
};
struct Option {
  const OptionDef* opt;
  const char* key;
  const char* val;
};
struct OptionGroup {
  const OptionGroupDef* group_def;
  const char* arg;
  Option* opts;
  int nb_opts;
  AVDictionary* codec_opts;
  AVDictionary* format_opts;
  AVDictionary* sws_dict;
  AVDictionary* swr_opts;
};
// Applies each option in order: 0, or the first error. An input option in
// an output group (or the reverse) is refused with AVERROR(EINVAL).
int parse_optgroup(void* optctx, OptionGroup* g);

// Routes a name the table does not hold into one of the dictionaries.
int opt_default(void* optctx, const char* opt, const char* arg);
int opt_loglevel(void* optctx, const char* opt, const char* arg);

// The number in `numstr` (whole, within min..max, integral for OPT_INT and
// OPT_INT64) into *out: 0 or AVERROR(EINVAL), logged.
int parse_number_or_die(const char* context,
                        const char* numstr,
                        int type,
                        double min,
                        double max,
                        double* out);
// A duration or date into microseconds: 0 or AVERROR(EINVAL), logged.
int parse_time_or_die(const char* context,
                      const char* timestr,
                      int is_duration,
                      int64_t* out);

// The instance's entry points.
int ffp_setFFOption(FFPlayer* ffp, const char* name, const char* value);
int ffp_setDataSource(FFPlayer* ffp, const char* url);
int ffp_setIntOption(FFPlayer* ffp, int id, int value);
int ffp_getIntOption(FFPlayer* ffp, int id);
int ffp_setInt64Option(FFPlayer* ffp, int id, int64_t value);
int64_t ffp_getInt64Option(FFPlayer* ffp, int id);
// Options 12, 13, 17 and 31 come from the page: a value that could smuggle
// extra header lines, or longer than 8 KiB, is refused (-1) and nothing is
// stored. `length` counts every byte of the value.
int ffp_setStringOption(FFPlayer* ffp,
                        int id,
                        const char* value,
                        size_t length);
int ffp_setStringOption(FFPlayer* ffp, int id, const char* value);
const char* ffp_getStringOption(FFPlayer* ffp, int id);
int ffp_setFloatOption(FFPlayer* ffp, int id, float value);

// Helpers.
int check_stream_specifier(AVFormatContext* s, AVStream* st, const char* spec);
// The codec options that apply to `st` (decoder when `codec` is null is
// looked up by id); null on an invalid specifier or without memory.
AVDictionary* filter_codec_opts(AVDictionary* opts,
                                int codec_id,
                                AVFormatContext* s,
                                AVStream* st,
                                const AVCodec* codec);
// One dictionary per stream (av_freep each, then the array), or null.
AVDictionary** setup_find_stream_info_opts(AVFormatContext* s,
                                           AVDictionary* codec_opts);
double get_rotation(AVStream* st);
// Grows *array from *nb_elems to new_size elements of elem_size bytes,
// zero-filling the new part: 0 or AVERROR(EINVAL)/AVERROR(ENOMEM).
int grow_array(void** array, int elem_size, int* nb_elems, int new_size);
void print_error(const char* filename, int err);
int opt_cpuflags(void* optctx, const char* opt, const char* arg);
int opt_max_alloc(void* optctx, const char* opt, const char* arg);
int opt_report(const char* opt);
void register_exit(void (*cb)(int ret));
// Calls the registered function and returns: the plug-in lives inside
// another program.
void exit_program(int ret);
void init_dynload();
void show_help_children(const AVClass* cls, int flags);
void log_callback_help(void* ptr, int level, const char* fmt, va_list vl);
// The index of `optname` (without its "-") in argv, or 0.
int locate_option(int argc,
                  char** argv,
                  const OptionDef* options,
                  const char* optname);
// Applies "loglevel"/"v" from an argument list; "hide_banner" sets
// *hide_banner when given.
void parse_loglevel(int argc,
                    char** argv,
                    const OptionDef* options,
                    void* optctx,
                    int* hide_banner);

#endif  // LORVAN_PLAYER_PLAYER_FF_OPTIONS_H_
