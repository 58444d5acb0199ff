/*
 * Fetches a package over HTTP(S) into a temp file with one or more segment threads and renames it
 * once all bytes are there. Start probes the server, sizes the temp file (package, segment
 * records, stored length) and runs DownloadFun for each segment; WaitForFinish joins the threads
 * and lets FinalProc cut, check and rename. A temp file left from before is continued instead. mu_
 * guards the segment list, the file and the byte counts, while stop_ and failed_ are polled by the
 * libcurl callbacks to end running transfers.
 */
#include "zorUpdater/curl_downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/net/curl_handle.h"
#include "base/string_util.h"
#include "zorUpdater/curl_downloader_internal.h"
#include "zorUpdater/file_logger.h"

namespace zor {

using curl_internal::CollectHeaders;
using curl_internal::Discard;
using curl_internal::NowMs;
using curl_internal::PutU64;
using curl_internal::StallClock;
using curl_internal::WriteAt;

namespace {

// One share object for the process, so that handles on different threads reuse looked-up host
// names. libcurl calls the two functions below around its use of the shared data.
CURLSH* g_share = nullptr;
std::mutex g_share_mu;

void LockShare(CURL*, curl_lock_data, curl_lock_access, void*) {
  g_share_mu.lock();
}
void UnlockShare(CURL*, curl_lock_data, void*) {
  g_share_mu.unlock();
}

}  // namespace

namespace curl_internal {

// Taken from the steady clock, so setting the system time does not disturb stall bounds or write
// delays. Just differences between two values mean something.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Drops a body but reports it as taken; a smaller count would make libcurl end the transfer.
size_t Discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

size_t CollectHeaders(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Returns 0 or an errno value. pwrite may take less than it was given: of 10 bytes for offset 100
// it may write 4, and the loop goes on with 6 at 104. A write of 0 bytes sets no errno, so it is
// reported as a full disk rather than tried forever.
int WriteAt(int fd, const char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t w = pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      return w < 0 ? errno : ENOSPC;
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return 0;
}

}  // namespace curl_internal

CurlDownConfig CurlDownloader::g_curlDownCfg;

// Call before the first download: NewHandle reads g_share without a lock and goes without the
// shared cache if it is null.
void CurlDownloader::Init() {
  curl_global_init(CURL_GLOBAL_ALL);
  static std::once_flag once;
  std::call_once(once, [] {
    g_share = curl_share_init();
    curl_share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(g_share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  });
}

CurlDownloader::CurlDownloader() = default;

CurlDownloader::~CurlDownloader() {
  // The segment threads use the file and the records, so they are joined before either goes.
  Pause();
  std::lock_guard<std::mutex> lock(mu_);
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  threads_.clear();
}

// One segment per started block, but no more than the threads allowed: 10,000,000 bytes in blocks
// of 4,000,000 make 3, or 2 with two threads. The result is at least 1, which Split needs because
// it divides by it.
uint32_t CurlDownloader::SegmentCount(uint64_t length,
                                      bool ranges,
                                      int thread_count,
                                      int block_size) {
  if (!ranges || length == 0)
    return 1;
  double n = std::ceil(static_cast<double>(length) / block_size);
  uint32_t count =
      static_cast<uint32_t>(std::min<double>(n, std::max(thread_count, 1)));
  return std::max<uint32_t>(count, 1);
}

std::vector<std::pair<uint64_t, uint64_t>> CurlDownloader::Split(
    uint64_t length,
    uint32_t count) {
  std::vector<std::pair<uint64_t, uint64_t>> parts;
  uint64_t each = length / count;
  for (uint32_t i = 0; i < count; ++i) {
    // The last part takes the remainder: 10 bytes in 3 parts give (0, 3), (3, 3) and (6, 4), so
    // the parts cover the file without a gap.
    uint64_t size = i + 1 < count ? each : length - each * (count - 1);
    parts.emplace_back(i * each, size);
  }
  return parts;
}

// Doubles from one second: exponents 0, 1, 2, 3 give 1, 2, 4 and 8 seconds, up to the cap, which
// also keeps the shift in range.
std::chrono::milliseconds CurlDownloader::BackOff(uint32_t exponent) {
  return std::chrono::seconds(
      uint64_t{1} << std::min<uint32_t>(exponent, kMaxWaitExponent));
}

std::string CurlDownloader::GetRealUrl() const {
  std::lock_guard<std::mutex> lock(url_mu_);
  return url_;
}

std::string CurlDownloader::target() const {
  std::lock_guard<std::mutex> lock(url_mu_);
  return target_;
}

// Counts the segment records, including those whose thread has already ended.
int CurlDownloader::GetThreadCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(threads_.size());
}

// Waits out a back-off as shortened by the stall clock, then tells the clock both the planned and
// the measured time. False means the wait was broken off and the caller should end.
bool CurlDownloader::WaitCounted(std::chrono::milliseconds backoff,
                                 StallClock* stall) {
  const std::chrono::milliseconds wait = stall->Cut(backoff);
  const int64_t begin = NowMs();
  const bool waited = Wait(wait);
  stall->Waited(wait, NowMs() - begin);
  return waited;
}

void CurlDownloader::FailStalled(const std::string& why, long status) {
  Fail(DownloadFailure::Kind::kStalled,
       "nothing for " + std::to_string(g_curlDownCfg.stall_seconds) +
           " s, last: " + why,
       status);
}

void CurlDownloader::FailGaveUp(uint32_t tries, const std::string& why) {
  Fail(DownloadFailure::Kind::kGaveUp,
       "gave up after " + std::to_string(tries) + " tries, last: " + why);
}

bool CurlDownloader::Wait(std::chrono::milliseconds duration) {
  if (stop_.requested())
    return false;
  // A sleeper_ takes the place of the real wait. The stop request is checked again after it, so a
  // stop during the wait gives false on this path too.
  if (sleeper_)
    return sleeper_(duration) && !stop_.requested();
  return !stop_.WaitFor(duration);
}

// The caller owns the handle and must pass it to curl_easy_cleanup; null when none could be made.
// The progress callback set here heeds a stop or failure only, and RunSegmentAttempt replaces it
// with its own.
CURL* CurlDownloader::NewHandle() {
  // A package comes over HTTP(S) only, redirects included.
  CURL* curl = lorvan::http::NewCurlHandle().release();
  if (!curl)
    return nullptr;
  if (g_share)
    curl_easy_setopt(curl, CURLOPT_SHARE, g_share);
  curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 300L);
  // Every transfer can be stopped: the time-outs alone would keep a stalled
  // one (and whoever joins its thread) waiting for an hour and more.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  // libcurl gives up a transfer that stays below this many bytes a second for low_speed_time
  // seconds.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                   static_cast<long>(g_curlDownCfg.low_speed_limit));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(g_curlDownCfg.low_speed_time));
  if (!proxy_.empty())
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy_.c_str());
  return curl;
}

