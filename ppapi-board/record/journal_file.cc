/*
 * Keeps an append-only journal of text lines on disk and works out which of its lines still count.
 * Writers take an exclusive flock, then pass through WriteWhole, which undoes a partial write and
 * tops up the space reserved past the end. Held keeps the lock across a read and an append, so
 * both see the same file. The free functions open regular files only and take the comma-separated
 * lines apart, and LinesInForce replays a whole journal text into the surviving lines.
 */
#include "ppapi-board/record/journal_file.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "base/file_util.h"
#include "platform/ppapi/plugin_log/file_logger.h"

namespace {

// Holds the exclusive flock for one scope. The lock is advisory: it only holds back programs that
// take it too.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    // A signal can interrupt the wait; then it starts again.
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

int OpenRegularFile(const std::string& path, int flags, mode_t mode) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no peer yet.
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    // A FIFO opened for writing with nobody reading, or a device without
    // its driver.
    if (errno == ENXIO)
      WB_LOG("%s is not a regular file: refused", path.c_str());
    return -1;
  }
  struct stat status;
  // Checks the descriptor rather than the path, so the answer is about the very file that was
  // opened.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    WB_LOG("%s is not a regular file: refused", path.c_str());
    ::close(fd);
    return -1;
  }
  // The flag was only needed for the open; the caller gets a blocking descriptor and has to close
  // it.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool JournalFile::OpenForAppend(const std::string& path) {
  // An open journal stays as it is, whatever `path` says; close() has to come first to switch
  // files.
  if (fd_ >= 0)
    return true;
  // Read access is needed as well, because Held::Text and EndsInsideALine read through this
  // descriptor. O_APPEND puts each write at the current end.
  fd_ = OpenRegularFile(path, O_RDWR | O_APPEND | O_CREAT, 0666);
  failed_ = fd_ < 0;
  if (fd_ >= 0)
    ReserveAhead();
  return fd_ >= 0;
}

// Room allocated beyond the end (the size unchanged): the next lines go in
// even when another program fills the disk meanwhile, as a database keeps
// room for its log. Topped up once half of it is used; as much as the disk
// still has when it has less.
void JournalFile::ReserveAhead() {
  struct stat status;
  if (fstat(fd_, &status) != 0)
    return;
  // st_blocks counts units of 512 bytes: 40 blocks and a size of 10000 give 20480 - 10000 = 10480
  // bytes in reserve.
  const off_t held =
      static_cast<off_t>(status.st_blocks) * 512 - status.st_size;
  if (held >= kReserveAhead / 2)
    return;
  for (off_t length = kReserveAhead; length >= 4096; length /= 2) {
    // KEEP_SIZE leaves st_size alone, so readers do not meet zeros after the last line.
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, status.st_size, length) == 0)
      return;
    // Lack of space, quota or a signal leads to a try with half the length; any other error, such
    // as a file system without fallocate, ends the attempt.
    if (errno != ENOSPC && errno != EDQUOT && errno != EINTR)
      return;
  }
}

void JournalFile::close() {
  if (fd_ < 0)
    return;
  if (::close(fd_) != 0)
    failed_ = true;
  fd_ = -1;
}

bool JournalFile::AppendLine(const std::string& line) {
  if (!good())
    return false;
  FileLock hold(fd_);
  return WriteWhole(line + "\n") == 0;
}

// Under the lock. A write the disk cannot take (full, quota) is taken back
// to the size it found, so no half line stays.
int JournalFile::WriteWhole(const std::string& text) {
  struct stat status;
  // -1 marks an unknown size, in which case a failed write is not cut back.
  const off_t before = fstat(fd_, &status) == 0 ? status.st_size : -1;
  if (lorvan::WriteFully(fd_, text)) {
    if (refusing_)
      WB_LOG("journal writes again");
    refusing_ = false;
    ReserveAhead();
    return 0;
  }
  // Saved before ftruncate can change errno; EIO stands in for 0 so that a failure is never
  // returned as success.
  const int error = errno != 0 ? errno : EIO;
  if (before >= 0 && ftruncate(fd_, before) != 0)
    WB_LOG("journal line cut short: %s", strerror(errno));
  // refusing_ limits a run of failures to one log line, until a write succeeds again.
  if (!refusing_)
    WB_LOG("journal write failed: %s", strerror(error));
  refusing_ = true;
  return error;
}

