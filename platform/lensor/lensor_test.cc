/*
 * Exercises the capture library through its public factory, mostly on fake cameras named in the
 * environment and once on the V4L2 backend over a fixture list. A recording sink notes each frame
 * on the capture thread while the test thread starts, stops, detaches and frees modules, then
 * checks what arrived, on which thread, and whether any frame came too late. The fixture resets
 * the library's global test state around each test. The call log is compared as exact JSON lines,
 * and its file copy is checked through a child process.
 */
#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scoped_env.h"
#include "platform/lensor/lensor.h"
#include "platform/lensor/lensor_testing.h"
#include "platform/strova/testing/child_call_log.h"
#include "platform/strova/testing/fixture_av_devices.h"

namespace {

using vexo::VideoCaptureFactory;
using vexo::VideoCaptureModule;

// Texts the modules log, from any thread.
std::mutex log_lock;
std::vector<std::string> log_texts;
// LogFunction is a plain function pointer with no context argument, so the texts go to a global.
// The text is copied here, so it need not outlive the call.
void RecordLog(const char* text) {
  std::lock_guard<std::mutex> hold(log_lock);
  log_texts.push_back(text);
}
// Returns a copy, since a capture thread may append while the test reads.
std::vector<std::string> LogTexts() {
  std::lock_guard<std::mutex> hold(log_lock);
  return log_texts;
}

vexo::CaptureFormat Format(int fps) {
  return {960, 720, fps, 0, false};
}

// A sample pixel of a frame, read in OnFrame: R, G, B.
struct Pixel {
  int r, g, b;
};

// Keeps what each frame showed and which thread delivered it. Closed once
// the test saw EndCapture or DetachSink return: a frame after that is late.
class RecordingSink : public vexo::VideoSinkInterface {
 public:
  // plane_y is kept only to compare addresses: the pixels behind it are valid only during OnFrame,
  // which is why the two samples are copied.
  struct Seen {
    int width, height, kind;
    const uint8_t* plane_y;
    Pixel left, right;  // the first row's first and last pixels
  };

  // Works on the picture without holding lock_. If it were held throughout, Close() would wait for
  // the frame and hide the very overlap that late_ is there to show.
  void OnFrame(const vexo::VideoFrame& frame) override {
    bool closed_at_entry = closed();
    Seen seen{frame.width, frame.height, frame.kind, frame.plane_y, {}, {}};
    // A frame without pixels or size is still counted and kept, with both samples left at zero.
    if (frame.plane_y && frame.width > 0 && frame.height > 0) {
      // The whole picture, as a page converts it: a call that takes a while.
      if (frame.kind == vexo::kFrameI420) {
        // size_t{4} comes first so that the whole product is computed in size_t. A 1280x720 frame
        // needs 3686400 bytes.
        pixels_.resize(size_t{4} * frame.width * frame.height);
        libyuv::I420ToARGB(frame.plane_y, frame.stride_y, frame.plane_u,
                           frame.stride_uv, frame.plane_v, frame.stride_uv,
                           pixels_.data(), frame.width * 4, frame.width,
                           frame.height);
      }
      seen.left = PixelAt(frame, 0);
      seen.right = PixelAt(frame, frame.width - 1);
    }
    std::lock_guard<std::mutex> hold(lock_);
    // closed_ catches a Close() that came while this frame was being converted. closed_at_entry
    // catches a frame that began while closed, even if Open() has cleared the flag since.
    if (closed_at_entry || closed_)
      late_ = true;
    threads_.insert(std::this_thread::get_id());
    frames_.push_back(seen);
    changed_.notify_all();
  }

