/*
 * Reads the heads of HTTP answers and decides what they mean for a download. During a transfer
 * libcurl hands HeaderData one header line at a time and the Transfer collects the facts;
 * RightAnswer then tells whether the body may be written. Once the transfer has ended,
 * JudgeAttempt turns the same facts into a reason and the flags that steer the retries. A new
 * status line resets the Transfer, so after redirects the last answer is the one judged.
 */
#include "zorUpdater/curl_answer.h"

#include <cstdio>
#include <cstdlib>

#include "base/string_util.h"
#include "zorUpdater/curl_downloader_internal.h"

namespace zor::curl_internal {

bool HasByteContentRange(const std::string& headers) {
  std::string lower = lorvan::AsciiLower(headers);
  size_t at = 0;
  while ((at = lower.find("content-range:", at)) != std::string::npos) {
    // Counts at the start of a line only, so "X-Content-Range:" or a mention inside another
    // header's value is passed over.
    if (at == 0 || lower[at - 1] == '\n') {
      size_t v = at + 14;
      while (v < lower.size() && (lower[v] == ' ' || lower[v] == '\t'))
        ++v;
      if (lower.compare(v, 5, "bytes") == 0)
        return true;
    }
    at += 14;
  }
  return false;
}

std::string StatusText(std::string_view headers, long status) {
  // After redirects and 100s the head holds several answers: the last one.
  size_t at = headers.rfind("HTTP/");
  // Steps back over an "HTTP/" in the middle of a line, such as one in a header's value, until one
  // begins a line.
  while (at != std::string_view::npos && at > 0 && headers[at - 1] != '\n')
    at = headers.rfind("HTTP/", at - 1);
  if (at != std::string_view::npos) {
    std::string_view line = headers.substr(at);
    line = line.substr(0, line.find_first_of("\r\n"));
    size_t space = line.find(' ');
    // "HTTP/1.1 502 Bad Gateway" gives "502 Bad Gateway"; with nothing after the space the bare
    // number is used.
    if (space != std::string_view::npos && space + 1 < line.size())
      return std::string(line.substr(space + 1));
  }
  return std::to_string(status);
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

bool NotThere(long status) {
  return status >= 400 && status < 500 && status != 408 && status != 429;
}

}  // namespace zor::curl_internal

namespace zor {

using curl_internal::NotThere;
using curl_internal::StallClock;
using curl_internal::StatusText;

// With a total of 1000 and a segment from 500, a 206 saying "bytes 500-999/1000" passes, while
// another first byte or total fails: the file may have changed on the server. A 200 passes only if
// the segment is the whole file and the length is unknown (-1) or equal to the total.
bool CurlDownloader::RightAnswer(const Transfer& transfer) const {
  if (!transfer.ranged)
    return transfer.status >= 200 && transfer.status < 300;
  if (transfer.status == 206) {
    return transfer.has_range &&
           transfer.range_first == transfer.expect_first &&
           transfer.range_total == total_;
  }
  return transfer.status == 200 && transfer.asked_whole &&
         (transfer.content_length < 0 ||
          static_cast<uint64_t>(transfer.content_length) == total_);
}

// Returns the full count on every path, since libcurl ends the transfer on any other.
size_t CurlDownloader::HeaderData(char* data,
                                  size_t size,
                                  size_t n,
                                  void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (after a redirect or a 100): forget the last one's.
    t->status = 0;
    t->has_range = false;
    t->content_length = -1;
    t->status_line.assign(line);
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->status =
          std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return size * n;
  }
  std::string lower = lorvan::AsciiLower(line);
  if (lower.rfind("content-length:", 0) == 0) {
    unsigned long long length = 0;
    if (std::sscanf(lower.c_str() + 15, " %llu", &length) == 1)
      t->content_length = static_cast<int64_t>(length);
  }
  if (lower.rfind("content-range:", 0) == 0) {
    unsigned long long first = 0, last = 0, total = 0;
    size_t v = lower.find("bytes", 14);
    if (v != std::string::npos &&
        std::sscanf(lower.c_str() + v + 5, " %llu-%llu/%llu", &first, &last,
                    &total) == 3) {
      t->has_range = true;
      t->range_first = first;
      t->range_total = total;
    }
  }
  return size * n;
}

// Fills `why` even after a good transfer; DownloadFun uses the text just when the run has to fail.
// A refused answer comes first, because libcurl itself would report no more than a write error for
// it.
void CurlDownloader::JudgeAttempt(const Transfer& transfer,
                                  long status,
                                  CURLcode rc,
                                  const StallClock& stall,
                                  std::string* wrong,
                                  std::string* why,
                                  bool* not_there) const {
  // Judged on the last answer's head, whether or not a body came.
  if (transfer.ranged && (transfer.status == 200 || transfer.status == 206) &&
      !RightAnswer(transfer)) {
    if (transfer.status == 200) {
      *wrong = "a byte range with the whole file";
    } else if (!transfer.has_range) {
      *wrong = "bytes from " + std::to_string(transfer.expect_first) +
               " with no Content-Range";
    } else {
      *wrong = "bytes from " + std::to_string(transfer.expect_first) +
               " with bytes from " + std::to_string(transfer.range_first) +
               " of " + std::to_string(transfer.range_total);
    }
  }
  if (!wrong->empty()) {
    *why = "the server answered " + *wrong;
  } else if (status >= 400) {
    *why = "the server answered " + StatusText(transfer.status_line, status);
    *not_there = NotThere(status);
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && stall.Spent()) {
    *why = "the server sent nothing";
  } else if (rc != CURLE_OK) {
    *why = curl_easy_strerror(rc);
  } else {
    *why = "the server sent none of the bytes asked for";
  }
}

}  // namespace zor