// A result other than 0 makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int CurlDownloader::Progress(void* self,
                             curl_off_t,
                             curl_off_t,
                             curl_off_t,
                             curl_off_t) {
  auto* d = static_cast<CurlDownloader*>(self);
  return d->stop_.requested() || d->failed_ ? 1 : 0;
}

// libcurl calls this also while nothing arrives, which is what lets pending bytes reach the disk
// on a silent link. Any nonzero result ends the attempt.
int CurlDownloader::SegmentProgress(void* user,
                                    curl_off_t,
                                    curl_off_t,
                                    curl_off_t,
                                    curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  CurlDownloader* d = t->owner;
  if (d->stop_.requested() || d->failed_)
    return 1;
  // Silent itself for the whole bound: the attempt ends, and with it the
  // run. One begun near the bound after a wait has its own time: a slow
  // link's answer comes late.
  if (t->stall && t->stall->AttemptSilent(t->started_ms))
    return 1;
  // A slow or stalled server: what came is written all the same.
  if (!t->pending.empty() && NowMs() - t->flushed_ms >= kWriteDelayMs &&
      !d->Flush(t))
    return 1;
  return 0;
}

std::string CurlDownloader::Failure() const {
  std::lock_guard<std::mutex> lock(failure_mu_);
  return failure_.why;
}

