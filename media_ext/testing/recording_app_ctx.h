// Test support: an APPCtx that records every report and notification it is
// given and answers next-URL requests from a script (one fake for the media
// extensions and the player), and a capture of the framework's log lines.
#ifndef LORVAN_MEDIA_EXT_TESTING_RECORDING_APP_CTX_H_
#define LORVAN_MEDIA_EXT_TESTING_RECORDING_APP_CTX_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_ext/mx_app_ctx.h"

namespace media_ext_testing {

struct Report {
  int code;
  std::string text;
  int length;
  std::thread::id thread;
};

struct Notification {
  int type;
  int code;
  void* data;
  std::thread::id thread;
};

// One next-URL call as the asker made it.
struct NextUrlCall {
  int code;
  int64_t param;
};

// The context starts with one reference (its holder's); `release` only
// counts, the record lives as long as this object.
class RecordingAppCtx {
 public:
  RecordingAppCtx();
  APPCtx* ctx() { return &ctx_; }
  // The "appctx" option text of this context.
  std::string option_text() const;
  std::vector<Report> reports() const;
  std::vector<Notification> notifications() const;
  // Waits until a notification of `type` arrived (true), or `limit` passed.
  bool WaitForNotification(
      int type,
      std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Waits until `count` notifications of `type` arrived.
  bool WaitForNotifications(
      int type,
      size_t count,
      std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Waits until a report of `code` arrived.
  bool WaitForReport(
      int code,
      std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  void clear();

  // Value key 34.
  void set_instance(void* instance) { instance_ = instance; }
  // The log path (kept here; empty: none).
  void set_log_path(const std::string& path);
  int releases() const;

  // Next URL (value key 23): a request (code other than -35) is recorded
  // and answered -35; each poll takes the next scripted answer, -35 when
  // there is none. Code 0 hands av_malloc'd copies of url and host over.
  void AddNextUrlAnswer(int code,
                        const std::string& url = std::string(),
                        const std::string& host = std::string());
  std::vector<NextUrlCall> next_url_calls() const;

 private:
  struct Answer {
    int code;
    std::string url;
    std::string host;
  };
  static void PostInfo(void* owner,
                       int32_t code,
                       const char* text,
                       int32_t len);
  static void RecvMessage(void* owner, int32_t type, int32_t code, void* data);
  static void* GetAppValue(void* owner, int32_t key);
  static int32_t NextUrl(void* owner, NextUrlInfo* info);
  static void Release(APPCtx* ctx);

  APPCtx ctx_{};
  std::string log_path_;
  void* instance_ = nullptr;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Report> reports_;
  std::vector<Notification> notifications_;
  std::deque<Answer> answers_;
  std::vector<NextUrlCall> next_url_calls_;
  int releases_ = 0;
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
