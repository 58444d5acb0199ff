/*
 * Tests how a device is chosen and when it lets go of what it holds. The fixture puts scripted
 * factories into the real table and restores the table after each test; the factories record the
 * rows they are asked for, and global counters note closes and deletes. Later tests open the base
 * audio and video devices directly and follow the reference counts of context, window and bitmap.
 */
#include "player/cef/ff_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

#include "media_ext/testing/recording_app_ctx.h"

namespace {

using media_ext_testing::RecordingAppCtx;

// Rows whose factories are scripted: each creation is recorded, and the
// device's open answers what the row's script says.
std::vector<int> g_created;
// Indexed by row: 0 lets the device open, -1 makes it fail.
int g_open_result[kFFDeviceRows];
int g_closed = 0;
int g_deleted = 0;

// The base open() runs whatever the script says, so a scripted failure comes after the state has
// changed to open.
class ScriptedDevice : public FFDevice {
 public:
  explicit ScriptedDevice(int row) : row_(row) {}
  ~ScriptedDevice() override { ++g_deleted; }
  int32_t open(FFDeviceParam* param) override {
    FFDevice::open(param);
    return g_open_result[row_];
  }
  void close() override {
    ++g_closed;
    FFDevice::close();
  }

 private:
  int row_;
};

// A factory is a plain function pointer and can carry no data, so the row is a template argument.
template <int kRow>
FFDevice* CreateScripted(FFDeviceParam*) {
  g_created.push_back(kRow);
  return new ScriptedDevice(kRow);
}

class FFDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before a test scripts anything, so saved_ is also what TableAsExported compares.
    memcpy(saved_, gCreateDevices, sizeof(saved_));
    g_created.clear();
    g_closed = g_deleted = 0;
    for (int& r : g_open_result)
      r = 0;
  }
  // The table is global to the program: without this, scripted rows would leak into the next test.
  void TearDown() override { memcpy(gCreateDevices, saved_, sizeof(saved_)); }
  // Rows 1-3 scripted; row 0 too when `outside`.
  void Script(bool outside) {
    // Only the factories change. Types and ids stay those of the real table, and the expected ids
    // below depend on them.
    gCreateDevices[0].create = outside ? CreateScripted<0> : nullptr;
    gCreateDevices[1].create = CreateScripted<1>;
    gCreateDevices[2].create = CreateScripted<2>;
    gCreateDevices[3].create = CreateScripted<3>;
  }
  FFDeviceFactory saved_[kFFDeviceRows];
};

TEST_F(FFDeviceTest, TableAsExported) {
  EXPECT_EQ(get_cef_devices(), gCreateDevices);
  const uint32_t kTypes[] = {0, 0, 1, 1}, kIds[] = {1, 3, 0, 2};
  for (int row = 0; row < kFFDeviceRows; ++row) {
    EXPECT_EQ(saved_[row].type, kTypes[row]) << row;
    EXPECT_EQ(saved_[row].id, kIds[row]) << row;
  }
  EXPECT_EQ(saved_[0].create, nullptr);  // free for the outside device
}