DownloadFailure CurlDownloader::FailureInfo() const {
  std::lock_guard<std::mutex> lock(failure_mu_);
  return failure_;
}

// The first failure is kept and later ones, perhaps from other segments, are ignored. It is stored
// before failed_ is set, so whoever sees the flag finds the reason. This locks failure_mu_ and not
// mu_, because Flush gets here with mu_ held.
void CurlDownloader::Fail(DownloadFailure::Kind kind,
                          const std::string& why,
                          long status,
                          int error) {
  {
    std::lock_guard<std::mutex> lock(failure_mu_);
    if (failure_.kind != DownloadFailure::Kind::kNone)
      return;
    failure_ = {kind, why, status, error};
  }
  failed_ = true;
  ZLOG(0, "CurlDownloader Obj Ptr: 0X%p, download failed: %s", this,
       why.c_str());
}

void CurlDownloader::FailWriting(const char* what, int err) {
  Fail(DownloadFailure::Kind::kNotWritable,
       std::string(what) + " " + TempPath() + ": " + std::strerror(err), 0,
       err);
}

// True means that the segments are running, not that the package has come; WaitForFinish tells
// that. The old threads are joined before anything is reset, since they use the same file, flags
// and counters.
bool CurlDownloader::Start(const std::string& url,
                           const std::string& target,
                           const int* thread_count) {
  ZLOG(0, "Download update package will be start");
  Pause();
  ClearThreadInfo();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (file_) {
      std::fclose(file_);
      file_ = nullptr;
    }
  }
  {
    // An Abort outlasts a new Start: the stop stays requested instead of being cleared. The lock
    // covers test and Clear together, so an Abort that comes just after them still requests its
    // stop later than the Clear.
    std::lock_guard<std::mutex> lock(abort_mu_);
    if (aborted_)
      stop_.Request();
    else
      stop_.Clear();
  }
  {
    std::lock_guard<std::mutex> lock(url_mu_);
    url_ = url;
    target_ = target;
  }
  start_url_ = url;
  {
    std::lock_guard<std::mutex> lock(failure_mu_);
    failure_ = {};
  }
  failed_ = false;
  multi_ = false;
  redirected_ = false;
  total_ = 0;
  received_ = 0;
  last_http_ = 200;
  last_curl_ = 0;
  int count = thread_count ? *thread_count : g_curlDownCfg.thread_count;
  count = std::max(count, 1);

  unlink(target.c_str());
  if (access(TempPath().c_str(), F_OK) == 0) {
    ZLOG(0, "CurlDownloader Obj Ptr: 0X%p, continue transfer", this);
    return ContinueDownloadByTmpFile();
  }
  if (!DownloadInit())
    return false;
  uint32_t n = SegmentCount(total_, multi_, count, g_curlDownCfg.block_size);
  ZLOG(0, "Download Thread count : %d FileSize : %" PRIu64 " ", count,
       total_.load());

  const uint64_t length = total_;
  // The temp file is sized at once: a length beyond the room left would
  // leave a huge sparse file that fails, much later, at some write.
  const uint64_t size = length + 24 * uint64_t{n} + 8;
  const std::string folder =
      std::filesystem::path(TempPath()).parent_path().string();
  struct statvfs room;
  // If the file system cannot be asked, the check is skipped and a lack of room shows up in a
  // later write.
  if (statvfs(folder.c_str(), &room) == 0 &&
      uint64_t{room.f_bavail} * room.f_frsize < size) {
    Fail(DownloadFailure::Kind::kNoRoom,
         "the package's " + std::to_string(length) + " bytes are more than " +
             "the " + std::to_string(uint64_t{room.f_bavail} * room.f_frsize) +
             " bytes free on " + folder);
    return false;
  }
  int fd =
      open(TempPath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    FailWriting("cannot create", errno);
    return false;
  }
  uint8_t stored[8];
  PutU64(stored, length);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      pwrite(fd, stored, 8, static_cast<off_t>(size - 8)) != 8) {
    FailWriting("cannot size", errno ? errno : ENOSPC);
    close(fd);
    return false;
  }
  // From here the stream owns the descriptor and fclose closes it; if fdopen fails, it must still
  // be closed by hand.
  std::FILE* file = fdopen(fd, "rb+");
  if (!file) {
    FailWriting("cannot open", errno);
    close(fd);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    file_ = file;
    for (auto [start, len] : Split(length, n)) {
      auto info = std::make_unique<ThreadInfo>(stop_);
      info->start = start;
      info->length = len;
      threads_.push_back(std::move(info));
    }
    // Every segment's record is in the temp file before any thread starts, so the file describes
    // the whole split from the beginning.
    for (size_t i = 0; i < threads_.size(); ++i) {
      if (!UpdateDownloadInfoInTmpFile(i)) {
        FailWriting("cannot write", errno ? errno : EIO);
        return false;
      }
    }
  }
  // Some segments may be running already: they are stopped and joined, and FinalProc then closes
  // the file. The temp file stays because the package is incomplete.
  if (!StartSegments()) {
    Pause();
    FinalProc();
    return false;
  }
  return true;
}

