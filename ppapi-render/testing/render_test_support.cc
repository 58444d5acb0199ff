/*
 * Runs the frame producer as a child process, plays its frames through the render plugin in a test
 * host, and compares the resulting pixels with colours computed from YUV. A TestUser supplies an
 * id that names the frame file and is also the semaphore key. TileTest::Open creates an instance
 * and starts playing that user, and must come before Show, which writes a frame and waits for the
 * next drawn one. The serial kept between calls stops an earlier frame from being taken for the
 * new one. Separate helpers inspect the semaphore by key and decode PNG data into RGBA pictures.
 */
#include "ppapi-render/testing/render_test_support.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <sstream>

#include "base/base64.h"

#include "base/spawn.h"

namespace render_testing {

namespace {

// Shared by the whole process, so two users alive in one test get different ids.
std::atomic<int> g_next_user{0};

// The folder must end with "/", since the producer joins folder, id and "SHM" as they are. The
// options come last, and a repeated option overrides the earlier one in the producer's parser.
std::vector<std::string> ProducerArgv(const std::string& user_id,
                                      const std::vector<std::string>& options,
                                      const std::string& folder) {
  std::vector<std::string> argv = {LORVAN_FRAME_PRODUCER, "--id=" + user_id,
                                   "--dir=" + folder};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

}  // namespace

TestUser::TestUser(std::string folder) : folder_(std::move(folder)) {
  // 1,0xx,xxx,yyy: the pid's last five digits and a counter, inside int.
  const int n = g_next_user.fetch_add(1) % 1000;
  // For pid 1234567 and counter 2 this gives 1,034,567,002. The largest, 1,099,999,999, is below
  // 2,147,483,647, so std::stoi can read it back as the key.
  id_ = std::to_string(1'000'000'000LL + (getpid() % 100'000) * 1000LL + n);
  // An earlier process with the same last five pid digits may have left a set or a file under this
  // id.
  RemoveSemaphore(std::stoi(id_));
  unlink(file().c_str());
}

TestUser::~TestUser() {
  unlink(file().c_str());
  // A System V set outlives the processes that used it, so it has to be removed by hand.
  RemoveSemaphore(std::stoi(id_));
}

// Flags of 0 make semget a pure lookup: a missing set gives false and is not created by asking.
// `value` may be null when just existence matters.
bool SemaphoreOf(int key, int* value) {
  int id = semget(key, 1, 0);
  if (id < 0)
    return false;
  if (value)
    *value = semctl(id, 0, GETVAL);
  return true;
}

// GETNCNT counts the processes blocked until the value rises, which is a reader inside its wait.
// The set is looked up anew each round because it may not exist yet. A reader whose wait times out
// leaves the count briefly, and a later round can still see it.
bool WaitForWaiters(int key, int count) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int id = semget(key, 1, 0);
    if (id >= 0 && semctl(id, 0, GETNCNT) >= count)
      return true;
    sched_yield();
  }
  return false;
}

// A missing set is no error. Removal also wakes blocked waiters, whose semop then fails.
void RemoveSemaphore(int key) {
  int id = semget(key, 1, 0);
  if (id >= 0)
    semctl(id, 0, IPC_RMID);
}

bool Produce(const std::string& user_id,
             const std::vector<std::string>& options,
             const std::string& folder) {
  lorvan::SpawnOptions spawn;
  spawn.end_with_parent = true;
  spawn.wait = true;
  lorvan::SpawnResult r =
      lorvan::Spawn(ProducerArgv(user_id, options, folder), spawn);
  // The producer exits with 2 on bad arguments or a frame too large, 1 on a failed system call and
  // 3 when no reader took its post in time.
  return r.started && r.exit_status == 0;
}

// Does not ask Spawn to wait, so it suits a producer that keeps running, such as --count=0. The
// folder is fixed to /tmp/; a failed start gives a default ChildProcess.
lorvan::ChildProcess StartProducer(const std::string& user_id,
                                   const std::vector<std::string>& options) {
  lorvan::SpawnOptions spawn;
  spawn.end_with_parent = true;
  lorvan::SpawnResult r =
      lorvan::Spawn(ProducerArgv(user_id, options, "/tmp/"), spawn);
  return r.started ? lorvan::ChildProcess(r.pid) : lorvan::ChildProcess();
}

// Limited-range YUV to RGB, clamped and then rounded. 128 / 255 is slightly above 0.5, so neutral
// chroma leaves a small tint: 235,128,128 gives 255,254,255.
Rgb ShaderColour(int y, int u, int v) {
  const double yy = 1.1643 * (y / 255.0 - 0.0625);
  const double uu = u / 255.0 - 0.5, vv = v / 255.0 - 0.5;
  auto clamp = [](double c) {
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
  };
  return {clamp(yy + 1.5958 * vv), clamp(yy - 0.39173 * uu - 0.81290 * vv),
          clamp(yy + 2.017 * uu)};
}

