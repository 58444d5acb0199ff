// The built plug-in in its own pepper_host process, driven by a script or
// over its socket as the client drives it, with the producer writing
// frames meanwhile.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/spawn.h"
#include "base/testing/file_wait.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi-render/testing/render_test_support.h"
#include "ppapi/host/pepper_host_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using render_testing::Picture;
using render_testing::TestUser;

// Runs the whole path once: a producer process writes frames, a host process plays them by a
// script, and the test then reads the host's output, the screenshot and the dump. The script does
// its own waiting, so no timing is needed here.
TEST(RenderScriptTest, PlayFirstFrameScreenshotAndDump) {
  const lorvan::TempDir temp("render_script");
  const fs::path& home = temp.path();
  ASSERT_FALSE(home.empty());
  auto user = std::make_unique<TestUser>();
  const std::string id = user->id();
  // The user id is also the number of the semaphore key, which is needed after the user object is
  // gone.
  const int key = std::stoi(id);
  // Red above, blue below, a frame every 10 ms until stopped.
  lorvan::ChildProcess producer = render_testing::StartProducer(
      id, {"--width=640", "--height=360", "--a=81,90,240", "--b=41,240,110",
           "--count=0", "--interval-ms=10"});
  ASSERT_TRUE(producer.running());

  const fs::path shot = home / "shots" / "shot.png";
  const fs::path dump = home / "dump.png";
  // The order matters: each waitFor holds the script until the plug-in has answered. The
  // screenshot is asked for after the first frame was shown, and the dump is taken after the
  // screenshot, when there is certainly a picture to dump. The rectangle of 399 x 299 gives a view
  // of 400 x 300.
  json steps = json::array({
      {{"cmd", "create"}, {"attrs", json::array()}},
      {{"cmd", "view"}, {"rect", {0, 0, 399, 299}}, {"scale", 1}},
      {{"cmd", "message"},
       {"data",
        {{"command", "playAV"},
         {"userNumber", id},
         {"isSelf", false},
         {"audioOnly", 0}}}},
      {{"cmd", "waitFor"}, {"key", "isSucessed"}, {"value", true}},
      {{"cmd", "waitFor"},
       {"key", "command"},
       {"value", "playFirstFrameNotify"}},
      {{"cmd", "message"},
       {"data",
        {{"command", "screenshootSaveFile"},
         {"shotType", 0},
         {"key", "k1"},
         {"filePath", shot.string()}}}},
      {{"cmd", "waitFor"}, {"key", "base64data"}},
      {{"cmd", "dump"}, {"path", dump.string()}},
      {{"cmd", "destroy"}},
  });
  const fs::path script = home / "script.json";
  std::ofstream(script) << json({{"steps", steps}}).dump();
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  // The host reports its events as lines of JSON on its output, which is parsed below.
  options.capture_output = true;
  // Sends the plug-in's data, its log files included, to the temporary folder and not to the
  // user's own.
  options.env = {"XDG_DATA_HOME=" + home.string()};
  lorvan::SpawnResult run =
      lorvan::Spawn({LORVAN_PEPPER_HOST, "--plugin", LORVAN_RENDER_PLUGIN,
                     "--script", script.string()},
                    options);
  // The producer has no frame limit, so it is stopped before an assertion can leave the test.
  producer.Terminate(render_testing::kWait);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_status, 0) << run.output;

  int first_frames = 0;
  json result;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    json event = json::parse(line, nullptr, false);
    if (event.value("event", "") != "message")
      continue;
    const json& data = event["data"];
    // Counted and not just noted: the producer writes a frame every 10 ms, and the page must still
    // be told of the first one exactly once.
    if (data.value("command", "") == "playFirstFrameNotify")
      ++first_frames;
    if (data.value("command", "") == "screenshootSaveFileComplete")
      result = data;
  }
  EXPECT_EQ(first_frames, 1);
  ASSERT_TRUE(result.is_object()) << run.output;
  EXPECT_EQ(result["key"], "k1");
  EXPECT_EQ(result["isSucceed"], true);
  Picture from_url =
      render_testing::PictureOfDataUrl(result["base64data"].get<std::string>());
  Picture from_file = render_testing::ReadPng(shot.string());
  // The picture in the answer and the one in the file must both be the whole frame, as type 0
  // asks. Rows 40 and 320 are far from the middle, where the two colours blend.
  for (const Picture* p : {&from_url, &from_file}) {
    ASSERT_EQ(p->width, 640);
    ASSERT_EQ(p->height, 360);
    lorvan::ppapi::Rgba top = p->At(320, 40), bottom = p->At(320, 320);
    EXPECT_GT(top.r, 200);
    EXPECT_LT(top.b, 40);
    EXPECT_GT(bottom.b, 200);
    EXPECT_LT(bottom.r, 40);
    EXPECT_EQ(top.a, 255);
  }
  // The presented frame: letterboxed in 400 x 300, red above blue.
  Picture shown = render_testing::ReadPng(dump.string());
  ASSERT_EQ(shown.width, 400);
  ASSERT_EQ(shown.height, 300);
  // The frame is 400 x 225 at row 37, so it covers rows 37 to 261. Rows 10 and 290 lie in the
  // transparent bars, 60 and 240 in the red and the blue half.
  EXPECT_EQ(shown.At(200, 10).a, 0);
  EXPECT_GT(shown.At(200, 60).r, 200);
  EXPECT_GT(shown.At(200, 240).b, 200);
  EXPECT_EQ(shown.At(200, 290).a, 0);

  // The frame file and the semaphore outlive the plug-in; the test takes
  // them away.
  EXPECT_TRUE(fs::exists(user->file()));
  EXPECT_TRUE(render_testing::SemaphoreOf(key));
  // Held by a pointer so that it can be ended here, between the checks that the file and semaphore
  // are still there and that they are gone.
  user.reset();
  // The path is spelled out because the object that knew it no longer exists.
  EXPECT_FALSE(fs::exists("/tmp/" + id + "SHM"));
  EXPECT_FALSE(render_testing::SemaphoreOf(key));
}

