// The 2D video device and the Pepper audio device under the real host,
// opened, written and closed on a worker as the core's threads do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "player/cef/cef_audio_device.h"
#include "player/cef/graphics_device.h"
#include "player/testing/device_harness.h"

namespace {

using lorvan::ppapi::FlushMode;
using lorvan::ppapi::Frame;
using player_testing::DeviceHarness;
using player_testing::YuvPicture;

constexpr auto kWait = std::chrono::seconds(30);

// gtest makes a new fixture, and so a new host, for each test: the count of shown frames starts at
// 0, and the first picture is frame 1.
class PepperDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h.ok()); }

  FFDevice* Open(FFDeviceParam* param) { return h.Open(param); }
  GraphicsDevice* Open2D(FFWindow* window, const YuvPicture& picture) {
    FFDeviceParam param = h.VideoParam(window, picture, 2);
    FFDevice* device = Open(&param);
    // An EXPECT, since ASSERT cannot be used in a function that returns a value; the callers check
    // the pointer themselves.
    EXPECT_EQ(param.deviceId, 2);
    return dynamic_cast<GraphicsDevice*>(device);
  }
  // A flat 64 x 36 picture on a window of its size, its first image held
  // in the flush.
  GraphicsDevice* OpenWithHeldFlush(YuvPicture* picture) {
    GraphicsDevice* device = Open2D(h.NewWindow(64, 36), *picture);
    if (!device)
      return nullptr;
    // The mode is set before the write, so that this picture's flush is the one held; Sync lets
    // the host reach it before the count is read.
    h.host().SetFlushMode(FlushMode::kHold);
    Write(device, picture->frame());
    h.host().Sync();
    EXPECT_EQ(h.host().held_flushes(), 1);
    // The device stays not ready until the flush completes, which is the state the tests using
    // this helper start from.
    EXPECT_FALSE(device->mReady.load());
    return device;
  }
  int32_t Write(FFDevice* device, FFFrame frame) {
    return h.Write(device, frame);
  }
  void Close(FFDevice* device) { h.Close(device); }
  uint64_t Shown() { return h.Shown(); }
  Frame WaitFrame(uint64_t serial) { return h.WaitFrame(serial); }

  DeviceHarness h;
};

// --- 2D video ---

TEST_F(PepperDevicesTest, BarsReadBackAtPictureAndViewSize) {
  YuvPicture picture(320, 90, 336, 176);
  picture.Fill(16, 128, 128);
  PaintBars(&picture);
  // The padding gets a colour far from black, so a line read past its 320 picture columns would
  // show at the right edge, checked below.
  picture.PaintPadding(255, 255, 0);
  struct Case {
    int32_t w, h;
    float scale;
  } cases[] = {{320, 90, 1.0f}, {640, 180, 2.0f}};
  // The first view has the picture's own size and is converted directly; the second is twice as
  // large and goes through the scaled planes first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    GraphicsDevice* device = Open2D(h.NewWindow(c.w, c.h, c.scale), picture);
    ASSERT_NE(device, nullptr);
    // Taken before the write, because the second case goes on counting on the same host.
    const uint64_t shown = Shown();
    Write(device, picture.frame());
    Frame frame = WaitFrame(shown + 1);
    ASSERT_EQ(frame.width, c.w);
    ASSERT_EQ(frame.height, c.h);
    // The image is in device pixels: at scale 2 a 640-pixel image is drawn at 0.5 and covers 320
    // units of the view.
    EXPECT_FLOAT_EQ(frame.scale, 1.0f / c.scale);
    EXPECT_FALSE(frame.opaque);
    const auto& bars = player_testing::Bars();
    const int n = static_cast<int>(bars.size());
    for (int i = 0; i < n; ++i) {
      // The middle of bar i, away from the blended borders that scaling makes. With 8 bars on 320
      // pixels, x would be 20, 60, 100 and so on.
      const int x = (2 * i + 1) * c.w / (2 * n);
      // Rows near the top and bottom as well as the middle, so that lines missing at either end
      // are noticed.
      for (int y : {2, c.h / 2, c.h - 2}) {
        const auto p = frame.PixelAt(x, y);
        EXPECT_NEAR(p.r, bars[i].r, 3) << i;
        EXPECT_NEAR(p.g, bars[i].g, 3) << i;
        EXPECT_NEAR(p.b, bars[i].b, 3) << i;
        EXPECT_EQ(p.a, 255);
      }
    }
    // No padding at the right edge.
    const auto edge = frame.PixelAt(c.w - 1, c.h / 2);
    // Black with the same tolerance of 3 on each of the three channels.
    EXPECT_LE(edge.r + edge.g + edge.b, 9);
    Close(device);
  }
}

