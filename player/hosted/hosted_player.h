// The built player plug-in under the real Pepper host: HOME and
// XDG_DATA_HOME in a folder of the test's own, every audio stream captured,
// every posted message kept in order, clips made by the ffmpeg command.
#ifndef LORVAN_PLAYER_HOSTED_HOSTED_PLAYER_H_
#define LORVAN_PLAYER_HOSTED_HOSTED_PLAYER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi/host/audio_sink.h"
#include "ppapi/host/plugin_host.h"

namespace hosted {

inline constexpr auto kWait = std::chrono::seconds(30);

struct ClipSpec {
  double seconds = 1;
  bool video = true;
  bool audio = true;
  int fps = 25;  // pictures per second, each a key frame when `intra`
  bool intra = false;
  // A flat grey picture whose level tells the second (ShownSecond) in
  // place of the test picture.
  bool shaded = false;
  // "mp4"; "ts" (MPEG-TS, which starts at about 1.4 s); "hls" (a folder
  // of 1 s MPEG-TS segments and its "index.m3u8").
  std::string format = "mp4";
};

// A position in the message log: messages after it are "since".
using Mark = size_t;

// A 10 ms window of captured audio.
enum class Loudness { kSilent, kLoud, kMixed };

class HostedPlayer : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  lorvan::ppapi::PluginHost& host() { return *host_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& root() const { return root_; }

  // "clip<n>.mp4" in the test's folder: 320x240 H.264 test picture (a key
  // frame each second) and/or a 1 kHz AAC tone at 44.1 kHz. For "hls" the
  // path of "clip<n>/index.m3u8".
  std::string MakeClip(const ClipSpec& spec);
  // The second of a shaded clip that the instance's last presented
  // picture shows; -1 before any.
  int ShownSecond(PP_Instance instance);
  // Waits a few seconds for the instance to present second `second`.
  bool WaitForShownSecond(PP_Instance instance, int second);
  // The second of a shaded clip in the picture the player holds as shown,
  // from a screenshot, whatever the view took of it; -1 without one.
  int ScreenshotSecond(PP_Instance instance);

  // An instance with `attributes` (and "src" when `src` is not empty); by
  // default it plays at once on the 2D device.
  PP_Instance Create(const std::string& src,
                     std::vector<std::pair<std::string, std::string>>
                         attributes = {{"autoplay", "true"}, {"gpu", "off"}});
  void View(PP_Instance instance, int width, int height, float scale = 1);
  void Send(PP_Instance instance,
            const std::string& action,
            const nlohmann::json& data = nullptr);

  // Every message posted so far (the var_json form), oldest first.
  std::vector<nlohmann::json> Messages(Mark from = 0);
  Mark Now();
  // The first message at or after `*from` whose "event" is `event` and that
  // `match` accepts; `*from` moves past it. Null (with a failure naming the
  // events seen) when none came in time.
  nlohmann::json Await(
      const std::string& event,
      Mark* from,
      const std::function<bool(const nlohmann::json&)>& match = nullptr);
  // The events of the messages from `from` on, without timeupdates and
  // reports.
  std::vector<std::string> Events(Mark from = 0);
  // How many messages from `from` on carry `event`.
  int Count(const std::string& event, Mark from = 0);

  // The plug-in's trace log and how many of its lines contain `text`.
  std::string Trace();
  int TraceCount(const std::string& text);

  // Waits until the main loop ran everything that was due within `ms`,
  // so a timer pending now has fired.
  void PassMainLoop(int64_t ms);

  // Frames presented so far by 3D swaps or 2D flushes (all instances), and
  // waiting until there are `count`.
  uint64_t Presented(bool is_3d);
  bool WaitForPresented(bool is_3d, uint64_t count);

  // Captured audio streams, in the order they were opened.
  size_t StreamCount();
  std::vector<int16_t> StreamSamples(size_t stream);
  int32_t StreamRate(size_t stream);
  uint64_t StreamFrames(size_t stream);
  // Waits until stream `stream` exists and holds at least `frames` frames.
  bool WaitForStreamFrames(size_t stream, uint64_t frames);
  // Waits until stream `stream` holds a window after frame `from` that is
  // `want`; its first frame, or -1.
  int64_t WaitForWindow(size_t stream, uint64_t from, Loudness want);

 private:
  lorvan::TempDir temp_{"hosted-player"};
  std::filesystem::path root_, home_, data_;
  std::optional<lorvan::ScopedEnv> home_env_, data_env_;
  std::unique_ptr<lorvan::ppapi::PluginHost> host_;
  int clips_ = 0;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> messages_;
  uint64_t presented_[2] = {0, 0};  // 2D, 3D
  std::vector<std::shared_ptr<lorvan::ppapi::CaptureAudioSink>> streams_;
};

// 10 ms windows of interleaved stereo `samples` at `rate` from frame
// `from` on.
std::vector<Loudness> Windows(const std::vector<int16_t>& samples,
                              int32_t rate,
                              uint64_t from = 0);
// `windows` with runs of one kind folded into one entry.
std::vector<Loudness> Runs(const std::vector<Loudness>& windows);

// The "time" of a timeupdate or durationchange message; -1 without one.
double TimeOf(const nlohmann::json& message);

// Width and height of a PNG, or {0, 0} when `bytes` is none.
std::pair<int, int> PngSize(const std::string& bytes);

}  // namespace hosted

#endif  // LORVAN_PLAYER_HOSTED_HOSTED_PLAYER_H_
