// Test support of the video plug-in: unique users with their frame file and
// semaphore cleaned up, the frame producer, the built plug-in under the
// harness, and the shader's colour formula for probes.
#ifndef LORVAN_PPAPI_RENDER_TESTING_RENDER_TEST_SUPPORT_H_
#define LORVAN_PPAPI_RENDER_TESTING_RENDER_TEST_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/spawn.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi/host/plugin_host.h"

namespace render_testing {

inline constexpr auto kWait = std::chrono::seconds(30);

// A numeric user id no other test process uses; its frame file (in
// `folder`) and semaphore are removed when the object goes.
class TestUser {
 public:
  explicit TestUser(std::string folder = "/tmp/");
  ~TestUser();
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;
  const std::string& id() const { return id_; }
  std::string file() const { return folder_ + id_ + "SHM"; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string id_;
};

// Whether a semaphore set of `key` exists; its value in `*value`.
bool SemaphoreOf(int key, int* value = nullptr);
// Waits until `count` threads are blocked on the semaphore of `key` (the
// kernel tells no one, so this asks it again and again); false after 30 s.
bool WaitForWaiters(int key, int count);
// Removes the set of `key`, if any.
void RemoveSemaphore(int key);

// Runs the producer to its end; true when it exited with 0.
bool Produce(const std::string& user_id,
             const std::vector<std::string>& options,
             const std::string& folder = "/tmp/");
// Starts the producer without waiting; not running() when it could not
// start. Stop it with Terminate(kWait).
lorvan::ChildProcess StartProducer(const std::string& user_id,
                                   const std::vector<std::string>& options);

struct Rgb {
  int r, g, b;
};
// The shader's limited-range BT.601 formula, clamped to 0..255.
Rgb ShaderColour(int y, int u, int v);

// Limited-range Y, U, V of a red and a blue.
inline constexpr int kRed[3] = {81, 90, 240};
inline constexpr int kBlue[3] = {41, 240, 110};
// The producer's colour argument "Y,U,V,A".
std::string ColourArg(const int yuv[3], int alpha = 255);
// The shader's colour of `yuv` premultiplied by `alpha`, with `alpha` as
// the alpha byte, or `alpha` * `alpha` / 255 where 3D blending squares it.
lorvan::ppapi::Rgba Premultiplied(const int yuv[3],
                                  int alpha,
                                  bool squared_alpha = false);
// Each channel of the pixel at (x, y) within `tolerance` of `want`.
testing::AssertionResult PixelNear(const lorvan::ppapi::Rgba& got,
                                   const lorvan::ppapi::Rgba& want,
                                   int tolerance);
bool IsClear(const lorvan::ppapi::Frame& frame, int x, int y);
// The frame's pixel at (x, y) near Premultiplied(yuv, alpha, squared_alpha).
testing::AssertionResult NearColour(const lorvan::ppapi::Frame& frame,
                                    int x,
                                    int y,
                                    const int yuv[3],
                                    int alpha,
                                    int tolerance,
                                    bool squared_alpha);

// A decoded PNG, straight RGBA rows.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool empty() const { return width == 0; }
  lorvan::ppapi::Rgba At(int x, int y) const;
};
Picture DecodePng(const std::string& bytes);
Picture ReadPng(const std::string& path);
// A screenshot result's picture ("data:image/png;base64," and the PNG).
Picture PictureOfDataUrl(const std::string& url);

// The built plug-in under the harness, its logs in a data folder of its
// own.
class RenderHost {
 public:
  // `own_entries`: the plug-in objects linked into the test program
  // (exported) instead of the built library.
  explicit RenderHost(bool own_entries = false);
  ~RenderHost();
  bool loaded() const { return loaded_; }
  lorvan::ppapi::PluginHost& host() { return *host_; }
  const std::filesystem::path& data_home() const { return data_home_; }

  PP_Instance Create(int css_width = 0, int css_height = 0, float scale = 1);
  void Send(PP_Instance instance, const nlohmann::json& message);
  // The next message of `instance` holding "command" == `command`;
  // null when none came.
  nlohmann::json Next(PP_Instance instance, const std::string& command);
  // Every message of `instance` posted before a reply to a fresh
  // "updateUserInfo" (which the main thread posts in order).
  std::vector<nlohmann::json> Drain(PP_Instance instance);
  // Sends "playAV" for `user` (audioOnly 0) and waits for its reply.
  bool Play(PP_Instance instance, const std::string& user);
  // A frame presented after `*serial` (updated).
  bool NextFrame(PP_Instance instance,
                 uint64_t* serial,
                 lorvan::ppapi::Frame* frame);

 private:
  lorvan::TempDir temp_{"render_test"};
  std::filesystem::path data_home_;
  std::optional<lorvan::ScopedEnv> data_home_env_;
  std::unique_ptr<lorvan::ppapi::PluginHost> host_;
  bool loaded_ = false;
};

// A tile of the built plug-in playing a fresh user.
class TileTest : public ::testing::Test {
 protected:
  void Open(int css_width, int css_height, float scale = 1);
  // Writes one frame with the producer and waits until it is presented.
  bool Show(const std::vector<std::string>& options,
            lorvan::ppapi::Frame* frame = nullptr);

  // The pixel at (x, y) near the shader's colour of `yuv` at `alpha` by
  // the renderer's rule: NearColour with tolerance_ and squared_alpha_.
  testing::AssertionResult Near(const lorvan::ppapi::Frame& frame,
                                int x,
                                int y,
                                const int yuv[3],
                                int alpha = 255) const;
  // Shows a red-over-blue 640 x 360 frame in the 400 x 300 view and probes
  // it: letterbox (0, 37, 400, 225), red above row 149, blue below, clear
  // margins; colours by Near.
  void ExpectRedOverBlue();
  // The same frame with an alpha plane: red at `red_alpha` above blue at
  // `blue_alpha`, each by Near, the margin clear.
  void ExpectTranslucentRedOverBlue(int red_alpha, int blue_alpha);

  // Set by each renderer's fixture.
  int tolerance_ = 0;
  bool squared_alpha_ = false;
  TestUser user_;
  RenderHost host_;
  PP_Instance instance_ = 0;
  uint64_t serial_ = 0;
};

}  // namespace render_testing

#endif  // LORVAN_PPAPI_RENDER_TESTING_RENDER_TEST_SUPPORT_H_