// Opened ahead of its first picture (geometry 0), the device shows nothing
// until a picture comes, then that picture at the view's size.
TEST_F(PepperDevicesTest, OpenedAheadOfItsFirstPictureItShowsNothingUntilOne) {
  YuvPicture picture(320, 90, 336, 176);
  picture.Fill(16, 128, 128);
  PaintBars(&picture);
  FFDeviceParam param = h.VideoParam(h.NewWindow(160, 90), picture, 2);
  // The line sizes are cleared as well, so the open gets no hint of the picture that follows.
  param.video.width = param.video.height = 0;
  for (int32_t& line : param.video.lineSizes)
    line = 0;
  auto* device = dynamic_cast<GraphicsDevice*>(Open(&param));
  ASSERT_NE(device, nullptr);
  FFWindow* bigger = h.NewWindow(640, 180);
  // The view changes and a redraw is asked for with a null frame while no picture is kept; neither
  // may put an image on the view.
  h.worker().Run([&] {
    ff_device_set(device, kFFOptionWindow, bigger);
    ff_device_write(device, nullptr);
  });
  h.host().Sync();
  EXPECT_EQ(Shown(), 0u);
  Write(device, picture.frame());
  // A width of 640 shows that the window set before the first picture was kept; the device was
  // opened on one 160 wide.
  Frame frame = WaitFrame(1);
  ASSERT_EQ(frame.width, 640);
  const auto& bars = player_testing::Bars();
  const auto p = frame.PixelAt(640 / 16, 90);
  EXPECT_NEAR(p.r, bars[0].r, 3);
  EXPECT_NEAR(p.g, bars[0].g, 3);
  EXPECT_NEAR(p.b, bars[0].b, 3);
  Close(device);
}

TEST(GrayMaskTest, DarkeningTableRoundsDown) {
  uint8_t table[256];
  // 0.995 of the value is kept, less its fraction: 255 gives 253.725, so 253, and 100 gives 99.5,
  // so 99.
  fillDarkenTable(table, 0.005f);
  EXPECT_EQ(table[255], 253);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[200], 199);
  EXPECT_EQ(table[100], 99);
}