bool CurlDownloader::StartSegments() {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < threads_.size(); ++i) {
    ThreadInfo& t = *threads_[i];
    // A segment that is already complete, as one can be when a download is continued, gets no
    // thread.
    if (t.done >= t.length)
      continue;
    t.retries = 0;
    // Raised before the thread exists, so that CheckIsFinish cannot see 0 while a segment is about
    // to run; taken back if the start fails.
    ++running_;
    bool started = false;
    try {
      started = t.thread.Start([this, i] { DownloadFun(i); });
    } catch (const std::system_error&) {
    }
    if (!started) {
      --running_;
      ZLOG(0, "CurlDownloader Obj Ptr: 0X%p, Thread %zu Start Faild ", this, i);
      Fail(DownloadFailure::Kind::kCannotStart, "cannot start a thread");
      return false;
    }
  }
  return true;
}

bool CurlDownloader::DownloadInit() {
  init_over_ = false;
  init_interrupt_ = false;
  const int64_t begin = NowMs();
  ZLOG(0, "CurlDownloader Obj Ptr: 0X%p DownloadInit begin", this);
  // Each probe runs only if the one before it succeeded, and the second range probe only if multi_
  // is set by then.
  bool ok = CheckFileLength() && CheckIsSupportRange() &&
            (!multi_ || CheckIsSupportRangeEx());
  init_over_ = true;
  if (ok) {
    last_http_ = 200;
    ZLOG(0,
         "CurlDownloader Obj Ptr: 0X%p DownloadInit end, IsMutilDonwload: %d, "
         "FileSize: %" PRIu64 "B, Take time=%" PRId64,
         this, multi_ ? 1 : 0, total_.load(), NowMs() - begin);
  } else {
    ZLOG(0, "CurlDownloader Obj Ptr: 0X%p DownloadInit Fail,Take time=%" PRId64,
         this, NowMs() - begin);
  }
  return ok;
}

