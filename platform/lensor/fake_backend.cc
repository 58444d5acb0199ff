// The fake cameras of LORVAN_LENSOR_FAKE_CAMERAS: each module runs a capture
// thread that delivers the fixed picture at the requested rate, and the
// frames tests ask for (lensor_testing.h).
#include <libyuv/convert.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <thread>

#include "base/settings.h"
#include "platform/lensor/lensor_internal.h"
#include "platform/lensor/lensor_testing.h"

namespace lensor {
namespace {

// Parses a setting into a list of cameras and opens one as a module whose capture thread delivers
// a two-colour picture at a steady rate. Modules enter a registry when constructed; the test
// functions look one up there by id, queue a Delivery on it and block until the capture thread, or
// Stop, finishes it. Where both locks are needed, the registry's is taken before a module's
// state_lock_, and state_lock_ is released while a frame is delivered.
constexpr int kMaxSide = 16384;

struct FakeCamera {
  lorvan::AvDevice device;
  int width;
  int height;
  int32_t kind;
};

// The limit of five digits keeps std::stoi from throwing, as 99999 fits an int. "0640" gives 640;
// "0", "-5" and "16385" give nothing.
std::optional<int> SideOf(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  int side = std::stoi(text);
  if (side < 1 || side > kMaxSide)
    return std::nullopt;
  return side;
}

// "<id>=<w>x<h>/<kind>[/<name>]"
std::optional<FakeCamera> ParseEntry(const std::string& entry, size_t number) {
  // For "cam=640x480/i420/Desk", rest is "640x480/i420/Desk" with x = 3 and slash = 7, so the
  // height is the 3 characters from index 4. The first '=' ends the id, so an id cannot contain
  // one.
  size_t equals = entry.find('=');
  if (equals == 0 || equals == std::string::npos)
    return std::nullopt;
  std::string rest = entry.substr(equals + 1);
  size_t x = rest.find('x');
  size_t slash = rest.find('/');
  if (x == std::string::npos || slash == std::string::npos || slash < x)
    return std::nullopt;
  std::optional<int> width = SideOf(rest.substr(0, x));
  std::optional<int> height = SideOf(rest.substr(x + 1, slash - x - 1));
  std::string kind = rest.substr(slash + 1);
  std::string name = "Fake camera " + std::to_string(number);
  size_t name_slash = kind.find('/');
  if (name_slash != std::string::npos) {
    // Only the first slash after the kind separates, so a name may hold more of them; "i420/"
    // gives an empty name, not the default.
    name = kind.substr(name_slash + 1);
    kind.resize(name_slash);
  }
  if (!width || !height || (kind != "i420" && kind != "rgba"))
    return std::nullopt;
  return FakeCamera{{entry.substr(0, equals), name},
                    *width,
                    *height,
                    kind == "i420" ? vexo::kFrameI420 : vexo::kFrameRgba};
}

std::vector<FakeCamera> FakeCameras() {
  std::vector<FakeCamera> cameras;
  const std::string text = lorvan::settings::Get("lensor_fake_cameras");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos)
      end = text.size();
    // Malformed entries are skipped without using up a number: if the first of two is bad, the
    // second defaults to "Fake camera 1".
    if (std::optional<FakeCamera> camera =
            ParseEntry(text.substr(start, end - start), cameras.size() + 1))
      cameras.push_back(std::move(*camera));
    start = end + 1;
  }
  return cameras;
}

// The fixed picture at one size and kind: left half red, right half blue.
struct Picture {
  Picture(int width, int height, int32_t kind) {
    size_t w = width, h = height;
    std::vector<uint8_t> rgba(w * 4 * h);
    for (size_t row = 0; row < h; ++row) {
      for (size_t column = 0; column < w; ++column) {
        uint8_t* pixel = &rgba[(row * w + column) * 4];
        // An odd width gives the extra column to blue: at width 5, columns 0 and 1 are red and 2
        // to 4 blue.
        bool left = column < w / 2;
        pixel[0] = left ? 0xff : 0;
        pixel[1] = 0;
        pixel[2] = left ? 0 : 0xff;
        pixel[3] = 0xff;
      }
    }
    // Clears the fields the RGBA branch leaves unset, such as plane_u and plane_v.
    frame = {};
    frame.width = width;
    frame.height = height;
    frame.kind = kind;
    // Whatever is not I420 gets RGBA bytes, labelled with the kind that was asked for.
    if (kind != vexo::kFrameI420) {
      pixels = std::move(rgba);
      frame.plane_y = pixels.data();
      frame.stride_y = width * 4;
      return;
    }
    // Chroma sides round up so odd sizes keep their last column and row: 5x3 has 3x2 chroma
    // planes, so 15 + 2 * 6 = 27 bytes, with u at 15 and v at 21.
    size_t half_w = (w + 1) / 2, half_h = (h + 1) / 2;
    pixels.resize(w * h + 2 * half_w * half_h);
    uint8_t* y = pixels.data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + half_w * half_h;
    // R, G, B, A bytes are what libyuv calls ABGR.
    libyuv::ABGRToI420(rgba.data(), width * 4, y, width, u, half_w, v, half_w,
                       width, height);
    frame.plane_y = y;
    frame.plane_u = u;
    frame.plane_v = v;
    frame.stride_y = width;
    frame.stride_uv = static_cast<int32_t>(half_w);
  }
  // Owns the bytes the planes of frame point into, so it must not be resized later, and a copied
  // Picture would still point into the original.
  std::vector<uint8_t> pixels;
  vexo::VideoFrame frame;
};

