/*
 * Runs output devices against an in-process plug-in host and lets a test thread observe them. The
 * constructor builds the host around a manual clock and capturing sinks, loads this program's own
 * module, creates one instance and gives it to app_. Open, Write and Close then go through one
 * Worker and block the caller until the device call returns, so they never overlap each other.
 * Frames come back through host_, and trace text through the log file in dir_. A main-thread hold
 * lets a test queue work while the plug-in's main thread stands still.
 */
#include "player/testing/device_harness.h"

#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "ppapi/cpp/instance.h"
#include "ppapi/cpp/module.h"

namespace player_testing {
namespace {

// The instance the devices draw for; the harness reaches it by number.
class DeviceTestInstance : public pp::Instance {
 public:
  explicit DeviceTestInstance(PP_Instance id) : pp::Instance(id) {}
};

class DeviceTestModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override {
    return new DeviceTestInstance(instance);
  }
};

// Adding 0.5 before the cast truncates makes this round to nearest: 180.069 becomes 180.569, then
// 180. Clamping comes before the cast because converting a double outside the target's range is
// undefined.
uint8_t Clamp(double v) {
  return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
}

}  // namespace
}  // namespace player_testing

namespace pp {
// When linked together with the weak definition that returns null, this strong one wins.
Module* CreateModule() {
  return new player_testing::DeviceTestModule();
}
}  // namespace pp

namespace player_testing {

// The thread starts in the body, once the mutex, condition and queue it uses are constructed. It
// holds mu_ except while waiting or running a task.
Worker::Worker() {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
      // The wait ends with an empty queue only after quit_ is set, so tasks already queued still
      // run before the thread exits.
      if (tasks_.empty())
        return;
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      // Released during the task so that other threads can queue more work meanwhile.
      lock.unlock();
      task();
      lock.lock();
    }
  });
}

Worker::~Worker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// The queued lambda refers to this call's locals, which stay valid because the call blocks until
// done is set. Calling it from a task on the same worker would wait for itself forever.
void Worker::Run(std::function<void()> task) {
  std::promise<void> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back([&] {
      task();
      done.set_value();
    });
  }
  cv_.notify_all();
  done.get_future().wait();
}

// Line lengths may exceed the width, and the buffers are sized by them. Chroma rows round up, so a
// height of 35 has 18. v takes its size from u, which relies on u being declared first.
YuvPicture::YuvPicture(int32_t w, int32_t h, int32_t yl, int32_t uvl)
    : width(w),
      height(h),
      y_line(yl),
      uv_line(uvl),
      y(static_cast<size_t>(yl) * h),
      u(static_cast<size_t>(uvl) * ((h + 1) / 2)),
      v(u.size()) {}

void YuvPicture::Fill(uint8_t yv, uint8_t uv, uint8_t vv) {
  std::fill(y.begin(), y.end(), yv);
  std::fill(u.begin(), u.end(), uv);
  std::fill(v.begin(), v.end(), vv);
}

void YuvPicture::FillColumns(int32_t x0,
                             int32_t x1,
                             uint8_t yv,
                             uint8_t uv,
                             uint8_t vv) {
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t x = x0; x < x1; ++x)
      y[r * y_line + x] = yv;
  }
  // Chroma bounds round outward: columns [3, 5) paint chroma columns 1 and 2, including samples
  // shared with the neighbouring luma columns.
  for (int32_t r = 0; r < (height + 1) / 2; ++r) {
    for (int32_t x = x0 / 2; x < (x1 + 1) / 2; ++x) {
      u[r * uv_line + x] = uv;
      v[r * uv_line + x] = vv;
    }
  }
}

void YuvPicture::PaintPadding(uint8_t yv, uint8_t uv, uint8_t vv) {
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t x = width; x < y_line; ++x)
      y[r * y_line + x] = yv;
  }
  for (int32_t r = 0; r < (height + 1) / 2; ++r) {
    for (int32_t x = (width + 1) / 2; x < uv_line; ++x) {
      u[r * uv_line + x] = uv;
      v[r * uv_line + x] = vv;
    }
  }
}

