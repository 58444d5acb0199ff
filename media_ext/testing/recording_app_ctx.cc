/*
 * Puts a recording object behind the C callback table of an APPCtx. The constructor stores `this`
 * as owner, and each static callback casts it back, takes the mutex where it touches the records,
 * and appends to them. Reports and notifications then wake the waiting methods, while the getters
 * return copies taken under the same mutex, so callbacks may arrive on other threads during a
 * test. LogCapture does a similar job for libavutil's log, but through globals, since that
 * callback carries no pointer of ours.
 */
#include "media_ext/testing/recording_app_ctx.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace media_ext_testing {

RecordingAppCtx::RecordingAppCtx() {
  ctx_.refCount = 1;
  ctx_.release = Release;
  // The callbacks get this address back, so the object must stay where it is and outlive whoever
  // uses the context.
  ctx_.owner = this;
  ctx_.postInfo = PostInfo;
  ctx_.recvMessage = RecvMessage;
  ctx_.getAppValue = GetAppValue;
}

// The text is the address of ctx_ in decimal, good only while this object lives.
std::string RecordingAppCtx::option_text() const {
  char text[32];
  snprintf(text, sizeof(text), "%llu",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&ctx_)));
  return text;
}

std::vector<Report> RecordingAppCtx::reports() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reports_;
}

std::vector<Notification> RecordingAppCtx::notifications() const {
  std::lock_guard<std::mutex> lock(mu_);
  return notifications_;
}

bool RecordingAppCtx::WaitForNotification(
    int type,
    std::chrono::milliseconds limit) const {
  return WaitForNotifications(type, 1, limit);
}

bool RecordingAppCtx::WaitForNotifications(
    int type,
    size_t count,
    std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked before the first wait, so notifications that came earlier count too,
  // and it recounts the whole list at each wake-up. Those removed by clear() no longer count.
  return changed_.wait_for(lock, limit, [&] {
    size_t n = 0;
    for (const Notification& x : notifications_)
      n += x.type == type;
    return n >= count;
  });
}

// Scripted answers not yet taken and the release count survive this.
void RecordingAppCtx::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  reports_.clear();
  notifications_.clear();
  next_url_calls_.clear();
}

// ctx_ points into log_path_, so the string has to be a member, and a new path makes the old
// pointer invalid. No lock is taken: set it before other threads read the context.
void RecordingAppCtx::set_log_path(const std::string& path) {
  log_path_ = path;
  ctx_.logPath = log_path_.empty() ? nullptr : log_path_.data();
}

int RecordingAppCtx::releases() const {
  std::lock_guard<std::mutex> lock(mu_);
  return releases_;
}

void RecordingAppCtx::AddNextUrlAnswer(int code,
                                       const std::string& url,
                                       const std::string& host) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back({code, url, host});
}

std::vector<NextUrlCall> RecordingAppCtx::next_url_calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return next_url_calls_;
}

bool RecordingAppCtx::WaitForReport(int code,
                                    std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    for (const Report& r : reports_) {
      if (r.code == code)
        return true;
    }
    return false;
  });
}

void RecordingAppCtx::RecvMessage(void* owner,
                                  int32_t type,
                                  int32_t code,
                                  void* data) {
  auto* self = static_cast<RecordingAppCtx*>(owner);
  std::lock_guard<std::mutex> lock(self->mu_);
  self->notifications_.push_back(
      {type, code, data, std::this_thread::get_id()});
  self->changed_.notify_all();
}

void* RecordingAppCtx::GetAppValue(void* owner, int32_t key) {
  auto* self = static_cast<RecordingAppCtx*>(owner);
  if (key == kAppValueNextUrlFunc)
    return reinterpret_cast<void*>(&RecordingAppCtx::NextUrl);
  if (key == kAppValueInstance)
    return self->instance_;
  return nullptr;
}

int32_t RecordingAppCtx::NextUrl(void* owner, NextUrlInfo* info) {
  auto* self = static_cast<RecordingAppCtx*>(owner);
  std::lock_guard<std::mutex> lock(self->mu_);
  self->next_url_calls_.push_back({info->code, info->param});
  // A request leaves the script untouched. With one answer of code 0 queued, a request returns
  // -35, the first poll returns 0 with the URL, and the next poll returns -35 again.
  if (info->code != kNextUrlPending)
    return kNextUrlPending;
  if (self->answers_.empty())
    return kNextUrlPending;
  Answer a = self->answers_.front();
  self->answers_.pop_front();
  info->code = a.code;
  if (a.code == 0) {
    info->url = av_strdup(a.url.c_str());
    info->urlSize = static_cast<int32_t>(a.url.size());
    info->host = av_strdup(a.host.c_str());
    info->hostSize = static_cast<int32_t>(a.host.size());
    info->netPoint = 0;
  }
  return a.code;
}

void RecordingAppCtx::Release(APPCtx* ctx) {
  auto* self = static_cast<RecordingAppCtx*>(ctx->owner);
  std::lock_guard<std::mutex> lock(self->mu_);
  ++self->releases_;
}

void RecordingAppCtx::PostInfo(void* owner,
                               int32_t code,
                               const char* text,
                               int32_t len) {
  auto* self = static_cast<RecordingAppCtx*>(owner);
  std::lock_guard<std::mutex> lock(self->mu_);
  // The text is copied up to its zero byte, while len is kept as the caller gave it, so a test can
  // compare the two.
  self->reports_.push_back({code, text, len, std::this_thread::get_id()});
  self->changed_.notify_all();
}

namespace {
std::mutex g_log_mu;
std::vector<std::string>* g_lines = nullptr;
}  // namespace

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  // The list must exist before the callback is installed, or early lines would be dropped.
  g_lines = new std::vector<std::string>;
  av_log_set_callback(Callback);
}

LogCapture::~LogCapture() {
  // The default callback goes back first. A line already on its way into Callback then either gets
  // the lock before the delete or finds g_lines null and is dropped.
  av_log_set_callback(av_log_default_callback);
  std::lock_guard<std::mutex> lock(g_log_mu);
  delete g_lines;
  g_lines = nullptr;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(g_log_mu);
  return *g_lines;
}

bool LogCapture::Contains(const std::string& part) const {
  // lines() returns a copy, so the search runs without holding the log mutex.
  for (const std::string& l : lines()) {
    if (l.find(part) != std::string::npos)
      return true;
  }
  return false;
}

void LogCapture::Callback(void* avcl, int level, const char* fmt, va_list vl) {
  char line[2048];
  // Lines over 2047 characters are cut. The level is ignored, so lines that the default callback
  // would filter out are captured as well.
  vsnprintf(line, sizeof(line), fmt, vl);
  std::lock_guard<std::mutex> lock(g_log_mu);
  if (g_lines)
    g_lines->push_back(line);
}

}  // namespace media_ext_testing
