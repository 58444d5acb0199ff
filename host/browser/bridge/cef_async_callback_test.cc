// The engine and the audio/video library call the host callback by slot:
// each of the bridge's 29 operations, called through the interface, must do
// its own work and nothing another operation does.
#include "platform/host_callback/cef_async_callback.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "host/browser/testing/bridge_test.h"
#include "host/browser/update/update_check.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// Gives each test a bridge plus the things its operations act on, and reads them back through
// Observe. The update server and the app folder are added here to what the base fixture sets up.
class CefAsyncCallbackTest : public testing::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // The update configuration comes from a local server; an update started
    // from it makes its folder in a bundle without an updater.
    ASSERT_TRUE(config_.Start());
    // With an empty path, frameworks() would be relative and the folders would land in the working
    // directory.
    ASSERT_FALSE(temp_.path().empty());
    fs::create_directories(frameworks());
    // This setting outlives the fixture object, so TearDown has to undo it.
    SetAppDirForTesting(app_dir_.string());
  }
  void TearDown() override {
    BridgeTest::TearDown();
    SetAppDirForTesting("");
  }

  fs::path frameworks() const {
    return app_dir_ / "Lorvan.app" / "Contents" / "Frameworks";
  }

  // Everything an operation can change that the test can see, by name.
  std::map<std::string, std::string> Observe(my_runner* runner) {
    // The calls are joined into one text, so a repeated call makes it longer and shows as a
    // change, even with the same name and arguments.
    std::string window;
    for (const std::string& call : window_->calls)
      window += call + ",";
    std::string engine;
    for (const std::string& call : engine_.calls())
      engine += call + ",";
    // Flags, counters and sizes become text, so that one comparison serves them all. A new kind of
    // effect has to get an entry here before the slot test can notice it.
    return {
        {"engine", engine},
        {"scripts", std::to_string(browser_->main()->scripts().size())},
        {"window", window},
        {"force closes", std::to_string(browser_->host()->force_closes)},
        {"backs", std::to_string(browser_->backs)},
        {"zoom", std::to_string(browser_->host()->zoom)},
        {"quitting", std::to_string(runner->quitting())},
        {"in class", std::to_string(runner->in_class())},
        {"small class", std::to_string(runner->small_class())},
        {"update fetches", std::to_string(config_.server().Requests().size())},
        {"update started", std::to_string(fs::exists(frameworks() / "temp"))},
        {"names looked up", std::to_string(resolver_.asked.size())},
    };
  }

  testing::UpdateConfigServer config_;
  // app_dir_ is initialized from temp_, so temp_ has to be declared first.
  lorvan::TempDir temp_{"lorvan_slots"};
  const fs::path app_dir_ = temp_.path();
};

