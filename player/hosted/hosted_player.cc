/*
 * Runs the player plug-in in a host owned by the test fixture and records what it posts, presents
 * and plays, so that tests can wait for it and inspect it. The host's callbacks append to the
 * records under mutex_ and then notify cv_, on which the waiting helpers sleep. Messages are kept
 * for the whole test, so a Mark is simply an index into them, and waiting for an event moves the
 * mark past it. Shaded clips carry their time in their brightness, which lets a single pixel tell
 * the second being shown.
 */
#include "player/hosted/hosted_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>

#include "media_ext/testing/media_files.h"
#include "ppapi/host/audio_sink.h"
#include "ppapi/var/var_json.h"

namespace hosted {
namespace {

namespace fs = std::filesystem;
using lorvan::ppapi::AudioSink;
using lorvan::ppapi::CaptureAudioSink;
using lorvan::ppapi::HostOptions;
using lorvan::ppapi::PluginHost;
using lorvan::ppapi::PostedMessage;
using nlohmann::json;

// A sample this far from zero is sound; a window of zeros is silence.
constexpr int kLoudSample = 1000;

// The luma of a shaded clip's second s is kShadeBase + kShadeStep * s.
constexpr int kShadeBase = 16;
// Second 3 has luma 88 and second 9 has 232. A tenth step would give 256, beyond a byte, so
// seconds are only distinguishable in shaded clips of up to ten seconds.
constexpr int kShadeStep = 24;

// Streams own their sinks; the capture outlives them.
struct Forward : AudioSink {
  explicit Forward(std::shared_ptr<CaptureAudioSink> to) : to(std::move(to)) {}
  bool Open(int32_t rate, int32_t channels) override {
    return to->Open(rate, channels);
  }
  void Write(const int16_t* s, uint32_t n) override { to->Write(s, n); }
  void Close() override {}
  std::shared_ptr<CaptureAudioSink> to;
};

}  // namespace

// The environment is set before the plug-in loads, so that its files land in the temporary folder,
// where Trace() looks for them. The callbacks must be in the options before these are moved into
// the host.
void HostedPlayer::SetUp() {
  ASSERT_FALSE(temp_.path().empty());
  root_ = temp_.path();
  home_ = root_ / "home";
  data_ = home_ / "data";
  fs::create_directories(data_);
  home_env_.emplace("HOME", home_.c_str());
  data_env_.emplace("XDG_DATA_HOME", data_.c_str());

  HostOptions options;
  options.audio_sink_factory = [this]() -> std::unique_ptr<AudioSink> {
    auto capture = std::make_shared<CaptureAudioSink>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A stream's index is the order in which its sink was requested; the Stream helpers take
      // that index.
      streams_.push_back(capture);
    }
    cv_.notify_all();
    return std::make_unique<Forward>(capture);
  };
  options.queue_messages = false;
  options.on_message = [this](const PostedMessage& m) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(m.data);
    }
    cv_.notify_all();
  };
  options.on_frame = [this](PP_Instance, bool is_3d,
                            const lorvan::ppapi::Frame&) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Index 0 counts 2D frames and 1 counts 3D ones, over all instances together.
      ++presented_[is_3d];
    }
    cv_.notify_all();
  };
  host_ = std::make_unique<PluginHost>(std::move(options));
  std::string error;
  ASSERT_TRUE(host_->Load(LORVAN_PLAYER_PLUGIN, &error)) << error;
}

void HostedPlayer::TearDown() {
  // The callbacks hold `this`, so the host goes while the mutex, the condition and the records
  // they use still exist.
  host_.reset();
}

