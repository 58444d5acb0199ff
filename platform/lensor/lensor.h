// The outside camera-capture library as the whiteboard sees it: a camera
// list, and capture modules that hand frames to a sink on a capture thread.
// Callers reach the objects by slot position and the records by offset, so
// the order of the virtual operations and the record layouts are part of the
// binary interface: never reorder, insert or remove one.
//
// Two backends: the machine's V4L2 cameras, or, when the environment
// variable LORVAN_LENSOR_FAKE_CAMERAS is set, the cameras it lists (see
// lensor_testing.h).
#ifndef LORVAN_PLATFORM_LENSOR_LENSOR_H_
#define LORVAN_PLATFORM_LENSOR_LENSOR_H_

#include <cstddef>
#include <cstdint>

#define LENSOR_EXPORT __attribute__((visibility("default")))

namespace vexo {

// Which capture backend; 0 is the platform's own.
enum class Api : int32_t {
  kPlatform = 0,
};

// Frame kinds.
enum : int32_t {
  kFrameI420 = 0,  // 4:2:0 planar: Y, U and V planes
  kFrameRgba = 2,  // packed R, G, B, A bytes, rows of width * 4 bytes
};

// One frame, valid only during the OnFrame call that hands it over.
struct VideoFrame {
  int32_t width;
  int32_t height;
  const uint8_t* plane_y;  // the packed pixels for kFrameRgba
  const uint8_t* plane_u;
  const uint8_t* plane_v;
  int32_t stride_y;
  int32_t stride_uv;  // U and V alike
  uint8_t reserved[16];
  int32_t kind;
};
static_assert(offsetof(VideoFrame, width) == 0);
static_assert(offsetof(VideoFrame, height) == 4);
static_assert(offsetof(VideoFrame, plane_y) == 8);
static_assert(offsetof(VideoFrame, plane_u) == 16);
static_assert(offsetof(VideoFrame, plane_v) == 24);
static_assert(offsetof(VideoFrame, stride_y) == 32);
static_assert(offsetof(VideoFrame, stride_uv) == 36);
static_assert(offsetof(VideoFrame, reserved) == 40);
static_assert(offsetof(VideoFrame, kind) == 56);

// What the caller asks of a capture.
struct CaptureFormat {
  int32_t width;
  int32_t height;
  int32_t max_fps;
  int32_t raw_type;
  bool interlaced;
};
static_assert(offsetof(CaptureFormat, width) == 0);
static_assert(offsetof(CaptureFormat, height) == 4);
static_assert(offsetof(CaptureFormat, max_fps) == 8);
static_assert(offsetof(CaptureFormat, raw_type) == 12);
static_assert(offsetof(CaptureFormat, interlaced) == 16);
static_assert(sizeof(bool) == 1);

// Receives one zero-terminated plain text (never a format).
using LogFunction = void (*)(const char* text);

class LENSOR_EXPORT VideoSinkInterface {
 public:
  virtual ~VideoSinkInterface() = default;
  // On the module's capture thread.
  virtual void OnFrame(const VideoFrame& frame) = 0;
};

// Freed through VideoCaptureFactory only. Frames reach the attached sink only
// between a successful BeginCapture and EndCapture, all on one capture thread
// of the module. DetachSink and EndCapture return once no OnFrame runs or
// will run; neither may be called from OnFrame.
class LENSOR_EXPORT VideoCaptureModule {
 public:
  class LENSOR_EXPORT DeviceInfo {
   public:
    // The number of cameras now; DescribeDevice reads the list this call
    // took.
    virtual uint32_t DeviceCount() = 0;
    // Writes the camera's display name, unique id and product id (each when
    // its buffer is not null) as zero-terminated UTF-8, cut to the buffer's
    // size at a character's start. 0, or -1 for an index past the list.
    virtual int32_t DescribeDevice(uint32_t index,
                                   char* name,
                                   uint32_t name_size,
                                   char* unique_id,
                                   uint32_t unique_id_size,
                                   char* product_id,
                                   uint32_t product_id_size) = 0;

   protected:
    ~DeviceInfo() = default;
  };

  // Any number of times; the newest sink gets the frames. 0.
  virtual int32_t AttachSink(VideoSinkInterface* sink) = 0;
  virtual int32_t DetachSink() = 0;
  // 0, or -1 after a text to `log` saying why. The module may log more
  // texts while it captures, from the capture thread.
  virtual int32_t BeginCapture(const CaptureFormat& format,
                               LogFunction log) = 0;
  // 0; nothing to do when not capturing.
  virtual int32_t EndCapture() = 0;

 protected:
  ~VideoCaptureModule() = default;
};

class LENSOR_EXPORT VideoCaptureFactory {
 public:
  // Null when the backend gives no list.
  static VideoCaptureModule::DeviceInfo* CreateDeviceInfo(Api api);
  static void FreeDeviceInfo(VideoCaptureModule::DeviceInfo* info);
  // A module for a camera the backend lists now under `unique_id`; null for
  // any other text.
  static VideoCaptureModule* Create(const char* unique_id, Api api);
  // Ends the capture first if it still runs.
  static void FreeVideoCapture(VideoCaptureModule* module);
};

}  // namespace vexo

#endif  // LORVAN_PLATFORM_LENSOR_LENSOR_H_