// One set pixel at each corner of a 27 x 16 bitmap (stride 32) marks where
// the tiles land in an 800 x 170 view.
TEST(GrayMaskTest, TilesStartEvery4sPlus1ColumnsAnd5hRows) {
  // Tiles start at rows 0, 80 and 160, so a height of 170 leaves ten rows of the last one.
  const int W = 800, H = 170;
  std::vector<uint8_t> bits(32 * 16, 0);
  bits[0] = 255;             // (0, 0)
  bits[15 * 32 + 26] = 255;  // (26, 15)
  GrayBmp bmp{0, 27, 16, bits.data(), 32};
  uint8_t table[256];
  fillDarkenTable(table, 0.005f);
  // Eight spare bytes per line, so code that took width * 4 for the stride would darken the wrong
  // pixels.
  const size_t stride = W * 4 + 8;
  std::vector<uint8_t> px(stride * H, 255);
  applyGrayMask(px.data(), stride, W, H, &bmp, table);
  std::vector<std::pair<int, int>> darkened;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = &px[y * stride + x * 4];
      EXPECT_EQ(p[3], 255);
      if (p[0] != 255) {
        EXPECT_EQ(p[0], 253);
        EXPECT_EQ(p[1], 253);
        EXPECT_EQ(p[2], 253);
        darkened.emplace_back(x, y);
      }
    }
  }
  std::vector<std::pair<int, int>> want;
  for (int row : {0, 80, 160}) {
    // The step is 4 * 32 + 1 = 129, from the stride and not the width of 27. Seven tiles start in
    // a row, the last at 774; its far corner would be at column 800, just outside. The bottom
    // tiles lose theirs as well, since 160 + 15 is past row 169.
    for (int col = 0; col < W; col += 129) {
      want.emplace_back(col, row);
      // The far corner only where it falls inside the view.
      if (col + 26 < W && row + 15 < H)
        want.emplace_back(col + 26, row + 15);
    }
  }
  // By row, then by column: the order in which the scan above collects the darkened pixels, needed
  // for comparing the two lists.
  std::sort(want.begin(), want.end(), [](auto a, auto b) {
    return std::tie(a.second, a.first) < std::tie(b.second, b.first);
  });
  EXPECT_EQ(darkened, want);
}

// The device's table is applied four pixels at a time; any other table goes
// by lookups. Both give the same pixels: the one other table below differs
// from the device's only at 0, which no pixel holds. Views cut tiles and
// rows at every remainder of four pixels.
TEST(GrayMaskTest, DeviceTableMatchesLookupsAtEveryCut) {
  // 45 columns leave one over after groups of four, and the stride of 48 makes the tiles repeat
  // every 193 columns, so they start at differing offsets within a group.
  const int w = 45, h = 16, s = 48;
  std::vector<uint8_t> bits(s * h, 0);
  // A fixed seed gives the same bits and pixels on each run, so a failure can be repeated.
  uint32_t seed = 1;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bits[y * s + x] = next() % 3 ? 0 : 255;
  GrayBmp bmp{0, w, h, bits.data(), s};
  uint8_t device[256], other[256];
  fillDarkenTable(device, 0.005f);
  memcpy(other, device, 256);
  other[0] = 1;
  // The last two views are smaller than the 45 x 16 bitmap, so their single tile is cut both at
  // the right and at the bottom.
  for (const auto& [view_w, view_h] : std::vector<std::pair<int, int>>{
           {400, 90}, {401, 97}, {402, 81}, {403, 80}, {44, 15}, {3, 3}}) {
    SCOPED_TRACE(testing::Message() << view_w << "x" << view_h);
    // The four spare bytes of a line are compared too: a group of four that ran past the view's
    // edge would differ from the lookups there.
    const size_t stride = view_w * 4 + 4;
    std::vector<uint8_t> px(stride * view_h);
    // Values run from 1 to 255, which keeps the differing entry 0 of the two tables from being
    // read.
    for (auto& v : px)
      v = static_cast<uint8_t>(1 + next() % 255);
    const std::vector<uint8_t> before = px;
    std::vector<uint8_t> want = px;
    applyGrayMask(want.data(), stride, view_w, view_h, &bmp, other);
    applyGrayMask(px.data(), stride, view_w, view_h, &bmp, device);
    EXPECT_EQ(px, want);
    // Two calls that both left the image alone would be equal as well, so a change is required.
    EXPECT_NE(px, before);
  }
}