// FFmpeg takes its arguments in order: inputs, then codecs, then the output. The counter gives
// each clip its own name, so one never overwrites another. A spec needs video or audio, or there
// is no input. The path is returned even when encoding fails, which is recorded as a test failure.
std::string HostedPlayer::MakeClip(const ClipSpec& spec) {
  std::string name = "clip" + std::to_string(++clips_);
  std::string d = std::to_string(spec.seconds);
  std::string fps = std::to_string(spec.fps);
  std::vector<std::string> args;
  if (spec.video && spec.shaded) {
    args.insert(
        args.end(),
        {"-f", "lavfi", "-i",
         "color=c=black:size=320x240:rate=" + fps + ":duration=" + d +
             ",format=yuv420p,geq=lum='" + std::to_string(kShadeBase) + "+" +
             std::to_string(kShadeStep) + "*floor(T)':cb=128:cr=128"});
  } else if (spec.video) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 "testsrc=size=320x240:rate=" + fps + ":duration=" + d});
  }
  if (spec.audio) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 "sine=frequency=1000:sample_rate=44100:duration=" + d});
  }
  if (spec.video) {
    // A key frame at least every fps frames, so once a second, lets the HLS output cut its 1 s
    // segments; intra makes every frame a key frame.
    args.insert(args.end(),
                {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                 "yuv420p", "-g", spec.intra ? "1" : fps});
  }
  if (spec.audio)
    args.insert(args.end(), {"-c:a", "aac", "-ac", "2"});
  std::string path = root_ / (name + "." + spec.format);
  // HLS writes a playlist and several segments, so it gets a folder of its own and the path
  // becomes the playlist's.
  if (spec.format == "hls") {
    fs::path folder = root_ / name;
    fs::create_directories(folder);
    path = folder / "index.m3u8";
    args.insert(args.end(),
                {"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
                 "-hls_segment_filename", (folder / "seg%d.ts").string()});
  }
  args.insert(args.end(), {"-y", path});
  EXPECT_TRUE(media_ext_testing::RunFfmpeg(args)) << path;
  return path;
}

namespace {

// Grey comes out of the BT.601 conversion with equal channels,
// (level - 16) * 255 / 219.
int SecondOfGrey(uint8_t grey) {
  // Second 3 has luma 88, which converts to grey 84; back here that is 88.1, and 72.1 / 24 rounds
  // to 3. Rounding absorbs coding errors of just under half a step, 12 levels.
  double level = grey * 219.0 / 255 + 16;
  return static_cast<int>(std::lround((level - kShadeBase) / kShadeStep));
}

}  // namespace

// Gives -1 while there is no picture. A black picture reads as second 0, just like the clip's
// first second.
int HostedPlayer::ShownSecond(PP_Instance instance) {
  lorvan::ppapi::Frame frame;
  if (!host_->GetFrame(instance, &frame) || frame.empty())
    return -1;
  return SecondOfGrey(frame.PixelAt(frame.width / 2, frame.height / 2).g);
}

int HostedPlayer::ScreenshotSecond(PP_Instance instance) {
  const fs::path png = home_ / "shot.png";
  const fs::path rgb = root_ / "shot.rgb";
  // The mark is taken before sending, so a reply that comes at once is not missed.
  Mark at = Now();
  Send(instance, "screenshot", {{"src", png.string()}});
  json done = Await("screenshoted", &at);
  if (!done.is_object() || done.value("code", -1) != 0 ||
      !media_ext_testing::RunFfmpeg({"-i", png.string(), "-f", "rawvideo",
                                     "-pix_fmt", "rgb24", "-y",
                                     rgb.string()})) {
    return -1;
  }
  // The picture is flat: any pixel tells.
  std::string bytes = media_ext_testing::ReadFileBytes(rgb.string());
  // The bytes run R, G, B, so index 1 is the first pixel's green.
  return bytes.size() < 3 ? -1 : SecondOfGrey(static_cast<uint8_t>(bytes[1]));
}

// The deadline covers the whole wait, not each frame. The serial is read before the picture is
// checked, so a frame arriving in between makes WaitForFrame return at once instead of being
// overlooked.
bool HostedPlayer::WaitForShownSecond(PP_Instance instance, int second) {
  const auto deadline = std::chrono::steady_clock::now() + kWait / 6;
  lorvan::ppapi::Frame frame;
  uint64_t serial = host_->GetFrame(instance, &frame) ? frame.serial : 0;
  while (ShownSecond(instance) != second) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        !host_->WaitForFrame(instance, serial + 1, left, &frame)) {
      return false;
    }
    serial = frame.serial;
  }
  return true;
}