// One frame a test asked for, and its answer.
struct Delivery {
  std::optional<vexo::VideoFrame> record;  // else the picture below
  int width = 0;
  int height = 0;
  int32_t kind = 0;

  void Finish(bool ok) {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    delivered = ok;
    changed.notify_all();
  }
  // Has no time limit: it relies on each queued delivery being finished, by Run or by Stop.
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return done; });
    return delivered;
  }

  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  bool delivered = false;
};

// Shared by all modules. It holds back only the timed frames; requested ones are still delivered.
std::atomic<bool> paused{false};

class FakeCaptureModule;

struct Registry {
  std::mutex lock;
  std::vector<FakeCaptureModule*> modules;  // oldest first
};

Registry& registry() {
  // Never destroyed, so modules that end during process exit can still use it.
  static Registry* modules = new Registry;
  return *modules;
}

class FakeCaptureModule : public CaptureModuleBase {
 public:
  explicit FakeCaptureModule(const FakeCamera& camera)
      : CaptureModuleBase(camera.device.id), camera_(camera) {
    Registry& all = registry();
    std::lock_guard<std::mutex> hold(all.lock);
    all.modules.push_back(this);
  }

  ~FakeCaptureModule() override {
    // Called here while this class's members and overrides still exist, and before the registry
    // lock is taken.
    EndQuietly();
    Registry& all = registry();
    std::lock_guard<std::mutex> hold(all.lock);
    all.modules.erase(std::find(all.modules.begin(), all.modules.end(), this));
  }

  // Queues the delivery; false when not capturing.
  bool Request(std::shared_ptr<Delivery> delivery) {
    // Checking running_ and queueing under one lock means nothing can enter the queue once Stop
    // has cleared running_.
    std::lock_guard<std::mutex> hold(state_lock_);
    if (!running_)
      return false;
    queue_.push_back(std::move(delivery));
    wake_.notify_all();
    return true;
  }

  // After the pause changed.
  void Wake() {
    // Without the lock, the notify could fall between Run's check of paused and its wait, and be
    // lost.
    std::lock_guard<std::mutex> hold(state_lock_);
    wake_.notify_all();
  }

 private:
  int32_t Start(const vexo::CaptureFormat& format,
                vexo::LogFunction log) override {
    // Zero or a negative rate means 30, a period of 33333 microseconds; the cap of 1000 keeps the
    // period at 1000 or more.
    int fps = format.max_fps > 0 ? std::min(format.max_fps, 1000) : 30;
    Say(log, "fake camera " + id() + ": " + std::to_string(camera_.width) +
                 "x" + std::to_string(camera_.height) + " at " +
                 std::to_string(fps) + " fps");
    {
      std::lock_guard<std::mutex> hold(state_lock_);
      // Must precede the thread, whose loop would otherwise see false and end at once.
      running_ = true;
    }
    thread_ = std::thread(&FakeCaptureModule::Run, this,
                          std::chrono::microseconds(1000000 / fps));
    return 0;
  }

  void Stop() override {
    {
      std::lock_guard<std::mutex> hold(state_lock_);
      running_ = false;
      wake_.notify_all();
    }
    // Joined without state_lock_, which Run needs to leave its loop. Must not run on the capture
    // thread, which cannot join itself.
    thread_.join();
    std::deque<std::shared_ptr<Delivery>> left;
    {
      std::lock_guard<std::mutex> hold(state_lock_);
      left.swap(queue_);
    }
    // Requests the loop did not reach are answered false; otherwise their callers would wait
    // forever.
    for (const auto& delivery : left)
      delivery->Finish(false);
  }

