// The player plug-in as a page runs it, hosted by PluginHost, against
// references measured in the same run on the same files:
//   1. time to first frame against a minimal libav loop and ffplay;
//   2. CPU per decoded media second against `ffmpeg -i clip -f null -` and
//      against ffmpeg decoding and scaling to the view's size and BGRA;
//   3. A/V drift: flash presentation against beep onset in the captured
//      audio, at rates 1.0 and 2.0, against the file's own offset.
// The media is made with the ffmpeg command in a temp folder, which is also
// HOME for the plug-in's log; the plug-in's console lines go to a file there.
// Prints its figures; run by hand (a few
// minutes), never by the tests.
//
//   player_bench [--runs N] [--cpu-rate R] [--cpu-view WxH]
//                [--cpu-gpu default|off] [--drift-gpu on|off]
//                [--skip-ttff] [--skip-cpu] [--skip-drift] [--verbose]
//                [--keep] [--plugin PATH]
// --plugin runs another build of the plug-in (an earlier one, to compare)
// against the same references.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "base/spawn.h"
#include "base/testing/temp_dir.h"
#include "ppapi/host/plugin_host.h"

namespace {

namespace fs = std::filesystem;
using lorvan::ppapi::AudioClock;
using lorvan::ppapi::AudioSink;
using lorvan::ppapi::Frame;
using lorvan::ppapi::HostOptions;
using lorvan::ppapi::PluginHost;
using lorvan::ppapi::PostedMessage;
using lorvan::ppapi::SilentAudioSink;
using lorvan::ppapi::SteadyAudioClock;
using Clock = std::chrono::steady_clock;

constexpr int kClipSeconds = 60;

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             Clock::now().time_since_epoch())
      .count();
}

double Median(std::vector<double> v) {
  if (v.empty())
    return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double WorstAbs(const std::vector<double>& v) {
  double worst = 0;
  for (double d : v)
    worst = std::abs(d) > std::abs(worst) ? d : worst;
  return v.empty() ? NAN : worst;
}

double CpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return CpuSeconds(r);
}

struct ChildResult {
  bool ok = false;
  double wall_s = 0;
  double cpu_s = 0;  // the child's user + system time
};

// Runs `argv` with stdin, stdout and stderr on /dev/null.
ChildResult RunChild(const std::vector<std::string>& argv) {
  lorvan::SpawnOptions options;
  for (int fd = 0; fd <= 2; ++fd)
    options.fds.push_back({fd, lorvan::kSpawnDevNull});
  ChildResult result;
  auto start = Clock::now();
  lorvan::SpawnResult child = lorvan::Spawn(argv, options);
  if (!child.started)
    return result;
  // Reaped here rather than by Spawn: the child's rusage is the figure.
  int status = 0;
  rusage usage{};
  if (wait4(child.pid, &status, 0, &usage) != child.pid)
    return result;
  result.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  result.cpu_s = CpuSeconds(usage);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel",
                                   "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunChild(argv).ok;
}

// --- libav: the reference loop and the file's own flash/beep offsets ---

struct AvFile {
  ~AvFile() {
    for (auto& c : codecs)
      avcodec_free_context(&c.second);
    avformat_close_input(&format);
  }
  AVFormatContext* format = nullptr;
  std::map<int, AVCodecContext*> codecs;
};

bool OpenDecoder(AvFile* f, int index) {
  AVStream* st = f->format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!c)
    return false;
  f->codecs[index] = c;
  return avcodec_parameters_to_context(c, st->codecpar) >= 0 &&
         avcodec_open2(c, codec, nullptr) >= 0;
}

