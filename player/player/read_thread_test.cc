// The read thread end to end: real files made by ffmpeg, played without
// sound into a recording video device.
#include "player/player/read_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/testing/media_files.h"
#include "player/cef/ff_device.h"
#include "player/player/ff_control.h"
#include "player/player/ff_options.h"
#include "player/player/ff_output.h"
#include "player/player/player_fixture_test_util.h"

namespace {

using media_ext_testing::Notification;
using player_testing::PlayerFixture;
using player_testing::ReportsOf;

// The player makes its devices through a plain function, so a test holds no RecordingVideo to ask.
// The count therefore lives outside the class, and SetUp zeroes it for each test.
std::atomic<int> g_pictures{0};

// Takes every picture and counts the uploads.
class RecordingVideo : public FFDevice {
 public:
  int32_t open(FFDeviceParam*) override {
    mState = kFFDeviceOpen;
    return 0;
  }
  void close() override { mState = kFFDeviceClosed; }
  // A null frame is accepted with 0 but not counted, so g_pictures holds real pictures only.
  int32_t write(FFFrame* frame) override {
    if (frame)
      ++g_pictures;
    return 0;
  }
  int32_t setOption(int32_t, void*) override { return 0; }
};

FFDevice* CreateRecordingVideo(FFDeviceParam*) {
  return new RecordingVideo;
}

// The clips are made once, on the first call, and shared by the tests of the process. temp is
// declared before dir because the lambda writes into it. The lambda returns a string, so it can
// use only EXPECT, not ASSERT: a failed ffmpeg run is recorded and the test goes on.
const std::string& MediaDir() {
  static const lorvan::TempDir temp("read-thread");
  static const std::string dir = [] {
    std::string d = temp.str();
    // With "-g 5" at 25 pictures a second a key frame comes at least every 0.2 s, which keeps a
    // start position such as 1.9 s close to one. "+faststart" moves the mp4 index to the front, so
    // the clip can be played while the rest is still arriving over HTTP.
    for (const char* secs : {"1", "2", "5"}) {
      EXPECT_TRUE(media_ext_testing::RunFfmpeg(
          {"-f", "lavfi", "-i",
           std::string("testsrc=duration=") + secs + ":size=160x120:rate=25",
           "-c:v", "mpeg4", "-g", "5", "-movflags", "+faststart",
           d + "/v" + secs + ".mp4"}));
    }
    // MPEG-TS starts at about 1.4 s.
    EXPECT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=duration=5:size=160x120:rate=25", "-c:v",
         "mpeg4", "-g", "5", "-f", "mpegts", d + "/v5.ts"}));
    return d;
  }();
  return dir;
}

int Count(const std::vector<Notification>& got, int type) {
  int n = 0;
  for (const Notification& x : got)
    n += x.type == type;
  return n;
}

class ReadThreadTest : public PlayerFixture {
 protected:
  void SetUp() override {
    // The slot in the global device table is swapped before the fixture's SetUp and put back in
    // TearDown, so later tests find the table as it was.
    saved_ = gCreateDevices[2];
    gCreateDevices[2] = {CreateRecordingVideo, kFFDeviceVideo, 0};
    g_pictures = 0;
    PlayerFixture::SetUp();
    window_ = createWindow();
    // This reference is the test's own; unrefWindow in TearDown gives it back. The size below
    // matches the 160x120 clips.
    window_->refCount = 1;
    window_->view = this;
    window_->width = 160;
    window_->height = 120;
    ASSERT_EQ(ffp_setWindow(ffp_, window_), 0);
    ASSERT_GE(ffp_setFFOption(ffp_, "an", nullptr), 0);
  }
  void TearDown() override {
    // The fixture goes down first, while the window and the replaced device slot are still there
    // for the player.
    PlayerFixture::TearDown();
    ffp_ = nullptr;
    unrefWindow(&window_);
    gCreateDevices[2] = saved_;
  }
  // A failed ASSERT in here leaves only this helper, not the test that called it.
  void Prepare(const std::string& file) {
    ASSERT_GE(ffp_setDataSource(ffp_, (MediaDir() + "/" + file).c_str()), 0);
    ASSERT_EQ(ffp_prepare(ffp_), 0);
  }
  // The callers pass n as a running total for the test, not as a number of new notifications: a
  // second end is awaited with 2.
  bool WaitFor(int type, size_t n = 1) {
    return rec_.WaitForNotifications(type, n);
  }