TEST_F(PepperDevicesTest, ResizeDuringAHeldFlushWaitsForTheNextWrite) {
  YuvPicture picture = YuvPicture::Flat();
  GraphicsDevice* device = OpenWithHeldFlush(&picture);
  ASSERT_NE(device, nullptr);
  FFWindow* bigger = h.NewWindow(128, 72);
  h.worker().Run([&] { ff_device_set(device, kFFOptionWindow, bigger); });
  // During the flush the new size is only noted; the device's own width stays at 64 because the
  // image in flight was made for it.
  EXPECT_TRUE(device->mWindowPending.load());
  EXPECT_EQ(device->mWindowWidth, 64);
  h.host().SetFlushMode(FlushMode::kNormal);
  // Completing the flush makes the device ready but does not apply the new size: frame 1 is still
  // 64 wide.
  EXPECT_EQ(h.host().ReleaseHeldFlushes(), 1);
  h.host().Sync();
  EXPECT_TRUE(device->mReady.load());
  Frame frame = WaitFrame(1);
  EXPECT_EQ(frame.width, 64);
  // This write takes up the pending window before it draws, so frame 2 has the new size and the
  // flag is cleared.
  Write(device, picture.frame());
  frame = WaitFrame(2);
  EXPECT_EQ(frame.width, 128);
  EXPECT_EQ(frame.height, 72);
  EXPECT_FALSE(device->mWindowPending.load());
  Close(device);
}

// Refused as busy, so that the core offers the picture again; the view
// keeps the held one until then.
TEST_F(PepperDevicesTest, PicturesDuringAHeldFlushAreRefusedAsBusy) {
  YuvPicture picture = YuvPicture::Flat();
  GraphicsDevice* device = OpenWithHeldFlush(&picture);
  ASSERT_NE(device, nullptr);
  YuvPicture brighter = YuvPicture::Flat();
  brighter.Fill(200, 128, 128);
  // The refused picture must leave no trace: the count stays at 1, which is the held picture,
  // already counted while its flush is pending.
  EXPECT_EQ(Write(device, brighter.frame()), kFFWriteBusy);
  h.host().Sync();
  EXPECT_EQ(Shown(), 1u);
  h.host().SetFlushMode(FlushMode::kNormal);
  EXPECT_EQ(h.host().ReleaseHeldFlushes(), 1);
  h.host().Sync();
  // The middle of the 64 x 36 view. With neutral chroma, green rises with luma, so it serves to
  // tell the two pictures apart.
  const int held = WaitFrame(1).PixelAt(32, 18).g;
  // The same picture is accepted once the flush has completed, as when the core offers it again.
  EXPECT_EQ(Write(device, brighter.frame()), 0);
  EXPECT_GT(WaitFrame(2).PixelAt(32, 18).g, held);
  Close(device);
}

