// Output devices: the core opens an audio and a video device through the
// factory table, writes frames to them and sends them options. Records that
// cross between core and devices are plain C layout; the table is exported so
// that the outside device plug-in can add its device to row 0.
#ifndef LORVAN_PLAYER_CEF_FF_DEVICE_H_
#define LORVAN_PLAYER_CEF_FF_DEVICE_H_

#include <cstdint>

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

// The core's state callback: what 0 before each attempt (answer 1: give
// up), 1 before the writer waits, 2 before the reader waits.
struct FFPlayState {
  void* opaque;
  int32_t (*callback)(void* opaque, int32_t what);
};

struct FFDeviceParam;

// Laid out as the SDL audio specification record.
struct FFAudioParam {
  int32_t sampleRate;
  int32_t format;  // kFFAudioS16: the only format the devices take
  uint8_t channels;
  uint8_t silence;
  uint16_t samples;  // per buffer
  int32_t reserved0;
  uint32_t size;  // buffer size in bytes
  int32_t reserved1;
  void* callback;  // reserved
  void* userdata;
  FFDeviceParam* obtained;  // receives the format the device gives
  APPCtx* appCtx;
};

struct FFVideoParam {
  FFWindow* window;
  int32_t lineSizes[4];
  int32_t pixelFormat;
  int32_t width;
  int32_t height;
  APPCtx* appCtx;
  GrayBmp* grayBmp;  // watermark, or null
  float maskAlpha;
  int32_t extra;  // the core's option 29, carried along unused
};

constexpr int32_t kFFDeviceAudio = 0;
constexpr int32_t kFFDeviceVideo = 1;
constexpr int32_t kFFAudioS16 = 1;

struct FFDeviceParam {
  int32_t type;      // kFFDeviceAudio or kFFDeviceVideo
  int32_t deviceId;  // preferred id (-1: none); the opened row's id after
  FFPlayState playState;
  union {
    FFAudioParam audio;
    FFVideoParam video;
  };
};

// One unit written to a device: planar YUV 4:2:0 (three planes) for video,
// interleaved PCM in plane 0 for audio.
struct FFFrame {
  uint8_t* data[4];
  int32_t size;   // audio bytes
  int32_t taken;  // audio bytes the device already took
  int32_t lineSizes[4];
  int32_t format;
  int32_t width;
  int32_t height;
};

// Frees plane 0 (av_malloc'd) and clears the plane pointers.
void free_ffframe(FFFrame* frame);

// Option names of setOption.
constexpr int32_t kFFOptionWindow = 0;  // value: FFWindow*, video devices
constexpr int32_t kFFOptionPause = 1;   // value: int32_t*, 1 pause, 0 resume

// Device states.
constexpr int32_t kFFDeviceClosed = 0;
constexpr int32_t kFFDeviceOpen = 1;
constexpr int32_t kFFDeviceRunning = 2;
constexpr int32_t kFFDevicePaused = 3;

// The virtual slots, in order, are the outside plug-in's ABI: destructor
// (the two destructor entries), open, close, write, setOption.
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
  // Takes a reference on `window` (refused when already released: false)
  // and puts it in place of the current one.
  bool swapWindow(FFWindow* window);
  // Main-thread hand-off: one device reference per pending callback.
  void PostToMain(void (*func)(void* device, int32_t result));
  // In a pending callback: when its reference is the only one left (the
  // player let go), closes and deletes the device and answers true.
  bool DeleteIfAbandoned();
  // Drops a pending callback's reference; the last closes and deletes.
  void DropPending();
};

// One factory row: a new device with count 0 (or none) for the parameters.
struct FFDeviceFactory {
  FFDevice* (*create)(FFDeviceParam* param);
  uint32_t type;
  uint32_t id;
};
constexpr int kFFDeviceRows = 4;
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
