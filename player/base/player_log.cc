/*
 * Formats each printf-style message into a fixed 1024-byte buffer and sends it to standard error,
 * to the trace file, or through the context's postInfo sink. A starting instance gets the path
 * first, then has the file rotated or created; from then on every trace line opens that path
 * again, so a rotation needs no handle passed around. Rotation and trace writes share one mutex,
 * which keeps a line of this process from landing between the rename and the creation of the new
 * file.
 */
#include "player/base/player_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/xdg_dirs.h"
#include "media_ext/mx_report.h"

extern "C" {
const char program_name[] = "zevirira";
}

namespace {

using Text = char[kPlayerLogTextMax + 1];

// The message of a printf-style call, cut to the text size.
#define FORMAT_MESSAGE(out, fmt)           \
  do {                                     \
    va_list ap;                            \
    va_start(ap, fmt);                     \
    vsnprintf(out, sizeof(Text), fmt, ap); \
    va_end(ap);                            \
  } while (0)

// m may already fill 1023 characters, and the prefix has to fit in the same size, so a message
// near the limit loses its end here.
void ConsoleLine(const char* file, const char* func, int line, const char* m) {
  long t[4];
  get_log_time_info(t);
  Text text;
  snprintf(text, sizeof(text), "%02ld:%02ld:%02ld.%03ld <%s,%s,%d>%s\r\n", t[0],
           t[1], t[2], t[3], file, func, line, m);
  // Page text inside the line may hold percent signs; fputs prints them as they are.
  fputs(text, stderr);
}

// Without a context or a sink the report is dropped, so callers may pass null. The length excludes
// the terminating zero.
void PostReport(APPCtx* ctx, int code, const char* text) {
  if (ctx && ctx->postInfo)
    ctx->postInfo(ctx->owner, code, text, static_cast<int32_t>(strlen(text)));
}

}  // namespace

// Built on the first call, exactly once even with several threads, so callers don't depend on
// static initialization order.
std::mutex& create_file_mutex() {
  static std::mutex mu;
  return mu;
}

// The clock's milliseconds are scaled to microseconds: 17:30:00.000 UTC comes out as {1, 30, 0,
// 0}.
void get_log_time_info(long out[4]) {
  mx_time_of_day(lorvan::Clock::Get()->NowUnixMs() * 1000, out);
}

void out_console(const char* fmt, ...) {
  Text text;
  FORMAT_MESSAGE(text, fmt);
  size_t n = strlen(text);
  // Testing n first keeps an empty message from reading text[-1]; it prints as a bare newline.
  fprintf(stderr, n && text[n - 1] == '\n' ? "%s" : "%s\n", text);
}

char* get_log_file_path() {
  std::filesystem::path dir = lorvan::DataHome() / "vrnd" / "logs" / "vek";
  // The trace holds media URLs: the folders are the user's alone.
  if (!lorvan::EnsureDir(dir, 0700)) {
    out_console("errno:%d", errno);
    return nullptr;
  }
  // The path is a temporary, so the caller gets a copy and must release it with free.
  return strdup((dir / "trace.log").c_str());
}

void check_log_file(const char* path) {
  if (!path) {
    out_console("file path is null");
    return;
  }
  // Held until the return: calling out_file below this point would deadlock on the same mutex.
  std::lock_guard<std::mutex> lock(create_file_mutex());
  struct stat st;
  if (stat(path, &st) == 0) {
    out_console("logFileInfo: {ct:%d, at:%d, len:%d}",
                static_cast<int>(st.st_ctime), static_cast<int>(st.st_atime),
                static_cast<int>(st.st_size));
    // Exactly 2097152 bytes stays; 2097153 is moved.
    if (st.st_size > kPlayerLogRotateSize) {
      std::string old =
          (std::filesystem::path(path).parent_path() / "trace1.log").string();
      unlink(old.c_str());
      if (rename(path, old.c_str()) != 0)
        out_console("errno:%d", errno);
    }
  } else if (errno != ENOENT) {
    out_console("errno:%d", errno);
    return;
  }
  // True on a first start and after a rotation alike. If the rename failed, the large file is
  // still there and stays in use.
  if (access(path, F_OK) != 0) {
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
      out_console("errno:%d", errno);
    else
      close(fd);
  }
}

void out_info(const char* tag,
              const char* file,
              const char* func,
              int line,
              const char* fmt,
              ...) {
  Text m;
  FORMAT_MESSAGE(m, fmt);
  ConsoleLine(file, func, line, m);
}

void out_file(APPCtx* ctx,
              const char* file,
              const char* func,
              int line,
              const char* fmt,
              ...) {
  if (!ctx || !ctx->logPath)
    return;
  Text m;
  FORMAT_MESSAGE(m, fmt);
  // One reading for the date and the time of day.
  int64_t now_ms = lorvan::Clock::Get()->NowUnixMs();
  long t[4];
  mx_time_of_day(now_ms * 1000, t);
  time_t now = static_cast<time_t>(now_ms / 1000);
  struct tm date;
  localtime_r(&now, &date);
  Text text;
  int n = snprintf(text, sizeof(text),
                   "%04d-%02d-%02d %02d:%02d:%02d.%03d %lu:<%s,%s,%d>%s\n",
                   date.tm_year + 1900, date.tm_mon + 1, date.tm_mday,
                   static_cast<int>(t[0]), static_cast<int>(t[1]),
                   static_cast<int>(t[2]), static_cast<int>(t[3]),
                   static_cast<unsigned long>(gettid()), file, func, line, m);
  // snprintf returns the length the uncut line would have had, say 5060, so it is capped at the
  // 1023 bytes the buffer really holds.
  size_t length = n < 0 ? 0 : std::min<size_t>(n, kPlayerLogTextMax);
  std::lock_guard<std::mutex> lock(create_file_mutex());
  // O_CREAT brings back a log deleted while the player runs, and O_APPEND puts the line at the
  // current end.
  int fd = open(ctx->logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  ssize_t unused = write(fd, text, length);
  (void)unused;
  close(fd);
}

void out_error(APPCtx* ctx,
               const char* tag,
               const char* file,
               const char* func,
               int line,
               const char* fmt,
               ...) {
  // Formatted once, because both the report and the console line need the text.
  Text m;
  FORMAT_MESSAGE(m, fmt);
  if (ctx && ctx->postInfo) {
    Text report;
    snprintf(report, sizeof(report), "[%p]<%s,%s,%d>%s",
             static_cast<void*>(ctx), file, func, line, m);
    PostReport(ctx, kReportTrace, report);
  }
  ConsoleLine(file, func, line, m);
}

void out_report(APPCtx* ctx,
                const char* file,
                const char* func,
                int line,
                int code,
                const char* fmt,
                ...) {
  Text m;
  FORMAT_MESSAGE(m, fmt);
  ConsoleLine(file, func, line, m);
  PostReport(ctx, code, m);
}