PP_Instance HostedPlayer::Create(
    const std::string& src,
    std::vector<std::pair<std::string, std::string>> attributes) {
  if (!src.empty())
    attributes.insert(attributes.begin(), {"src", src});
  PP_Instance instance = host_->CreateInstance(attributes);
  EXPECT_NE(instance, 0);
  return instance;
}

void HostedPlayer::View(PP_Instance instance,
                        int width,
                        int height,
                        float scale) {
  host_->ChangeView(instance, PP_Rect{{0, 0}, {width, height}}, scale);
}

void HostedPlayer::Send(PP_Instance instance,
                        const std::string& action,
                        const json& data) {
  json message = {{"action", action}};
  if (!data.is_null())
    message["data"] = data;
  host_->SendMessage(instance, message);
}

// Returns a copy, so callers can walk it without the lock while more messages arrive.
std::vector<json> HostedPlayer::Messages(Mark from) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (from >= messages_.size())
    return {};
  return {messages_.begin() + static_cast<ptrdiff_t>(from), messages_.end()};
}

Mark HostedPlayer::Now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

// On success the mark moves just past the match: one found at index 4 leaves it at 5, so the next
// call sees only later messages. On timeout the mark stays, the test is failed and null is
// returned. `match` runs with mutex_ held, so it must not call helpers that lock it.
json HostedPlayer::Await(const std::string& event,
                         Mark* from,
                         const std::function<bool(const json&)>& match) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Kept across wake-ups, so messages already rejected are not looked at again.
  size_t i = *from;
  auto found = [&] {
    for (; i < messages_.size(); ++i) {
      const json& m = messages_[i];
      if (m.is_object() && m.value("event", json()) == event &&
          (!match || match(m))) {
        return true;
      }
    }
    return false;
  };
  if (!cv_.wait_for(lock, kWait, found)) {
    std::string seen;
    for (const json& m : messages_)
      seen += lorvan::ppapi::JsonText(m) + "\n";
    ADD_FAILURE() << "no \"" << event << "\" after message " << *from
                  << "; posted:\n"
                  << seen;
    return nullptr;
  }
  *from = i + 1;
  return messages_[i];
}

// A message that is no object, or has no "event", stays in the list as an empty string.
std::vector<std::string> HostedPlayer::Events(Mark from) {
  std::vector<std::string> out;
  for (const json& m : Messages(from)) {
    std::string event = m.is_object() ? m.value("event", "") : "";
    if (event != "timeupdate" && event != "report")
      out.push_back(event);
  }
  return out;
}

int HostedPlayer::Count(const std::string& event, Mark from) {
  int n = 0;
  for (const json& m : Messages(from))
    n += m.is_object() && m.value("event", "") == event;
  return n;
}

std::string HostedPlayer::Trace() {
  std::ifstream in(data_ / "vrnd/logs/vek/trace.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search resumes behind each match, so overlapping matches count once, and the text must not
// be empty or it would never advance.
int HostedPlayer::TraceCount(const std::string& text) {
  std::string trace = Trace();
  int n = 0;
  for (size_t at = trace.find(text); at != std::string::npos;
       at = trace.find(text, at + text.size())) {
    ++n;
  }
  return n;
}

// Blocks until a task posted with this delay has run. It must not be called on the loop's own
// thread, which would then wait for itself.
void HostedPlayer::PassMainLoop(int64_t ms) {
  std::promise<void> ran;
  host_->loop().PostTask([&ran] { ran.set_value(); }, ms);
  ran.get_future().wait();
}

uint64_t HostedPlayer::Presented(bool is_3d) {
  std::lock_guard<std::mutex> lock(mutex_);
  return presented_[is_3d];
}

// The count is a total since SetUp, so to wait for new frames add to an earlier Presented().
bool HostedPlayer::WaitForPresented(bool is_3d, uint64_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, kWait, [&] { return presented_[is_3d] >= count; });
}

size_t HostedPlayer::StreamCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_.size();
}