std::string ColourArg(const int yuv[3], int alpha) {
  return std::to_string(yuv[0]) + "," + std::to_string(yuv[1]) + "," +
         std::to_string(yuv[2]) + "," + std::to_string(alpha);
}

// Integer division truncates: a channel of 200 at alpha 128 becomes 100. With squared_alpha the
// alpha is scaled by itself as well, so 128 becomes 64.
lorvan::ppapi::Rgba Premultiplied(const int yuv[3],
                                  int alpha,
                                  bool squared_alpha) {
  Rgb c = ShaderColour(yuv[0], yuv[1], yuv[2]);
  return {static_cast<uint8_t>(c.r * alpha / 255),
          static_cast<uint8_t>(c.g * alpha / 255),
          static_cast<uint8_t>(c.b * alpha / 255),
          static_cast<uint8_t>(squared_alpha ? alpha * alpha / 255 : alpha)};
}

testing::AssertionResult PixelNear(const lorvan::ppapi::Rgba& got,
                                   const lorvan::ppapi::Rgba& want,
                                   int tolerance) {
  auto near = [tolerance](int a, int b) {
    return std::abs(a - b) <= tolerance;
  };
  if (near(got.r, want.r) && near(got.g, want.g) && near(got.b, want.b) &&
      near(got.a, want.a))
    return testing::AssertionSuccess();
  // The int casts matter: a uint8_t would be streamed as a character.
  return testing::AssertionFailure()
         << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
         << int(got.a) << " is not within " << tolerance << " of "
         << int(want.r) << "," << int(want.g) << "," << int(want.b) << ","
         << int(want.a);
}

// Exact on purpose: with premultiplied colour a fully transparent pixel has zero in the colour
// channels too.
bool IsClear(const lorvan::ppapi::Frame& frame, int x, int y) {
  return frame.PixelAt(x, y) == lorvan::ppapi::Rgba{0, 0, 0, 0};
}

// A failed ASSERT leaves just this function, so the calling test goes on unless it checks for a
// fatal failure.
void TileTest::Open(int css_width, int css_height, float scale) {
  ASSERT_TRUE(host_.loaded());
  instance_ = host_.Create(css_width, css_height, scale);
  ASSERT_NE(instance_, 0);
  ASSERT_TRUE(host_.Play(instance_, user_.id()));
}

bool TileTest::Show(const std::vector<std::string>& options,
                    lorvan::ppapi::Frame* frame) {
  lorvan::ppapi::Frame shown;
  // A failed producer ends this at once instead of waiting out kWait for a frame that will not
  // come.
  return Produce(user_.id(), options) &&
         host_.NextFrame(instance_, &serial_, frame ? frame : &shown);
}

testing::AssertionResult NearColour(const lorvan::ppapi::Frame& frame,
                                    int x,
                                    int y,
                                    const int yuv[3],
                                    int alpha,
                                    int tolerance,
                                    bool squared_alpha) {
  return PixelNear(frame.PixelAt(x, y),
                   Premultiplied(yuv, alpha, squared_alpha), tolerance)
         << " at " << x << "," << y;
}

testing::AssertionResult TileTest::Near(const lorvan::ppapi::Frame& frame,
                                        int x,
                                        int y,
                                        const int yuv[3],
                                        int alpha) const {
  return NearColour(frame, x, y, yuv, alpha, tolerance_, squared_alpha_);
}

void TileTest::ExpectTranslucentRedOverBlue(int red_alpha, int blue_alpha) {
  lorvan::ppapi::Frame frame;
  ASSERT_TRUE(
      Show({"--width=640", "--height=360", "--a=" + ColourArg(kRed, red_alpha),
            "--b=" + ColourArg(kBlue, blue_alpha), "--alpha"},
           &frame));
  EXPECT_TRUE(Near(frame, 200, 60, kRed, red_alpha));
  EXPECT_TRUE(Near(frame, 200, 240, kBlue, blue_alpha));
  EXPECT_TRUE(IsClear(frame, 200, 10));
}

void TileTest::ExpectRedOverBlue() {
  lorvan::ppapi::Frame frame;
  ASSERT_TRUE(Show({"--width=640", "--height=360", "--a=" + ColourArg(kRed),
                    "--b=" + ColourArg(kBlue)},
                   &frame));
  ASSERT_EQ(frame.width, 400);
  ASSERT_EQ(frame.height, 300);
  // 640 x 360 fitted to 400 wide is 225 high, leaving 37.5 rows clear above and below. So 35 and
  // 263 are outside the picture, 40 and 259 inside, and 140 and 160 lie on either side of the
  // split at 150.
  for (int x : {1, 200, 398}) {
    EXPECT_TRUE(Near(frame, x, 40, kRed));
    EXPECT_TRUE(Near(frame, x, 140, kRed));
    EXPECT_TRUE(Near(frame, x, 160, kBlue));
    EXPECT_TRUE(Near(frame, x, 259, kBlue));
    EXPECT_TRUE(IsClear(frame, x, 35));
    EXPECT_TRUE(IsClear(frame, x, 263));
  }
}