// Calls the operations one after another on the same bridge and compares Observe before and after
// each. State carries over from slot to slot, so the order of the table matters.
TEST_F(CefAsyncCallbackTest, EachSlotReachesItsBridgeOperation) {
  my_runner* runner = BoundBridge();
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromString("Lorvan IsTest");
  runner->SetCommandLine(command_line);
  ASSERT_TRUE(Query("{}", new testing::QueryCallback()));  // binds the frame
  // Drops what the setup caused, since the engine's calls are compared as a whole at the end.
  engine_.ClearCalls();
  // Through the interface pointer the calls go by the virtual table, as an outside caller's do.
  CEFAsyncCallback* callback = runner;

  // Each call answers a text for its result ("" for none). Later calls of
  // operations without effect pass false where an earlier operation set a
  // flag to true, so that landing in that operation would show.
  char version[64] = {};
  const char* website = nullptr;
  // changes lists the Observe names in alphabetical order, because they are collected by walking a
  // std::map.
  const struct Slot {
    const char* name;
    std::function<std::string()> call;
    std::string answer;
    std::vector<std::string> changes;
  } slots[] = {
      {"RunCefSucceed",
       [&] {
         callback->RunCefSucceed();
         return "";
       },
       "",
       {"engine"}},
      {"DispatchStatusEventAsync",
       [&] {
         // The line break at the end is kept: the script expected below is the opening of
         // onCefCallback, then the text, the line break and the closing bracket.
         callback->DispatchStatusEventAsync(nullptr, "{\"e\":1}\n");
         return "";
       },
       "",
       {"scripts"}},
      {"DispatchMessageSync",
       [&] {
         callback->DispatchMessageSync("OnRecvPipeMsg", "data");
         return "";
       },
       "",
       {}},
      {"QuitApp",
       [&] {
         // The runner stays in the quitting state from here on, so the later slots are tested in
         // that state.
         callback->QuitApp();
         return "";
       },
       "",
       {"force closes", "quitting"}},
      {"ToggleFullscreen",
       [&] {
         callback->ToggleFullscreen(true, false);
         return "";
       },
       "",
       {"window"}},
      {"SetEnterClass",
       [&] {
         callback->SetEnterClass(true);
         return "";
       },
       "",
       {"in class"}},
      {"SetSmallClass",
       [&] {
         callback->SetSmallClass(true);
         return "";
       },
       "",
       {"small class"}},
      {"SetMinimize",
       [&] {
         callback->SetMinimize();
         return "";
       },
       "",
       {"window"}},
      {"PowerOff",
       [&] {
         callback->PowerOff();
         return "";
       },
       "",
       {}},
      {"ModifyZoom",
       [&] {
         // 0.5 is exact in a float, so the comparison as a double below holds.
         callback->ModifyZoom(0.5f);
         return "";
       },
       "",
       {"zoom"}},
      {"Show",
       [&] {
         callback->Show(3);
         return "";
       },
       "",
       {"window"}},
      {"SetWindowStyle",
       [&] {
         // By now small class is 1. If this call landed in SetSmallClass, it would drop to 0 and
         // show as an unexpected change.
         callback->SetWindowStyle(false);
         return "";
       },
       "",
       {}},
      {"OpenFileDialog",
       [&] {
         callback->OpenFileDialog("*.png", false);
         return "";
       },
       "",
       {}},
      {"ChangeSkin",
       [&] {
         callback->ChangeSkin("dark");
         return "";
       },
       "",
       {}},
      {"GetNewCefVersion",
       [&] {
         callback->GetNewCefVersion(version);
         return std::string(version);
       },
       "9.1.0",
       {"update fetches"}},
      {"GetNewCefVersionTea",
       [&] {
         // Clears the text left by GetNewCefVersion, which is the same 9.1.0 and would hide a call
         // that writes nothing.
         std::memset(version, 0, sizeof(version));
         callback->GetNewCefVersionTea(version);
         return std::string(version);
       },
       "9.1.0",
       {"update fetches"}},
      {"StartUpdateCef",
       [&] {
         // No further update fetch is expected here, only the temp folder under frameworks().
         callback->StartUpdateCef();
         return "";
       },
       "",
       {"update started"}},
      {"SetSecurityLock",
       [&] { return std::to_string(callback->SetSecurityLock(false, "pw")); },
       "1",
       {}},
      {"IsLocked",
       [&] { return std::to_string(callback->IsLocked()); },
       "0",
       {}},
      {"ChangeWindowSize",
       [&] {
         callback->ChangeWindowSize(800, 600);
         return "";
       },
       "",
       {}},
      {"ShowDevTools",
       [&] {
         callback->ShowDevTools();
         return "";
       },
       "",
       {}},
      {"NotifyWindowClose",
       [&] {
         callback->NotifyWindowClose();
         return "";
       },
       "",
       {}},
      {"SetCrashUserId",
       [&] {
         callback->SetCrashUserId("42");
         return "";
       },
       "",
       {}},
      {"NotifyChangeSpecialWindow",
       [&] {
         callback->NotifyChangeSpecialWindow(false);
         return "";
       },
       "",
       {}},
      {"NotifyEnterClass",
       [&] {
         callback->NotifyEnterClass(false, "room");
         return "";
       },
       "",
       {}},
      {"ChangeTitleColor",
       [&] {
         callback->ChangeTitleColor("#fff");
         return "";
       },
       "",
       {}},
      {"GoBack",
       [&] {
         callback->GoBack();
         return "";
       },
       "",
       {"backs"}},
      {"CheckWebsiteDNS",
       [&] {
         // The expected answer is 1 without the word written, so the call has to return true and
         // leave the pointer null.
         bool passed = callback->CheckWebsiteDNS(&website);
         return std::to_string(passed) + (website ? " written" : "");
       },
       "1",
       {}},
      {"CheckDNS",
       [&] { return std::to_string(callback->CheckDNS("known.test")); },
       "1",
       {"names looked up"}},
  };
  // An entry dropped from the table stops the build.
  static_assert(std::size(slots) == 29);
  for (const Slot& slot : slots) {
    SCOPED_TRACE(slot.name);
    // Taken anew for each slot, so effects of earlier slots do not count.
    std::map<std::string, std::string> before = Observe(runner);
    EXPECT_EQ(slot.call(), slot.answer);
    Pump();  // requests posted to the UI thread land now
    std::map<std::string, std::string> after = Observe(runner);
    std::vector<std::string> changes;
    for (const auto& [name, value] : after) {
      if (before[name] != value)
        changes.push_back(name);
    }
    // Comparing the whole list catches a missing effect as well as an extra one.
    EXPECT_EQ(changes, slot.changes);
  }
  // What the effects were, in order.
  EXPECT_EQ(engine_.calls(), std::vector<std::string>{"SetCefRunSucceed"});
  EXPECT_EQ(browser_->main()->scripts().back().code,
            "onCefCallback({\"e\":1}\n)");
  EXPECT_EQ(window_->calls,
            (std::vector<std::string>{"ToggleFullscreen:1", "SetMinimize",
                                      "Show:3"}));
  EXPECT_DOUBLE_EQ(browser_->host()->zoom, 0.5);
  // Only CheckDNS asked the resolver; CheckWebsiteDNS passed without a look-up.
  ASSERT_EQ(resolver_.asked.size(), 1u);
  EXPECT_EQ(resolver_.asked[0].first, "known.test");
}

