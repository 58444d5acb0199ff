/*
 * Takes video frames from a file that a producer process fills and hands the renderers a private
 * copy of them. InitSHM has to succeed first: it opens the file named after the user and the
 * System V semaphore by which the producer announces a frame. GetFrame then waits for a post,
 * reads and checks the header and copies the planes behind it, all under copy_lock_ once the copy
 * is touched. PlanesOf finds the planes inside that copy from its header, so it relies on the
 * checks made before copying.
 */
#include "ppapi-render/share_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>

#include "base/name_check.h"
#include "ppapi-render/render_log.h"

namespace {

// The planes start at this offset both in the file and in the copy.
constexpr int64_t kHeaderBytes = sizeof(PPShareMemory);

// Rounded up, so an odd last row keeps its chroma: 361 rows have 181 chroma rows.
int64_t ChromaRows(const PPShareMemory& h) {
  return (static_cast<int64_t>(h.height) + 1) / 2;
}

// Bytes of Y, U and V by the header's strides.
int64_t YuvBytes(const PPShareMemory& h) {
  // Widened before multiplying, because the strides come unchecked from the producer and could
  // overflow an int. For 640 x 360 with strides 640, 320 and 320 this is 230400 + 640 * 180 =
  // 345600.
  return static_cast<int64_t>(h.height) * h.strideY +
         (static_cast<int64_t>(h.strideU) + h.strideV) * ChromaRows(h);
}

// Reads up to `size` bytes at `offset`: how many there were before the
// file ended.
size_t ReadAt(int fd, void* to, size_t size, off_t offset) {
  auto* at = static_cast<uint8_t*>(to);
  size_t done = 0;
  while (done < size) {
    // pread may return less than asked or be interrupted, hence the loop. The end of the file and
    // a real error both end it, and the caller sees either as a short count.
    ssize_t n = pread(fd, at + done, size - done, offset + done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

// The length alone decides: anything beyond Y, U and V counts as an alpha plane. At 640 x 360
// without padding, 345600 bytes mean no alpha and 576000 mean alpha.
bool FrameHasAlpha(const PPShareMemory& header) {
  return header.len > YuvBytes(header);
}

// Everything PlanesOf and the users of its pointers assume is established here: positive sizes
// within the limit, strides that cover a row, and planes that fit into len bytes.
bool IsFrameHeaderValid(const PPShareMemory& h) {
  // A negative length must go first, since GetFrame later turns len into an unsigned size.
  if (h.len < 0 ||
      kHeaderBytes + h.len > static_cast<int64_t>(kShareMemorySize))
    return false;
  if (h.width <= 0 || h.height <= 0 || h.width > kMaxFrameSide ||
      h.height > kMaxFrameSide)
    return false;
  // An odd width needs the extra chroma sample: 641 columns take 321.
  const int64_t chroma_width = (static_cast<int64_t>(h.width) + 1) / 2;
  if (h.strideY < h.width || h.strideU < chroma_width ||
      h.strideV < chroma_width)
    return false;
  const int64_t yuv = YuvBytes(h);
  if (yuv > h.len)
    return false;
  // Extra bytes are accepted only if they hold a whole alpha plane, as FrameHasAlpha would
  // otherwise announce a plane that runs past the end.
  if (h.len > yuv) {
    if (h.strideA < h.width ||
        yuv + static_cast<int64_t>(h.height) * h.strideA > h.len)
      return false;
  }
  return true;
}

// The pointers lead into the copy and own nothing, so they last no longer than it does. Without a
// copy the result is a default FramePlanes. For 640 x 360 with strides 640, 320 and 320, U starts
// at 230400, V at 288000 and alpha, if present, at 345600.
FramePlanes PlanesOf(const PPShareMemory* copy) {
  FramePlanes p;
  if (!copy)
    return p;
  const PPShareMemory& h = *copy;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(copy) + kHeaderBytes;
  p.header = copy;
  p.y = data;
  p.u = p.y + static_cast<size_t>(h.height) * h.strideY;
  p.v = p.u + static_cast<size_t>(ChromaRows(h)) * h.strideU;
  if (FrameHasAlpha(h))
    p.a = p.v + static_cast<size_t>(ChromaRows(h)) * h.strideV;
  return p;
}

// Parses like atoi but with defined limits: leading spaces, one sign, then digits up to the first
// other character. So " -42x" gives -42 and "abc" gives 0, the key for which semget makes a
// private set.
int ShareMemoryKey(const std::string& user_id) {
  size_t i = 0;
  while (i < user_id.size() &&
         std::isspace(static_cast<unsigned char>(user_id[i])))
    ++i;
  bool negative = false;
  if (i < user_id.size() && (user_id[i] == '+' || user_id[i] == '-'))
    negative = user_id[i++] == '-';
  int64_t value = 0;
  for (; i < user_id.size() && user_id[i] >= '0' && user_id[i] <= '9'; ++i) {
    value = value * 10 + (user_id[i] - '0');
    // Held at INT_MAX + 1 so that a long row of digits cannot overflow. The one extra step lets
    // -2147483648 through, while the positive 2147483648 is cut to INT_MAX below.
    if (value > static_cast<int64_t>(INT_MAX) + 1)
      value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative)
    value = -value;
  if (value > INT_MAX)
    value = INT_MAX;
  return static_cast<int>(value);
}

ShareMemory::ShareMemory(std::string user_id) : user_id_(std::move(user_id)) {}

ShareMemory::~ShareMemory() = default;

// Null until the first frame is copied. GetFrame may free or overwrite the buffer, but only under
// copy_lock_, so the pointer can be relied on just while that lock is held.
const PPShareMemory* ShareMemory::GetVideoData() const {
  return reinterpret_cast<const PPShareMemory*>(copy_.get());
}

// True means that a complete new frame is in the copy. On false, wait tells a quiet producer from
// a broken semaphore; with kPosted the post has been used up and its frame is skipped.
bool ShareMemory::GetFrame(Wait* wait) {
  Wait w = WaitSignal();
  if (wait)
    *wait = w;
  if (w != Wait::kPosted || fd_ < 0)
    return false;
  // Read once: the producer may rewrite the header meanwhile, and the copy
  // must describe exactly the bytes that were checked and copied.
  PPShareMemory header;
  if (ReadAt(fd_, &header, sizeof(header), 0) != sizeof(header)) {
    RENDER_LOG("userid:%s, frame file shorter than its header",
               user_id_.c_str());
    return false;
  }
  if (header.width == 0 || header.height == 0) {
    RENDER_LOG("userid:%s, width:%d, height:%d", user_id_.c_str(), header.width,
               header.height);
    return false;
  }
  if (!IsFrameHeaderValid(header)) {
    RENDER_LOG(
        "userid:%s, bad header, len:%d, width:%d, height:%d, "
        "strides:%d,%d,%d,%d",
        user_id_.c_str(), header.len, header.width, header.height,
        header.strideY, header.strideU, header.strideV, header.strideA);
    return false;
  }
  // A render may be using the copy. The frame is dropped instead of waiting for it, so the reading
  // thread is not held up by drawing.
  std::unique_lock<std::mutex> lock(copy_lock_, std::try_to_lock);
  if (!lock.owns_lock())
    return false;
  // Frames of equal length reuse the buffer. Otherwise the old one is freed before the new one is
  // allocated, so that two large buffers do not exist at once.
  if (!copy_ || copy_len_ != header.len) {
    copy_.reset();
    copy_.reset(new uint8_t[32 + static_cast<size_t>(header.len)]);
    copy_len_ = header.len;
  }
  std::memcpy(copy_.get(), &header, sizeof(header));
  uint8_t* planes = copy_.get() + kHeaderBytes;
  const size_t len = static_cast<size_t>(header.len);
  const size_t got = ReadAt(fd_, planes, len, kHeaderBytes);
  if (got < len) {
    // The file was shrunk: the frame is skipped, and the copy (which a
    // pending render may still draw) holds no bytes of anything else.
    std::memset(planes + got, 0, len - got);
    RENDER_LOG("userid:%s, frame file shorter than its frame, len:%d",
               user_id_.c_str(), header.len);
    return false;
  }
  return true;
}

ShareMemoryMac::ShareMemoryMac(std::string user_id, std::string folder)
    : ShareMemory(std::move(user_id)), folder_(std::move(folder)) {}

ShareMemoryMac::~ShareMemoryMac() {
  UnInitSHM();
}

// The file comes first, then its size, its cleared header and the semaphore. If semget fails the
// descriptor stays open until UnInitSHM or the destructor closes it.
bool ShareMemoryMac::InitSHM() {
  const char* id = user_id().c_str();
  // The id comes from the page: it must stay one name inside the folder.
  if (!lorvan::IsSafeName(user_id())) {
    RENDER_LOG("userid:%s, not a usable name\n", id);
    return false;
  }
  _shmDataName = folder_ + user_id() + "SHM";
  RENDER_LOG("userid:%s, _shmDataName:%s", id, _shmDataName.c_str());
  // The file may exist already or be made here, so either side can come first. O_NOFOLLOW refuses
  // a link at that name.
  int fd = open(_shmDataName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                0600);
  if (fd < 0) {
    RENDER_LOG("userid:%s, open(%s) failed, errno:%d\n", id,
               _shmDataName.c_str(), errno);
    return false;
  }
  // Only our own regular file: not a device or fifo planted at that name,
  // nor another user's file.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    // A wrong type or owner leaves no errno of its own, so EPERM is logged in its place.
    RENDER_LOG("userid:%s, open(%s) failed, errno:%d\n", id,
               _shmDataName.c_str(), EPERM);
    close(fd);
    return false;
  }
  // An existing file is brought to the full size too; its old contents stay, which is why the
  // header is cleared below.
  if (ftruncate(fd, kShareMemorySize) != 0) {
    // Saved because close may overwrite errno before it is logged.
    int error = errno;
    close(fd);
    RENDER_LOG("userid:%s, ftruncate(%s) failed, errno:%d\n", id,
               _shmDataName.c_str(), error);
    return false;
  }
  // Read and written through the descriptor, never a mapping: see the
  // header.
  fd_ = fd;
  RENDER_LOG("userid:%s, mmap success", id);
  // With width and height at 0 GetFrame skips whatever an earlier session left, until the producer
  // writes a new header.
  const int32_t cleared[3] = {0, 0, 0};  // len, width, height
  if (pwrite(fd_, cleared, sizeof(cleared), 0) != sizeof(cleared)) {
    RENDER_LOG("userid:%s, clearing %s failed, errno:%d\n", id,
               _shmDataName.c_str(), errno);
  }
  key_ = ShareMemoryKey(user_id());
  // Without IPC_EXCL an existing set is joined, so it does not matter which process creates it.
  _semid = semget(key_, 1, IPC_CREAT | 0600);
  if (_semid < 0) {
    RENDER_LOG("userid:%s, semget(%d) failed, errno:%d\n", id, key_, errno);
    return false;
  }
  RENDER_LOG("userid:%s, semget success, key:%d, _semid:%d", id, key_, _semid);
  // Drops posts left over from before, which would announce frames that are no longer there.
  semctl(_semid, 0, SETVAL, 0);
  return true;
}

// Can be called again, as the destructor does after an explicit call: both handles are set to -1.
// The file itself is left in place.
void ShareMemoryMac::UnInitSHM() {
  RENDER_LOG("userid:%s", user_id().c_str());
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  // A private set (key 0) is new on every play and nobody else can reach
  // it: it goes with its reader. Sets with a key stay for the producer.
  if (key_ == 0 && _semid >= 0)
    semctl(_semid, 0, IPC_RMID);
  _semid = -1;
}

// Takes one post, waiting at most 100 ms, so the caller regains control regularly even when no
// frames come. An interrupted wait is reported like a timeout, as both just call for another try.
// Other errors, such as the set having been removed, are failures.
ShareMemory::Wait ShareMemoryMac::WaitSignal() {
  if (_semid < 0)
    return Wait::kFailed;
  struct sembuf op = {0, -1, 0};
  struct timespec limit = {0, 100'000'000};
  if (semtimedop(_semid, &op, 1, &limit) == 0)
    return Wait::kPosted;
  if (errno == EAGAIN || errno == EINTR)
    return Wait::kTimedOut;
  RENDER_LOG("userid:%s, semop failed, ret:%d, errno:%d", user_id().c_str(), -1,
             errno);
  return Wait::kFailed;
}

// Posts the semaphore as the producer would, so a thread blocked in WaitSignal returns at once.
// GetFrame cannot tell this post from a real one and goes on to read the file.
void ShareMemoryMac::SignalThread() {
  RENDER_LOG("userid:%s", user_id().c_str());
  if (_semid < 0)
    return;
  struct sembuf op = {0, 1, 0};
  if (semop(_semid, &op, 1) != 0) {
    RENDER_LOG("userid:%s, semop failed, ret:%d, errno:%d", user_id().c_str(),
               -1, errno);
  }
}

// The result is not opened yet: InitSHM must succeed before GetFrame can deliver anything.
std::unique_ptr<ShareMemory> CreateShareMemory(const std::string& user_id) {
  return std::make_unique<ShareMemoryMac>(user_id);
}
