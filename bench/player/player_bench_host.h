// player_bench's plug-in under PluginHost, as a page runs it: the capturing
// audio sink and its clock, the presentations and page events seen, and
// Bench, which starts, plays and stops instances.
#ifndef LORVAN_BENCH_PLAYER_PLAYER_BENCH_HOST_H_
#define LORVAN_BENCH_PLAYER_PLAYER_BENCH_HOST_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench/player/player_bench_libav.h"
#include "bench/player/player_bench_util.h"
#include "ppapi/host/plugin_host.h"

namespace player_bench {

using lorvan::ppapi::AudioClock;
using lorvan::ppapi::AudioSink;
using lorvan::ppapi::Frame;
using lorvan::ppapi::HostOptions;
using lorvan::ppapi::PluginHost;
using lorvan::ppapi::PostedMessage;
using lorvan::ppapi::SilentAudioSink;
using lorvan::ppapi::SteadyAudioClock;

// The host's stream clock; the first reading of each run of a stream is the
// time of that run's first sample.
class StampingClock : public AudioClock {
 public:
  explicit StampingClock(std::function<void(int64_t)> on_start)
      : on_start_(std::move(on_start)) {}
  int64_t NowMicros() override {
    int64_t now = inner_.NowMicros();
    on_start_(now);
    return now;
  }
  bool WaitUntil(int64_t micros, const std::atomic<bool>& stop) override {
    return inner_.WaitUntil(micros, stop);
  }
  void Interrupt() override { inner_.Interrupt(); }

 private:
  SteadyAudioClock inner_;
  const std::function<void(int64_t)> on_start_;
};

// What the capturing sinks write: left-channel samples; per run of a stream
// its first sample's index and clock time, and per write the same with the
// time the write came.
struct Capture {
  struct Mark {
    uint64_t first = 0;
    int64_t time_us = -1;
  };
  std::mutex mutex;
  int32_t rate = 0;
  std::vector<int16_t> left;
  std::vector<Mark> runs, writes;
  bool capturing = false;

  void Clear(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    capturing = on;
    left.clear();
    runs.clear();
    writes.clear();
  }
  // Beep onsets in seconds: on the sink's clock (sample n of a run at the
  // run's start + n / rate), or by the time each write came.
  std::vector<double> Onsets(double quiet, bool by_write) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::vector<Mark>& marks = by_write ? writes : runs;
    OnsetFinder finder(quiet);
    for (size_t r = 0; r < marks.size(); ++r) {
      uint64_t end = r + 1 < marks.size() ? marks[r + 1].first : left.size();
      for (uint64_t i = marks[r].first; i < end; ++i) {
        double t = marks[r].time_us / 1e6 +
                   static_cast<double>(i - marks[r].first) / rate;
        finder.Add(t, std::abs(left[i]) > kLoudSample);
      }
    }
    return finder.onsets();
  }
};

class CaptureSink : public AudioSink {
 public:
  explicit CaptureSink(Capture* c) : c_(c) {}
  bool Open(int32_t sample_rate, int32_t channels) override {
    std::lock_guard<std::mutex> lock(c_->mutex);
    channels_ = channels;
    c_->rate = sample_rate;
    c_->runs.push_back({c_->left.size(), -1});
    return true;
  }
  void Write(const int16_t* samples, uint32_t frames) override {
    int64_t now = NowMicros();
    std::lock_guard<std::mutex> lock(c_->mutex);
    c_->writes.push_back({c_->left.size(), now});
    for (uint32_t i = 0; i < frames; ++i)
      c_->left.push_back(samples[i * channels_]);
  }
  void Close() override {}

 private:
  Capture* const c_;
  int32_t channels_ = 2;
};

// Presentations of the current instance: the first one's time, and the
// times where the picture turned bright.
struct Presented {
  std::mutex mutex;
  std::condition_variable cv;
  PP_Instance instance = 0;
  int64_t first_us = -1;
  uint64_t frames = 0;
  bool bright = false;
  std::vector<double> flashes;  // seconds, steady clock
  // Page events (instance, "event code", steady microseconds) as they
  // came, since the last start.
  struct Event {
    PP_Instance instance;
    std::string name;
    int64_t us;
  };
  std::vector<Event> events;

  void Reset(PP_Instance i) {
    std::lock_guard<std::mutex> lock(mutex);
    instance = i;
    first_us = -1;
    frames = 0;
    bright = false;
    flashes.clear();
  }
};

inline std::string EventOf(const PostedMessage& m) {
  if (!m.data.is_object() || !m.data.contains("event") ||
      !m.data["event"].is_string())
    return "";
  return m.data["event"].get<std::string>();
}

inline bool IsBright(const Frame& f) {
  int sum = 0, n = 0;
  for (int gy = 1; gy <= 3; ++gy) {
    for (int gx = 1; gx <= 3; ++gx) {
      auto p = f.PixelAt(f.width * gx / 4, f.height * gy / 4);
      sum += (p.r + p.g + p.b) / 3;
      ++n;
    }
  }
  return sum / n > 128;
}

