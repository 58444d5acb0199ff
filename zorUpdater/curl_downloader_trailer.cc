// The downloader's temp file trailer: each segment's record rewritten as
// it progresses, and read back to resume an interrupted download.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zorUpdater/curl_downloader.h"
#include "zorUpdater/curl_downloader_internal.h"
#include "zorUpdater/file_logger.h"

namespace zor {

using curl_internal::GetU64;
using curl_internal::PutU64;
using curl_internal::WriteAt;

bool CurlDownloader::ContinueDownloadByTmpFile() {
  bool usable = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    file_ = std::fopen(TempPath().c_str(), "rb+");
  }
  if (file_ && !DownloadInit()) {
    // Stopped, or the server said no or was not to be had for the whole
    // bound: what was written stays for an attempt that finds it back.
    std::lock_guard<std::mutex> lock(mu_);
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  if (file_) {
    std::lock_guard<std::mutex> lock(mu_);
    struct stat st;
    uint8_t stored[8];
    const uint64_t length = total_;
    if (fstat(fileno(file_), &st) == 0 && st.st_size >= 8 &&
        pread(fileno(file_), stored, 8, st.st_size - 8) == 8) {
      const uint64_t size = static_cast<uint64_t>(st.st_size);
      const uint64_t total = GetU64(stored);
      const uint64_t n =
          total < size && total == length ? (size - total - 8) / 24 : 0;
      // Without ranges one stream cannot fill several segments.
      usable = n >= 1 && (multi_ || n == 1);
      if (usable) {
        auto fresh = Split(total, static_cast<uint32_t>(n));
        std::vector<uint8_t> trailer(24 * n);
        if (multi_ && pread(fileno(file_), trailer.data(), trailer.size(),
                            static_cast<off_t>(total)) !=
                          static_cast<ssize_t>(trailer.size())) {
          trailer.assign(trailer.size(), 0xff);
        }
        const uint64_t kAll = ~uint64_t{0};
        for (uint64_t i = 0; i < n; ++i) {
          auto info = std::make_unique<ThreadInfo>(stop_);
          uint64_t s = GetU64(&trailer[24 * i]);
          uint64_t l = GetU64(&trailer[24 * i + 8]);
          uint64_t d = GetU64(&trailer[24 * i + 16]);
          uint64_t expected_start =
              i == 0 ? 0 : threads_.back()->start + threads_.back()->length;
          bool valid = multi_ && s != kAll && l != kAll && d != kAll &&
                       s < total && l <= total && d <= total && l != 0 &&
                       d <= l && s == expected_start;
          if (valid) {
            info->start = s;
            info->length = l;
            info->done = d;
          } else {
            info->start = fresh[i].first;
            info->length = fresh[i].second;
          }
          threads_.push_back(std::move(info));
        }
        // The records must tile 0..total; otherwise a gap would stay zeros
        // or a segment would run into the trailer.
        uint64_t end = 0;
        bool tiles = true;
        for (auto& t : threads_) {
          tiles = tiles && t->start == end;
          end = t->start + t->length;
        }
        if (!tiles || end != total) {
          for (uint64_t i = 0; i < n; ++i) {
            threads_[i]->start = fresh[i].first;
            threads_[i]->length = fresh[i].second;
            threads_[i]->done = 0;
          }
        }
        uint64_t received = 0;
        for (size_t i = 0; i < threads_.size(); ++i) {
          received += threads_[i]->done;
          UpdateDownloadInfoInTmpFile(i);
        }
        received_ = received;
      }
    }
  }
  if (usable) {
    if (StartSegments())
      return true;
    Pause();
    std::lock_guard<std::mutex> lock(mu_);
    if (file_) {
      std::fclose(file_);
      file_ = nullptr;
    }
    return false;
  }

  {
    std::lock_guard<std::mutex> lock(mu_);
    if (file_) {
      std::fclose(file_);
      file_ = nullptr;
    }
    threads_.clear();
  }
  // An unusable file that stays would be found again by every start.
  if (unlink(TempPath().c_str()) != 0) {
    const int err = errno;
    ZLOG(0, "CurlDownloader Obj Ptr: 0X%p, cannot delete %s", this,
         TempPath().c_str());
    FailWriting("cannot delete the unusable", err);
    return false;
  }
  std::string base = target();
  std::string next;
  for (int k = 0;; ++k) {
    next = base + "~bk" + std::to_string(k);
    if (access(next.c_str(), F_OK) != 0)
      break;
  }
  std::string url = GetRealUrl();
  return Start(url, next, nullptr);
}

bool CurlDownloader::UpdateDownloadInfoInTmpFile(size_t index) {
  if (!file_)
    return false;
  return WriteRecord(fileno(file_), index, *threads_[index]);
}

bool CurlDownloader::WriteRecord(int fd, size_t index, const ThreadInfo& t) {
  uint8_t record[24];
  PutU64(record, t.start);
  PutU64(record + 8, t.length);
  PutU64(record + 16, t.done);
  // Straight to the descriptor, as the data: nothing is left in a buffer
  // to flush, and a block costs two system calls, not five.
  return WriteAt(fd, reinterpret_cast<const char*>(record), sizeof record,
                 total_ + 24 * uint64_t{index}) == 0;
}

}  // namespace zor
