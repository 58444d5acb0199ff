// The frame pusher: hands the rendered board to the streaming side, a frame
// every 33 ms. With the board's data channel off each frame goes into the
// frame file (frame_file.h) named by the user id; with it on over the frame
// pipe whose server the page names. Nothing goes out before the page sets a
// capture height, yet every pass asks the board for a repaint, which
// refreshes what the next pass copies. The current tool's cursor is drawn
// into each frame. It also makes the board's 32 x 32 cursor images.
//
// Threads: the pass thread; the main thread (the operations); the frame
// channel's loop thread (exit, error). Lock order: the instance lock (held
// for a whole pass), then the shared-memory lock, then the file mutex; the
// channel lock guards only the pipe flags and each send. A channel is made,
// connected and destroyed on the pass thread only and never under the
// channel lock: destruction waits for the loop thread, whose callbacks take
// it. Operations are virtual so tests of the board can record them
// (sync/testing).
#ifndef LORVAN_PPAPI_BOARD_SYNC_BMP_PUSH_H_
#define LORVAN_PPAPI_BOARD_SYNC_BMP_PUSH_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/skia/sk_bitmap.h"
#include "platform/skia/sk_image.h"
#include "ppapi/cpp/image_data.h"

#include "ppapi-board/sync/frame_file.h"
#include "ppapi-board/sync/push_thread.h"
#include "ppapi-board/sync/served_board.h"
#include "ppapi-board/sync/service_slot.h"

class SyncBoard;
class WB_ClientChannel;
class WBInstance;

// Which tool picture a cursor shows (the resource ids of the same number).
enum CursorType : int32_t {
  kCursorBrush = 0,
  kCursorEraser = 1,
  kCursorLaser = 2,
  kCursorDrag = 3,
  kCursorPointer = 4,
  kCursorLine = 5,
};

// Instance, Destroy and SetInstanceForTesting come from SyncService.
class BmpPush : public SyncService<BmpPush> {
 public:
  static constexpr int kCursorSize = 32;

  // The rows of a frame: `rows` from `top`.
  struct RowWindow {
    int32_t top = 0;
    int32_t rows = 0;
  };

  virtual ~BmpPush();

  virtual void StartCapture();
  virtual void StopCapture();
  virtual void SetWbInstance(WBInstance* instance);
  virtual void EmptyInstance(WBInstance* instance);
  virtual void SetCapturePos(int32_t top, int32_t height);
  // A new id (empty, or a safe name) sets up the files named by it; the old
  // files stay. Other ids are ignored.
  virtual void UpdateUserId(const std::string& user_id);
  // A new frame pipe server to connect to; an empty name, or one that may
  // not be connected to, is ignored.
  virtual void SetWbPipeName(const std::string& name);
  // A 32 x 32 native image with the tool picture of kind 0, 1, 2, 4 or 5
  // drawn into it; none for other kinds or a picture that cannot be read.
  virtual std::unique_ptr<pp::ImageData> GetCursorImage(CursorType kind,
                                                        WBInstance* instance);

  // SetWbInstance and EmptyInstance for any board.
  void SetBoard(SyncBoard* board);
  void EmptyBoard(SyncBoard* board);
  // One pass on the calling thread, as the pass thread runs it.
  void RunPass();

  // The rows of a bitmap `height` rows high that go out: the capture
  // height made even, at most `height` and `max_rows`; a top that would
  // pass the bottom is lowered in `capture_top` for good.
  static RowWindow WindowOfRows(int32_t height,
                                int32_t max_rows,
                                int32_t capture_height,
                                std::atomic<int32_t>& capture_top);
  // "<folder>/" + id + "Mp" and + "Mx"; the folder is /tmp outside tests.
  static std::string FrameFilePath(const std::string& user_id);
  static std::string MutexFilePath(const std::string& user_id);
  // For tests only; set before any files are set up.
  static void SetFileFolderForTesting(const std::string& folder);

 protected:
  friend class SyncService<BmpPush>;
  BmpPush();
  // The board locked for pushing, which wins over the stored one.
  virtual SyncBoard* LockedBoard();
  // Connects a new frame channel (may wait up to the connect limit).
  virtual bool ConnectChannel(WB_ClientChannel* channel);

 private:
  struct ChannelContext;
  static void OnWBClientExit(void* context);
  static void OnWBClientDataError(void* context);
  bool InitSHM(const std::string& user_id);
  void UnInitSHM();
  void AddCursor(SyncBoard* board, SkBitmap& bitmap);
  void SendBitmap(SyncBoard* target);
  void SendRecordBitMap(SyncBoard* target);
  // Connects a channel for a new pipe name when one is waiting.
  void ConnectWhenNamed();
  void DestroyChannel();
  bool CopyFrame(SyncBoard* target, bool copy);

  bool started_ = false;
  ServedBoard served_;
  PushThread thread_;
  std::array<sk_sp<SkImage>, 6> cursors_;
  std::atomic<int32_t> capture_top_{0};
  std::atomic<int32_t> capture_height_{0};
  std::mutex shm_lock_;
  std::string user_id_;  // under shm_lock_
  FrameFile files_;      // under shm_lock_
  std::mutex channel_lock_;
  std::string pipe_name_;           // under channel_lock_
  bool pipe_name_changed_ = false;  // under channel_lock_
  bool exit_received_ = false;      // under channel_lock_
  uint64_t name_generation_ = 0;    // under channel_lock_
  // The pass thread's (and the destructor's once it is joined); the
  // context outlives the channel.
  std::unique_ptr<ChannelContext> channel_context_;
  std::unique_ptr<WB_ClientChannel> channel_;
  // The copy of the board's bitmap, kept across passes.
  std::vector<char> buffer_;
  SkBitmap frame_;
  std::vector<uint8_t> packed_;  // rows of a copy with padded rows
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_BMP_PUSH_H_