  // Counts frames since the last Open(), those already there included, so a frame that came before
  // the wait is not missed. There is no time limit.
  void WaitForFrames(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return frames_.size() >= count; });
  }
  bool closed() {
    std::lock_guard<std::mutex> hold(lock_);
    return closed_;
  }
  // Call it only after EndCapture, DetachSink or the freeing call has returned; any earlier, and a
  // rightful frame would count as late.
  void Close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  // Leaves late_ set, so one late frame in any round still shows in the check after the last
  // round. Clearing threads_ lets each capture be checked for a single thread of its own.
  void Open() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = false;
    frames_.clear();
    threads_.clear();
  }
  std::vector<Seen> frames() {
    std::lock_guard<std::mutex> hold(lock_);
    return frames_;
  }
  std::set<std::thread::id> threads() {
    std::lock_guard<std::mutex> hold(lock_);
    return threads_;
  }
  bool late() {
    std::lock_guard<std::mutex> hold(lock_);
    return late_;
  }

 private:
  // Reads from the first row only. Every kind but I420 is taken as packed R, G, B, A, so column
  // 959 starts at byte 3836.
  static Pixel PixelAt(const vexo::VideoFrame& frame, int column) {
    if (frame.kind != vexo::kFrameI420) {
      const uint8_t* p = frame.plane_y + column * 4;
      return {p[0], p[1], p[2]};
    }
    // libyuv's ARGB is B, G, R, A in memory.
    uint8_t bgra[4];
    // Converts a picture of one pixel. U and V have one sample for two columns, so column 1279 of
    // a 1280 wide frame uses chroma sample 639, and column 960 of a 961 wide one uses sample 480.
    libyuv::I420ToARGB(frame.plane_y + column, frame.stride_y,
                       frame.plane_u + column / 2, frame.stride_uv,
                       frame.plane_v + column / 2, frame.stride_uv, bgra, 4, 1,
                       1);
    return {bgra[2], bgra[1], bgra[0]};
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool late_ = false;
  std::vector<Seen> frames_;
  std::set<std::thread::id> threads_;
  std::vector<uint8_t> pixels_;  // capture thread only
};

// The margins allow for rounding on the way through YUV; packed frames are compared exactly
// instead.
void ExpectRed(const Pixel& p) {
  EXPECT_GT(p.r, 230);
  EXPECT_LT(p.g, 25);
  EXPECT_LT(p.b, 25);
}
void ExpectBlue(const Pixel& p) {
  EXPECT_LT(p.r, 25);
  EXPECT_LT(p.g, 25);
  EXPECT_GT(p.b, 230);
}

class LensorTest : public ::testing::Test {
 protected:
  // The call log, the switches and log_texts are global to the process and would otherwise carry
  // over from the test before.
  void SetUp() override {
    lensor_testing::Reset();
    std::lock_guard<std::mutex> hold(log_lock);
    log_texts.clear();
  }
  void TearDown() override {
    lensor_testing::Reset();
    // Reset() does not clear the source. The V4L2 test installs one that is a local of its body
    // and is gone by now, so the pointer must not stay.
    lensor_testing::SetDeviceSource(nullptr);
  }

  struct Described {
    std::string name, id;
    int32_t result;
  };
  // Gives one entry more than there are cameras: two cameras make three entries, the last with
  // result -1. The buffers start zeroed, so that a call which writes nothing leaves empty texts.
  // The product id is skipped through its null buffer.
  static std::vector<Described> List(VideoCaptureModule::DeviceInfo* info) {
    std::vector<Described> list;
    uint32_t count = info->DeviceCount();
    for (uint32_t i = 0; i <= count; ++i) {  // one past the end as well
      char name[512] = {}, id[512] = {};
      int32_t result = info->DescribeDevice(i, name, sizeof(name), id,
                                            sizeof(id), nullptr, 0);
      list.push_back({name, id, result});
    }
    return list;
  }

  // Entries are separated by semicolons, each an id, a size, a pixel kind and an optional display
  // name. Tests that need other cameras set the variable again for their own scope.
  lorvan::ScopedEnv cameras_{
      "LORVAN_LENSOR_FAKE_CAMERAS",
      "cam-hd=1280x720/i420/HD Camera;cam-rgba=960x720/rgba"};
};

// Seven entries, of which only the first and the last make cameras. The others lack the size, lack
// the id, have a zero width, name an unsupported kind or are empty, and they are skipped without
// spoiling the rest. The default name counts accepted cameras, not entries: the seventh entry
// becomes "Fake camera 2".
TEST_F(LensorTest, FakeListIsTheEnvironmentsCamerasInOrder) {
  std::optional<lorvan::ScopedEnv> cameras;
  cameras.emplace("LORVAN_LENSOR_FAKE_CAMERAS",
                  "cam-hd=1280x720/i420/HD Camera;broken;=1x1/i420;"
                  "odd=0x5/i420;nv=64x64/nv12;;cam-rgba=960x720/rgba");
  VideoCaptureModule::DeviceInfo* info =
      VideoCaptureFactory::CreateDeviceInfo(vexo::Api::kPlatform);
  ASSERT_NE(info, nullptr);
  std::vector<Described> list = List(info);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "cam-hd");
  EXPECT_EQ(list[0].name, "HD Camera");
  EXPECT_EQ(list[0].result, 0);
  EXPECT_EQ(list[1].id, "cam-rgba");
  EXPECT_EQ(list[1].name, "Fake camera 2");
  EXPECT_EQ(list[2].result, -1);

  // Set but empty: no cameras, and no module for a camera listed before.
  cameras.reset();
  cameras.emplace("LORVAN_LENSOR_FAKE_CAMERAS", "");
  // The same `info` notices the change because DeviceCount asks the backend anew each time.
  EXPECT_EQ(info->DeviceCount(), 0u);
  EXPECT_EQ(VideoCaptureFactory::Create("cam-hd", vexo::Api::kPlatform),
            nullptr);
  VideoCaptureFactory::FreeDeviceInfo(info);
}