  FFDeviceFactory saved_;
  FFWindow* window_ = nullptr;
};

TEST_F(ReadThreadTest, SuspendWhileWaitingForStartEndsQuietly) {
  Prepare("v1.mp4");
  ASSERT_TRUE(WaitFor(kNotifyCanPlayStart));
  std::vector<int> seen;
  // The video size is left out of the comparison, so its place in the sequence is not pinned.
  for (int type : Seen()) {
    if (type != kNotifyVideoSize)
      seen.push_back(type);
  }
  EXPECT_EQ(seen, std::vector<int>({kNotifyLoadStart, kNotifyLoadedMetadata,
                                    kNotifyDurationChange, kNotifyLoadedData,
                                    kNotifyCanPlayStart}));
  EXPECT_EQ(ffp_->status, kStatusPrepared);
  // No start was given, so the read thread is still waiting for one. The suspend must end it with
  // one report and no error notification.
  ffp_suspend(ffp_);
  auto r = ReportsOf(rec_, kReportErrorInfo);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].text.find("]user exited or abort"), std::string::npos);
  EXPECT_EQ(Count(rec_.notifications(), kNotifyError), 0);
}

TEST_F(ReadThreadTest, LoopForEverEndsAndRendersOncePerPass) {
  ffp_setFFOption(ffp_, "loop", "0");
  Prepare("v1.mp4");
  ffp_start(ffp_);
  // Two ends prove that the loop started a second pass.
  ASSERT_TRUE(WaitFor(kNotifyEnded, 2));
  ffp_suspend(ffp_);
  std::vector<Notification> got = rec_.notifications();
  // Before playing: 0, 1, 3, 4, 5, 10 in that order.
  std::vector<int> first;
  for (const Notification& n : got) {
    if (first.size() < 6 && n.type != kNotifyRenderStart &&
        n.type != kNotifyVideoSize && n.type != kNotifyGpuStatus)
      first.push_back(n.type);
  }
  // These are the five notifications of the test above followed by the play, which must come last
  // even though ffp_start was called right after the prepare.
  EXPECT_EQ(first, std::vector<int>({0, 1, 3, 4, 5, 10}));
  for (const Notification& n : got) {
    if (n.type == kNotifyLoadedMetadata) {
      EXPECT_EQ(n.code, 2);  // the mov family
    }
  }
  // renderStart (video) before each end.
  int renders = 0, ends = 0;
  for (const Notification& n : got) {
    if (n.type == kNotifyRenderStart && n.code == 1)
      ++renders;
    // The counts are compared at each end only. A render start after the last end goes unchecked,
    // since the suspend may fall inside a further pass.
    if (n.type == kNotifyEnded) {
      ++ends;
      EXPECT_EQ(renders, ends);
    }
  }
  auto complete = ReportsOf(rec_, kReportComplete);
  // More than two reports are possible, as the loop runs on until the suspend.
  ASSERT_GE(complete.size(), 2u);
  EXPECT_NE(complete[0].text.find("]3,ret:"), std::string::npos);
}

