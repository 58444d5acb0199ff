// The player's log: console lines (standard error, since pepper_host's
// standard output carries its events), trace lines appended to the per-user
// "trace.log", and messages forwarded to the page as reports through the
// application context. Formats are literals; page and framework texts go in
// as arguments.
#ifndef LORVAN_PLAYER_BASE_PLAYER_LOG_H_
#define LORVAN_PLAYER_BASE_PLAYER_LOG_H_

#include <mutex>

#include "player/base/app_ctx.h"
#include "player/base/player_export.h"

extern "C" {
PLAYER_EXPORT extern const char program_name[];
}

// Longest message and line, without the terminating zero.
constexpr int kPlayerLogTextMax = 1023;
// A log above this size is moved to "trace1.log" when an instance starts.
constexpr long kPlayerLogRotateSize = 2097152;

// The path of "trace.log" in DataHome()/vrnd/logs/vek, its folders made
// (0700) when missing; malloc'd, or null when the folder cannot be made.
char* get_log_file_path();
// Rotation and creation of the log at instance start (the instance's
// checkFile).
void check_log_file(const char* path);

// {hour, minute, second, millisecond} now, on the fixed UTC+8 clock.
void get_log_time_info(long out[4]);

// The one lock every trace line is written under.
std::mutex& create_file_mutex();

// A plain console line (a newline is added when the text has none).
void out_console(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_info(const char* tag,
              const char* file,
              const char* func,
              int line,
              const char* fmt,
              ...) __attribute__((format(printf, 5, 6)));
// A trace line in ctx's log; nothing without a context or path.
void out_file(APPCtx* ctx,
              const char* file,
              const char* func,
              int line,
              const char* fmt,
              ...) __attribute__((format(printf, 5, 6)));
// Report 35 "[ctx]<file,func,line>message", then a console line.
void out_error(APPCtx* ctx,
               const char* tag,
               const char* file,
               const char* func,
               int line,
               const char* fmt,
               ...) __attribute__((format(printf, 6, 7)));
// A console line, then the message itself as report `code`.
void out_report(APPCtx* ctx,
                const char* file,
                const char* func,
                int line,
                int code,
                const char* fmt,
                ...) __attribute__((format(printf, 6, 7)));

#define PLAYER_INFO(...) \
  out_info(program_name, __FILE_NAME__, __func__, __LINE__, __VA_ARGS__)
#define PLAYER_TRACE(ctx, ...) \
  out_file(ctx, __FILE_NAME__, __func__, __LINE__, __VA_ARGS__)
#define PLAYER_ERROR(ctx, ...) \
  out_error(ctx, program_name, __FILE_NAME__, __func__, __LINE__, __VA_ARGS__)
#define PLAYER_REPORT(ctx, code, ...) \
  out_report(ctx, __FILE_NAME__, __func__, __LINE__, code, __VA_ARGS__)

#endif  // LORVAN_PLAYER_BASE_PLAYER_LOG_H_
