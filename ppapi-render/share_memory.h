// The reader of one user's video frames: a shared frame file written by the
// streaming side and a System V semaphore it posts once per frame. The pump
// thread takes each frame into a private copy that the renderer draws from
// under the copy lock.
//
// File "<folder><user id>SHM" of 8,388,608 bytes: seven little-endian int32
// (len, width, height, strideY, strideU, strideV, strideA), then len bytes
// of planes Y (height rows), U and V ((height + 1) / 2 rows each) and, when
// len leaves room after them, alpha (height rows), each at its stride.
//
// The producer is another process and may shrink the file at any time; a
// mapping read past the end of its file is a SIGBUS. So the reader keeps
// the file open and takes each frame with pread(), which only comes up
// short: a frame whose bytes are not all in the file is skipped.
#ifndef LORVAN_PPAPI_RENDER_SHARE_MEMORY_H_
#define LORVAN_PPAPI_RENDER_SHARE_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct PPShareMemory {
  int32_t len;
  int32_t width;
  int32_t height;
  int32_t strideY;
  int32_t strideU;
  int32_t strideV;
  int32_t strideA;
};
static_assert(sizeof(PPShareMemory) == 28);

inline constexpr size_t kShareMemorySize = 0x800000;
inline constexpr const char kShareMemoryFolder[] = "/tmp/";
// Frames wider or taller are refused: the scaler crashes on much wider rows
// and no texture could hold them.
inline constexpr int32_t kMaxFrameSide = 16384;

// A header the copy may hold: sizes positive and at most kMaxFrameSide,
// strides at least the packed
// row widths, every plane (by its stride) inside len and 28 + len inside the
// file. Checked in 64 bits.
bool IsFrameHeaderValid(const PPShareMemory& header);
// True when len leaves room for an alpha plane after Y, U and V.
bool FrameHasAlpha(const PPShareMemory& header);

// The planes of a frame copy, located by the header's strides.
struct FramePlanes {
  const PPShareMemory* header = nullptr;
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  const uint8_t* a = nullptr;  // null without an alpha plane
};
FramePlanes PlanesOf(const PPShareMemory* copy);

// The semaphore key of a user id: its leading decimal number (optional
// blanks and sign), 0 when there is none; clamped to the int range.
int ShareMemoryKey(const std::string& user_id);

class ShareMemory {
 public:
  enum class Wait { kPosted, kTimedOut, kFailed };

  explicit ShareMemory(std::string user_id);
  virtual ~ShareMemory();
  ShareMemory(const ShareMemory&) = delete;
  ShareMemory& operator=(const ShareMemory&) = delete;

  virtual bool InitSHM() = 0;
  virtual void UnInitSHM() = 0;
  // Takes one post; gives up after 100 ms (kTimedOut, also on EINTR) so the
  // pump can look at its running flag again.
  virtual Wait WaitSignal() = 0;
  // Posts once, to wake this reader's own pump when playback stops.
  virtual void SignalThread() = 0;

  // One wait, then the frame copied when the header is valid and the copy
  // is free. `wait` (optional) tells how the wait ended.
  bool GetFrame(Wait* wait = nullptr);
  std::mutex& Mutex() { return copy_lock_; }
  // The copy of the last frame taken (header, then planes), or null. Read
  // under Mutex().
  const PPShareMemory* GetVideoData() const;

  const std::string& user_id() const { return user_id_; }

 protected:
  // The open frame file; -1 when not open.
  int fd_ = -1;

 private:
  std::string user_id_;
  std::unique_ptr<uint8_t[]> copy_;
  int32_t copy_len_ = -1;
  std::mutex copy_lock_;
};

class ShareMemoryMac : public ShareMemory {
 public:
  // `folder` ends with "/"; the producers use kShareMemoryFolder.
  explicit ShareMemoryMac(std::string user_id,
                          std::string folder = kShareMemoryFolder);
  ~ShareMemoryMac() override;

  bool InitSHM() override;
  void UnInitSHM() override;
  Wait WaitSignal() override;
  void SignalThread() override;

  const std::string& data_name() const { return _shmDataName; }
  int semaphore_id() const { return _semid; }

 private:
  std::string folder_;
  std::string _shmDataName;
  int _semid = -1;
  int key_ = 0;
};

std::unique_ptr<ShareMemory> CreateShareMemory(const std::string& user_id);

#endif  // LORVAN_PPAPI_RENDER_SHARE_MEMORY_H_