TEST_F(LensorTest, DescribeDeviceCutsTextsToTheBuffer) {
  // Longer than the 512 byte buffer below, so 511 bytes and the terminator must fit exactly.
  std::string long_id(600, 'i');
  // "aé€": 1, 2 and 3 bytes.
  std::string name = "a\xc3\xa9\xe2\x82\xac";
  lorvan::ScopedEnv cameras("LORVAN_LENSOR_FAKE_CAMERAS",
                            (long_id + "=64x64/i420/" + name).c_str());
  VideoCaptureModule::DeviceInfo* info =
      VideoCaptureFactory::CreateDeviceInfo(vexo::Api::kPlatform);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->DeviceCount(), 1u);

  char id[512];
  // Filled with a non-zero byte so that the terminator can only come from the call; strnlen keeps
  // the scan inside the buffer should it be missing.
  std::memset(id, 'x', sizeof(id));
  char product[8];
  std::memset(product, 'x', sizeof(product));
  EXPECT_EQ(info->DescribeDevice(0, nullptr, 0, id, sizeof(id), product,
                                 sizeof(product)),
            0);
  EXPECT_EQ(strnlen(id, sizeof(id)), 511u);
  EXPECT_EQ(std::string(id), long_id.substr(0, 511));
  EXPECT_EQ(product[0], '\0');

  struct Case {
    uint32_t size;
    std::string expected;
  };
  // The name has 6 bytes and needs 7 with its terminator. Size 3 leaves room for 2 bytes, which
  // would split the second character, so only "a" remains; size 6 leaves 5, which would split the
  // third, so 3 bytes remain.
  for (const Case& c :
       {Case{1, ""}, Case{2, "a"}, Case{3, "a"}, Case{4, "a\xc3\xa9"},
        Case{6, "a\xc3\xa9"}, Case{7, name}, Case{512, name}}) {
    SCOPED_TRACE(c.size);
    std::vector<char> buffer(c.size + 1, 'x');
    EXPECT_EQ(
        info->DescribeDevice(0, buffer.data(), c.size, nullptr, 0, nullptr, 0),
        0);
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the size
  }
  // The module is made for the whole id only.
  VideoCaptureModule* module =
      VideoCaptureFactory::Create(long_id.c_str(), vexo::Api::kPlatform);
  EXPECT_NE(module, nullptr);
  VideoCaptureFactory::FreeVideoCapture(module);
  EXPECT_EQ(VideoCaptureFactory::Create(long_id.substr(0, 511).c_str(),
                                        vexo::Api::kPlatform),
            nullptr);
  VideoCaptureFactory::FreeDeviceInfo(info);
}