JournalFile::Held::Held(JournalFile& file, bool wait) : file_(file) {
  if (file_.fd_ < 0)
    return;
  int result;
  // Without `wait`, a lock held elsewhere fails at once and leaves locked_ false; Text and Append
  // then refuse.
  while ((result = flock(file_.fd_, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 &&
         errno == EINTR) {
  }
  locked_ = result == 0;
}

JournalFile::Held::~Held() {
  if (locked_)
    flock(file_.fd_, LOCK_UN);
}

const std::string* JournalFile::Held::Text() {
  // The first outcome is kept, a failure included, so later calls do not read the file again.
  if (read_)
    return readable_ ? &text_ : nullptr;
  read_ = true;
  if (file_.fd_ < 0 || !locked_)
    return nullptr;
  char buffer[65536];
  for (off_t at = 0;;) {
    // pread works at its own offset `at`; a 70000-byte file typically takes reads of 65536 and
    // 4464 bytes, then one of 0 that ends the loop.
    ssize_t n = pread(file_.fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      file_.failed_ = true;
      return nullptr;
    }
    if (n == 0)
      break;
    text_.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  readable_ = true;
  return &text_;
}

int JournalFile::Held::Append(const std::string& text) {
  if (!file_.good() || !locked_)
    return EBADF;
  if (text.empty())
    return 0;
  std::string whole = text;
  // A line cut short would swallow the first appended one.
  const bool cut = read_ ? readable_ && !text_.empty() && text_.back() != '\n'
                         : file_.EndsInsideALine();
  // After a file ending in "x", appending "y\n" writes "\ny\n", so the two stay separate lines.
  if (cut)
    whole.insert(whole.begin(), '\n');
  // Goes straight to WriteWhole because the lock is already held. A FileLock on the same
  // descriptor would release it on leaving its scope.
  const int error = file_.WriteWhole(whole);
  // Keeps the cached text equal to the file, including the newline put in front.
  if (error == 0 && readable_)
    text_ += whole;
  return error;
}

bool JournalFile::Truncate(off_t only_if_size) {
  if (fd_ < 0)
    return false;
  FileLock hold(fd_);
  struct stat status;
  // A negative only_if_size empties the file whatever its size. Otherwise the size is compared
  // under the lock, so lines another locking writer added since the caller measured it are not
  // lost.
  if (only_if_size >= 0 &&
      (fstat(fd_, &status) != 0 || status.st_size != only_if_size))
    return false;
  if (ftruncate(fd_, 0) != 0) {
    failed_ = true;
    return false;
  }
  return true;
}

bool JournalFile::EndsInsideALine() {
  struct stat status;
  if (fd_ < 0 || fstat(fd_, &status) != 0 || status.st_size <= 0)
    return false;
  char last = '\n';
  return pread(fd_, &last, 1, status.st_size - 1) == 1 && last != '\n';
}

bool ReadJournal(const std::string& path, std::string* text) {
  return ReadRegularFile(path, text);
}

bool WriteRegularFile(const std::string& path, const void* bytes, size_t size) {
  // Not truncated at the open: a FIFO or device is refused first.
  int fd = OpenRegularFile(path, O_WRONLY | O_CREAT, 0600);
  if (fd < 0)
    return false;
  const bool written =
      ftruncate(fd, 0) == 0 &&
      lorvan::WriteFully(
          fd, std::string_view(static_cast<const char*>(bytes), size));
  // close runs even after a failed write, and its own error also makes the answer false.
  return ::close(fd) == 0 && written;
}

bool ReadRegularFile(const std::string& path, std::string* text) {
  text->clear();
  int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0)
    return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    // 0 is the end of the file and means success; on an error `text` may hold the part read so
    // far.
    if (n <= 0) {
      ::close(fd);
      return n == 0;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
}

std::string IdOfLine(const std::string& line) {
  return std::string(IdViewOfLine(line));
}

// "3,ab,1,x" gives "ab", and fewer than two commas give an empty view. The view points into the
// caller's text and must not outlive it.
std::string_view IdViewOfLine(std::string_view line) {
  const size_t first = line.find(',');
  if (first == std::string_view::npos)
    return std::string_view();
  const size_t second = line.find(',', first + 1);
  if (second == std::string_view::npos)
    return std::string_view();
  return line.substr(first + 1, second - first - 1);
}

// Replaces the third field: "3,ab,1,x" with action 2 becomes "3,ab,2,x". A line with fewer than
// three commas comes back unchanged.
std::string WithAction(const std::string& line, int action) {
  const size_t first = line.find(',');
  const size_t second =
      first == std::string::npos ? first : line.find(',', first + 1);
  const size_t third =
      second == std::string::npos ? second : line.find(',', second + 1);
  if (third == std::string::npos)
    return line;
  return line.substr(0, second + 1) + std::to_string(action) +
         line.substr(third);
}

namespace {

// The head the line reader asks of every line: a kind of one digit, an id,
// an action of 1 or 2, and a colour.
bool HasObjectHead(const std::string& line, const std::string& id) {
  if (id.empty() || std::count(line.begin(), line.end(), ',') < 4)
    return false;
  const size_t kindEnd = line.find(',');
  if (kindEnd == 0)
    return false;
  for (size_t i = 0; i < kindEnd; ++i) {
    if (line[i] < '0' || line[i] > '9')
      return false;
  }
  // Leading zeros do not count as digits: "007" passes as 7 and "0" passes, but "12" is refused.
  const size_t nonZero = line.find_first_not_of('0');
  if (nonZero < kindEnd && kindEnd - nonZero > 1)
    return false;
  // Skips the kind, the id and two commas: in "3,ab,1," that is 1 + 2 + 2 = 5, the index of the
  // "1".
  const size_t action = kindEnd + id.size() + 2;
  return action < line.size() && (line[action] == '1' || line[action] == '2');
}

}  // namespace

// A second line with the same id cancels the first, and a third starts afresh at the end. Lines A,
// B, A leave B; one more A gives B, A. The action is checked for form but does not decide.
std::vector<std::string> LinesInForce(const std::string& text) {
  std::vector<std::string> slots;
  std::unordered_map<std::string, size_t> live;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line == kClearLine) {
      slots.clear();
      live.clear();
      continue;
    }
    std::string id = IdOfLine(line);
    if (!HasObjectHead(line, id))
      continue;
    auto [it, fresh] = live.try_emplace(std::move(id), slots.size());
    if (fresh) {
      slots.push_back(std::move(line));
    } else {
      // Emptied rather than erased, because the indexes in `live` would otherwise point at the
      // wrong slots; the gaps go at the end.
      slots[it->second].clear();
      live.erase(it);
    }
  }
  std::erase_if(slots, [](const std::string& line) { return line.empty(); });
  return slots;
}