TEST_F(PepperDevicesTest, BadFramesAreDroppedWithATraceLine) {
  YuvPicture picture = YuvPicture::Flat();
  GraphicsDevice* device = Open2D(h.NewWindow(64, 36), picture);
  ASSERT_NE(device, nullptr);
  // Each case spoils one property of a good frame. For a 64-pixel picture, 63 and 31 bytes are one
  // short of a luma and a chroma line; the huge width gets a line size to match, so that the line
  // is not what is too short.
  struct Case {
    const char* what;
    void (*spoil)(FFFrame*);
  } cases[] = {
      {"no plane", [](FFFrame* f) { f->data[2] = nullptr; }},
      {"short line", [](FFFrame* f) { f->lineSizes[0] = 63; }},
      {"short chroma", [](FFFrame* f) { f->lineSizes[1] = 31; }},
      {"zero width", [](FFFrame* f) { f->width = 0; }},
      {"huge", [](FFFrame* f) { f->width = f->lineSizes[0] = 16385; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so the spoiled fields do not carry over to the next one or to
    // the good write at the end.
    FFFrame frame = picture.frame();
    c.spoil(&frame);
    Write(device, frame);
    h.host().Sync();
    EXPECT_EQ(Shown(), 0u);
    // Dropping a frame must not leave the device waiting for a flush that was never started, or
    // later pictures would be refused as busy.
    EXPECT_TRUE(device->mReady.load());
  }
  EXPECT_NE(h.Trace().find("drop bad frame"), std::string::npos);
  Write(device, picture.frame());
  WaitFrame(1);
  Close(device);
}

// A flush the host refuses at once still completes, so the device is ready
// for the next picture.
TEST_F(PepperDevicesTest, ARefusedFlushLeavesTheDeviceReady) {
  YuvPicture picture = YuvPicture::Flat();
  GraphicsDevice* device = Open2D(h.NewWindow(64, 36), picture);
  ASSERT_NE(device, nullptr);
  h.host().SetFlushMode(FlushMode::kRefuse);
  Write(device, picture.frame());
  h.host().Sync();
  // Ready again although nothing was shown; without this the next write would be refused as busy
  // for good.
  EXPECT_TRUE(device->mReady.load());
  EXPECT_EQ(Shown(), 0u);
  h.host().SetFlushMode(FlushMode::kNormal);
  // The refused flush is not counted, so this picture becomes frame 1.
  Write(device, picture.frame());
  WaitFrame(1);
  Close(device);
}

TEST_F(PepperDevicesTest, CloseDuringAFlushLeavesTheDeviceToItsCompletion) {
  YuvPicture picture = YuvPicture::Flat();
  GraphicsDevice* device = OpenWithHeldFlush(&picture);
  ASSERT_NE(device, nullptr);
  // The pending completion still refers to the device, so closing must not destroy it yet. From
  // here on the test reads the trace and leaves the pointer alone.
  Close(device);
  EXPECT_EQ(h.Trace().find("GraphicsDevice destroy"), std::string::npos);
  EXPECT_EQ(h.host().ReleaseHeldFlushes(), 1);
  h.host().Sync();
  const std::string trace = h.Trace();
  const size_t at = trace.find("GraphicsDevice destroy");
  ASSERT_NE(at, std::string::npos);
  // Searching on from the first match shows that the device was destroyed once, not by the close
  // and the completion both.
  EXPECT_EQ(trace.find("GraphicsDevice destroy", at + 1), std::string::npos);
}

// --- audio ---

// A play state the test steers: answers per `what`, counting the asks.
struct PlayState {
  // A 1 at index 0 ends reader and writer, and a 1 at index 1 keeps a writer from waiting on a
  // full ring; index 2 is asked at each wait of a reader.
  std::atomic<int> answer[3] = {0, 0, 0};
  std::atomic<int> asked[3] = {0, 0, 0};
  // After this many what-2 asks, what 0 answers 1 (-1: never).
  std::atomic<int> stop_after_waits{-1};
  // Static, because FFPlayState holds a plain function pointer; the object comes back through the
  // opaque pointer.
  static int32_t Callback(void* opaque, int32_t what) {
    auto* self = static_cast<PlayState*>(opaque);
    self->asked[what]++;
    if (what == 0 && self->stop_after_waits >= 0 &&
        self->asked[2] >= self->stop_after_waits)
      return 1;
    return self->answer[what];
  }
  // The result points at this object, which must therefore outlive the ring that is given it.
  FFPlayState state() { return {this, &PlayState::Callback}; }
};

class RingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FFDeviceParam param{};
    param.type = kFFDeviceAudio;
    param.playState = play.state();
    param.audio.appCtx = app.ctx();
    ring.open(&param);
    // Four entries of 2048 bytes, 8192 in all; the amounts in the tests below are chosen around
    // these sizes.
    ASSERT_TRUE(ring.init(4, 2048));
    // The ring moves data only while running, so the tests would otherwise find push and pop doing
    // nothing.
    ring.setStateAndWake(kFFDeviceRunning);
  }
  void TearDown() override { ring.close(); }
  // Counts the reports made for a reader's waits, which carry code 203 and "ri:" in their text.
  int Waits() {
    int n = 0;
    for (const auto& r : app.reports())
      n += r.code == 203 && r.text.find("ri:") != std::string::npos;
    return n;
  }

  // Members are destroyed in reverse order, so the ring goes first, before the play state and the
  // context it points to.
  media_ext_testing::RecordingAppCtx app;
  PlayState play;
  FFAudioCbDevice ring;
};