// Repeats each way of stopping the frames 20 times, since a frame slipping past the stop depends
// on thread timing.
TEST_F(LensorTest, FramesOnlyBetweenBeginAndEndOnOneThread) {
  RecordingSink sink;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    VideoCaptureModule* module =
        VideoCaptureFactory::Create("cam-hd", vexo::Api::kPlatform);
    ASSERT_NE(module, nullptr);
    sink.Open();
    module->AttachSink(&sink);
    // An attached sink alone is not enough: before BeginCapture even an asked-for frame is
    // refused.
    EXPECT_FALSE(lensor_testing::DeliverFrame("cam-hd", 64, 64, 0));
    EXPECT_TRUE(sink.frames().empty());

    // Ended by EndCapture.
    ASSERT_EQ(module->BeginCapture(Format(1000), RecordLog), 0);
    sink.WaitForFrames(3);
    module->EndCapture();
    // Closed directly after EndCapture returned, so an OnFrame still running or starting later
    // marks the sink late.
    sink.Close();
    EXPECT_FALSE(lensor_testing::DeliverFrame("cam-hd", 64, 64, 0));
    std::set<std::thread::id> threads = sink.threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());

    // Cut off by DetachSink while the capture goes on.
    sink.Open();
    // No new AttachSink is needed: EndCapture leaves the sink attached for the next capture.
    ASSERT_EQ(module->BeginCapture(Format(1000), RecordLog), 0);
    sink.WaitForFrames(3);
    module->DetachSink();
    sink.Close();
    // The capture still runs here, but without a sink the frame counts as not delivered.
    EXPECT_FALSE(lensor_testing::DeliverFrame("cam-hd", 64, 64, 0));
    EXPECT_EQ(sink.threads().size(), 1u);

    // Freed while capturing: the capture ends first.
    sink.Open();
    // Attached to a capture already running: frames resume without another BeginCapture.
    module->AttachSink(&sink);
    sink.WaitForFrames(1);
    VideoCaptureFactory::FreeVideoCapture(module);
    sink.Close();
    EXPECT_FALSE(lensor_testing::DeliverFrame("cam-hd", 64, 64, 0));
  }
  EXPECT_FALSE(sink.late());
}

// With automatic frames paused, the sinks hold exactly what the test asked for, so frame counts
// and positions can be checked exactly.
TEST_F(LensorTest, DeliverFrameHandsOverThePictureWhilePaused) {
  lensor_testing::PauseAutomaticFrames(true);
  VideoCaptureModule* hd =
      VideoCaptureFactory::Create("cam-hd", vexo::Api::kPlatform);
  VideoCaptureModule* rgba =
      VideoCaptureFactory::Create("cam-rgba", vexo::Api::kPlatform);
  ASSERT_NE(hd, nullptr);
  ASSERT_NE(rgba, nullptr);
  RecordingSink hd_sink, rgba_sink;
  hd->AttachSink(&hd_sink);
  rgba->AttachSink(&rgba_sink);
  ASSERT_EQ(hd->BeginCapture(Format(30), RecordLog), 0);
  ASSERT_EQ(rgba->BeginCapture(Format(30), RecordLog), 0);

  EXPECT_TRUE(lensor_testing::DeliverFrame("cam-hd", 1280, 720, 0));
  // Odd sizes need chroma planes rounded up: 961x721 has 481x361 samples in each of U and V.
  EXPECT_TRUE(lensor_testing::DeliverFrame("cam-hd", 961, 721, 0));
  EXPECT_TRUE(lensor_testing::DeliverFrame("cam-rgba", 960, 720, 2));
  EXPECT_TRUE(lensor_testing::DeliverFrame("cam-rgba", 8, 2, 1));
  EXPECT_FALSE(lensor_testing::DeliverFrame("cam-none", 8, 2, 0));
  uint8_t packed[4] = {1, 2, 3, 4};
  vexo::VideoFrame record = {};
  record.width = 1;
  record.height = 1;
  record.plane_y = packed;
  record.stride_y = 2;  // below width * 4: passed on as given
  record.kind = vexo::kFrameRgba;
  EXPECT_TRUE(lensor_testing::DeliverFrameRecord("cam-rgba", record));
  // A record without pixels is handed over as well; the sink must cope with the null pointer.
  record.plane_y = nullptr;
  EXPECT_TRUE(lensor_testing::DeliverFrameRecord("cam-rgba", record));

  // Nothing but the asked frames arrived.
  std::vector<RecordingSink::Seen> frames = hd_sink.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].width, 1280);
  EXPECT_EQ(frames[0].height, 720);
  EXPECT_EQ(frames[0].kind, vexo::kFrameI420);
  EXPECT_EQ(frames[1].width, 961);
  EXPECT_EQ(frames[1].height, 721);
  for (const RecordingSink::Seen& seen : frames) {
    ExpectRed(seen.left);
    ExpectBlue(seen.right);
  }
  frames = rgba_sink.frames();
  // Two drawn pictures and two records; the frame asked of the unknown camera reached nobody.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].kind, vexo::kFrameRgba);
  EXPECT_EQ(frames[0].width, 960);
  EXPECT_EQ(frames[1].kind, 1);  // other kinds carry packed pixels too
  for (int i : {0, 1}) {
    EXPECT_EQ(frames[i].left.r, 255);
    EXPECT_EQ(frames[i].left.g, 0);
    EXPECT_EQ(frames[i].left.b, 0);
    EXPECT_EQ(frames[i].right.r, 0);
    EXPECT_EQ(frames[i].right.b, 255);
  }
  // The same address shows that the record's pixels were handed over in place, not copied.
  EXPECT_EQ(frames[2].plane_y, packed);
  EXPECT_EQ(frames[2].left.r, 1);
  EXPECT_EQ(frames[3].plane_y, nullptr);

  // Resumed: the camera's own frames come again.
  lensor_testing::PauseAutomaticFrames(false);
  // Four frames are there already, so the fifth, at index 4, is the first automatic one and has
  // the camera's own width.
  rgba_sink.WaitForFrames(5);
  EXPECT_EQ(rgba_sink.frames()[4].width, 960);
  VideoCaptureFactory::FreeVideoCapture(hd);
  VideoCaptureFactory::FreeVideoCapture(rgba);
}