lorvan::ppapi::Rgba Picture::At(int x, int y) const {
  // Rows are packed at 4 bytes a pixel: in a picture 400 wide, (2, 1) starts at byte 1608. The
  // caller keeps x and y inside the picture.
  const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

Picture DecodePng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    return picture;
  // Set after the header is read and before PNG_IMAGE_SIZE, which computes the buffer size from
  // it. The row stride of 0 below means packed rows, top first.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    return picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba = std::move(pixels);
  return picture;
}

// A file that cannot be opened yields no bytes, so it ends as the same default Picture as a broken
// PNG.
Picture ReadPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return DecodePng(s.str());
}

Picture PictureOfDataUrl(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  std::string png;
  if (url.rfind(prefix, 0) != 0 ||
      !lorvan::Base64Decode(url.substr(prefix.size()), &png))
    return {};
  return DecodePng(png);
}

RenderHost::RenderHost(bool own_entries) {
  data_home_ = temp_.path();
  // Set before the host exists and the plugin loads, so both start with the temporary data folder
  // in the environment.
  data_home_env_.emplace("XDG_DATA_HOME", data_home_.c_str());
  host_ = std::make_unique<lorvan::ppapi::PluginHost>();
  std::string error;
  loaded_ = own_entries ? host_->LoadOwnEntries(&error)
                        : host_->Load(LORVAN_RENDER_PLUGIN, &error);
  // ASSERT cannot be used in a constructor; loaded_ lets TileTest::Open stop instead.
  EXPECT_TRUE(loaded_) << error;
}

RenderHost::~RenderHost() {
  // Dropped before the members are destroyed, so the host is gone while the data folder and its
  // environment variable are still in place.
  host_.reset();
}

PP_Instance RenderHost::Create(int css_width, int css_height, float scale) {
  PP_Instance instance = host_->CreateInstance({});
  // A css_width of 0 creates the instance without sending it a view.
  if (instance && css_width > 0)
    host_->ChangeView(instance, PP_Rect{{0, 0}, {css_width, css_height}},
                      scale);
  return instance;
}

void RenderHost::Send(PP_Instance instance, const nlohmann::json& message) {
  host_->SendMessage(instance, message);
}

nlohmann::json RenderHost::Next(PP_Instance instance,
                                const std::string& command) {
  lorvan::ppapi::PostedMessage m;
  if (!host_->WaitForMessage(
          [&](const lorvan::ppapi::PostedMessage& p) {
            // value() throws on JSON that is not an object, hence the is_object() test before it.
            return p.instance == instance && p.data.is_object() &&
                   p.data.value("command", "") == command;
          },
          kWait, &m)) {
    ADD_FAILURE() << "no " << command;
    return nullptr;
  }
  return m.data;
}

// Uses updateUserInfo as a marker: messages that arrive before its reply are collected and
// returned, the reply itself is not. On a timeout the test fails and gets what came so far.
std::vector<nlohmann::json> RenderHost::Drain(PP_Instance instance) {
  Send(instance, {{"command", "updateUserInfo"},
                  {"userPhone", ""},
                  {"userNumber", ""},
                  {"streamName", "drain"}});
  std::vector<nlohmann::json> before;
  for (;;) {
    lorvan::ppapi::PostedMessage m;
    if (!host_->WaitForMessage(
            [&](const lorvan::ppapi::PostedMessage& p) {
              return p.instance == instance;
            },
            kWait, &m)) {
      ADD_FAILURE() << "no reply to the drain";
      return before;
    }
    if (m.data.value("command", "") == "updateUserInfoCompleteNotify")
      return before;
    before.push_back(m.data);
  }
}

bool RenderHost::Play(PP_Instance instance, const std::string& user) {
  Send(instance, {{"command", "playAV"},
                  {"userNumber", user},
                  {"isSelf", false},
                  {"audioOnly", 0}});
  nlohmann::json reply = Next(instance, "playAVCompleteNotify");
  // Next returns null JSON after a timeout, which counts as a failed play here.
  return reply.is_object() && reply.value("isSucessed", false);
}

bool RenderHost::NextFrame(PP_Instance instance,
                           uint64_t* serial,
                           lorvan::ppapi::Frame* frame) {
  // The serial moves on only after success, so a call after a timeout still waits for the same
  // next frame. `frame` must not be null.
  if (!host_->WaitForFrame(instance, *serial + 1, kWait, frame))
    return false;
  *serial = frame->serial;
  return true;
}

}  // namespace render_testing
