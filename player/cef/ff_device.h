// Output devices: the core opens an audio and a video device through the
// factory table, writes frames to them and sends them options. The records
// that cross between core and devices are plain C layout, shared with the
// outside device plug-in (platform/selvo/device_abi.h); the table is exported
// so that the plug-in can add its device to row 0.
#ifndef LORVAN_PLAYER_CEF_FF_DEVICE_H_
#define LORVAN_PLAYER_CEF_FF_DEVICE_H_

#include <cstdint>

#include "platform/selvo/device_abi.h"
#include "player/base/app_ctx.h"
#include "player/base/player_export.h"
#include "player/base/ref_count.h"
#include "player/cef/gray_bmp.h"

// The plug-in's view as the core sees it.
struct FFWindow {
  int32_t refCount;  // changed only by compare-and-swap
  void (*release)(FFWindow* window);
  void* view;     // non-null marker: the core opens no video device without it
  int32_t width;  // device pixels
  int32_t height;
  float scale;
};

// A zeroed window (count 0) whose release frees it.
FFWindow* createWindow();
// As refAppCtx/unrefAppCtx: check 1 refuses a window already at zero.
bool refWindow(FFWindow** slot, int check);
void unrefWindow(FFWindow** slot);

// Frees plane 0 (av_malloc'd) and clears the plane pointers.
void free_ffframe(FFFrame* frame);

// What a video device's write answers when it could not take the picture
// (its last one is still being presented): the core offers it again, since
// a paused player has no later picture to replace it.
constexpr int32_t kFFWriteBusy = 1;

// The virtual slots, in order, are the outside plug-in's ABI: destructor
// (the two destructor entries), open, close, write, setOption; its layout is
// checked against selvo::DeviceShape (ff_device.cc).
class FFDevice : public Ref {
 public:
  virtual ~FFDevice();
  virtual int32_t open(FFDeviceParam* param);
  virtual void close();
  virtual int32_t write(FFFrame* frame);
  virtual int32_t setOption(int32_t name, void* value);

  // True when the play state has a callback and an opaque value and the
  // callback answers 1 for `what`.
  bool checkInterrupt(FFPlayState* state, int32_t what);

  int32_t mState = kFFDeviceClosed;
  FFDeviceParam mParame{};

 protected:
  // A reference on the context the parameters name, held while open: a
  // device may be closed by a late main-thread callback after every other
  // holder let go, and it still logs through the context then.
  void TakeContext(APPCtx* ctx);
  void DropContext();
  APPCtx* mAppCtx = nullptr;
};

class FFAudioDevice : public FFDevice {
 public:
  int32_t open(FFDeviceParam* param) override;
  void close() override;
  // Wall-clock microseconds.
  int64_t getCurrentTime();
};

class FFVideoDevice : public FFDevice {
 public:
  ~FFVideoDevice() override;
  int32_t open(FFDeviceParam* param) override;
  void close() override;

  FFWindow* mWindow = nullptr;  // one reference while open
  GrayBmp* mGrayBmp = nullptr;  // one reference while open
  float mMaskAlpha = 0;
  int32_t mLineSizes[4] = {};
  int32_t mPixelFormat = 0;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  int32_t mWindowWidth = 0;  // the window size the device was set up for
  int32_t mWindowHeight = 0;

 protected:
  void DropBitmap();
  // For the window option: takes a reference on the window `value` (refused
  // when already released) and puts it in place of the current one, true.
  // False for any other option.
  bool swapWindow(int32_t name, void* value);
  // The drawn picture goes to the view on the main thread: present() runs
  // there (unless the player let go meanwhile) and its completion ends in
  // presented(); the device holds one reference until then.
  void PresentOnMain();
  // On the main thread: starts handing the picture to the view, and runs
  // `done` with this device once that is over (also when it fails at once).
  // A device without a view of its own is done at once.
  virtual void present(void (*done)(void* device, int32_t result));
  // On the main thread, once the view took the picture.
  virtual void presented() {}
  // In a pending callback: when its reference is the only one left (the
  // player let go), closes and deletes the device and answers true.
  bool DeleteIfAbandoned();
  // Drops a pending callback's reference; the last closes and deletes.
  void DropPending();

 private:
  static void OnPresentTask(void* device, int32_t result);
  static void OnPresented(void* device, int32_t result);
};

// Row 0 free for an added audio device (id 1); Pepper audio (0, 3);
// OpenGL ES video (1, 0); 2D video (1, 2).
extern FFDeviceFactory gCreateDevices[kFFDeviceRows];

extern "C" {
// The table itself, for the outside device plug-in.
PLAYER_EXPORT FFDeviceFactory* get_cef_devices();
}

// A device of the parameters' type, opened, with one reference; the
// opened row's id is written back. Null when none opens.
FFDevice* ff_device_open(FFDeviceParam* param);
// Clears the slot and drops its reference; the last one closes and deletes
// the device.
void ff_device_close(FFDevice** slot);
int32_t ff_device_write(FFDevice* device, FFFrame* frame);
// A video write whose planes are those of the decoded `source`: a device
// of ours that keeps the picture takes a reference on it instead of a copy.
struct AVFrame;
int32_t ff_device_write_decoded(FFDevice* device,
                                FFFrame* frame,
                                const AVFrame* source);
// setOption, or 0 without a device.
int32_t ff_device_set(FFDevice* device, int32_t name, void* value);
// The audio bytes an audio device took and has not played yet, or -1 when
// it cannot tell (no device, or one of the outside plug-in's).
int32_t ff_device_audio_held(FFDevice* device);
// Tells an audio device that can tell what it holds to play it all out
// without waiting for more (the next write ends that) and answers as
// ff_device_audio_held; -1 and nothing done for any other.
int32_t ff_device_audio_drain(FFDevice* device);

#endif  // LORVAN_PLAYER_CEF_FF_DEVICE_H_