  void Run(std::chrono::microseconds period) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next = Clock::now();
    std::unique_lock<std::mutex> hold(state_lock_);
    while (running_) {
      // Requests come before the pause and the clock, so they are served while paused and ahead of
      // a due timed frame.
      if (!queue_.empty()) {
        std::shared_ptr<Delivery> delivery = std::move(queue_.front());
        queue_.pop_front();
        hold.unlock();
        bool ok = delivery->record
                      ? Deliver(*delivery->record)
                      : Deliver(PictureOf(delivery->width, delivery->height,
                                          delivery->kind));
        delivery->Finish(ok);
        hold.lock();
      } else if (paused.load()) {
        // A wait without a condition is enough, as the loop checks everything again after any
        // wakeup.
        wake_.wait(hold);
        next = Clock::now();
      } else if (Clock::now() < next) {
        wake_.wait_until(hold, next);
      } else {
        hold.unlock();
        Deliver(PictureOf(camera_.width, camera_.height, camera_.kind));
        hold.lock();
        // A late frame does not cause a burst: with a 10 ms period, a frame due at 100 whose
        // delivery ends at 135 sets the next to 135, not 110.
        next = std::max(next + period, Clock::now());
      }
    }
  }

  // On the capture thread only.
  const vexo::VideoFrame& PictureOf(int width, int height, int32_t kind) {
    // Keeps one picture and rebuilds it when size or kind changes, so the returned reference holds
    // only until the next call.
    if (!picture_ || picture_->frame.width != width ||
        picture_->frame.height != height || picture_->frame.kind != kind)
      picture_.emplace(width, height, kind);
    return picture_->frame;
  }

  const FakeCamera camera_;
  std::thread thread_;
  std::mutex state_lock_;
  std::condition_variable wake_;
  bool running_ = false;
  std::deque<std::shared_ptr<Delivery>> queue_;
  std::optional<Picture> picture_;
};

bool Request(const std::string& id, std::shared_ptr<Delivery> delivery) {
  {
    Registry& all = registry();
    std::lock_guard<std::mutex> hold(all.lock);
    auto it =
        std::find_if(all.modules.rbegin(), all.modules.rend(),
                     [&](FakeCaptureModule* module) {
                       // The search condition itself queues the delivery. It runs from the newest
                       // module back and stops at the first with this id that is capturing, so the
                       // delivery is queued once.
                       return module->id() == id && module->Request(delivery);
                     });
    if (it == all.modules.rend())
      return false;
  }
  // Waits after the registry lock is released, so modules can come and go meanwhile. Calling this
  // from the chosen module's capture thread would block forever.
  return delivery->Wait();
}

}  // namespace

std::vector<lorvan::AvDevice> FakeCameraList() {
  std::vector<lorvan::AvDevice> list;
  for (const FakeCamera& camera : FakeCameras())
    list.push_back(camera.device);
  return list;
}

// Returns a new module the caller must delete, as the registry only refers to it, or null for an
// unknown id. Of entries with the same id, the first is used.
CaptureModuleBase* CreateFakeModule(const std::string& id) {
  for (const FakeCamera& camera : FakeCameras()) {
    if (camera.device.id == id)
      return new FakeCaptureModule(camera);
  }
  return nullptr;
}

}  // namespace lensor

namespace lensor_testing {

void PauseAutomaticFrames(bool paused) {
  // Stored before the wakeups, so each woken thread sees the new value.
  lensor::paused.store(paused);
  lensor::Registry& all = lensor::registry();
  std::lock_guard<std::mutex> hold(all.lock);
  for (lensor::FakeCaptureModule* module : all.modules)
    module->Wake();
}

bool DeliverFrame(const std::string& id, int width, int height, int kind) {
  // Checked before Picture turns the sides into unsigned sizes, where a negative one would become
  // huge.
  if (width < 1 || height < 1 || width > lensor::kMaxSide ||
      height > lensor::kMaxSide)
    return false;
  auto delivery = std::make_shared<lensor::Delivery>();
  delivery->width = width;
  delivery->height = height;
  delivery->kind = kind;
  return lensor::Request(id, std::move(delivery));
}

bool DeliverFrameRecord(const std::string& id, const vexo::VideoFrame& frame) {
  auto delivery = std::make_shared<lensor::Delivery>();
  // Copies the record, not the pixels its planes point to; these stay valid because the call
  // blocks until the delivery is finished. Sizes are passed on unchecked.
  delivery->record = frame;
  return lensor::Request(id, std::move(delivery));
}

}  // namespace lensor_testing