// The frame borrows the three buffers, so the picture must outlive its use. Fields not set here
// stay zero.
FFFrame YuvPicture::frame() {
  FFFrame f{};
  f.data[0] = y.data();
  f.data[1] = u.data();
  f.data[2] = v.data();
  f.lineSizes[0] = y_line;
  f.lineSizes[1] = uv_line;
  f.lineSizes[2] = uv_line;
  f.width = width;
  f.height = height;
  return f;
}

YuvPicture YuvPicture::Flat(int32_t width, int32_t height) {
  YuvPicture picture(width, height, width, width / 2);
  picture.Fill(100, 128, 128);
  return picture;
}

const std::vector<Bar>& Bars() {
  static const std::vector<Bar> bars = {
      {191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
      {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0},
  };
  return bars;
}

void PaintBars(YuvPicture* picture) {
  const auto& bars = Bars();
  const int32_t n = static_cast<int32_t>(bars.size());
  for (int32_t i = 0; i < n; ++i) {
    const Bar& b = bars[i];
    // For white at 191 the weights give y = 16 + 0.859 * 191 = 180.069, while the chroma terms
    // cancel and leave 128.
    const double yv = 16 + 0.257 * b.r + 0.504 * b.g + 0.098 * b.b;
    const double uv = 128 - 0.148 * b.r - 0.291 * b.g + 0.439 * b.b;
    const double vv = 128 + 0.439 * b.r - 0.368 * b.g - 0.071 * b.b;
    // Bars start on even columns so chroma never straddles two.
    const int32_t x0 = (picture->width * i / n) & ~1;
    // The end uses the next bar's start formula, so bars meet without gaps. At width 100, bar 1
    // covers [12, 24), since 25 drops to 24; the last bar ends at the width itself.
    const int32_t x1 =
        i + 1 == n ? picture->width : (picture->width * (i + 1) / n) & ~1;
    picture->FillColumns(x0, x1, Clamp(yv), Clamp(uv), Clamp(vv));
  }
}

DeviceHarness::DeviceHarness() : DeviceHarness(Options()) {}

// An early return leaves app_ without an instance, and ok() is then false because instance_ is
// still 0. Tests need to check ok() before using devices.
DeviceHarness::DeviceHarness(Options options)
    : clock_(std::make_shared<lorvan::ppapi::ManualAudioClock>()),
      refuse_audio_(options.refuse_audio) {
  app_.set_log_path((dir_.path() / "trace.log").string());
  lorvan::ppapi::HostOptions host_options;
  host_options.audio_clock = clock_;
  host_options.audio_sink_factory =
      [this]() -> std::unique_ptr<lorvan::ppapi::AudioSink> {
    if (refuse_audio_)
      return nullptr;
    auto sink = std::make_unique<lorvan::ppapi::CaptureAudioSink>();
    // The host receives ownership of the sink; sinks_ keeps only a borrowed pointer. The lock lets
    // a test call sinks() while a stream is being created.
    std::lock_guard<std::mutex> lock(sinks_mu_);
    sinks_.push_back(sink.get());
    return std::unique_ptr<lorvan::ppapi::AudioSink>(std::move(sink));
  };
  host_ = std::make_unique<lorvan::ppapi::PluginHost>(std::move(host_options));
  std::string error;
  if (!host_->LoadOwnEntries(&error))
    return;
  instance_ = host_->CreateInstance({{"type", "test/devices"}});
  if (!instance_)
    return;
  pp::Instance* instance = nullptr;
  host_->RunOnMainThread(
      [&] { instance = pp::Module::Get()->InstanceForPPInstance(instance_); });
  app_.set_instance(instance);
}

DeviceHarness::~DeviceHarness() {
  // The host goes first, taking with it the sink factory that captures this, while the members
  // that factory uses still exist. Window references are dropped afterwards.
  host_.reset();
  for (FFWindow*& w : windows_)
    unrefWindow(&w);
}

std::vector<lorvan::ppapi::CaptureAudioSink*> DeviceHarness::sinks() {
  std::lock_guard<std::mutex> lock(sinks_mu_);
  return sinks_;
}

std::string DeviceHarness::Trace() const {
  return ReadFile(dir_.path() / "trace.log");
}

// The harness remembers the window and drops this reference in its destructor, so the pointer
// stays usable for the harness's lifetime.
FFWindow* DeviceHarness::NewWindow(int32_t width, int32_t height, float scale) {
  FFWindow* window = createWindow();
  refWindow(&window, 0);
  window->view = this;
  window->width = width;
  window->height = height;
  window->scale = scale;
  windows_.push_back(window);
  return window;
}

// Only the picture's dimensions and line lengths are copied, not its pixels. The window and bmp
// pointers are borrowed.
FFDeviceParam DeviceHarness::VideoParam(FFWindow* window,
                                        const YuvPicture& picture,
                                        int32_t device_id,
                                        GrayBmp* bmp,
                                        float alpha) {
  FFDeviceParam p{};
  p.type = kFFDeviceVideo;
  p.deviceId = device_id;
  p.video.window = window;
  p.video.lineSizes[0] = picture.y_line;
  p.video.lineSizes[1] = picture.uv_line;
  p.video.lineSizes[2] = picture.uv_line;
  p.video.width = picture.width;
  p.video.height = picture.height;
  p.video.appCtx = app_.ctx();
  p.video.grayBmp = bmp;
  p.video.maskAlpha = alpha;
  return p;
}

FFDeviceParam DeviceHarness::AudioParam(int32_t rate, FFDeviceParam* obtained) {
  FFDeviceParam p{};
  p.type = kFFDeviceAudio;
  p.deviceId = 3;
  p.audio.sampleRate = rate;
  p.audio.format = kFFAudioS16;
  p.audio.channels = 2;
  p.audio.samples = 512;
  p.audio.obtained = obtained;
  p.audio.appCtx = app_.ctx();
  return p;
}

FFDevice* DeviceHarness::Open(FFDeviceParam* param) {
  FFDevice* device = nullptr;
  worker_.Run([&] { device = ff_device_open(param); });
  return device;
}

// The frame is a copy, so changes the device makes to its fields do not reach the caller, though
// the data pointers still lead to the caller's buffers.
int32_t DeviceHarness::Write(FFDevice* device, FFFrame frame) {
  int32_t answer = 0;
  worker_.Run([&] { answer = ff_device_write(device, &frame); });
  return answer;
}

// The close call gets the address of this parameter, so the caller's own pointer is not cleared.
void DeviceHarness::Close(FFDevice* device) {
  worker_.Run([&] { ff_device_close(&device); });
}

uint64_t DeviceHarness::Shown() {
  lorvan::ppapi::Frame frame;
  return host_->GetFrame(instance_, &frame) ? frame.serial : 0;
}

lorvan::ppapi::Frame DeviceHarness::WaitFrame(uint64_t serial) {
  lorvan::ppapi::Frame frame;
  // A timeout records a non-fatal failure, and the test carries on with whatever frame holds.
  if (!host_->WaitForFrame(instance_, serial, std::chrono::seconds(30), &frame))
    ADD_FAILURE() << "no frame " << serial;
  return frame;
}

DeviceHarness::MainHold DeviceHarness::QueueHold() {
  // Shared ownership keeps both promises alive after this function returns. Call release once, as
  // a second set_value throws; dropping its last copy uncalled also ends the wait, by breaking the
  // promise.
  auto release = std::make_shared<std::promise<void>>();
  auto entered = std::make_shared<std::promise<void>>();
  auto gate = release->get_future().share();
  MainHold hold{entered->get_future().share(),
                [release] { release->set_value(); }};
  host_->loop().PostTask([gate, entered] {
    entered->set_value();
    gate.wait();
  });
  return hold;
}

// Must not be called on the main thread, which would then wait for a task only it can run.
std::function<void()> DeviceHarness::HoldMainThread() {
  MainHold hold = QueueHold();
  hold.entered.wait();
  return hold.release;
}

}  // namespace player_testing
