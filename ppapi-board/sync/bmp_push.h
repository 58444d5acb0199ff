// The frame pusher as the board sees it: told which board instance is
// pushed, where the capture window lies, the user id and the frame pipe's
// name, and asked for the board's cursor pictures. Until the frame channel
// is built it pushes nothing and runs no thread; the cursor pictures are
// real. Operations are virtual so tests can record them (sync/testing).
#ifndef LORVAN_PPAPI_BOARD_SYNC_BMP_PUSH_H_
#define LORVAN_PPAPI_BOARD_SYNC_BMP_PUSH_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ppapi/cpp/image_data.h"

#include "ppapi-board/sync/service_slot.h"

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

  virtual ~BmpPush();

  virtual void StartCapture();
  virtual void SetWbInstance(WBInstance* instance);
  virtual void EmptyInstance(WBInstance* instance);
  virtual void SetCapturePos(int32_t top, int32_t height);
  virtual void UpdateUserId(const std::string& user_id);
  virtual void SetWbPipeName(const std::string& name);
  // A 32 x 32 native image with the tool picture of kind 0, 1, 2, 4 or 5
  // drawn into it; none for other kinds or a picture that cannot be read.
  virtual std::unique_ptr<pp::ImageData> GetCursorImage(CursorType kind,
                                                        WBInstance* instance);

 protected:
  friend class SyncService<BmpPush>;
  BmpPush();

 private:
  std::mutex lock_;
  WBInstance* instance_ = nullptr;
  std::string user_id_;
  std::string pipe_name_;
  int32_t capture_top_ = 0;
  int32_t capture_height_ = 0;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_BMP_PUSH_H_