// Callers reach the operations by slot, so each must sit at its position in
// the virtual table. A pointer to a virtual member holds 1 + the slot's byte
// offset in its first word (the Itanium C++ ABI used here).
template <class F>
std::ptrdiff_t Slot(F member) {
  std::ptrdiff_t words[2];
  // The second word is the adjustment of the this pointer. Where member pointers have another
  // size, the build fails here instead of the test reading wrong slots.
  static_assert(sizeof(member) == sizeof(words));
  std::memcpy(words, &member, sizeof(words));
  // With 8-byte pointers, slot 2 is at byte 16, so the word holds 17 and (17 - 1) / 8 = 2.
  return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The test above calls by name, so it would still pass if the interface were reordered; this one
// would fail. RunCefSucceed has to be slot 0, so no other virtual member may come before it, and
// new ones belong after the last.
TEST(CefAsyncCallbackSlotsTest, OperationsKeepTheirSlots) {
  using C = CEFAsyncCallback;
  const std::ptrdiff_t slots[] = {
      Slot(&C::RunCefSucceed),
      Slot(&C::DispatchStatusEventAsync),
      Slot(&C::DispatchMessageSync),
      Slot(&C::QuitApp),
      Slot(&C::ToggleFullscreen),
      Slot(&C::SetEnterClass),
      Slot(&C::SetSmallClass),
      Slot(&C::SetMinimize),
      Slot(&C::PowerOff),
      Slot(&C::ModifyZoom),
      Slot(&C::Show),
      Slot(&C::SetWindowStyle),
      Slot(&C::OpenFileDialog),
      Slot(&C::ChangeSkin),
      Slot(&C::GetNewCefVersion),
      Slot(&C::GetNewCefVersionTea),
      Slot(&C::StartUpdateCef),
      Slot(&C::SetSecurityLock),
      Slot(&C::IsLocked),
      Slot(&C::ChangeWindowSize),
      Slot(&C::ShowDevTools),
      Slot(&C::NotifyWindowClose),
      Slot(&C::SetCrashUserId),
      Slot(&C::NotifyChangeSpecialWindow),
      Slot(&C::NotifyEnterClass),
      Slot(&C::ChangeTitleColor),
      Slot(&C::GoBack),
      Slot(&C::CheckWebsiteDNS),
      Slot(&C::CheckDNS),
  };
  static_assert(std::size(slots) == 29);
  for (std::ptrdiff_t i = 0; i < 29; ++i)
    EXPECT_EQ(slots[i], i) << "operation " << i;
}

}  // namespace
}  // namespace client