// One segment's thread: it repeats attempts until the segment is full, the run is stopped or
// failed, or a bound is reached. Progress is judged by the bytes still missing before and after an
// attempt, not by libcurl's result, because a broken transfer may have brought bytes too.
void CurlDownloader::DownloadFun(size_t index) {
  ThreadInfo* t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    t = threads_[index].get();
  }
  StallClock stall{std::chrono::seconds(g_curlDownCfg.stall_seconds)};
  int wrong_answers = 0;
  for (;;) {
    if (stop_.requested() || failed_)
      break;
    uint64_t before;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (t->done >= t->length) {
        last_http_ = 200;
        break;
      }
      before = t->length - t->done;
    }
    std::string wrong, why;
    bool not_there = false;
    bool ok = RunSegmentAttempt(index, &stall, &wrong, &why, &not_there);
    uint64_t after;
    {
      std::lock_guard<std::mutex> lock(mu_);
      after = t->length - t->done;
    }
    if (after < before) {
      // Bytes came: the link lives, however often it drops. The back-off
      // starts over (the stall clock did with the bytes).
      t->retries = 0;
      wrong_answers = 0;
      if (ok) {
        if (stop_.requested())
          break;
        // The top of the loop decides whether the segment is full; if not, the rest is asked for
        // at once, without a back-off.
        continue;
      }
    }
    if (stop_.requested())
      break;
    // A server that takes ranges in its probes but answers a segment with
    // the whole file, or with bytes from elsewhere, would do so on every
    // retry: hours of back-off showing 0%. Any mix of failures ends at the
    // stall bound.
    wrong_answers = wrong.empty() ? 0 : wrong_answers + 1;
    // One reason at most is reported, the most telling first. A retry_limit of 3 allows 4 tries:
    // retries is 0 at the first failure and 3 at the fourth, which gives up.
    if (wrong_answers >= kWrongAnswers)
      Fail(DownloadFailure::Kind::kWrongAnswer, why);
    else if (not_there)
      Fail(DownloadFailure::Kind::kNotThere, why, last_http_);
    else if (stall.Spent())
      FailStalled(why, last_http_);
    else if (t->retries >= static_cast<uint32_t>(g_curlDownCfg.retry_limit))
      FailGaveUp(t->retries + 1, why);
    // A failed run is not retried: the same write or answer would come.
    if (stop_.requested() || failed_)
      break;
    if (!WaitCounted(BackOff(t->retries), &stall))
      break;
    ++t->retries;
    // Without ranges the next attempt begins at byte 0, so what this segment had is taken out of
    // the total; otherwise those bytes would count twice.
    if (!multi_) {
      std::lock_guard<std::mutex> lock(mu_);
      received_ -= t->done;
      t->done = 0;
      UpdateDownloadInfoInTmpFile(index);
    }
  }
  // The last step of the thread: once running_ is 0, CheckIsFinish reports the run as ended,
  // complete or not.
  --running_;
}

// Makes one request for what the segment still lacks. Its place is copied under mu_, and the
// transfer runs without the lock, which the write path takes for itself. The result tells only
// whether libcurl was content; DownloadFun sees from the byte counts whether anything came.
bool CurlDownloader::RunSegmentAttempt(size_t index,
                                       StallClock* stall,
                                       std::string* wrong,
                                       std::string* why,
                                       bool* not_there) {
  Transfer transfer;
  transfer.stall = stall;
  transfer.owner = this;
  transfer.index = index;
  transfer.ranged = multi_;
  uint64_t last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ThreadInfo& t = *threads_[index];
    transfer.info = &t;
    transfer.fd = file_ ? fileno(file_) : -1;
    transfer.expect_first = t.start + t.done;
    // One byte beyond the segment, as the server clamps the last range.
    last = t.start + t.length;
    // Lets a plain 200 pass when this one segment is the whole file and nothing of it has come
    // yet.
    transfer.asked_whole = transfer.expect_first == 0 && t.length == total_;
  }
  CURL* curl = NewHandle();
  if (!curl) {
    *why = "cannot make a transfer";
    return false;
  }
  std::string url = GetRealUrl();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // Fewer, larger blocks: each one takes the lock and rewrites its record.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderData);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, SegmentProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(g_curlDownCfg.timeout));
  char range[64];
  if (transfer.ranged) {
    // Both ends of a range are inclusive, so a segment from 500 with 200 bytes asks for "500-700",
    // 201 bytes; Write drops the extra one.
    std::snprintf(range, sizeof range, "%" PRIu64 "-%" PRIu64,
                  transfer.expect_first, last);
    curl_easy_setopt(curl, CURLOPT_RANGE, range);
  }
  transfer.pending.reserve(kWriteBlock);
  transfer.flushed_ms = NowMs();
  transfer.started_ms = transfer.flushed_ms;
  CURLcode rc = curl_easy_perform(curl);
  // What came before a cut or an error is still the range's next bytes.
  Flush(&transfer);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Has to follow the Flush above: bytes written there restart the stall clock that is consulted
  // here.
  JudgeAttempt(transfer, status, rc, *stall, wrong, why, not_there);
  last_http_ = static_cast<int>(status);
  last_curl_ = rc;
  return rc == CURLE_OK;
}