// Points into the vector without copying, so the vector must outlive the frame and not be resized
// meanwhile. The other fields, the taken count among them, start at 0.
FFFrame Pcm(std::vector<uint8_t>& bytes) {
  FFFrame f{};
  f.data[0] = bytes.data();
  f.size = static_cast<int32_t>(bytes.size());
  return f;
}

TEST_F(RingTest, AFrameFillsEntriesInOrder) {
  std::vector<uint8_t> pcm(5000);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<uint8_t>(i * 7);
  FFFrame frame = Pcm(pcm);
  EXPECT_FALSE(ring.push(&frame, 3));
  EXPECT_EQ(frame.taken, 5000);
  // 5000 bytes split as 2048 + 2048 + 904, so the third entry stays part-filled.
  EXPECT_EQ(ring.mEntries[0].filled, 2048);
  EXPECT_EQ(ring.mEntries[1].filled, 2048);
  EXPECT_EQ(ring.mEntries[2].filled, 904);
  EXPECT_EQ(ring.mWriteIndex, 1);
  EXPECT_EQ(memcmp(ring.mEntries[1].bytes, pcm.data() + 2048, 2048), 0);
  // A reader gets the full entries only, byte for byte.
  std::vector<uint8_t> out(4096, 0xAA);
  // 4096 bytes are just the two full entries, so the read ends without waiting for the third to
  // fill.
  EXPECT_EQ(ring.pop(out.data(), 4096, 3), 4096);
  EXPECT_EQ(memcmp(out.data(), pcm.data(), 4096), 0);
}

TEST_F(RingTest, AFullRingTakesOnlyWhatFits) {
  std::vector<uint8_t> first(3 * 2048, 1);
  FFFrame frame = Pcm(first);
  // Fills three of the four entries, leaving room for 2048 bytes.
  ring.push(&frame, 3);
  std::vector<uint8_t> pcm(5000, 2);
  frame = Pcm(pcm);
  play.answer[1] = 1;  // do not wait
  EXPECT_FALSE(ring.push(&frame, 3));
  // The caller learns from the count how far the frame got: 2952 of its 5000 bytes are left to
  // offer again.
  EXPECT_EQ(frame.taken, 2048);
  EXPECT_EQ(play.asked[1], 1);
}

TEST_F(RingTest, AnEarlyReaderWaitsInStepsAndHandsOutZeros) {
  std::vector<uint8_t> out(2048, 0xAA);
  // After the second wait the play state answers 1 to what 0, and the reader gives up: two waits,
  // no third.
  play.stop_after_waits = 2;
  // The result counts ring bytes only, so it is 0 although the whole buffer is overwritten with
  // zeros.
  EXPECT_EQ(ring.pop(out.data(), 2048, 3), 0);
  EXPECT_EQ(play.asked[2], 2);
  EXPECT_EQ(Waits(), 2);
  EXPECT_EQ(std::vector<uint8_t>(2048, 0), out);
}

TEST_F(RingTest, WhatCannotBeFilledIsZero) {
  std::vector<uint8_t> pcm(2048, 0x11);
  FFFrame frame = Pcm(pcm);
  ring.push(&frame, 3);
  std::vector<uint8_t> out(4096, 0xAA);
  // The one full entry covers the first half of the request; the reader waits once for the rest,
  // then is told to stop.
  play.stop_after_waits = 1;
  EXPECT_EQ(ring.pop(out.data(), 4096, 3), 2048);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 2048),
            std::vector<uint8_t>(2048, 0x11));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2048, out.end()),
            std::vector<uint8_t>(2048, 0));
}