class Bench {
 public:
  explicit Bench(const std::string& plugin_path) {
    HostOptions options;
    options.audio_sink_factory = [this]() -> std::unique_ptr<AudioSink> {
      std::lock_guard<std::mutex> lock(capture_.mutex);
      if (capture_.capturing)
        return std::make_unique<CaptureSink>(&capture_);
      return std::make_unique<SilentAudioSink>();
    };
    options.audio_clock = std::make_shared<StampingClock>([this](int64_t t) {
      std::lock_guard<std::mutex> lock(capture_.mutex);
      if (!capture_.runs.empty() && capture_.runs.back().time_us < 0)
        capture_.runs.back().time_us = t;
    });
    options.on_frame = [this](PP_Instance i, bool, const Frame& f) {
      int64_t now = NowMicros();
      std::lock_guard<std::mutex> lock(presented_.mutex);
      if (i != presented_.instance)
        return;
      if (presented_.first_us < 0)
        presented_.first_us = now;
      ++presented_.frames;
      bool bright = !f.empty() && IsBright(f);
      if (bright && !presented_.bright)
        presented_.flashes.push_back(now / 1e6);
      presented_.bright = bright;
      presented_.cv.notify_all();
    };
    options.on_message = [this](const PostedMessage& m) {
      const int64_t now = NowMicros();
      std::string event = EventOf(m);
      if (event.empty() || event == "timeupdate" || event == "report")
        return;
      if (m.data.contains("code") && m.data["code"].is_number_integer())
        event += " " + std::to_string(m.data["code"].get<int64_t>());
      std::lock_guard<std::mutex> lock(presented_.mutex);
      presented_.events.push_back({m.instance, event, now});
    };
    options.queue_messages = true;
    host_ = std::make_unique<PluginHost>(std::move(options));
    loaded_ = host_->Load(plugin_path, &error_);
  }
  bool loaded() const { return loaded_; }
  const std::string& error() const { return error_; }

  // Creates a playing instance of `clip` with a `w`×`h` view, "gpu" =
  // `gpu` unless empty; 0 on refusal.
  PP_Instance Start(const std::string& clip,
                    int w,
                    int h,
                    const std::string& gpu) {
    if (!loaded_)
      return 0;
    host_->TakeMessages();
    std::vector<std::pair<std::string, std::string>> attributes = {
        {"src", clip}, {"autoplay", "true"}};
    if (!gpu.empty())
      attributes.push_back({"gpu", gpu});
    {
      std::lock_guard<std::mutex> lock(presented_.mutex);
      presented_.events.clear();
    }
    PP_Instance i = host_->CreateInstance(attributes);
    presented_.Reset(i);
    if (i)
      host_->ChangeView(i, PP_Rect{{0, 0}, {w, h}});
    return i;
  }
  // Waits for the first presented frame: its steady time in microseconds.
  int64_t WaitFirstFrame(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(presented_.mutex);
    presented_.cv.wait_for(lock, timeout,
                           [&] { return presented_.first_us >= 0; });
    return presented_.first_us;
  }
  // Sets the rate (unless 1) and waits for "ended".
  bool PlayToEnd(PP_Instance i, double rate) {
    if (!i)
      return false;
    if (rate != 1.0)
      host_->SendMessage(i, {{"action", "playbackRate"}, {"data", rate}});
    auto limit = std::chrono::seconds(static_cast<int>(kClipSeconds / rate));
    return host_->WaitForMessage(
        [&](const PostedMessage& m) {
          return m.instance == i && EventOf(m) == "ended";
        },
        limit + std::chrono::seconds(60), nullptr);
  }
  // The page events of the current instance so far, each first arrival in
  // milliseconds after `t0_us`.
  std::vector<std::pair<std::string, double>> EventsSince(int64_t t0_us) {
    std::lock_guard<std::mutex> lock(presented_.mutex);
    std::vector<std::pair<std::string, double>> out;
    for (const auto& [instance, name, t] : presented_.events) {
      if (instance != presented_.instance)
        continue;
      bool seen = false;
      for (const auto& o : out)
        seen = seen || o.first == name;
      if (!seen)
        out.push_back({name, (t - t0_us) / 1e3});
    }
    return out;
  }
  // Destroys the instance. `device` gets the video device the plug-in
  // announced ("on": OpenGL ES, "off": 2D), `log` the messages other than
  // timeupdate (for failures).
  void Stop(PP_Instance i, std::string* device, std::string* log) {
    presented_.Reset(0);
    if (!i)
      return;
    host_->DestroyInstance(i);
    for (const PostedMessage& m : host_->TakeMessages()) {
      if (m.instance != i || EventOf(m) == "timeupdate")
        continue;
      if (log)
        *log += "    " + m.data.dump() + "\n";
      if (device && EventOf(m) == "gpustatus" && m.data["data"].is_string())
        *device = m.data["data"].get<std::string>();
    }
  }

  struct Played {
    bool ended = false;
    uint64_t frames = 0;          // presentations
    std::vector<double> flashes;  // seconds, steady clock
    std::string device;           // the "gpustatus" data
  };
  // Plays `clip` to its end at `rate` and destroys the instance.
  Played Play(const std::string& clip,
              int w,
              int h,
              const std::string& gpu,
              double rate) {
    Played out;
    PP_Instance i = Start(clip, w, h, gpu);
    out.ended = PlayToEnd(i, rate);
    {
      std::lock_guard<std::mutex> lock(presented_.mutex);
      out.frames = presented_.frames;
      out.flashes = presented_.flashes;
    }
    std::string log;
    Stop(i, &out.device, &log);
    if (!out.ended && i)
      std::printf("  plug-in: no \"ended\"\n%s", log.c_str());
    return out;
  }

  Capture& capture() { return capture_; }
  Presented& presented() { return presented_; }

 private:
  Capture capture_;
  Presented presented_;
  std::unique_ptr<PluginHost> host_;
  bool loaded_ = false;
  std::string error_;
};

}  // namespace player_bench

#endif  // LORVAN_BENCH_PLAYER_PLAYER_BENCH_HOST_H_
