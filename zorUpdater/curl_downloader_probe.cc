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
using curl_internal::IsRedirect;
using curl_internal::NotThere;
using curl_internal::NowMs;
using curl_internal::StallClock;
using curl_internal::StatusText;

// Shared start of CheckFileLength and CheckIsSupportRange, which add their own header callbacks
// and perform it. The caller owns the handle and must clean it up; null means none could be made.
CURL* CurlDownloader::NewProbeHandle(const std::string& url) {
  CURL* curl = NewHandle();
  if (!curl)
    return nullptr;
  // A GET whose body is not read: the headers are all a probe wants.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // On its own this would send a HEAD. The custom request above changes only the method word sent,
  // so the server sees a GET while libcurl still stops after the headers.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                   static_cast<long>(g_curlDownCfg.timeout));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  return curl;
}

// Both probe loops come here after a failed attempt. `*attempt` counts retries, so a limit of 500
// allows 501 attempts. With the 60 s bound and attempts that fail instantly, the waits are 2, 4,
// 8, 16 and then 30 s (32 cut to what is left), and the sixth failure finds the clock spent.
CurlDownloader::Retry CurlDownloader::NextProbeAttempt(int* attempt,
                                                       StallClock* stall) {
  if (*attempt >= g_curlDownCfg.retry_limit || stall->Spent())
    return Retry::kSpent;
  ++*attempt;
  if (!WaitCounted(BackOff(static_cast<uint32_t>(*attempt)), stall)) {
    init_interrupt_ = true;
    return Retry::kStopped;
  }
  return Retry::kAgain;
}

// Follows redirects by hand until an answer gives a positive length, then stores that length and
// the URL that gave it. On false, either a failure has been recorded or, after a stop,
// init_interrupt_ is set.
bool CurlDownloader::CheckFileLength() {
  const int64_t begin = NowMs();
  StallClock stall{std::chrono::seconds(g_curlDownCfg.stall_seconds)};
  for (int a = 0;;) {
    if (stop_.requested()) {
      init_interrupt_ = true;
      return false;
    }
    std::string probe_url = GetRealUrl();
    CURL* curl = NewProbeHandle(probe_url);
    if (!curl) {
      Fail(DownloadFailure::Kind::kCannotStart, "cannot make a transfer");
      return false;
    }
    std::string headers;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeaders);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    CURLcode rc;
    long status = 0;
    // Stays -1 when no 2xx answer gave a length, which is retried; 0 means there is nothing to
    // fetch and ends the run.
    curl_off_t length = -1;
    std::string why;
    for (int redirects = 0;;) {
      headers.clear();
      rc = curl_easy_perform(curl);
      if (rc != CURLE_OK) {
        ZLOG(2, "Check file length faild, because it was Having problems : %s",
             curl_easy_strerror(rc));
        why = curl_easy_strerror(rc);
        break;
      }
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      // What the segments' transfers follow, the same number of times.
      if (IsRedirect(status)) {
        ZLOG(0, "URL was Redirected ");
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        // No location or too many hops: this attempt failed.
        if (!location || ++redirects > kMaxRedirects || stop_.requested()) {
          why = "the server answered " + StatusText(headers, status) +
                (location ? " too many times" : " with no location");
          break;
        }
        // `location` points into memory the handle owns, so the address is copied before the
        // handle is used again.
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
        // Only a successful attempt replaces url_; the hops of a failed one are dropped with
        // probe_url.
        std::lock_guard<std::mutex> lock(url_mu_);
        url_ = probe_url;
      }
      total_ = static_cast<uint64_t>(length);
      return true;
    }
    if (status == 404)
      ZLOG(2, "URL was not found ");
    // An answer that says the package is not there (a 4xx, or nothing to
    // fetch) ends the run at once; only network errors, 5xx and the like
    // are asked again, within the stall bound.
    bool not_there = false;
    // Still empty only when the transfer itself succeeded and no redirect failed, so a network
    // error is never taken for a missing package.
    if (why.empty()) {
      why = "the server answered " + StatusText(headers, status);
      if (status >= 200 && status < 300) {
        not_there = length == 0;
        why += length == 0 ? " with no content" : " with no length";
      } else {
        not_there = NotThere(status);
      }
    }
    if (not_there) {
      Fail(DownloadFailure::Kind::kNotThere, why, status);
      return false;
    }
    Retry next = NextProbeAttempt(&a, &stall);
    if (next == Retry::kStopped)
      return false;
    if (next == Retry::kAgain)
      continue;
    ZLOG(0, "CurlDownloader Obj Ptr: 0X%p, end, Take time=%" PRId64, this,
         NowMs() - begin);
    // Retries end for two reasons, told apart here for the failure's kind. `a` counts retries,
    // hence one more for the attempts made.
    if (stall.Spent())
      FailStalled(why, status);
    else
      FailGaveUp(static_cast<uint32_t>(a + 1), why);
    return false;
  }
}

// Asks for the range "0-" and sets multi_ by whether the headers carry a byte Content-Range.
// Unlike the length probe, running out of retries does not fail the run: it falls back to one
// segment and returns true.
bool CurlDownloader::CheckIsSupportRange() {
  if (total_ == 0) {
    ZLOG(2, "invalid block size");
    multi_ = false;
    return true;
  }
  StallClock stall{std::chrono::seconds(g_curlDownCfg.stall_seconds)};
  for (int a = 0;;) {
    if (stop_.requested()) {
      init_interrupt_ = true;
      return false;
    }
    std::string url = GetRealUrl();
    std::string headers;
    CURL* curl = NewProbeHandle(url);
    if (!curl) {
      Fail(DownloadFailure::Kind::kCannotStart, "cannot make a transfer");
      return false;
    }
    curl_easy_setopt(curl, CURLOPT_RANGE, "0-");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeaders);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) {
      multi_ = HasByteContentRange(headers);
      return true;
    }
    Retry next = NextProbeAttempt(&a, &stall);
    if (next == Retry::kStopped)
      return false;
    if (next == Retry::kAgain)
      continue;
    ZLOG(2, "More than the maxium retry times");
    multi_ = false;
    return true;
  }
}

// Tests ranges by counting body bytes in a single attempt, without retries. A server that ignores
// the range sends the whole file, overruns the count and leaves multi_ false.
bool CurlDownloader::CheckIsSupportRangeEx() {
  const uint64_t length = total_;
  // Kept below the length so a whole file always exceeds it: 1025 bytes ask for 1024, 1000 bytes
  // for 500. As the range starts at byte 1, its end equals its size.
  const uint64_t asked = length < 1025 ? length / 2 : 1024;
  struct Counter {
    uint64_t asked;
    uint64_t got = 0;
  } counter{asked};
  CURL* curl = NewHandle();
  if (!curl) {
    Fail(DownloadFailure::Kind::kCannotStart, "cannot make a transfer");
    return false;
  }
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
        // Returning fewer bytes than were handed over makes libcurl abort with a write error, so
        // rc is no longer CURLE_OK.
        return c->got > c->asked ? 0 : size * n;
      });
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  multi_ = rc == CURLE_OK;
  // A stop can itself cut the transfer short, so the result in multi_ is not relied on then.
  if (stop_.requested()) {
    init_interrupt_ = true;
    return false;
  }
  return true;
}

}  // namespace zor