size_t CurlDownloader::WriteData(char* data,
                                 size_t size,
                                 size_t n,
                                 void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->owner->Write(t->index, t, data, size * n);
}

// Returning n keeps the transfer going, and 0 ends it with a write error. Bytes are gathered in
// `pending` and flushed when a block is full, the segment is full or the delay has passed.
size_t CurlDownloader::Write(size_t index,
                             Transfer* transfer,
                             const char* data,
                             size_t n) {
  if (!transfer->checked) {
    // A range is written only from the part that was asked for; a whole
    // file (200) or another offset would land at the wrong place, unless
    // the whole file was asked for.
    if (!RightAnswer(*transfer))
      return 0;
    transfer->checked = true;
  }
  if (failed_)
    return 0;
  // Only this segment's thread changes its done: read here without mu_.
  ThreadInfo& t = *transfer->info;
  // Pending bytes are not in done yet, so they are subtracted as well. With a length of 1000, 600
  // done and 300 pending, 100 are left: of a block of 250 only 100 are kept, yet n is returned so
  // that the surplus is no error.
  const uint64_t left = t.length - t.done - transfer->pending.size();
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, left));
  transfer->pending.append(data, take);
  if ((transfer->pending.size() >= kWriteBlock || take == left ||
       NowMs() - transfer->flushed_ms >= kWriteDelayMs) &&
      !Flush(transfer))
    return 0;
  if (stop_.requested()) {
    Flush(transfer);
    // With ranges the bytes written so far stay counted and the segment can go on from there.
    // Without them the server would send the file from its start, so the record goes back to 0.
    if (!multi_) {
      std::lock_guard<std::mutex> lock(mu_);
      received_ -= t.done;
      t.done = 0;
      WriteRecord(transfer->fd, index, t);
    }
    return 0;
  }
  return n;
}

// Writes the pending bytes at the segment's next offset, then counts them, then rewrites the
// record. In this order a run cut off in between asks for some bytes again, but does not skip
// bytes that were not written.
bool CurlDownloader::Flush(Transfer* transfer) {
  std::string& pending = transfer->pending;
  transfer->flushed_ms = NowMs();
  if (pending.empty())
    return true;
  ThreadInfo& t = *transfer->info;
  std::lock_guard<std::mutex> lock(mu_);
  if (transfer->fd < 0 || failed_)
    return false;
  // Straight to the descriptor, so a failed write is seen here and never
  // counted as done (stdio would report it at some later flush).
  if (int err = WriteAt(transfer->fd, pending.data(), pending.size(),
                        t.start + t.done)) {
    pending.clear();
    FailWriting("cannot write", err);
    return false;
  }
  t.done += pending.size();
  received_ += pending.size();
  pending.clear();
  // Arrived data counts as a sign of life only once it has been written.
  if (transfer->stall)
    transfer->stall->Progress();
  if (!WriteRecord(transfer->fd, transfer->index, t)) {
    FailWriting("cannot write", errno ? errno : EIO);
    return false;
  }
  return true;
}

// `ended` may be true without completeness: every thread has given up or been stopped. An empty
// segment list does not count as complete.
bool CurlDownloader::CheckIsFinish(bool* ended) {
  std::lock_guard<std::mutex> lock(mu_);
  bool complete = !threads_.empty();
  for (auto& t : threads_)
    complete = complete && t->done == t->length;
  if (ended)
    *ended = complete || running_ == 0;
  return complete;
}

void CurlDownloader::GetProgress(uint64_t* total, uint64_t* received) {
  *total = total_;
  std::lock_guard<std::mutex> lock(mu_);
  *received = received_;
}

bool CurlDownloader::WaitForFinish() {
  JoinSegments();
  return FinalProc();
}

// The stop request stays set until Start clears it. False means that the call came from a
// segment's own thread and not all threads were joined.
bool CurlDownloader::Pause() {
  stop_.Request();
  return JoinSegments();
}