TEST_F(ReadThreadTest, AStartInTheLastThreeSecondsPlaysFromTheBeginning) {
  ffp_setFFOption(ffp_, "ss", "4.5");
  Prepare("v5.mp4");
  ffp_start(ffp_);
  ASSERT_TRUE(WaitFor(kNotifyRenderStart));
  // Only 0.5 s of the 5 s clip is left at 4.5 s, so playing starts from 0. A start at the
  // requested place would show about 4500 ms here.
  EXPECT_LT(ffp_getCurrentPosition(ffp_), 2000);
  auto r = ReportsOf(rec_, kReportStartPosition);
  ASSERT_EQ(r.size(), 1u);
  // The report still carries the position asked for, in microseconds: 4.5 s is 4500000.
  EXPECT_NE(r[0].text.find("]4500000"), std::string::npos);
}

// A start at 1.9 s leaves 3.1 s of the 5 s clip, just outside the last three seconds that would
// send it back to the beginning.
TEST_F(ReadThreadTest, AStartPositionCountsFromTheInputsStart) {
  // At the open and at each loop's restart.
  ffp_setFFOption(ffp_, "ss", "1.9");
  ffp_setFFOption(ffp_, "loop", "0");
  Prepare("v5.ts");
  ffp_start(ffp_);
  for (size_t pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(WaitFor(kNotifyRenderStart, pass));
    // The offset is in microseconds, so a start at about 1.4 s is about 1400000. The position
    // below must not include it: 1900 ms is expected, not 3300.
    EXPECT_GT(ffp_->stream_start_offset, 1000000);
    EXPECT_NEAR(ffp_getCurrentPosition(ffp_), 1900, 300);
  }
}

TEST_F(ReadThreadTest, PacketsPastThePlayDurationAreDropped) {
  ffp_setFFOption(ffp_, "t", "0.4");
  Prepare("v2.mp4");
  ffp_start(ffp_);
  ASSERT_TRUE(WaitFor(kNotifyEnded));
  // 0.4 s of 25 pictures a second, not the file's 50.
  EXPECT_LE(g_pictures, 12);
  // The duration allows 0.4 x 25 = 10 pictures and the limit of 12 leaves room for two more.
  // Without this lower bound a run that showed nothing would pass.
  EXPECT_GE(g_pictures, 1);
  auto complete = ReportsOf(rec_, kReportComplete);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_NE(complete[0].text.find("]2,ret:"), std::string::npos);
}

TEST_F(ReadThreadTest, StartAfterCompletionPlaysAgainFromTheStart) {
  Prepare("v1.mp4");
  ffp_start(ffp_);
  ASSERT_TRUE(WaitFor(kNotifyEnded));
  EXPECT_EQ(ffp_->status, kStatusCompleted);
  // Taken between the end and the second start, this index separates the notifications of the two
  // runs.
  size_t before = rec_.notifications().size();
  ffp_start(ffp_);
  // No seek was asked for in this test, so the notification can only come from the restart, which
  // goes back to the beginning by seeking.
  ASSERT_TRUE(WaitFor(kNotifySeeked));
  std::vector<Notification> got = rec_.notifications();
  std::vector<int> after;
  for (size_t i = before; i < got.size(); ++i)
    after.push_back(got[i].type);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0], kNotifyPlay);
  EXPECT_EQ(after[1], kNotifySeeked);
  ASSERT_TRUE(WaitFor(kNotifyEnded, 2));
}

TEST_F(ReadThreadTest, AGivenUpOpenIsAnErrorWithTheOpenError) {
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  rec_.AddNextUrlAnswer(-19);
  ASSERT_GE(ffp_setDataSource(ffp_, server.url("/none.mp4").c_str()), 0);
  ffp_seek(ffp_, 5000);  // in flight when the thread ends
  ASSERT_EQ(ffp_prepare(ffp_), 0);
  ASSERT_TRUE(WaitFor(kNotifyError));
  // The report follows the error; a suspended player reports nothing.
  ASSERT_TRUE(rec_.WaitForReport(kReportErrorInfo));
  ffp_suspend(ffp_);  // joins the read thread
  // The seek asked for before the prepare can no longer be carried out, so all three fields must
  // be back at -1. They are read after the join, when the read thread can't change them.
  EXPECT_EQ(ffp_->seek_inflight, -1);
  EXPECT_EQ(ffp_->seek_next, -1);
  EXPECT_EQ(ffp_->seek_last, -1);
  for (const Notification& n : rec_.notifications()) {
    if (n.type == kNotifyError) {
      EXPECT_EQ(n.code, FFERRTAG('F', '4', '0', '4'));
    }
  }
  auto r = ReportsOf(rec_, kReportErrorInfo);
  ASSERT_EQ(r.size(), 1u);
  // This is the error code above as a number: 'F', '4', '0', '4' packed with the first character
  // lowest is 0x34303446, or 875574342, then negated.
  EXPECT_NE(r[0].text.find("]play error:-875574342"), std::string::npos);
}

