// A ranged, resumable HTTP(S) download: the file is cut into at most a given
// number of byte ranges fetched in parallel, one thread each, into
// "<target>.dltmp", whose trailer keeps every range's progress so an
// interrupted download resumes where it stopped.
//
// Temp file (little-endian): L data bytes; per segment i at L + 24 i its
// start, length and done (uint64 each); L itself in the last 8 bytes.
#ifndef LORVAN_ZORUPDATER_CURL_DOWNLOADER_H_
#define LORVAN_ZORUPDATER_CURL_DOWNLOADER_H_

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/stoppable_thread.h"

namespace zor {

struct CurlDownConfig {
  int thread_count = 5;
  int timeout = 6000;  // seconds
  int retry_limit = 500;
  int block_size = 5'242'880;
  // A transfer slower than this many bytes a second for this many seconds
  // (a server that stalls, or answers nothing) is given up and retried as a
  // cut connection would be.
  int low_speed_limit = 1024;
  int low_speed_time = 30;  // seconds
  // A segment that has written no byte for this long, or a length probe
  // that has had no usable answer for this long, whatever failed meanwhile
  // (cut connections, 5xx, answers of the wrong range, in any mix), fails
  // the run with the last failure's reason.
  int stall_seconds = 60;
};

struct ThreadInfo {
  // The segment threads of a download share its stop.
  explicit ThreadInfo(lorvan::StopSignal& stop) : thread(stop) {}

  uint64_t start = 0;
  uint64_t length = 0;
  uint64_t done = 0;
  lorvan::StoppableThread thread;
  uint32_t retries = 0;
};

// Waits `duration` unless stopped first; false when stopped.
using Sleeper = std::function<bool(std::chrono::milliseconds duration)>;
// Looks at the whole file at `path`: why it cannot be what was asked for,
// or "" when it can.
using FileCheck = std::function<std::string(const std::string& path)>;

// Why a run failed, as the user is told it; `why` is the whole story, for
// the log.
struct DownloadFailure {
  enum class Kind {
    kNone,
    kCannotStart,  // no transfer or thread to be had
    kNotWritable,  // a write into the temp file failed (`error`)
    kNoRoom,       // no room for the package where it goes
    kNotThere,     // the server has no such package (`status`)
    kNoZip,        // what came is no zip
    kWrongAnswer,  // ranges answered with other bytes
    kStalled,      // no byte for the stall bound (`status`: the last answer)
    kGaveUp,       // the retries ran out
  };
  Kind kind = Kind::kNone;
  std::string why;
  long status = 0;  // the server's status, where one answered
  int error = 0;    // the system's error of a failed write
};

namespace curl_internal {
class StallClock;
}

class CurlDownloader {
 public:
  static CurlDownConfig g_curlDownCfg;
  static constexpr int kMaxRedirects = 10;
  static constexpr int kMaxWaitExponent = 6;  // waits stop growing at 64 s
  // A segment's range answered this many times in a row with the whole
  // file, or with a part starting elsewhere, fails the run: the server does
  // not give the ranges it said it takes, and would not on any retry.
  static constexpr int kWrongAnswers = 3;
  // libcurl's receive buffer per segment transfer.
  static constexpr long kReceiveBuffer = 256 * 1024;
  // A segment's received bytes are written, and its record rewritten, once
  // this many have come, once the last write is this old, or when the
  // segment or the transfer ends: an interruption loses no more, and the
  // five segments queue on the lock (and on the file's own) for a few
  // large writes instead of one per block libcurl hands over.
  static constexpr size_t kWriteBlock = 1 << 20;
  static constexpr int64_t kWriteDelayMs = 100;

  // libcurl's global set-up and the process-wide DNS share. Once, before
  // the first download.
  static void Init();

  CurlDownloader();
  ~CurlDownloader();
  CurlDownloader(const CurlDownloader&) = delete;
  CurlDownloader& operator=(const CurlDownloader&) = delete;

  // Begins downloading `url` into `target` in at most `*thread_count`
  // ranges (the configured count when null; 0 reads as 1). Returns once the
  // probes are done and the segment threads run; false when it cannot begin.
  bool Start(const std::string& url,
             const std::string& target,
             const int* thread_count = nullptr);
  // True when there are segments and all are complete; `ended` tells whether
  // no segment thread runs any more.
  bool CheckIsFinish(bool* ended = nullptr);
  void GetProgress(uint64_t* total, uint64_t* received);
  // Joins the segment threads, then truncates and renames the temp file.
  bool WaitForFinish();
  // Stops every transfer and joins the threads.
  bool Pause();
  // Pause for good: a Start running now or later stops at once too.
  void Abort();
  void SetProxy(const std::string& proxy) { proxy_ = proxy; }

  bool IsMutliDownload() const { return multi_; }
  bool IsRedirected() const { return redirected_; }
  int GetLastHttpCode() const { return last_http_; }
  int GetLastCurlCode() const { return last_curl_; }
  std::string GetRealUrl() const;
  int GetThreadCount();
  bool IsDownloadInitOver() const { return init_over_; }
  // Why this run can never finish, empty while it can: a write into the temp
  // file failed (a full disk, a file size limit), the server said the file
  // is not there (a 4xx, no content, a file the file check refused),
  // answered ranges it was not asked for, or a segment or the length probe
  // made no progress for the stall bound. Start() sets it when it returns
  // false unless stopped. The segments end without retrying; what was
  // written stays recorded for a resume.
  std::string Failure() const;
  DownloadFailure FailureInfo() const;
  bool IsDownloadInitInterrupt() const { return init_interrupt_; }
  // The target of the current run ("~bk<n>" added after an unusable temp
  // file could be deleted).
  std::string target() const;