// join_mu_ keeps two callers from joining the same thread at once. The threads are gathered under
// mu_ but joined without it, because a segment needs mu_ to finish.
bool CurlDownloader::JoinSegments() {
  std::lock_guard<std::mutex> joining(join_mu_);
  std::vector<lorvan::StoppableThread*> joinable;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& t : threads_)
      if (t->thread.joinable())
        joinable.push_back(&t->thread);
  }
  for (lorvan::StoppableThread* t : joinable) {
    // A thread that joined itself would wait forever.
    if (t->IsRunningOnCurrentThread())
      return false;
    t->Join();
  }
  return true;
}

void CurlDownloader::Abort() {
  {
    std::lock_guard<std::mutex> lock(abort_mu_);
    // Set before Pause, so that a Start which comes in between requests the stop itself.
    aborted_ = true;
  }
  Pause();
}

void CurlDownloader::ClearThreadInfo() {
  // A record goes only once its thread has been joined.
  Pause();
  std::lock_guard<std::mutex> lock(mu_);
  threads_.clear();
}

// Does nothing while a segment still runs. An ended but incomplete run just has its file closed,
// and the temp file stays for a later Start to continue.
bool CurlDownloader::FinalProc() {
  bool ended = false;
  CheckIsFinish(&ended);
  if (!ended)
    return false;
  bool complete;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (file_) {
      std::fclose(file_);
      file_ = nullptr;
    }
    complete = !threads_.empty();
    for (auto& t : threads_)
      complete = complete && t->done == t->length;
  }
  if (!complete)
    return false;
  // Cuts off the segment records and the stored length, so that the check and the final name see
  // the package alone.
  if (truncate(TempPath().c_str(), static_cast<off_t>(total_.load())) != 0)
    return false;
  if (file_check_) {
    // An empty answer from the check accepts the file; any other text is the reason for refusing
    // it.
    if (std::string refused = file_check_(TempPath()); !refused.empty()) {
      // What came is not what was asked for: asked again, from nothing.
      unlink(TempPath().c_str());
      Fail(DownloadFailure::Kind::kNoZip, refused);
      return false;
    }
  }
  std::string final_name = target();
  // A target of "a.zip~bk" ends up as "a.zip": everything from the last "~bk" on is dropped.
  size_t bk = final_name.rfind("~bk");
  if (bk != std::string::npos)
    final_name.resize(bk);
  return rename(TempPath().c_str(), final_name.c_str()) == 0;
}

// Hands the stream's buffer to the system, then closes a duplicate of the descriptor, leaving the
// stream itself open. It does not call fsync, so the data may not be on the disk yet, and a failed
// dup is not reported.
int FFlushEx(std::FILE* stream) {
  if (std::fflush(stream) != 0)
    return -1;
  int dup_fd = dup(fileno(stream));
  if (dup_fd >= 0)
    close(dup_fd);
  return 0;
}

int copyFile(const char* from, const char* to) {
  // The source is opened first, so a missing one leaves an existing `to` untouched; opening `to`
  // empties it.
  std::FILE* in = std::fopen(from, "rb");
  if (!in)
    return -1;
  std::FILE* out = std::fopen(to, "wb");
  if (!out) {
    std::fclose(in);
    return -1;
  }
  char block[1024];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, in)) > 0)
    std::fwrite(block, 1, n, out);
  std::fclose(in);
  std::fclose(out);
  return 0;
}

// Any character of `separators` splits, and empty pieces are left out: ",a,,b" with "," gives "a"
// and "b". Pieces are appended, so what `out` already holds is kept.
void SplitStr(const std::string& text,
              const std::string& separators,
              std::vector<std::string>* out) {
  size_t begin = 0;
  for (;;) {
    size_t at = text.find_first_of(separators, begin);
    if (at == std::string::npos) {
      if (begin < text.size())
        out->push_back(text.substr(begin));
      return;
    }
    if (at > begin)
      out->push_back(text.substr(begin, at - begin));
    begin = at + 1;
  }
}

}  // namespace zor