TEST_F(LensorTest, CallLogAndAnswers) {
  lensor_testing::PauseAutomaticFrames(true);
  VideoCaptureModule::DeviceInfo* info =
      VideoCaptureFactory::CreateDeviceInfo(vexo::Api::kPlatform);
  info->DeviceCount();
  char name[512], id[512];
  info->DescribeDevice(0, name, 512, id, 512, nullptr, 0);
  VideoCaptureModule* module =
      VideoCaptureFactory::Create("cam-hd", vexo::Api::kPlatform);
  RecordingSink sink;
  module->AttachSink(&sink);
  EXPECT_EQ(module->BeginCapture({640, 480, 30, 0, false}, RecordLog), 0);
  // Refused because of the running capture, which goes on undisturbed. The call is recorded all
  // the same.
  EXPECT_EQ(module->BeginCapture(Format(30), RecordLog), -1);  // running
  module->DetachSink();
  module->EndCapture();
  VideoCaptureFactory::FreeVideoCapture(module);
  VideoCaptureFactory::FreeDeviceInfo(info);
  EXPECT_EQ(VideoCaptureFactory::Create(nullptr, vexo::Api::kPlatform),
            nullptr);
  EXPECT_EQ(VideoCaptureFactory::Create("cam-hd", vexo::Api(1)), nullptr);
  EXPECT_EQ(VideoCaptureFactory::CreateDeviceInfo(vexo::Api(1)), nullptr);
  // The whole log is compared, so order counts, and calls that failed appear beside those that
  // worked: the second BeginCapture, the null id and the unknown backend.
  EXPECT_EQ(lensor_testing::CallLog(),
            (std::vector<std::string>{
                R"(["CreateDeviceInfo",0])",
                R"(["DeviceCount"])",
                R"(["DescribeDevice",0,512,512,0])",
                R"(["Create","cam-hd",0])",
                R"(["AttachSink","cam-hd"])",
                R"(["BeginCapture","cam-hd",640,480,30,0,false])",
                R"(["BeginCapture","cam-hd",960,720,30,0,false])",
                R"(["DetachSink","cam-hd"])",
                R"(["EndCapture","cam-hd"])",
                R"(["FreeVideoCapture","cam-hd"])",
                R"(["FreeDeviceInfo"])",
                R"(["Create",null,0])",
                R"(["Create","cam-hd",1])",
                R"(["CreateDeviceInfo",1])",
            }));
  // Matches whole operation names: the three Create calls count but CreateDeviceInfo does not, and
  // the prefix "Begin" finds nothing.
  EXPECT_EQ(lensor_testing::CallsOf("Create").size(), 3u);
  EXPECT_EQ(lensor_testing::CallsOf("Begin").size(), 0u);
  // The first text gives the camera's own 1280x720 although 640x480 was asked for; the second
  // comes from the refused second start.
  EXPECT_EQ(LogTexts(),
            (std::vector<std::string>{"fake camera cam-hd: 1280x720 at 30 fps",
                                      "camera cam-hd is capturing already"}));

  // The tests' answers.
  lensor_testing::SetCreateDeviceInfoFails(true);
  EXPECT_EQ(VideoCaptureFactory::CreateDeviceInfo(vexo::Api::kPlatform),
            nullptr);
  lensor_testing::SetCreateFails(true);
  EXPECT_EQ(VideoCaptureFactory::Create("cam-hd", vexo::Api::kPlatform),
            nullptr);
  lensor_testing::SetCreateFails(false);
  lensor_testing::SetBeginCaptureFails(true);
  module = VideoCaptureFactory::Create("cam-hd", vexo::Api::kPlatform);
  ASSERT_NE(module, nullptr);
  module->AttachSink(&sink);
  EXPECT_EQ(module->BeginCapture(Format(30), RecordLog), -1);
  EXPECT_EQ(LogTexts().back(), "camera cam-hd refused to start");
  EXPECT_FALSE(lensor_testing::DeliverFrame("cam-hd", 64, 64, 0));
  lensor_testing::SetBeginCaptureFails(false);
  // The refused start left the module idle, so the same module can start once the switch is off,
  // with its sink still attached.
  EXPECT_EQ(module->BeginCapture(Format(30), RecordLog), 0);
  EXPECT_TRUE(lensor_testing::DeliverFrame("cam-hd", 64, 64, 0));
  VideoCaptureFactory::FreeVideoCapture(module);
  // Automatic frames stayed paused through both captures, so the one asked-for frame is all this
  // sink ever got.
  EXPECT_TRUE(sink.frames().size() == 1u);
}

