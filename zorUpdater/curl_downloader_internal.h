// Helpers of the downloader that its probing half shares.
#ifndef LORVAN_ZORUPDATER_CURL_DOWNLOADER_INTERNAL_H_
#define LORVAN_ZORUPDATER_CURL_DOWNLOADER_INTERNAL_H_

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "zorUpdater/curl_answer.h"

namespace zor::curl_internal {

int64_t NowMs();
// Write and header callbacks: drop the bytes, or append them to the
// std::string `user` points at.
size_t Discard(char*, size_t size, size_t n, void*);
size_t CollectHeaders(char* data, size_t size, size_t n, void* user);

// How long a segment or a probe has gone without progress, whatever kind of
// failure came meanwhile: the time since its last byte (or its start), the
// back-off waits included. Waits a test's sleeper skipped count as waited,
// so the bound ends a run after as many attempts with it as without.
// Used by one thread.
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

#endif  // LORVAN_ZORUPDATER_CURL_DOWNLOADER_INTERNAL_H_
