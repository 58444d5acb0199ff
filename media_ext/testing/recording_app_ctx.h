// Test support: an APPCtx that records every report it is given, and a
// capture of the framework's log lines.
#ifndef LORVAN_MEDIA_EXT_TESTING_RECORDING_APP_CTX_H_
#define LORVAN_MEDIA_EXT_TESTING_RECORDING_APP_CTX_H_

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/base/app_ctx.h"

namespace media_ext_testing {

struct Report {
  int code;
  std::string text;
  int length;
  std::thread::id thread;
};

class RecordingAppCtx {
 public:
  RecordingAppCtx();
  APPCtx* ctx() { return &ctx_; }
  // The "appctx" option text of this context.
  std::string option_text() const;
  std::vector<Report> reports() const;
  void clear();

 private:
  static void PostInfo(void* owner,
                       int32_t code,
                       const char* text,
                       int32_t len);
  APPCtx ctx_{};
  mutable std::mutex mu_;
  std::vector<Report> reports_;
};

// Captures the lines the framework's log callback receives, whole as
// formatted, while it lives (one at a time).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool Contains(const std::string& part) const;

 private:
  static void Callback(void* avcl, int level, const char* fmt, va_list vl);
};

}  // namespace media_ext_testing

#endif  // LORVAN_MEDIA_EXT_TESTING_RECORDING_APP_CTX_H_
