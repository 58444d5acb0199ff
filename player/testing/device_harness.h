// Runs the player's output devices under the real Pepper host, in the test
// program's own process: a small instance owns an APPCtx (answering key 34
// with itself) and a worker thread on which tests open, write and close
// devices, as the core's threads do. Frames and audio are read back from the
// host.
#ifndef LORVAN_PLAYER_TESTING_DEVICE_HARNESS_H_
#define LORVAN_PLAYER_TESTING_DEVICE_HARNESS_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "player/cef/ff_device.h"
#include "player/testing/player_test_util.h"
#include "ppapi/host/plugin_host.h"

namespace player_testing {

// One thread that runs the tasks it is given, in order.
class Worker {
 public:
  Worker();
  ~Worker();
  // Runs `task` there and waits for it.
  void Run(std::function<void()> task);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> tasks_;
  bool quit_ = false;
  std::thread thread_;
};

// A planar 4:2:0 picture with chroma at half width and height.
struct YuvPicture {
  YuvPicture(int32_t width, int32_t height, int32_t y_line, int32_t uv_line);
  void Fill(uint8_t y, uint8_t u, uint8_t v);
  // Columns [x0, x1) of every row.
  void FillColumns(int32_t x0, int32_t x1, uint8_t y, uint8_t u, uint8_t v);
  // Paints the padding after `width` (and after width/2 in chroma).
  void PaintPadding(uint8_t y, uint8_t u, uint8_t v);
  FFFrame frame();
  // A small grey picture.
  static YuvPicture Flat(int32_t width = 64, int32_t height = 36);

  int32_t width, height, y_line, uv_line;
  std::vector<uint8_t> y, u, v;
};

// Eight vertical bars of BT.601 limited-range colours at 75 %, in order:
// white, yellow, cyan, green, magenta, red, blue, black.
struct Bar {
  uint8_t r, g, b;
};
const std::vector<Bar>& Bars();
void PaintBars(YuvPicture* picture);

class DeviceHarness {
 public:
  struct Options {
    // Sinks that cannot open: no stream starts.
    bool refuse_audio = false;
  };
  DeviceHarness();
  explicit DeviceHarness(Options options);
  ~DeviceHarness();

  bool ok() const { return instance_ != 0; }
  lorvan::ppapi::PluginHost& host() { return *host_; }
  PP_Instance instance() const { return instance_; }
  media_ext_testing::RecordingAppCtx& app() { return app_; }
  Worker& worker() { return worker_; }
  // The sinks made so far and the clock of every stream.
  std::vector<lorvan::ppapi::CaptureAudioSink*> sinks();
  lorvan::ppapi::ManualAudioClock& clock() { return *clock_; }
  // The trace log's text.
  std::string Trace() const;

  // A window (one reference, the test's) of the view size.
  FFWindow* NewWindow(int32_t width, int32_t height, float scale = 1.0f);
  FFDeviceParam VideoParam(FFWindow* window,
                           const YuvPicture& picture,
                           int32_t device_id,
                           GrayBmp* bmp = nullptr,
                           float alpha = 0);
  FFDeviceParam AudioParam(int32_t rate, FFDeviceParam* obtained);

  // On the worker, as the core's threads do.
  FFDevice* Open(FFDeviceParam* param);
  // The write's answer.
  int32_t Write(FFDevice* device, FFFrame frame);
  void Close(FFDevice* device);
  // The serial of the last frame shown, 0 before any.
  uint64_t Shown();
  lorvan::ppapi::Frame WaitFrame(uint64_t serial);

  // A task that blocks the plug-in's main thread until released.
  struct MainHold {
    std::shared_future<void> entered;
    std::function<void()> release;
  };
  // Queued behind what the main thread has now; not waited for.
  MainHold QueueHold();
  // Queued and waited for: the main thread is blocked on return.
  std::function<void()> HoldMainThread();

 private:
  lorvan::TempDir dir_;
  media_ext_testing::RecordingAppCtx app_;
  std::shared_ptr<lorvan::ppapi::ManualAudioClock> clock_;
  std::mutex sinks_mu_;
  std::vector<lorvan::ppapi::CaptureAudioSink*> sinks_;
  bool refuse_audio_ = false;
  std::unique_ptr<lorvan::ppapi::PluginHost> host_;
  PP_Instance instance_ = 0;
  std::vector<FFWindow*> windows_;
  Worker worker_;
};

}  // namespace player_testing

#endif  // LORVAN_PLAYER_TESTING_DEVICE_HARNESS_H_
