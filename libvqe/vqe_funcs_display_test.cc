/*
 * Tests the eye-care and sleep page functions by sending requests to an engine and comparing whole
 * answers. Most of the tests here swap the display and the sleep blocker for fakes, whose counters
 * and recorded calls show what the engine did beyond its answer. The eye-care tests follow one
 * cycle: read and save the display's tables, write the warm ones, then write the saved ones back
 * on switch-off or at the engine's end. A last test repeats that cycle against a virtual X server
 * and reads the ramps back from it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvqe/family_test_support.h"
#include "platform/desktop/display_gamma.h"
#include "platform/desktop/testing/fakes.h"
#include "platform/desktop/testing/test_support.h"

namespace {

using lorvan::desktop::GammaTables;
using lorvan::desktop::testing::FakeGammaDisplay;
using lorvan::desktop::testing::FakeSleepBlocker;

// Compares the three channels exactly, without a tolerance: a restore has to give back the very
// floats that were saved.
bool SameTables(const GammaTables& a, const GammaTables& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

class DisplayFunctionsTest : public vqe_testing::FamilyTest {
 protected:
  // Asks through the page function, so the tests see the state as a page does. The result is the
  // whole answer text, to be compared with kOff or kOn, including its final newline.
  std::string State() { return Call("JudgeEyeCareState", "null"); }

  static constexpr const char* kOff = "{\"code\":0,\"data\":{\"state\":0}}\n";
  static constexpr const char* kOn = "{\"code\":0,\"data\":{\"state\":1}}\n";

  // Installed while they live; they outlive the engine of TearDown.
  FakeGammaDisplay display_;
  FakeSleepBlocker sleep_;
};

TEST_F(DisplayFunctionsTest, EyeCareLoadsWarmTablesOnceAndRestores) {
  // A copy, since `current` changes as soon as the engine writes to the fake.
  const GammaTables own = display_.current;
  EXPECT_EQ(State(), kOff);

  ASSERT_EQ(Call("OpenEyeCareModel", "null"), kOk);
  EXPECT_EQ(State(), kOn);
  // One read saves the display's own tables and one write loads the warm ones.
  EXPECT_EQ(display_.reads, 1);
  EXPECT_EQ(display_.writes, 1);
  for (const auto* table :
       {&display_.current.red, &display_.current.green, &display_.current.blue})
    EXPECT_EQ((*table)[0], 0.0f);
  // 53550 is 255 * 210, so the last red entry is about 0.817. Green ends at 255 * 194 / 65536,
  // about 0.755, and blue at 255 * 171 / 65536, about 0.665: blue is dimmed most, which makes the
  // picture warm.
  EXPECT_EQ(display_.current.red[255], static_cast<float>(53550 / 65536.0));
  EXPECT_EQ(display_.current.green[255],
            static_cast<float>(255 * 194 / 65536.0));
  EXPECT_EQ(display_.current.blue[255],
            static_cast<float>(255 * 171 / 65536.0));

  // Already on: nothing is loaded again.
  EXPECT_EQ(Call("OpenEyeCareModel", "null"), kOk);
  EXPECT_EQ(display_.writes, 1);

  EXPECT_EQ(Call("CloseEyeCareModel", "null"), kOk);
  EXPECT_EQ(State(), kOff);
  // The second write is the restore; the comparison below shows that it carried the saved tables.
  EXPECT_EQ(display_.writes, 2);
  EXPECT_TRUE(SameTables(display_.current, own));

  // Off: the display is not touched.
  EXPECT_EQ(Call("CloseEyeCareModel", "null"), kOk);
  EXPECT_EQ(display_.writes, 2);

  // The next switch-on saves the display's tables again.
  ASSERT_EQ(Call("OpenEyeCareModel", "null"), kOk);
  EXPECT_EQ(display_.reads, 2);
}

TEST_F(DisplayFunctionsTest, FailedSwitchOnStaysOffAndKeepsASuccessfulSave) {
  // The fake counts failed reads too: the refused read is the first and the one that succeeds on
  // the next attempt is the second. The third attempt leaves the count at 2, because the engine
  // still holds the save.
  const GammaTables own = display_.current;
  display_.fail_read = true;
  EXPECT_EQ(Call("OpenEyeCareModel", "null"), kFailed);
  EXPECT_EQ(State(), kOff);
  EXPECT_EQ(display_.writes, 0);

  // Saved, but loading fails: still off, and the save is not repeated.
  display_.fail_read = false;
  display_.fail_write = true;
  EXPECT_EQ(Call("OpenEyeCareModel", "null"), kFailed);
  EXPECT_EQ(State(), kOff);
  EXPECT_EQ(display_.reads, 2);
  display_.fail_write = false;
  ASSERT_EQ(Call("OpenEyeCareModel", "null"), kOk);
  EXPECT_EQ(display_.reads, 2);

  // A failed restore still answers 0 and switches off.
  display_.fail_write = true;
  EXPECT_EQ(Call("CloseEyeCareModel", "null"), kOk);
  EXPECT_EQ(State(), kOff);
  // The failed write left the warm tables on the display, although the engine now calls itself
  // off.
  EXPECT_FALSE(SameTables(display_.current, own));
  display_.fail_write = false;
}

TEST_F(DisplayFunctionsTest, EngineEndGivesTheDisplayItsTablesBack) {
  const GammaTables own = display_.current;
  ASSERT_EQ(Call("OpenEyeCareModel", "null"), kOk);
  ASSERT_FALSE(SameTables(display_.current, own));
  // Dropping the engine while eye care is on has to restore the tables without a CloseEyeCareModel
  // request.
  engine_.reset();
  EXPECT_TRUE(SameTables(display_.current, own));
}

TEST_F(DisplayFunctionsTest, EngineEndLeavesARestoredDisplayAlone) {
  ASSERT_EQ(Call("OpenEyeCareModel", "null"), kOk);
  ASSERT_EQ(Call("CloseEyeCareModel", "null"), kOk);
  // The count is compared, not the tables: a needless second restore would write equal tables and
  // go unnoticed.
  int writes = display_.writes;
  engine_.reset();
  EXPECT_EQ(display_.writes, writes);
}

TEST_F(DisplayFunctionsTest, DisableSleepPassesTheFlagAndLogsIt) {
  std::filesystem::path log = OpenLog(FileLogger::Instance(), "vqe.log");
  // `calls_after` is the blocker's whole history up to that case, so the cases depend on their
  // order. A refused request repeats the list of the case before it, which shows that nothing
  // reached the blocker.
  struct Case {
    const char* request;
    const char* answer;
    std::vector<bool> calls_after;
  } cases[] = {
      // Releasing before any enable is passed on; the blocker holds nothing.
      {R"({"funcName":"DisableSleep","params":{"enable":false}})",
       kOk,
       {false}},
      {R"({"funcName":"DisableSleep","params":{"enable":true}})",
       kOk,
       {false, true}},
      // A second enable while held: the blocker keeps its one pair.
      {R"({"funcName":"DisableSleep","params":{"enable":1}})",
       kOk,
       {false, true, true}},
      {R"({"funcName":"DisableSleep"})", kFailed, {false, true, true}},
      {R"({"funcName":"DisableSleep","params":{}})",
       kFailed,
       {false, true, true}},
      {R"({"funcName":"DisableSleep","params":{"enable":null}})",
       kFailed,
       {false, true, true}},
      {R"({"funcName":"DisableSleep","params":{"enable":"yes"}})",
       kFailed,
       {false, true, true}},
      {R"({"funcName":"DisableSleep","params":[true]})",
       kFailed,
       {false, true, true}},
      {R"({"funcName":"DisableSleep","params":{"enable":false}})",
       kOk,
       {false, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Call(std::string(c.request)), c.answer);
    EXPECT_EQ(sleep_.calls(), c.calls_after);
  }
  std::string text = ReadLog(FileLogger::Instance(), log);
  // The flag is logged as a number: false gives "enable:0", and both true and 1 give "enable:1".
  EXPECT_NE(text.find("enable:0"), std::string::npos);
  EXPECT_NE(text.find("enable:1"), std::string::npos);
}

// On a real X server (Xvfb) the ramps read back are the warm ones while eye
// care is on, and the display's own after switch-off and after the engine's
// end.
using VirtualDisplayTest = vqe_testing::FamilyTest;

TEST_F(VirtualDisplayTest, EyeCareRampsComeBackFromTheServer) {
  lorvan::desktop::testing::VirtualDisplay xvfb;
  LORVAN_START_OR_SKIP(xvfb);
  lorvan::desktop::testing::CrtcGammaReader reader(xvfb.name());
  std::vector<unsigned short> r, g, b;
  // Clears the vectors first, so that values from an earlier reading cannot pass for new ones.
  auto read = [&] {
    r.clear(), g.clear(), b.clear();
    return reader.Read(&r, &g, &b);
  };
  LORVAN_REQUIRE_OR_SKIP(read() && r.size() >= 2,
                         "no CRTC gamma on this X server");
  // Copies, because the next read() overwrites r, g and b.
  const std::vector<unsigned short> own_r = r, own_g = g, own_b = b;

  lorvan::desktop::X11GammaDisplay x11(xvfb.name());
  // The engine now uses `x11`, a local object, so the pointer is taken back at the end of the
  // test, before `x11` goes out of scope.
  lorvan::desktop::GammaDisplay::SetForTesting(&x11);
  ASSERT_EQ(Call("OpenEyeCareModel", "null"), kOk);
  ASSERT_TRUE(read());
  EXPECT_EQ(r.front(), 0);
  // The server's ramps are 16-bit: 53550 / 65536 * 65535 is about 53549.2, and the tolerance of 1
  // allows for rounding either way. Just the two ends are checked, as the ramp's length is up to
  // the server.
  EXPECT_NEAR(r.back(), 53550.0 / 65536 * 65535, 1.0);
  EXPECT_NEAR(g.back(), 255.0 * 194 / 65536 * 65535, 1.0);
  EXPECT_NEAR(b.back(), 255.0 * 171 / 65536 * 65535, 1.0);

  ASSERT_EQ(Call("CloseEyeCareModel", "null"), kOk);
  ASSERT_TRUE(read());
  EXPECT_EQ(r, own_r);
  EXPECT_EQ(g, own_g);
  EXPECT_EQ(b, own_b);

  ASSERT_EQ(Call("OpenEyeCareModel", "null"), kOk);
  // The second way back: the engine ends while the warm ramps are loaded.
  engine_.reset();
  ASSERT_TRUE(read());
  EXPECT_EQ(r, own_r);
  EXPECT_EQ(b, own_b);
  lorvan::desktop::GammaDisplay::SetForTesting(nullptr);
}

}  // namespace
