#include "media_ext/testing/recording_app_ctx.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace media_ext_testing {

RecordingAppCtx::RecordingAppCtx() {
  ctx_.owner = this;
  ctx_.postInfo = PostInfo;
}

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

void RecordingAppCtx::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  reports_.clear();
}

void RecordingAppCtx::PostInfo(void* owner,
                               int32_t code,
                               const char* text,
                               int32_t len) {
  auto* self = static_cast<RecordingAppCtx*>(owner);
  std::lock_guard<std::mutex> lock(self->mu_);
  self->reports_.push_back({code, text, len, std::this_thread::get_id()});
}

namespace {
std::mutex g_log_mu;
std::vector<std::string>* g_lines = nullptr;
}  // namespace

LogCapture::LogCapture() {
  std::lock_guard<std::mutex> lock(g_log_mu);
  g_lines = new std::vector<std::string>;
  av_log_set_callback(Callback);
}

LogCapture::~LogCapture() {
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
  for (const std::string& l : lines()) {
    if (l.find(part) != std::string::npos)
      return true;
  }
  return false;
}

void LogCapture::Callback(void* avcl, int level, const char* fmt, va_list vl) {
  char line[2048];
  vsnprintf(line, sizeof(line), fmt, vl);
  std::lock_guard<std::mutex> lock(g_log_mu);
  if (g_lines)
    g_lines->push_back(line);
}

}  // namespace media_ext_testing