// Decodes the chosen streams in file order; `on_frame` (stream, frame,
// seconds) returns false to stop.
bool Decode(AvFile* f,
            const std::function<bool(int, AVFrame*, double)>& on_frame) {
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool go = true;
  auto drain = [&](int index, AVCodecContext* c) {
    while (go && avcodec_receive_frame(c, frame) >= 0) {
      AVRational tb = f->format->streams[index]->time_base;
      int64_t pts = frame->best_effort_timestamp;
      go = on_frame(index, frame, pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(tb));
      av_frame_unref(frame);
    }
  };
  while (go && av_read_frame(f->format, pkt) >= 0) {
    auto it = f->codecs.find(pkt->stream_index);
    if (it != f->codecs.end() && avcodec_send_packet(it->second, pkt) >= 0)
      drain(it->first, it->second);
    av_packet_unref(pkt);
  }
  for (auto& [index, c] : f->codecs) {
    if (go && avcodec_send_packet(c, nullptr) >= 0)
      drain(index, c);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return true;
}

// Open, stream info, first decoded picture: seconds, or NAN.
double LibavFirstFrame(const std::string& path) {
  auto start = Clock::now();
  AvFile f;
  if (avformat_open_input(&f.format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(f.format, nullptr) < 0)
    return NAN;
  int v = av_find_best_stream(f.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0 || !OpenDecoder(&f, v))
    return NAN;
  bool got = false;
  Decode(&f, [&](int, AVFrame*, double) { return !(got = true); });
  return got ? std::chrono::duration<double>(Clock::now() - start).count()
             : NAN;
}

// Onsets in a sequence of (time, loud) samples: a loud sample after at
// least `quiet` seconds without one.
class OnsetFinder {
 public:
  explicit OnsetFinder(double quiet) : quiet_(quiet) {}
  void Add(double t, bool loud) {
    if (!loud)
      return;
    if (!last_loud_ || t - *last_loud_ >= quiet_)
      onsets_.push_back(t);
    last_loud_ = t;
  }
  const std::vector<double>& onsets() const { return onsets_; }

 private:
  const double quiet_;
  std::optional<double> last_loud_;
  std::vector<double> onsets_;
};

constexpr int kLoudSample = 3000;  // of 32767; the beep is at half scale

// Pairs each beep onset with the nearest flash onset within `window`
// seconds: flash minus beep, in milliseconds, in beep order.
std::vector<double> Drifts(const std::vector<double>& flashes,
                           const std::vector<double>& beeps,
                           double window) {
  std::vector<double> drifts;
  for (double b : beeps) {
    double best = NAN;
    for (double fl : flashes) {
      if (std::abs(fl - b) <= window &&
          (std::isnan(best) || std::abs(fl - b) < std::abs(best - b)))
        best = fl;
    }
    if (!std::isnan(best))
      drifts.push_back((best - b) * 1000);
  }
  return drifts;
}

// The file's own flash-minus-beep offsets (ms), from its timestamps.
std::vector<double> FileDrifts(const std::string& path) {
  AvFile f;
  if (avformat_open_input(&f.format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(f.format, nullptr) < 0)
    return {};
  int v = av_find_best_stream(f.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int a = av_find_best_stream(f.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v < 0 || a < 0 || !OpenDecoder(&f, v) || !OpenDecoder(&f, a))
    return {};
  OnsetFinder flashes(0.5), beeps(0.5);
  Decode(&f, [&](int index, AVFrame* fr, double t) {
    if (index == v) {
      const uint8_t luma =
          fr->data[0][fr->height / 2 * fr->linesize[0] + fr->width / 2];
      flashes.Add(t, luma > 128);
    } else if (fr->format == AV_SAMPLE_FMT_FLTP ||
               fr->format == AV_SAMPLE_FMT_FLT) {
      const float* s = reinterpret_cast<const float*>(fr->data[0]);
      int step =
          fr->format == AV_SAMPLE_FMT_FLT ? fr->ch_layout.nb_channels : 1;
      for (int i = 0; i < fr->nb_samples; ++i)
        beeps.Add(t + static_cast<double>(i) / fr->sample_rate,
                  std::abs(s[i * step]) * 32767 > kLoudSample);
    }
    return true;
  });
  return Drifts(flashes.onsets(), beeps.onsets(), 0.4);
}

// --- the plug-in under PluginHost ---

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

std::string EventOf(const PostedMessage& m) {
  if (!m.data.is_object() || !m.data.contains("event") ||
      !m.data["event"].is_string())
    return "";
  return m.data["event"].get<std::string>();
}

bool IsBright(const Frame& f) {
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

// --- the three measurements ---

// The "gpu" attribute given (or not), and the device the plug-in announced, in
// a column of one width.
std::string DeviceLabel(const char* gpu, const std::string& gpustatus) {
  const char* device = gpustatus == "on"    ? "OpenGL ES device"
                       : gpustatus == "off" ? "2D device"
                                            : "no device announced";
  std::string given = *gpu ? "\"" + std::string(gpu) + "\"" : "not given";
  char label[80];
  std::snprintf(label, sizeof label, "\"gpu\" %-9s (%s)", given.c_str(),
                device);
  return label;
}

struct Options {
  int runs = 7;
  double cpu_rate = 1.0;
  int cpu_w = 960, cpu_h = 540;
  std::string cpu_gpu;    // the one "gpu" choice to time, empty: both
  std::string drift_gpu;  // "gpu" for the drift runs, empty: none
  bool verbose = false;
};

void TimeToFirstFrame(Bench* bench, const std::string& clip, const Options& o) {
  std::printf("\n== Time to first frame (%s, median of %d runs, ms)\n",
              fs::path(clip).filename().c_str(), o.runs);
  std::vector<double> plugin[2], libav, ffplay;
  std::string device[2];
  const char* gpu[2] = {"", "off"};
  // Per device: each page event's times after create, in first-seen order.
  std::vector<std::pair<std::string, std::vector<double>>> trace[2];
  for (int r = 0; r < o.runs; ++r) {
    for (int g = 0; g < 2; ++g) {
      int64_t t0 = NowMicros();
      PP_Instance i = bench->Start(clip, 1280, 720, gpu[g]);
      int64_t first = i ? bench->WaitFirstFrame(std::chrono::seconds(20)) : -1;
      for (const auto& [name, ms] : bench->EventsSince(t0)) {
        auto it = std::find_if(trace[g].begin(), trace[g].end(),
                               [&](const auto& e) { return e.first == name; });
        if (it == trace[g].end())
          it = trace[g].insert(trace[g].end(), {name, {}});
        it->second.push_back(ms);
      }
      if (first >= 0) {
        auto it =
            std::find_if(trace[g].begin(), trace[g].end(),
                         [](const auto& e) { return e.first == "frame"; });
        if (it == trace[g].end())
          it = trace[g].insert(trace[g].end(), {"frame", {}});
        it->second.push_back((first - t0) / 1e3);
      }
      std::string log;
      bench->Stop(i, &device[g], &log);
      if (first >= 0)
        plugin[g].push_back((first - t0) / 1e3);
      else if (i)
        std::printf("  plug-in run %d: no frame\n%s", r, log.c_str());
    }
    double l = LibavFirstFrame(clip);
    if (!std::isnan(l))
      libav.push_back(l * 1e3);
    ChildResult c = RunChild({"ffplay", "-nodisp", "-autoexit", "-loglevel",
                              "quiet", "-t", "0.04", clip});
    if (c.ok)
      ffplay.push_back(c.wall_s * 1e3);
  }
  double l = Median(libav), f = Median(ffplay);
  std::printf(
      "  plug-in in PluginHost: create (src, autoplay), view 1280x720, until\n"
      "  the first presented frame; ratios against libav and ffplay:\n");
  for (int g = 0; g < 2; ++g) {
    double p = Median(plugin[g]);
    std::printf("    %-40s %8.1f  %5.1fx  %5.2fx\n",
                DeviceLabel(gpu[g], device[g]).c_str(), p, p / l, p / f);
  }
  std::printf(
      "  libav loop in this process: open, stream info, first decoded\n"
      "  picture (one decoder thread); ffplay: wall time of the whole\n"
      "  process, its start included (SDL_AUDIODRIVER=dummy):\n");
  std::printf("    %-40s %8.1f\n", "libav loop", l);
  std::printf("    %-40s %8.1f\n", "ffplay -nodisp -autoexit -t 0.04", f);
  std::printf(
      "  page events on the way (\"event code\", first arrival, median ms\n"
      "  after create; \"frame\": the first presented frame):\n");
  for (int g = 0; g < 2; ++g) {
    std::sort(trace[g].begin(), trace[g].end(),
              [](const auto& a, const auto& b) {
                return Median(a.second) < Median(b.second);
              });
    std::printf("    %s:", DeviceLabel(gpu[g], device[g]).c_str());
    int n = 0;
    for (const auto& [name, times] : trace[g])
      std::printf("%s %s %.1f", n++ % 4 ? "," : "\n     ", name.c_str(),
                  Median(times));
    std::printf("\n");
  }
}

void CpuPerMediaSecond(Bench* bench,
                       const std::string& clip,
                       const Options& o) {
  std::printf(
      "\n== CPU per decoded media second (%s, %d s 1280x720 30 fps)\n"
      "  plug-in: process CPU (getrusage) from create to \"ended\", playing\n"
      "  at rate %.1f (\"playbackRate\"), silent sink, view %dx%d; host\n"
      "  and bench threads included (GL here is the host's EGL)\n",
      fs::path(clip).filename().c_str(), kClipSeconds, o.cpu_rate, o.cpu_w,
      o.cpu_h);
  ChildResult ff = RunChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                             clip, "-f", "null", "-"});
  // Decoding and the same scaling to the view's size, into 32-bit pixels.
  const std::string scale = "scale=" + std::to_string(o.cpu_w) + ":" +
                            std::to_string(o.cpu_h) + ",format=bgra";
  ChildResult ffs = RunChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                              clip, "-vf", scale, "-f", "null", "-"});
  const double f = ff.ok ? ff.cpu_s / kClipSeconds : NAN;
  const double sc = ffs.ok ? ffs.cpu_s / kClipSeconds : NAN;
  for (const char* gpu : {"", "off"}) {
    if (!o.cpu_gpu.empty() && o.cpu_gpu != (*gpu ? gpu : "default"))
      continue;
    double cpu0 = SelfCpuSeconds();
    auto wall0 = Clock::now();
    Bench::Played played = bench->Play(clip, o.cpu_w, o.cpu_h, gpu, o.cpu_rate);
    double cpu = SelfCpuSeconds() - cpu0;
    double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    double p = played.ended ? cpu / kClipSeconds : NAN;
    std::printf(
        "    %-40s %7.1f ms CPU per media s, ffmpeg %.2fx, scaled %.2fx\n"
        "      (wall %.1f s, %llu presentations)\n",
        DeviceLabel(gpu, played.device).c_str(), p * 1e3, p / f, p / sc, wall,
        static_cast<unsigned long long>(played.frames));
  }
  std::printf(
      "  ffmpeg -i clip -f null - (child rusage, wall %.1f s)\n"
      "    %-40s %7.1f ms CPU per media s\n"
      "  ffmpeg -i clip -vf %s -f null - (\"scaled\", wall %.1f s)\n"
      "    %-40s %7.1f ms CPU per media s\n",
      ff.wall_s, "", f * 1e3, scale.c_str(), ffs.wall_s, "", sc * 1e3);
}

// Rounded to 0.1, no minus sign on zero.
double Tenths(double v) {
  return std::round(v * 10) / 10 + 0.0;
}

void PrintDrifts(const char* label,
                 const std::vector<double>& d,
                 bool verbose) {
  size_t n = d.size(), k = std::min<size_t>(10, n);
  std::vector<double> first(d.begin(), d.begin() + k);
  std::vector<double> last(d.end() - k, d.end());
  std::vector<double> later(d.begin() + std::min<size_t>(1, n), d.end());
  std::printf(
      "  %-24s median %+6.1f  worst %+6.1f (%+6.1f after 1 s)  "
      "first 10 s %+6.1f  last 10 s %+6.1f  (%zu pairs)\n",
      label, Tenths(Median(d)), Tenths(WorstAbs(d)), Tenths(WorstAbs(later)),
      Tenths(Median(first)), Tenths(Median(last)), n);
  if (verbose) {
    for (size_t j = 0; j < n; ++j)
      std::printf("%s%+.1f", j % 15 ? " " : "\n    ", Tenths(d[j]));
    std::printf("\n");
  }
}

void Drift(Bench* bench, const std::string& clip, const Options& o) {
  std::printf(
      "\n== A/V drift (%s: white flash and 1 kHz beep each second, %d s)\n"
      "  flash presented (on_frame) minus beep onset on the sink's clock,\n"
      "  ms, positive = picture late; worst also without the first pair\n"
      "  (start-up); first/last 10 s are medians\n",
      fs::path(clip).filename().c_str(), kClipSeconds);
  PrintDrifts("file timestamps (libav)", FileDrifts(clip), o.verbose);
  for (double rate : {1.0, 2.0}) {
    bench->capture().Clear(true);
    Bench::Played played = bench->Play(clip, 320, 240, o.drift_gpu, rate);
    std::vector<double> beeps = bench->capture().Onsets(0.25, false);
    std::vector<double> written = bench->capture().Onsets(0.25, true);
    bench->capture().Clear(false);
    char label[64];
    std::snprintf(label, sizeof label, "plug-in at rate %.1f", rate);
    PrintDrifts(label, Drifts(played.flashes, beeps, 0.4 / rate), o.verbose);
    PrintDrifts("  beep by write time",
                Drifts(played.flashes, written, 0.4 / rate), o.verbose);
    std::printf("  %-24s %s, %zu flashes, %zu beeps\n", "",
                DeviceLabel(o.drift_gpu.c_str(), played.device).c_str(),
                played.flashes.size(), beeps.size());
  }
}

// The load averages, as uptime shows them, read straight from the kernel.
std::string Uptime() {
  double one = 0, five = 0, fifteen = 0;
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f)
    return std::string();
  int n = std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(f);
  if (n != 3)
    return std::string();
  char text[96];
  std::snprintf(text, sizeof text, "load average: %.2f, %.2f, %.2f", one, five,
                fifteen);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool ttff = true, cpu = true, drift = true, keep = false;
  std::string plugin = LORVAN_PLAYER_PLUGIN;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    if (arg == "--runs" && a + 1 < argc)
      o.runs = std::max(1, std::atoi(argv[++a]));
    else if (arg == "--cpu-rate" && a + 1 < argc)
      o.cpu_rate = std::atof(argv[++a]);
    else if (arg == "--cpu-view" && a + 1 < argc &&
             std::sscanf(argv[a + 1], "%dx%d", &o.cpu_w, &o.cpu_h) == 2 &&
             o.cpu_w > 0 && o.cpu_h > 0 && o.cpu_w <= 4096 && o.cpu_h <= 4096)
      ++a;
    else if (arg == "--cpu-gpu" && a + 1 < argc)
      o.cpu_gpu = argv[++a];
    else if (arg == "--drift-gpu" && a + 1 < argc)
      o.drift_gpu = argv[++a];
    else if (arg == "--skip-ttff")
      ttff = false;
    else if (arg == "--skip-cpu")
      cpu = false;
    else if (arg == "--skip-drift")
      drift = false;
    else if (arg == "--verbose")
      o.verbose = true;
    else if (arg == "--keep")
      keep = true;
    else if (arg == "--plugin" && a + 1 < argc)
      plugin = argv[++a];
    else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--cpu-rate R] [--cpu-view WxH] "
                   "[--cpu-gpu default|off] [--drift-gpu on|off] "
                   "[--skip-ttff] [--skip-cpu] [--skip-drift] [--verbose] "
                   "[--keep] [--plugin PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!(o.cpu_rate > 0)) {
    std::fprintf(stderr, "--cpu-rate must be above 0\n");
    return 2;
  }

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto temp = std::make_unique<lorvan::TempDir>("player_bench");
  if (temp->path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = temp->path();
  // The plug-in's log and folders go to the temp folder; ffplay never
  // opens a sound device.
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The plug-in's console lines go to a file, so the figures stand alone.
  const std::string console = (dir / "console.log").string();
  int console_fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (console_fd >= 0) {
    dup2(console_fd, STDERR_FILENO);
    close(console_fd);
  }
  av_log_set_level(AV_LOG_ERROR);

  std::printf("player_bench, load at start: %s\n", Uptime().c_str());
  const std::string clip = (dir / "clip720.mp4").string();
  const std::string flash = (dir / "flash.mp4").string();
  const std::string secs = std::to_string(kClipSeconds);
  auto t0 = Clock::now();
  bool made =
      Ffmpeg(
          {"-f",        "lavfi",
           "-i",        "testsrc2=size=1280x720:rate=30:duration=" + secs,
           "-f",        "lavfi",
           "-i",        "sine=frequency=440:sample_rate=48000:duration=" + secs,
           "-c:v",      "libx264",
           "-preset",   "veryfast",
           "-pix_fmt",  "yuv420p",
           "-g",        "60",
           "-c:a",      "aac",
           "-b:a",      "128k",
           "-shortest", clip}) &&
      Ffmpeg({"-f",
              "lavfi",
              "-i",
              "color=c=black:size=320x240:rate=30:duration=" + secs +
                  ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                  "enable='lt(mod(t,1),0.1)'",
              "-f",
              "lavfi",
              "-i",
              "aevalsrc='if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)':"
              "s=48000:d=" +
                  secs,
              "-c:v",
              "libx264",
              "-preset",
              "veryfast",
              "-pix_fmt",
              "yuv420p",
              "-g",
              "30",
              "-c:a",
              "aac",
              "-b:a",
              "128k",
              "-shortest",
              flash});
  if (!made) {
    std::printf("ffmpeg could not make the media in %s\n", dir.c_str());
    temp.release();  // kept for a look
    return 1;
  }
  std::printf(
      "media (%.1f s to make): clip720.mp4 %d s 1280x720 30 fps H.264 + AAC "
      "48 kHz;\n  flash.mp4 %d s 320x240 30 fps, white 0.1 s and 1 kHz 0.1 s "
      "each second\n",
      std::chrono::duration<double>(Clock::now() - t0).count(), kClipSeconds,
      kClipSeconds);

  int rc = 0;
  {
    // Without the plug-in the references are still measured.
    std::printf("plug-in: %s\n", plugin.c_str());
    Bench bench(plugin);
    if (!bench.loaded()) {
      std::fprintf(stderr, "plug-in did not load: %s\n", bench.error().c_str());
      rc = 1;
    }
    if (ttff)
      TimeToFirstFrame(&bench, clip, o);
    if (cpu)
      CpuPerMediaSecond(&bench, clip, o);
    if (drift)
      Drift(&bench, flash, o);
  }
  std::printf("\nload at end: %s\n", Uptime().c_str());
  if (keep) {
    std::printf("media and the plug-in's console (console.log) kept in %s\n",
                dir.c_str());
    // Never deleted, so the folder stays.
    temp.release();
  }
  return rc;
}