  // The complete file is shown to `check` before it takes the target's
  // name; a refusal fails the run with its reason and deletes it.
  void SetFileCheck(FileCheck check) { file_check_ = std::move(check); }

  // Tests see every back-off wait here instead of waiting.
  void SetSleeperForTesting(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

  // The segment count for a length and the split into (start, length).
  static uint32_t SegmentCount(uint64_t length,
                               bool ranges,
                               int thread_count,
                               int block_size);
  static std::vector<std::pair<uint64_t, uint64_t>> Split(uint64_t length,
                                                          uint32_t count);
  // The back-off before attempt `exponent` + 1: 2^exponent seconds, at most
  // 64 s.
  static std::chrono::milliseconds BackOff(uint32_t exponent);

 private:
  struct Transfer;

  bool DownloadInit();
  bool CheckFileLength();
  bool CheckIsSupportRange();
  bool CheckIsSupportRangeEx();
  bool ContinueDownloadByTmpFile();
  bool StartFresh();
  bool StartSegments();
  void DownloadFun(size_t index);
  // One attempt of a segment; true when the transfer ended well. `wrong`:
  // why the answer was not the range asked for (empty when it was); `why`:
  // what went wrong, whatever it was; `not_there`: an answer that asking
  // again cannot mend.
  bool RunSegmentAttempt(size_t index,
                         curl_internal::StallClock* stall,
                         std::string* wrong,
                         std::string* why,
                         bool* not_there);
  // Whether the answer's status and Content-Range give the bytes asked for.
  bool RightAnswer(const Transfer& transfer) const;
  // An attempt's answer, once it ended with `status` and `rc`: what the
  // segment worker needs (RunSegmentAttempt's out values).
  void JudgeAttempt(const Transfer& transfer,
                    long status,
                    CURLcode rc,
                    const curl_internal::StallClock& stall,
                    std::string* wrong,
                    std::string* why,
                    bool* not_there) const;
  size_t Write(size_t index, Transfer* transfer, const char* data, size_t n);
  bool UpdateDownloadInfoInTmpFile(size_t index);  // under mu_
  // Writes what the transfer holds back and counts it done; false (the run
  // failed) when it cannot be written.
  bool Flush(Transfer* transfer);
  // Segment `index`'s record `t` into the trailer through `fd`.
  bool WriteRecord(int fd, size_t index, const ThreadInfo& t);
  // Records the first failure of the run; the segments see failed_.
  void Fail(DownloadFailure::Kind kind,
            const std::string& why,
            long status = 0,
            int error = 0);
  // Fail with `what`, the temp file and the system's text of `err`.
  void FailWriting(const char* what, int err);
  bool FinalProc();
  void ClearThreadInfo();
  // Joins the segment threads; false at one that is the calling thread.
  // One caller at a time (join_mu_): an abort may come while another
  // thread waits for the finish, and a thread is joined only once.
  bool JoinSegments();
  bool Wait(std::chrono::milliseconds duration);
  // The back-off `backoff` cut to what `stall`'s bound leaves, counted on
  // it; false when stopped.
  bool WaitCounted(std::chrono::milliseconds backoff,
                   curl_internal::StallClock* stall);
  // Fails the run with `why` after the stall bound, said with it; `status`
  // the last answer's.
  void FailStalled(const std::string& why, long status);
  // Fails the run as a segment's or a probe's retries ran out.
  void FailGaveUp(uint32_t tries, const std::string& why);
  CURL* NewHandle();
  CURL* NewProbeHandle(const std::string& url);
  // Another probe attempt after its back-off, none left, or stopped.
  enum class Retry { kAgain, kSpent, kStopped };
  Retry NextProbeAttempt(int* attempt, curl_internal::StallClock* stall);
  std::string TempPath() const { return target_ + ".dltmp"; }

  static size_t WriteData(char* data, size_t size, size_t n, void* user);
  // Aborts the transfer once the download is stopping.
  static int Progress(void* self,
                      curl_off_t,
                      curl_off_t,
                      curl_off_t,
                      curl_off_t);
  // The same for a segment's transfer, which also writes what it holds
  // back once that is kWriteDelayMs old.
  static int SegmentProgress(void* transfer,
                             curl_off_t,
                             curl_off_t,
                             curl_off_t,
                             curl_off_t);
  static size_t HeaderData(char* data, size_t size, size_t n, void* user);

  std::FILE* file_ = nullptr;
  std::mutex mu_;  // the stream, the records, bytes received
  std::mutex join_mu_;
  // Before the threads, which stop with it.
  lorvan::StopSignal stop_;
  std::vector<std::unique_ptr<ThreadInfo>> threads_;
  mutable std::mutex url_mu_;
  std::string url_;
  std::string target_;
  std::string proxy_;
  bool aborted_ = false;  // under abort_mu_
  std::mutex abort_mu_;
  std::atomic<bool> multi_{false};
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> received_{0};
  std::atomic<int> last_http_{200};
  std::atomic<int> last_curl_{0};
  std::atomic<bool> redirected_{false};
  std::string start_url_;
  std::atomic<bool> init_over_{false};
  std::atomic<bool> init_interrupt_{false};
  std::atomic<int> running_{0};
  std::atomic<bool> failed_{false};
  mutable std::mutex failure_mu_;
  DownloadFailure failure_;  // under failure_mu_
  Sleeper sleeper_;
  FileCheck file_check_;
};

// fflush and push the descriptor's data out.
int FFlushEx(std::FILE* stream);
// Copies `from` to `to` in 1,024-byte blocks; 0 on success, -1 when either
// file cannot be opened.
int copyFile(const char* from, const char* to);
void SplitStr(const std::string& text,
              const std::string& separators,
              std::vector<std::string>* out);

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_CURL_DOWNLOADER_H_
