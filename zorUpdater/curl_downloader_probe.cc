// The downloader's probing half: the resource's length and whether the
// server answers byte ranges, asked before any segment starts.
#include <cinttypes>

#include "zorUpdater/curl_downloader.h"
#include "zorUpdater/curl_downloader_internal.h"
#include "zorUpdater/file_logger.h"

namespace zor {

using curl_internal::CollectHeaders;
using curl_internal::Discard;
using curl_internal::HasByteContentRange;
using curl_internal::NowMs;

CURL* CurlDownloader::NewProbeHandle(const std::string& url) {
  CURL* curl = NewHandle();
  if (!curl)
    return nullptr;
  // A GET whose body is not read: the headers are all a probe wants.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                   static_cast<long>(g_curlDownCfg.timeout));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  return curl;
}

CurlDownloader::Retry CurlDownloader::NextProbeAttempt(int* attempt) {
  if (*attempt >= g_curlDownCfg.retry_limit)
    return Retry::kSpent;
  ++*attempt;
  if (!Wait(BackOff(static_cast<uint32_t>(*attempt)))) {
    init_interrupt_ = true;
    return Retry::kStopped;
  }
  return Retry::kAgain;
}

bool CurlDownloader::CheckFileLength() {
  const int64_t begin = NowMs();
  for (int a = 0;;) {
    if (stop_.requested()) {
      init_interrupt_ = true;
      return false;
    }
    std::string probe_url = GetRealUrl();
    CURL* curl = NewProbeHandle(probe_url);
    if (!curl)
      return false;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Discard);
    CURLcode rc;
    long status = 0;
    curl_off_t length = -1;
    for (int redirects = 0;;) {
      rc = curl_easy_perform(curl);
      if (rc != CURLE_OK) {
        ZLOG(2, "Check file length faild, because it was Having problems : %s",
             curl_easy_strerror(rc));
        break;
      }
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status == 301 || status == 302) {
        ZLOG(0, "URL was Redirected ");
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        // No location or too many hops: this attempt failed.
        if (!location || ++redirects > kMaxRedirects || stop_.requested())
          break;
        probe_url = location;
        redirected_ = true;
        curl_easy_setopt(curl, CURLOPT_URL, probe_url.c_str());
        continue;
      }
      if (status >= 200 && status < 300) {
        if (status != 200)
          ZLOG(0, "CurlDownloader Obj Ptr: 0X%p, HttpCode: %ld", this, status);
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      }
      break;
    }
    curl_easy_cleanup(curl);
    last_curl_ = rc;
    last_http_ = static_cast<int>(status);
    if (length > 0) {
      if (a > 0)
        ZLOG(2, "Retrying %d count", a);
      {
        std::lock_guard<std::mutex> lock(url_mu_);
        url_ = probe_url;
      }
      total_ = static_cast<uint64_t>(length);
      return true;
    }
    if (status == 404) {
      ZLOG(2, "URL was not found ");
      return false;
    }
    Retry next = NextProbeAttempt(&a);
    if (next == Retry::kStopped)
      return false;
    if (next == Retry::kAgain)
      continue;
    ZLOG(0, "CurlDownloader Obj Ptr: 0X%p, end, Take time=%" PRId64, this,
         NowMs() - begin);
    return false;
  }
}

bool CurlDownloader::CheckIsSupportRange() {
  if (total_ == 0) {
    ZLOG(2, "invalid block size");
    multi_ = false;
    return true;
  }
  for (int a = 0;;) {
    if (stop_.requested()) {
      init_interrupt_ = true;
      return false;
    }
    std::string url = GetRealUrl();
    std::string headers;
    CURL* curl = NewProbeHandle(url);
    if (!curl)
      return false;
    curl_easy_setopt(curl, CURLOPT_RANGE, "0-");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeaders);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) {
      multi_ = HasByteContentRange(headers);
      return true;
    }
    Retry next = NextProbeAttempt(&a);
    if (next == Retry::kStopped)
      return false;
    if (next == Retry::kAgain)
      continue;
    ZLOG(2, "More than the maxium retry times");
    multi_ = false;
    return true;
  }
}

bool CurlDownloader::CheckIsSupportRangeEx() {
  const uint64_t length = total_;
  const uint64_t asked = length < 1025 ? length / 2 : 1024;
  struct Counter {
    uint64_t asked;
    uint64_t got = 0;
  } counter{asked};
  CURL* curl = NewHandle();
  if (!curl)
    return false;
  std::string url = GetRealUrl();
  char range[64];
  std::snprintf(range, sizeof range, "1-%" PRIu64, asked);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RANGE, range);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(g_curlDownCfg.timeout));
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &counter);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t n, void* user) -> size_t {
        auto* c = static_cast<Counter*>(user);
        c->got += size * n;
        return c->got > c->asked ? 0 : size * n;
      });
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  multi_ = rc == CURLE_OK;
  if (stop_.requested()) {
    init_interrupt_ = true;
    return false;
  }
  return true;
}

}  // namespace zor