TEST_F(RingTest, PlayStateOneEndsBothSidesWithoutWaiting) {
  // 8292 bytes, 100 more than the ring holds, so the push meets a full ring and would have to wait
  // there.
  std::vector<uint8_t> pcm(4 * 2048 + 100, 3);
  FFFrame frame = Pcm(pcm);
  play.answer[1] = 1;
  EXPECT_FALSE(ring.push(&frame, 3));
  EXPECT_EQ(frame.taken, 4 * 2048);
  std::vector<uint8_t> out(4 * 2048, 0xAA);
  EXPECT_EQ(ring.pop(out.data(), 4 * 2048, 3), 4 * 2048);
  // The ring is empty by now, so it is not lack of room that keeps the remaining 100 bytes from
  // being taken.
  play.answer[0] = 1;
  EXPECT_FALSE(ring.push(&frame, 3));
  EXPECT_EQ(frame.taken, 4 * 2048);
  // The play state ends this read at once, without a wait report or an ask of what 2.
  EXPECT_EQ(ring.pop(out.data(), 64, 3), 0);
  EXPECT_EQ(Waits(), 0);
  EXPECT_EQ(play.asked[2], 0);
}

// Held: what the entries hold, whole or not, and the reader's last request
// (the output plays it now) but not the ones before. Only ring devices are
// asked.
TEST_F(RingTest, HeldIsTheRingAndTheLastRequest) {
  std::vector<uint8_t> pcm(5000, 1);
  FFFrame frame = Pcm(pcm);
  EXPECT_EQ(ff_device_audio_held(&ring), 0);
  ring.push(&frame, 3);
  EXPECT_EQ(ff_device_audio_held(&ring), 5000);
  std::vector<uint8_t> out(2048);
  ASSERT_EQ(ring.pop(out.data(), 1000, 3), 1000);
  // The request of 1000 bytes leaves 4000 in the entries and still counts itself, so the sum is
  // unchanged.
  EXPECT_EQ(ff_device_audio_held(&ring), 5000);
  ASSERT_EQ(ring.pop(out.data(), 2048, 3), 2048);
  // The second request leaves 4000 - 2048 = 1952 in the entries and adds its own 2048, which makes
  // 4000; the first 1000 count as played.
  EXPECT_EQ(ff_device_audio_held(&ring), 5000 - 1000);
  EXPECT_EQ(FFAudioCbDevice::Of(&ring), &ring);
  // A plain audio device has no ring: -1 tells "cannot say" apart from the 0 of an empty ring.
  FFAudioDevice other;
  EXPECT_EQ(FFAudioCbDevice::Of(&other), nullptr);
  EXPECT_EQ(ff_device_audio_held(&other), -1);
  EXPECT_EQ(ff_device_audio_held(nullptr), -1);
}

TEST_F(RingTest, NothingMovesUnlessRunning) {
  ring.setStateAndWake(kFFDevicePaused);
  std::vector<uint8_t> pcm(100, 5);
  FFFrame frame = Pcm(pcm);
  EXPECT_FALSE(ring.push(&frame, 3));
  EXPECT_EQ(frame.taken, 0);
  std::vector<uint8_t> out(64, 0xAA);
  // Paused, the reader returns at once but still clears the buffer, so the output gets silence and
  // not old bytes.
  EXPECT_EQ(ring.pop(out.data(), 64, 3), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0));
}