TEST_F(FFDeviceTest, OpenFollowsPreferenceScoresAndFallbacks) {
  // `failing` names the rows whose open fails and `created` the rows tried, in order. In "xaudio,
  // outside device" id 4 matches neither audio row, so both score 10 and row 0 wins with id 1. In
  // "every video device fails" row 2 is tried, then row 3, then row 2 again, and the id stays 0.
  struct Case {
    const char* what;
    bool outside;
    int32_t type;
    int32_t preferred;
    std::vector<int> failing;
    std::vector<int> created;
    int32_t id_after;
    bool opened;
  } cases[] = {
      {"gpu on", false, 1, 0, {}, {2}, 0, true},
      {"gpu on, GL fails", false, 1, 0, {2}, {2, 3}, 2, true},
      {"no such id", false, 1, 5, {}, {2}, 0, true},
      {"2D asked", false, 1, 2, {}, {3}, 2, true},
      {"xaudio, no outside device", false, 0, 4, {}, {1}, 3, true},
      {"xaudio, outside device", true, 0, 4, {}, {0}, 1, true},
      {"Pepper audio asked", true, 0, 3, {}, {1}, 3, true},
      {"no preference", true, 0, -1, {0}, {0, 1}, 3, true},
      {"every video device fails", false, 1, 0, {2, 3}, {2, 3, 2}, 0, false},
      {"no preference, all fail", false, 1, -1, {2, 3}, {2, 3}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(c.outside);
    for (int row = 0; row < kFFDeviceRows; ++row)
      g_open_result[row] = 0;
    for (int row : c.failing)
      g_open_result[row] = -1;
    g_created.clear();
    g_deleted = 0;
    FFDeviceParam param{};
    param.type = c.type;
    param.deviceId = c.preferred;
    FFDevice* device = ff_device_open(&param);
    EXPECT_EQ(g_created, c.created);
    EXPECT_EQ(param.deviceId, c.id_after);
    // What was created and not opened must be gone; `opened` counts as 1. Rows {2, 3} with an
    // opened device make one delete.
    EXPECT_EQ(g_deleted, static_cast<int>(c.created.size()) - c.opened);
    ASSERT_EQ(device != nullptr, c.opened);
    if (device) {
      EXPECT_EQ(device->refCount, 1);
      ff_device_close(&device);
    }
  }
}

TEST_F(FFDeviceTest, NoRowOfTheTypeYieldsNone) {
  FFDeviceParam param{};
  param.type = kFFDeviceVideo;
  param.deviceId = 0;
  EXPECT_EQ(ff_device_open(&param), nullptr);  // rows 2 and 3 are empty
  param.deviceId = -1;
  EXPECT_EQ(ff_device_open(&param), nullptr);
  // A failed open leaves the caller's id alone.
  EXPECT_EQ(param.deviceId, -1);
}

TEST_F(FFDeviceTest, CloseLeavesTheDeleteToASecondHolder) {
  Script(false);
  FFDeviceParam param{};
  param.type = kFFDeviceVideo;
  param.deviceId = 2;
  FFDevice* core = ff_device_open(&param);
  ASSERT_NE(core, nullptr);
  FFDevice* callback = core;  // a pending main-thread callback's reference
  incRef(callback);
  ff_device_close(&core);
  EXPECT_EQ(core, nullptr);
  // The first close only emptied the slot and took the count from 2 to 1.
  EXPECT_EQ(g_closed, 0);
  EXPECT_EQ(g_deleted, 0);
  // Stands in for the callback letting go last, which closes and deletes once.
  ff_device_close(&callback);
  EXPECT_EQ(callback, nullptr);
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(g_deleted, 1);
  ff_device_close(&callback);  // an empty slot does nothing
  EXPECT_EQ(ff_device_set(nullptr, kFFOptionPause, nullptr), 0);
}

TEST_F(FFDeviceTest, DevicesHoldTheContextUntilClosed) {
  // Audio and video have their own open and close, so both are checked.
  for (bool video : {false, true}) {
    RecordingAppCtx fake;  // the instance's reference
    FFWindow* window = createWindow();
    window->view = window;
    window->width = 640;
    window->height = 360;
    // Check 0, since a new window has a count of 0 and check 1 would refuse it.
    ASSERT_TRUE(refWindow(&window, 0));
    FFDevice* device = nullptr;
    FFDeviceParam param{};
    if (video) {
      param.type = kFFDeviceVideo;
      param.video.window = window;
      param.video.appCtx = fake.ctx();
      device = new FFVideoDevice;
    } else {
      param.type = kFFDeviceAudio;
      param.audio.appCtx = fake.ctx();
      device = new FFAudioDevice;
    }
    // The reference ff_device_open() would have given; this device is opened without it.
    incRef(device);
    ASSERT_EQ(device->open(&param), 0);
    // One reference is the instance's, the other the device's.
    EXPECT_EQ(fake.ctx()->refCount, 2);
    APPCtx* instance = fake.ctx();
    unrefAppCtx(&instance);  // the instance goes first
    EXPECT_EQ(fake.releases(), 0);
    ff_device_close(&device);
    // Closing dropped the last reference, so the context is released here and not earlier.
    EXPECT_EQ(fake.releases(), 1);
    unrefWindow(&window);
  }
}

TEST_F(FFDeviceTest, DeviceOnAReleasedContextOpensWithoutIt) {
  RecordingAppCtx fake;
  APPCtx* instance = fake.ctx();
  unrefAppCtx(&instance);
  FFDeviceParam param{};
  param.type = kFFDeviceAudio;
  param.audio.appCtx = fake.ctx();
  // On the stack and never referenced, so no count reaches zero and tries to delete it.
  FFAudioDevice device;
  EXPECT_EQ(device.open(&param), 0);
  EXPECT_EQ(fake.ctx()->refCount, 0);
  device.close();
  // The one release is that of the instance above; closing adds none.
  EXPECT_EQ(fake.releases(), 1);
}

TEST_F(FFDeviceTest, VideoDeviceTakesWindowAndBitmap) {
  FFWindow* window = createWindow();
  window->view = window;
  window->width = 320;
  window->height = 240;
  auto* bmp = static_cast<GrayBmp*>(calloc(1, sizeof(GrayBmp)));
  bmp->data = static_cast<uint8_t*>(malloc(16));
  incRef(bmp);  // the core's
  FFDeviceParam param{};
  param.type = kFFDeviceVideo;
  param.video.window = window;
  param.video.grayBmp = bmp;
  param.video.width = 1280;
  param.video.height = 720;
  param.video.lineSizes[0] = 1280;

  FFVideoDevice refused;  // the window's count is still 0: released
  EXPECT_EQ(refused.open(&param), -1);
  EXPECT_EQ(refused.mState, kFFDeviceClosed);
  // Still only the core's: the window is refused before the bitmap is looked at.
  EXPECT_EQ(bmp->refCount, 1);

  ASSERT_TRUE(refWindow(&window, 0));
  FFVideoDevice device;
  ASSERT_EQ(device.open(&param), 0);
  EXPECT_EQ(device.mState, kFFDeviceOpen);
  // The test holds one reference on each, the device the other.
  EXPECT_EQ(window->refCount, 2);
  EXPECT_EQ(bmp->refCount, 2);
  EXPECT_EQ(device.mWindowWidth, 320);
  EXPECT_EQ(device.mWindowHeight, 240);
  EXPECT_EQ(device.mWidth, 1280);
  EXPECT_EQ(device.mLineSizes[0], 1280);
  device.close();
  // close() gave back both references while the device object itself still exists.
  EXPECT_EQ(window->refCount, 1);
  EXPECT_EQ(bmp->refCount, 1);
  EXPECT_EQ(device.mWindow, nullptr);
  unrefWindow(&window);  // frees it
  EXPECT_EQ(window, nullptr);
  GrayBmp* core = bmp;
  if (decRef(core) == 0)
    destroyGrayBmp(core);
}

TEST_F(FFDeviceTest, InterruptAsksThePlayState) {
  struct Answer {
    // Answers 1 only for the question its opaque value names.
    static int32_t Of(void* opaque, int32_t what) {
      return what == *static_cast<int32_t*>(opaque) ? 1 : 0;
    }
  };
  int32_t give_up_on = 2;
  FFDevice device;
  FFPlayState state{&give_up_on, Answer::Of};
  EXPECT_TRUE(device.checkInterrupt(&state, 2));
  EXPECT_FALSE(device.checkInterrupt(&state, 0));
  // Calling back with this one would read through null, so the opaque value must be tested before
  // the call.
  FFPlayState no_opaque{nullptr, Answer::Of};
  EXPECT_FALSE(device.checkInterrupt(&no_opaque, 2));
  EXPECT_FALSE(device.checkInterrupt(nullptr, 2));
}

TEST_F(FFDeviceTest, FreeFrameFreesPlaneZero) {
  FFFrame frame{};
  frame.data[0] = static_cast<uint8_t*>(av_malloc(64));
  // Points into plane 0's block, so freeing it on its own would be an error.
  frame.data[1] = frame.data[0] + 16;
  free_ffframe(&frame);
  for (uint8_t* plane : frame.data)
    EXPECT_EQ(plane, nullptr);
}

}  // namespace