// The producer shrinks the frame file under the reader and posts: the
// plug-in skips that frame, stays up and draws the next one once the file
// is whole again.
TEST(RenderScriptTest, ShrunkFrameFileSkipsTheFrameNotThePlugin) {
  // The two sizes stop ShareMemory::GetFrame at different reads. With 4096 bytes the header is
  // still whole but most of the 345600 bytes of a 640 x 360 frame are gone; with 0 bytes not even
  // the header can be read.
  const struct {
    const char* shrink;
    const char* logged;
  } kCases[] = {
      {"--shrink=4096", "frame file shorter than its frame"},
      {"--shrink=0", "frame file shorter than its header"},
  };
  const lorvan::TempDir temp("render_shrink");
  const fs::path& home = temp.path();
  ASSERT_FALSE(home.empty());
  TestUser user;
  lorvan::ppapi::PepperHostProcess host;
  lorvan::ppapi::PepperHostProcess::Options options;
  options.program = LORVAN_PEPPER_HOST;
  options.plugin = LORVAN_RENDER_PLUGIN;
  std::string error;
  bool started;
  {
    // The child takes its environment when it starts, so the variable is needed just around Start
    // and this process gets its own value back at once.
    lorvan::ScopedEnv data_home("XDG_DATA_HOME", home.c_str());
    started = host.Start(options, &error);
  }
  ASSERT_TRUE(started) << error;
  // Gives the first event that matches, or a null value when none comes in time.
  auto event = [&](const std::function<bool(const json&)>& match) {
    json e;
    return host.WaitForEvent(match, render_testing::kWait, &e) ? e : json();
  };
  auto named = [](const char* name) {
    return [name](const json& e) { return e.value("event", "") == name; };
  };
  ASSERT_FALSE(event(named("ready")).is_null());
  host.Send({{"cmd", "create"}, {"attrs", json::array()}});
  const int instance = event(named("created")).value("instance", 0);
  ASSERT_GT(instance, 0);
  host.Send({{"cmd", "view"},
             {"instance", instance},
             {"rect", {0, 0, 400, 300}},
             {"scale", 1}});
  host.Send({{"cmd", "message"},
             {"instance", instance},
             {"data",
              {{"command", "playAV"},
               {"userNumber", user.id()},
               {"isSelf", false},
               {"audioOnly", 0}}}});
  // Frames must not be produced before playing has begun: opening the frame file clears its header
  // and sets the semaphore to 0, which would lose a frame posted earlier.
  ASSERT_FALSE(event([](const json& e) {
                 return e.value("event", "") == "message" &&
                        e["data"].value("command", "") ==
                            "playAVCompleteNotify";
               }).is_null());
  // Frames of 640 x 360 shown after `serial`.
  int64_t serial = 0;
  auto shown = [&] {
    json frame = event([&](const json& e) {
      // The serial must be newer than the last one accepted, so a picture from before the
      // shrinking cannot pass for the one drawn after it.
      return e.value("event", "") == "frame" && e.value("serial", 0) > serial;
    });
    serial = frame.value("serial", serial);
    return !frame.is_null();
  };
  const std::vector<std::string> kFrame = {"--width=640", "--height=360",
                                           "--wait-taken"};
  ASSERT_TRUE(render_testing::Produce(user.id(), kFrame));
  ASSERT_TRUE(shown());

  const fs::path logs = home / "vrnd/logs/ppapi-render";
  // Reads all the log files again on every call, since the line may be appended to any of them at
  // any moment.
  auto logged = [&](const std::string& text) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(logs, ec)) {
      std::ifstream in(entry.path());
      std::stringstream all;
      all << in.rdbuf();
      if (all.str().find(text) != std::string::npos)
        return true;
    }
    return false;
  };
  // Each round sends a short file and then a whole one, so the second case also starts from a
  // reader that has recovered once.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shrink);
    std::vector<std::string> shrunk = kFrame;
    shrunk.push_back(c.shrink);
    ASSERT_TRUE(render_testing::Produce(user.id(), shrunk));
    // The post was taken: the reader has looked at the short file.
    EXPECT_TRUE(WaitForChange(
        logs / "pepper_host", IN_MODIFY, [&] { return logged(c.logged); },
        render_testing::kWait));
    // The point of reading through a descriptor: a file cut short gives a short read, while
    // touching a mapping beyond the new end would kill the process with SIGBUS.
    ASSERT_TRUE(host.running());
    // A run without --shrink makes the file whole: drawn again.
    ASSERT_TRUE(render_testing::Produce(user.id(), kFrame));
    EXPECT_TRUE(shown());
  }
  host.Send({{"cmd", "quit"}});
  lorvan::ppapi::ProcessExit exit;
  // A clean exit also shows that the skipped frames left nothing behind that breaks the shutdown.
  ASSERT_TRUE(host.WaitForExit(render_testing::kWait, &exit));
  EXPECT_FALSE(exit.crashed);
  fs::remove_all(home);
}

}  // namespace