TEST_F(PepperDevicesTest, AudioOpensAt44100Or48000WithOneCallbackPerEntry) {
  struct Case {
    // A rate of 22050 is raised to 44100; the two supported rates are kept.
    int32_t asked, rate;
  } cases[] = {{22050, 44100}, {44100, 44100}, {48000, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    FFDeviceParam obtained{};
    FFDeviceParam param = h.AudioParam(c.asked, &obtained);
    auto* device = dynamic_cast<CefAudioDevice*>(Open(&param));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(param.deviceId, 3);
    EXPECT_EQ(obtained.audio.format, kFFAudioS16);
    EXPECT_EQ(obtained.audio.sampleRate, c.rate);
    EXPECT_EQ(obtained.audio.channels, 2);
    EXPECT_EQ(obtained.audio.samples, 2048);
    EXPECT_EQ(obtained.audio.size, 2048u);
    // One callback takes 2048 bytes: 512 frames of two channels at two bytes a sample, which is
    // just one entry.
    EXPECT_EQ(device->mFrames, 512u);
    ASSERT_EQ(device->mEntryCount, 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(device->mEntries[i].capacity, 2048);
    EXPECT_EQ(device->state(), kFFDeviceRunning);
    ASSERT_FALSE(h.sinks().empty());
    EXPECT_EQ(h.sinks().back()->sample_rate(), c.rate);
    Close(device);
  }
}

TEST(PepperAudioOpenTest, AStreamThatCannotStartIsReportedAndRefused) {
  // The refusal has to be chosen before the host is made, so this test builds its own harness
  // instead of using the fixture's.
  DeviceHarness::Options options;
  options.refuse_audio = true;
  DeviceHarness h(options);
  ASSERT_TRUE(h.ok());
  FFDeviceParam obtained{};
  FFDeviceParam param = h.AudioParam(44100, &obtained);
  EXPECT_EQ(h.Open(&param), nullptr);
  // The id is filled in even when the open fails.
  EXPECT_EQ(param.deviceId, 3);
  bool reported = false;
  for (const auto& r : h.app().reports())
    reported |= r.code == 35 &&
                r.text.find("error:open device error,0") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(PepperDevicesTest, WrittenPcmReachesTheSink) {
  FFDeviceParam obtained{};
  FFDeviceParam param = h.AudioParam(44100, &obtained);
  FFDevice* device = Open(&param);
  ASSERT_NE(device, nullptr);
  // As much as the four entries hold: 8192 bytes, or 2048 frames of 16-bit stereo.
  std::vector<uint8_t> pcm(4 * 2048);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<uint8_t>(i * 13 + 1);
  Write(device, Pcm(pcm));
  auto* sink = h.sinks().back();
  // Playback follows the test's clock, which is moved by hand until the sink has the 2048 frames;
  // 100 steps bound the loop if they never come.
  for (int i = 0; i < 100 && sink->frames() < 2048; ++i) {
    h.clock().Advance(12000);
    h.clock().WaitForIdleWaiter(kWait);
  }
  ASSERT_GE(sink->frames(), 2048u);
  std::vector<int16_t> samples = sink->samples();
  // The sink may have taken more by now, so the samples are cut to 2048 frames of two channels,
  // the 8192 bytes written.
  samples.resize(4096);
  EXPECT_EQ(memcmp(samples.data(), pcm.data(), pcm.size()), 0);
  Close(device);
}

TEST_F(PepperDevicesTest, PauseDeletesTheStreamAndAWriteRestartsIt) {
  FFDeviceParam obtained{};
  FFDeviceParam param = h.AudioParam(44100, &obtained);
  auto* device = dynamic_cast<CefAudioDevice*>(Open(&param));
  ASSERT_NE(device, nullptr);
  int32_t pause = 1;
  h.worker().Run([&] { ff_device_set(device, kFFOptionPause, &pause); });
  EXPECT_EQ(device->state(), kFFDevicePaused);
  // Pausing gives up the stream itself, not just its playback, so running again needs a new one.
  EXPECT_TRUE(device->mAudio.is_null());
  std::vector<uint8_t> pcm(512, 1);
  // No resume is sent: the write alone starts a new stream and sets the state back to running.
  Write(device, Pcm(pcm));
  EXPECT_EQ(device->state(), kFFDeviceRunning);
  EXPECT_FALSE(device->mAudio.is_null());
  EXPECT_NE(h.Trace().find("new audio device started"), std::string::npos);
  // Resume after a pause makes a stream as well.
  h.worker().Run([&] { ff_device_set(device, kFFOptionPause, &pause); });
  pause = 0;
  h.worker().Run([&] { ff_device_set(device, kFFOptionPause, &pause); });
  EXPECT_EQ(device->state(), kFFDeviceRunning);
  EXPECT_FALSE(device->mAudio.is_null());
  Close(device);
}

}  // namespace
