// What the downloader's files share: its helpers, the record of one
// segment attempt, and the clock of a segment's or a probe's stall.
#ifndef LORVAN_ZORUPDATER_CURL_DOWNLOADER_INTERNAL_H_
#define LORVAN_ZORUPDATER_CURL_DOWNLOADER_INTERNAL_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "zorUpdater/curl_answer.h"
#include "zorUpdater/curl_downloader.h"

namespace zor::curl_internal {

int64_t NowMs();
// Write and header callbacks: drop the bytes, or append them to the
// std::string `user` points at.
size_t Discard(char*, size_t size, size_t n, void*);
size_t CollectHeaders(char* data, size_t size, size_t n, void* user);
// Writes all `n` bytes at `offset`; 0 or the errno.
int WriteAt(int fd, const char* data, size_t n, uint64_t offset);
// Little-endian, as the temp file's trailer holds them.
inline void PutU64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t GetU64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | in[i];
  return v;
}

// How long a segment or a probe has gone without a byte, whatever kind of
// failure came meanwhile: the time since its last byte (or its start), the
// back-off waits included. A run fails only once an attempt has ended with
// no byte past the bound; the waits never end one, and an attempt is ended
// by the bound only when it has itself been silent that long. Waits a
// test's sleeper skipped count as waited, so the bound ends a run after as
// many attempts with it as without. Used by one thread.
class StallClock {
 public:
  explicit StallClock(std::chrono::seconds limit)
      : limit_ms_(std::chrono::milliseconds(limit).count()),
        since_ms_(NowMs()) {}
  void Progress() {
    since_ms_ = NowMs();
    skipped_ms_ = 0;
  }
  int64_t ElapsedMs() const { return NowMs() - since_ms_ + skipped_ms_; }
  bool Spent() const { return ElapsedMs() >= limit_ms_; }
  // An attempt begun at `started_ms` has brought no byte for the bound.
  bool AttemptSilent(int64_t started_ms) const {
    return NowMs() - std::max(started_ms, since_ms_) >= limit_ms_;
  }
  // The back-off before the next attempt, cut to what the bound leaves.
  std::chrono::milliseconds Cut(std::chrono::milliseconds backoff) const {
    return std::chrono::milliseconds(
        std::clamp<int64_t>(limit_ms_ - ElapsedMs(), 0, backoff.count()));
  }
  // A wait of `asked` that took `took_ms`.
  void Waited(std::chrono::milliseconds asked, int64_t took_ms) {
    skipped_ms_ += std::max<int64_t>(0, asked.count() - took_ms);
  }

 private:
  const int64_t limit_ms_;
  int64_t since_ms_;
  int64_t skipped_ms_ = 0;
};

}  // namespace zor::curl_internal

namespace zor {

// One attempt's view of the answer, filled by the header callback.
struct CurlDownloader::Transfer {
  CurlDownloader* owner = nullptr;
  size_t index = 0;
  bool ranged = false;
  uint64_t expect_first = 0;
  // The segment and the temp file's descriptor, fixed while it runs.
  ThreadInfo* info = nullptr;
  int fd = -1;
  // Bytes received for the segment and not yet written (Flush), and when
  // the last were written.
  std::string pending;
  int64_t flushed_ms = 0;
  // The range asked for is the whole file: a 200 with the whole file is as
  // good as a 206 (some servers answer so when a range covers everything).
  bool asked_whole = false;
  long status = 0;
  bool has_range = false;
  uint64_t range_first = 0;
  uint64_t range_total = 0;
  int64_t content_length = -1;  // -1: none given
  bool checked = false;
  // The last answer's status line; the segment's time without progress.
  std::string status_line;
  curl_internal::StallClock* stall = nullptr;
  int64_t started_ms = 0;
};

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_CURL_DOWNLOADER_INTERNAL_H_
