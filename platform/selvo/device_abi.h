// The records the player's output devices and the outside audio-device
// plug-in exchange: open parameters, frames, options and states, the
// factory row, and the shape of a device the plug-in hands over. The
// records are plain C layout; nothing here needs the player's code, which
// the plug-in does not link.
#ifndef LORVAN_PLATFORM_SELVO_DEVICE_ABI_H_
#define LORVAN_PLATFORM_SELVO_DEVICE_ABI_H_

#include <cstdint>

struct APPCtx;
struct FFWindow;
struct GrayBmp;
class FFDevice;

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

// Option names of setOption.
constexpr int32_t kFFOptionWindow = 0;  // value: FFWindow*, video devices
constexpr int32_t kFFOptionPause = 1;   // value: int32_t*, 1 pause, 0 resume

// Device states.
constexpr int32_t kFFDeviceClosed = 0;
constexpr int32_t kFFDeviceOpen = 1;
constexpr int32_t kFFDeviceRunning = 2;
constexpr int32_t kFFDevicePaused = 3;

// One factory row: a new device with count 0 (or none) for the parameters.
struct FFDeviceFactory {
  FFDevice* (*create)(FFDeviceParam* param);
  uint32_t type;
  uint32_t id;
};
constexpr int kFFDeviceRows = 4;

namespace selvo {

// What the player reaches of a device: the vtable pointer, the count where
// the player's FFDevice keeps its Ref, the virtual slots destructor (the two
// destructor entries), open, close, write, setOption in that order, then
// state and open parameters. The player checks its FFDevice against this at
// compile time; a plug-in's device derives from it and is handed over as an
// FFDevice.
class DeviceShape {
 public:
  virtual ~DeviceShape() = default;
  virtual int32_t open(FFDeviceParam* param) = 0;
  virtual void close() = 0;
  virtual int32_t write(FFFrame* frame) = 0;
  virtual int32_t setOption(int32_t name, void* value) = 0;

  int32_t refCount = 0;
  int32_t mState = kFFDeviceClosed;
  FFDeviceParam mParame{};
};

}  // namespace selvo

#endif  // LORVAN_PLATFORM_SELVO_DEVICE_ABI_H_
