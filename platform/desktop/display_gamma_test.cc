/*
 * Checks the eye-care tables and their save and restore cycle, first against a fake display that
 * counts reads and writes and can be made to fail, then against X11 ramps on a virtual display.
 * The saved tables live for the whole process, so each test that opens eye care starts with a
 * false flag of its own to force a fresh save. The virtual display test is skipped where the
 * server offers no usable ramps.
 */
#include "platform/desktop/display_gamma.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/testing/fakes.h"
#include "platform/desktop/testing/test_support.h"

namespace lorvan::desktop {
namespace {

using testing::FakeGammaDisplay;

bool SameTables(const GammaTables& a, const GammaTables& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

class DisplayGammaTest : public ::testing::Test {
 protected:
  FakeGammaDisplay fake_;  // installed while it lives
};

TEST(EyeCareTablesTest, StraightRampsFromTheOffsets) {
  // The steps are 82 + 128 = 210, 66 + 128 = 194 and 43 + 128 = 171; 255 * 210 is the 53550 below.
  // Exact comparison works because the expected values go through the same division and cast to
  // float.
  GammaTables t = EyeCareTables(82, 66, 43);
  EXPECT_EQ(t.red[0], 0.0f);
  EXPECT_EQ(t.green[0], 0.0f);
  EXPECT_EQ(t.blue[0], 0.0f);
  EXPECT_EQ(t.red[255], static_cast<float>(53550 / 65536.0));
  EXPECT_EQ(t.green[255], static_cast<float>(255 * 194 / 65536.0));
  EXPECT_EQ(t.blue[1], static_cast<float>(171 / 65536.0));
  // A step beyond 257 is capped at 65535.
  EXPECT_EQ(EyeCareTables(200, 0, 0).red[255],
            static_cast<float>(65535 / 65536.0));
}

TEST_F(DisplayGammaTest, SwitchOnSavesOnceAndSwitchOffRestores) {
  const GammaTables own = fake_.current;
  bool saved = false;
  ASSERT_TRUE(OpenEyeCare(82, 66, 43, saved));
  EXPECT_TRUE(saved);
  EXPECT_EQ(fake_.reads, 1);
  EXPECT_TRUE(SameTables(fake_.current, EyeCareTables(82, 66, 43)));

  // Already saved: the eye-care tables are not mistaken for the display's.
  ASSERT_TRUE(OpenEyeCare(82, 66, 43, saved));
  EXPECT_EQ(fake_.reads, 1);

  ASSERT_TRUE(CloseEyeCare());
  EXPECT_TRUE(SameTables(fake_.current, own));
  // The save is still held after CloseEyeCare, so only the cleared loaded flag keeps
  // RestoreDisplayGamma from writing again.
  int writes = fake_.writes;
  RestoreDisplayGamma();  // nothing of ours is loaded
  EXPECT_EQ(fake_.writes, writes);
}

TEST_F(DisplayGammaTest, EngineEndRestoresLoadedTables) {
  const GammaTables own = fake_.current;
  bool saved = false;
  ASSERT_TRUE(OpenEyeCare(82, 66, 43, saved));
  RestoreDisplayGamma();
  EXPECT_TRUE(SameTables(fake_.current, own));
  int writes = fake_.writes;
  RestoreDisplayGamma();
  EXPECT_EQ(fake_.writes, writes);
}

TEST_F(DisplayGammaTest, FailedSaveChangesNothingAndFailedLoadKeepsTheSave) {
  fake_.fail_read = true;
  bool saved = false;
  EXPECT_FALSE(OpenEyeCare(82, 66, 43, saved));
  EXPECT_FALSE(saved);
  EXPECT_EQ(fake_.writes, 0);

  fake_.fail_read = false;
  fake_.fail_write = true;
  EXPECT_FALSE(OpenEyeCare(82, 66, 43, saved));
  EXPECT_TRUE(saved);
  // One read for the failed save, one for the save that worked before the write failed.
  EXPECT_EQ(fake_.reads, 2);
}

TEST(X11GammaDisplayTest, NoDisplayFails) {
  ScopedEnv display("DISPLAY", nullptr);
  X11GammaDisplay x11;
  GammaTables tables;
  EXPECT_FALSE(x11.Read(&tables));
  EXPECT_FALSE(x11.Write(tables));
}

struct Ramps {
  std::vector<unsigned short> r, g, b;
};
Ramps ReadRamps(testing::CrtcGammaReader& reader) {
  Ramps ramps;
  reader.Read(&ramps.r, &ramps.g, &ramps.b);
  return ramps;
}

TEST(X11GammaDisplayTest, RampsOnAVirtualDisplayAreSetAndRestored) {
  testing::VirtualDisplay xvfb;
  LORVAN_START_OR_SKIP(xvfb);
  testing::CrtcGammaReader reader(xvfb.name());
  const Ramps own = ReadRamps(reader);
  LORVAN_REQUIRE_OR_SKIP(own.r.size() >= 2, "no CRTC gamma on this X server");

  X11GammaDisplay x11(xvfb.name());
  // OpenEyeCare and CloseEyeCare reach the display through GammaDisplay::Get, so x11 has to be
  // installed there to be the one tested.
  GammaDisplay::SetForTesting(&x11);
  bool saved = false;
  ASSERT_TRUE(OpenEyeCare(82, 66, 43, saved));
  Ramps loaded = ReadRamps(reader);
  ASSERT_EQ(loaded.r.size(), own.r.size());
  EXPECT_EQ(loaded.r[0], 0);
  // 53550/65536 of full scale on the last entry.
  EXPECT_NEAR(loaded.r.back(), 53550.0 / 65536 * 65535, 1.0);
  // 255 * 171 = 43605, so about 43604 is expected; the tolerance is one step of the 16-bit ramp.
  EXPECT_NEAR(loaded.b.back(), 255.0 * 171 / 65536 * 65535, 1.0);

  ASSERT_TRUE(CloseEyeCare());
  Ramps restored = ReadRamps(reader);
  // Exact equality: the ramps must survive the trip through 256 float entries and back to 16 bits.
  EXPECT_EQ(restored.r, own.r);
  EXPECT_EQ(restored.g, own.g);
  EXPECT_EQ(restored.b, own.b);
  GammaDisplay::SetForTesting(nullptr);
}

}  // namespace
}  // namespace lorvan::desktop