// The call log object is made once in a process, at its first use, which other tests here may
// already have caused; hence the child.
TEST(LensorCallLogFileTest, EntriesGoToTheNamedFileToo) {
  std::vector<std::string> lines =
      strova_testing::CallLogOfChild("LORVAN_LENSOR_CALL_LOG", [] {
        setenv("LORVAN_LENSOR_FAKE_CAMERAS", "", 1);
        // No camera is listed, so this gives null and leaves nothing to free. The quote in the id
        // must come out escaped in the JSON line.
        VideoCaptureFactory::Create("cam\"1", vexo::Api::kPlatform);
        VideoCaptureFactory::FreeDeviceInfo(
            VideoCaptureFactory::CreateDeviceInfo(vexo::Api::kPlatform));
      });
  EXPECT_EQ(lines, (std::vector<std::string>{R"(["Create","cam\"1",0])",
                                             R"(["CreateDeviceInfo",0])",
                                             R"(["FreeDeviceInfo"])"}));
}

// The V4L2 backend over the shared device list: its cameras in order, and
// a module only for a listed path that is a V4L2 capture device.
TEST_F(LensorTest, V4l2ListsTheSharedCamerasAndOpensOnlyCaptureDevices) {
  // Takes away the fixture's setting for this test, so that the factory picks the V4L2 backend.
  lorvan::ScopedEnv no_fakes("LORVAN_LENSOR_FAKE_CAMERAS", nullptr);
  // The process id keeps test runs going on at the same time out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("lensor-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string file = dir / "video0", link = dir / "video1",
              fifo = dir / "video2";
  std::ofstream(file) << "not a camera";
  std::filesystem::create_symlink("/dev/null", link);
  // Opening a FIFO for reading normally blocks until a writer comes, so a backend that did so
  // plainly would hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  strova_testing::FixtureAvDevices devices;
  devices.cameras = {{file, "Plain File"},
                     {link, "Link"},
                     {fifo, "Pipe"},
                     {"/dev/null", "Null"}};
  lensor_testing::SetDeviceSource(&devices);
  VideoCaptureModule::DeviceInfo* info =
      VideoCaptureFactory::CreateDeviceInfo(vexo::Api::kPlatform);
  ASSERT_NE(info, nullptr);
  std::vector<Described> list = List(info);
  // Four cameras and the entry past the end: listing takes the shared list as it is, and
  // unsuitable devices are turned away only in Create.
  ASSERT_EQ(list.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].id, devices.cameras[i].id);
    EXPECT_EQ(list[i].name, devices.cameras[i].name);
  }
  VideoCaptureFactory::FreeDeviceInfo(info);

  // The first four are listed but are no V4L2 capture devices. The others are not listed, among
  // them a second spelling of the plain file's path.
  for (const std::string& id :
       {file, link, fifo, std::string("/dev/null"), std::string("/dev/zero"),
        dir.string() + "/../" + dir.filename().string() + "/video0",
        std::string("")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(VideoCaptureFactory::Create(id.c_str(), vexo::Api::kPlatform),
              nullptr);
  }
  // Removes the link itself, not the device it points to.
  std::filesystem::remove_all(dir);
}

}  // namespace