std::vector<int16_t> HostedPlayer::StreamSamples(size_t stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream < streams_.size() ? streams_[stream]->samples()
                                  : std::vector<int16_t>();
}

int32_t HostedPlayer::StreamRate(size_t stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream < streams_.size() ? streams_[stream]->sample_rate() : 0;
}

uint64_t HostedPlayer::StreamFrames(size_t stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream < streams_.size() ? streams_[stream]->frames() : 0;
}

// Waits first for the stream to exist, then for its frames, each for up to kWait. The sink is
// copied out so that the second wait does not hold the mutex the callbacks need.
bool HostedPlayer::WaitForStreamFrames(size_t stream, uint64_t frames) {
  std::shared_ptr<CaptureAudioSink> capture;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kWait, [&] { return stream < streams_.size(); }))
      return false;
    capture = streams_[stream];
  }
  return capture->WaitForFrames(frames, kWait);
}

// Returns the frame at which the first window of the wanted loudness starts, or -1 once the
// awaited audio fails to arrive within kWait. At 44100 Hz a window is 441 frames, so from 4410 a
// match in the third window gives 5292.
int64_t HostedPlayer::WaitForWindow(size_t stream,
                                    uint64_t from,
                                    Loudness want) {
  // Each step waits for 10 ms more audio than the last looked at.
  for (uint64_t seen = from;;) {
    int32_t rate = StreamRate(stream);
    uint64_t window = rate > 0 ? static_cast<uint64_t>(rate) / 100 : 1;
    if (!WaitForStreamFrames(stream, seen + window))
      return -1;
    // Read again, since it is 0 above if the stream did not exist yet.
    rate = StreamRate(stream);
    window = static_cast<uint64_t>(rate) / 100;
    std::vector<Loudness> windows = Windows(StreamSamples(stream), rate, from);
    auto it = std::find(windows.begin(), windows.end(), want);
    if (it != windows.end())
      return static_cast<int64_t>(from + (it - windows.begin()) * window);
    seen = from + windows.size() * window;
  }
}

// `from` counts frames while the samples are interleaved stereo, hence the doubling: at 44100 Hz a
// window is 882 samples. An incomplete window at the end is left out.
std::vector<Loudness> Windows(const std::vector<int16_t>& samples,
                              int32_t rate,
                              uint64_t from) {
  std::vector<Loudness> out;
  const size_t window = static_cast<size_t>(std::max(rate / 100, 1)) * 2;
  for (size_t at = from * 2; at + window <= samples.size(); at += window) {
    bool zeros = true, loud = false;
    for (size_t i = at; i < at + window; ++i) {
      zeros = zeros && samples[i] == 0;
      loud = loud || std::abs(samples[i]) >= kLoudSample;
    }
    // One loud sample makes a window loud even among zeros; kMixed is left for sound that stays
    // below kLoudSample.
    out.push_back(zeros  ? Loudness::kSilent
                  : loud ? Loudness::kLoud
                         : Loudness::kMixed);
  }
  return out;
}

// Collapses neighbours that are equal: silent, silent, loud, loud, silent becomes silent, loud,
// silent.
std::vector<Loudness> Runs(const std::vector<Loudness>& windows) {
  std::vector<Loudness> out;
  for (Loudness w : windows) {
    if (out.empty() || out.back() != w)
      out.push_back(w);
  }
  return out;
}

// An object passed here must have a "data" object; only a missing "time" falls back to -1.
double TimeOf(const json& message) {
  return message.is_object() ? message["data"].value("time", -1.0) : -1;
}

std::pair<int, int> PngSize(const std::string& bytes) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  // The size sits in the IHDR chunk, which comes first: 8 signature bytes, 4 of length, 4 of type,
  // then width at 16 and height at 20, hence the minimum of 24 bytes.
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto be32 = [&](size_t at) {
    return static_cast<int>(static_cast<uint8_t>(bytes[at]) << 24 |
                            static_cast<uint8_t>(bytes[at + 1]) << 16 |
                            static_cast<uint8_t>(bytes[at + 2]) << 8 |
                            static_cast<uint8_t>(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

}  // namespace hosted
