// Test support: opening a URL of our layer on behalf of a recording app
// context, and the message part of the reports it records.
#ifndef LORVAN_MEDIA_EXT_TESTING_URL_TESTING_H_
#define LORVAN_MEDIA_EXT_TESTING_URL_TESTING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "media_ext/mx_url.h"
#include "media_ext/testing/recording_app_ctx.h"

namespace media_ext_testing {

// ffurl_open_whitelist with "appctx" (and "plh" when nonzero) and `extra`
// ("key=value" pairs in a dictionary the caller keeps).
inline int OpenForApp(URLContext** h,
                      const std::string& url,
                      const RecordingAppCtx& app,
                      uint64_t plh = 0,
                      int flags = AVIO_FLAG_READ,
                      const AVDictionary* extra = nullptr) {
  AVDictionary* opts = nullptr;
  av_dict_copy(&opts, extra, 0);
  av_dict_set(&opts, "appctx", app.option_text().c_str(), 0);
  if (plh)
    av_dict_set(&opts, "plh", std::to_string(plh).c_str(), 0);
  int ret = ffurl_open_whitelist(h, url.c_str(), flags, nullptr, &opts, nullptr,
                                 nullptr, nullptr);
  av_dict_free(&opts);
  return ret;
}

// A report's message: what follows "[0x<handle>]" (and, for traces, the
// time and place).
inline std::string ReportMessage(const Report& r) {
  size_t close = r.text.find(']');
  return close == std::string::npos ? r.text : r.text.substr(close + 1);
}

// The messages of the reports of `code` an app context was given, in order.
inline std::vector<std::string> ReportMessages(const RecordingAppCtx& app,
                                               int code) {
  std::vector<std::string> out;
  for (const Report& r : app.reports()) {
    if (r.code == code)
      out.push_back(ReportMessage(r));
  }
  return out;
}

}  // namespace media_ext_testing

#endif  // LORVAN_MEDIA_EXT_TESTING_URL_TESTING_H_