TEST_F(ReadThreadTest, AStalledBodyBuffersAndPlaysOn) {
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  // 33 kB/s against the clip's 44: the pictures run dry whatever the
  // decoder holds back.
  lorvan::HttpTestResponse slow;
  // 20000 bytes every 600 ms make 33.3 kB/s. At 44 kB/s the 5 s clip is about 220 kB, or 11
  // chunks, which take over 6 s to arrive.
  slow.chunk_size = 20000;
  slow.delay_between_chunks = std::chrono::milliseconds(600);
  server.ServeDirectory("/m/", MediaDir(), slow);
  ASSERT_GE(ffp_setDataSource(ffp_, server.url("/m/v5.mp4").c_str()), 0);
  ASSERT_EQ(ffp_prepare(ffp_), 0);
  ffp_start(ffp_);
  ASSERT_TRUE(WaitFor(kNotifyPlaying));
  std::vector<int> order;
  for (const Notification& n : rec_.notifications()) {
    if (n.type == kNotifyWaiting || n.type == kNotifyCanPlay ||
        n.type == kNotifyPlaying) {
      order.push_back(n.type);
      if (n.type != kNotifyCanPlay) {
        EXPECT_EQ(n.code, 1);  // video, not after a seek
      }
    }
  }
  // The stall can repeat before the clip ends, so only the first three are compared.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3),
            std::vector<int>({kNotifyWaiting, kNotifyCanPlay, kNotifyPlaying}));
  auto starts = ReportsOf(rec_, kReportBuffingStart);
  ASSERT_FALSE(starts.empty());
  EXPECT_NE(starts[0].text.find("st:[v:{pkts:"), std::string::npos);
  auto ends = ReportsOf(rec_, kReportBuffing);
  ASSERT_FALSE(ends.empty());
  EXPECT_NE(ends[0].text.find(",frs:5},p{pb:10,type:"), std::string::npos);
}

TEST_F(ReadThreadTest, AScreenshotOfTheShownPictureReachesThePage) {
  Prepare("v2.mp4");
  ffp_start(ffp_);
  ASSERT_TRUE(WaitFor(kNotifyRenderStart));
  // Nothing in this test makes the "shot" directory, so reading the file back also shows that the
  // player made it.
  std::string path = MediaDir() + "/shot/s.png";
  ScreenshotRequest req{path.c_str(), 100, 0, 0, 0};
  ASSERT_EQ(ffp_screenshot(ffp_, &req), 0);
  ASSERT_TRUE(WaitFor(kNotifyScreenshoted));
  for (const Notification& n : rec_.notifications()) {
    if (n.type == kNotifyScreenshoted) {
      EXPECT_EQ(n.code, 0);
    }
  }
  std::string png = media_ext_testing::ReadFileBytes(path);
  // A PNG begins with 8 signature bytes, then the length and name of the header chunk, 4 bytes
  // each. The width follows in bytes 16 to 19 and the height in 20 to 23, high byte first. Both
  // values here are below 256, so the last byte of each is enough.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(static_cast<uint8_t>(png[19]), 60);  // 160 - 100 wide
  EXPECT_EQ(static_cast<uint8_t>(png[23]), 120);
}

}  // namespace
