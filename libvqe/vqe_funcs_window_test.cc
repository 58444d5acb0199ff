/*
 * Tests the window and host requests through the engine's name table, as a page would call them.
 * The scripted host records its calls as text such as "Show(2)", and the library's calls are read
 * from a separate log, so a test can tell which of the two was told. The base fixture supplies an
 * engine with a host callback but no library until GiveLibrary is called. Tests that need clean
 * state between cases call FreshEngine first and set up the library, the callback or the scripted
 * results afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "libvqe/family_test_support.h"
#include "shared_files/file_logger.h"

namespace {

using Calls = std::vector<std::string>;

// Fixes the two configured hosts for the tests in this suite.
class WindowFunctionsTest : public vqe_testing::FamilyTest {
 protected:
  // CheckDNS reads these two through the settings "web_host" and "picture_host", so its expected
  // calls can name fixed hosts whatever the machine's own environment holds.
  lorvan::ScopedEnv web_host_{"LORVAN_WEB_HOST", "room.example.test"};
  lorvan::ScopedEnv picture_host_{"LORVAN_PICTURE_HOST", "img.example.test"};
};

// One request with its exact answer. The host list holds the calls this request alone should add;
// an empty list means the host must not be called.
struct RequestCase {
  const char* name;
  const char* params;
  const char* answer;
  Calls host;
};

// With a host callback and a library object, as in a class.
TEST_F(WindowFunctionsTest, RequestsReachTheHostWithTheirArguments) {
  // Without a library SetEnterClass would be refused, and its accepted cases below would fail.
  GiveLibrary();
  const char* ok = kOk;
  const char* no = kFailed;
  // The order matters for the requests that reach the library or carry a password, since those
  // records are compared as a whole after the loop. A new SetEnterClass, ChangeSkin or lock case
  // has to be added to those lists as well.
  RequestCase cases[] = {
      {"Shutdown", "null", ok, {"QuitApp()"}},
      {"SetEnterClass", "{\"isEnter\":true}", ok, {"SetEnterClass(true)"}},
      {"SetEnterClass", "{\"isEnter\":0}", ok, {"SetEnterClass(false)"}},
      {"SetEnterClass", "{}", no, {}},
      {"SetEnterClass", "[true]", no, {}},
      {"SetEnterClass", "{\"isEnter\":\"yes\"}", no, {}},
      {"SetMinimize", "null", ok, {"SetMinimize()"}},
      {"NotifyWindowClose", "null", ok, {"NotifyWindowClose()"}},
      {"NotifyChangeSpecialWindow",
       "{\"status\":true}",
       ok,
       {"NotifyChangeSpecialWindow(true)"}},
      {"NotifyChangeSpecialWindow", "{\"status\":1}", no, {}},
      {"NotifyChangeSpecialWindow", "null", no, {}},
      {"Show", "{\"mode\":2}", ok, {"Show(2)"}},
      {"Show", "{\"mode\":3.9}", ok, {"Show(3)"}},
      {"Show", "{\"mode\":4294967296}", no, {}},
      {"Show", "{}", no, {}},
      {"PowerOff", "null", ok, {"PowerOff()"}},
      {"ToggleFullScreen",
       "{\"fullscreen\":true,\"occupiedModel\":false}",
       ok,
       {"ToggleFullscreen(true,false)"}},
      {"ToggleFullScreen",
       "{\"fullscreen\":false,\"occupiedModel\":1}",
       ok,
       {"ToggleFullscreen(false,true)"}},
      {"ToggleFullScreen", "{\"fullscreen\":true}", no, {}},
      {"ToggleFullScreen", "{\"occupiedModel\":true}", no, {}},
      {"ZoomIn", "null", ok, {"ModifyZoom(0.500000)"}},
      {"ZoomOut", "null", ok, {"ModifyZoom(-0.500000)"}},
      {"SetWindowStyle", "{\"hasTitle\":false}", ok, {"SetWindowStyle(false)"}},
      {"SetWindowStyle", "{}", no, {}},
      {"OpenFileDialog",
       "{\"acceptFilters\":\"png;jpg\",\"multiSelect\":true}",
       ok,
       {"OpenFileDialog(png;jpg,true)"}},
      {"OpenFileDialog",
       "{\"acceptFilters\":\"png\",\"multiSelect\":\"yes\"}",
       ok,
       {"OpenFileDialog(png,false)"}},
      {"OpenFileDialog",
       "{\"acceptFilters\":\"png\"}",
       ok,
       {"OpenFileDialog(png,false)"}},
      {"OpenFileDialog", "{\"acceptFilters\":5}", no, {}},
      {"ChangeSkin", "{\"value\":\"dark\"}", ok, {"ChangeSkin(dark)"}},
      {"ChangeSkin", "{\"value\":1}", no, {}},
      {"NotifyEnterClass",
       "{\"className\":\"Maths\",\"enterStatus\":true}",
       ok,
       {"NotifyEnterClass(true,Maths)"}},
      {"NotifyEnterClass",
       "{\"className\":12,\"enterStatus\":false}",
       ok,
       {"NotifyEnterClass(false,12)"}},
      {"NotifyEnterClass", "{\"enterStatus\":true}", no, {}},
      {"NotifyEnterClass", "{\"className\":\"Maths\"}", no, {}},
      {"UpdateCef", "null", ok, {"StartUpdateCef()"}},
      {"ShowDevTools", "null", ok, {"ShowDevTools()"}},
      {"GoBack", "null", ok, {"GoBack()"}},
      {"GetLockStatus",
       "null",
       "{\"code\":0,\"data\":\"unlocked\"}\n",
       {"IsLocked()"}},
      {"LockCef", "{\"password\":\"s3cret\"}", ok, {"SetSecurityLock(true)"}},
      {"UnLockCef", "{\"password\":1234}", ok, {"SetSecurityLock(false)"}},
      {"LockCef", "{}", no, {}},
      {"UnLockCef", "\"s3cret\"", no, {}},
      {"StartUpdate", "null", ok, {}},
      {"ChangeCefSize", "null", ok, {}},
      {"GetResolution", "null", ok, {}},
      {"ChangeTitleColor", "{\"color\":\"red\"}", no, {}},
      {"EnableTabletInputService", "null", no, {}},
      {"TabletCanvas", "null", no, {}},
      {"TabletSupport", "null", no, {}},
      {"ReloadTablet", "null", no, {}},
      {"RecSystemPlayout", "null", no, {}},
      {"RecWbAudioPlayout", "null", no, {}},
      {"FixDnsServer", "null", no, {}},
      {"ClearCache", "null", no, {}},
  };
  // Counts the host calls already compared. The engine is shared by the cases, so the host's
  // record keeps growing.
  size_t seen = 0;
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.params);
    EXPECT_EQ(Call(c.name, c.params), c.answer);
    Calls all = scripted_->Calls();
    // Takes just the calls made since the last case. After Shutdown and two accepted SetEnterClass
    // requests seen is 3; the refused "{}" adds nothing, so the range is empty and matches its
    // empty list.
    EXPECT_EQ(Calls(all.begin() + seen, all.end()), c.host);
    seen = all.size();
  }
  // The library heard the class state and the skin, in order.
  EXPECT_EQ(strova_testing::CallLog(),
            Calls({R"(["SetInClass",true])", R"(["SetInClass",false])",
                   R"(["SetSkin","dark"])"}));
  // Passwords are recorded apart from the calls, which is why the table shows just
  // SetSecurityLock(true). The number 1234 arrives as text, and the two refused lock requests
  // leave nothing here.
  EXPECT_EQ(scripted_->passwords, Calls({"s3cret", "1234"}));
}

// Separates requests that insist on a host from those that treat it as optional: SetWindowStyle,
// NotifyEnterClass and ShowDevTools still succeed with nobody to tell. The parameters are valid
// where a request needs them, so the failures come from the missing listeners.
TEST_F(WindowFunctionsTest, WithoutCallbackOrLibrary) {
  engine_->hostCallback = nullptr;
  struct Case {
    const char* name;
    const char* params;
    const char* answer;
  } cases[] = {
      {"SetEnterClass", "{\"isEnter\":true}", kFailed},
      {"SetMinimize", "null", kFailed},
      {"NotifyWindowClose", "null", kFailed},
      {"NotifyChangeSpecialWindow", "{\"status\":true}", kFailed},
      {"Show", "{\"mode\":1}", kFailed},
      {"PowerOff", "null", kFailed},
      {"SetWindowStyle", "{\"hasTitle\":true}", kOk},
      {"NotifyEnterClass", "{\"className\":\"a\",\"enterStatus\":true}", kOk},
      {"ShowDevTools", "null", kOk},
      {"GoBack", "null", kFailed},
      {"CheckDNS", "null", kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.name, c.params), c.answer);
  }
  // No library was given either, so none of these requests may have left a call in its log.
  EXPECT_TRUE(strova_testing::CallLog().empty());
}

// Here the host is present and the library is not. The single recorded call also shows that the
// refused SetEnterClass stopped before it told the host.
TEST_F(WindowFunctionsTest, SetEnterClassNeedsTheLibraryAndChangeSkinDoesNot) {
  EXPECT_EQ(Call("SetEnterClass", "{\"isEnter\":true}"), kFailed);
  EXPECT_EQ(Call("ChangeSkin", "{\"value\":\"light\"}"), kOk);
  EXPECT_EQ(scripted_->Calls(), Calls({"ChangeSkin(light)"}));
}

TEST_F(WindowFunctionsTest, SetSmallClassKeepsTheFlagWhoeverHearsIt) {
  // The first two fields choose who is present. The flag is the engine's value after the request,
  // which is true even in the case where both are absent and the answer is a failure.
  struct Case {
    bool callback;
    bool library;
    const char* params;
    const char* answer;
    bool flag;
    Calls host;
    Calls library_calls;
  } cases[] = {
      {true,
       true,
       "{\"isSmallClass\":true}",
       kOk,
       true,
       {"SetSmallClass(true)"},
       {}},
      {false,
       true,
       "{\"isSmallClass\":true}",
       kOk,
       true,
       {},
       {R"(["SetSmallClassMode",true])"}},
      {false, false, "{\"isSmallClass\":true}", kFailed, true, {}, {}},
      {true,
       false,
       "{\"isSmallClass\":false}",
       kOk,
       false,
       {"SetSmallClass(false)"},
       {}},
      {true, true, "{}", kFailed, false, {}, {}},
      {true, true, "{\"isSmallClass\":[1]}", kFailed, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // Needed for each case: the stored flag, the detached callback and the library would otherwise
    // carry over. The refused cases expect false because a new engine starts with the flag off.
    FreshEngine();
    if (c.library)
      GiveLibrary();
    // Detaching the callback leaves scripted_ itself in place, so its empty record can still be
    // checked below.
    if (!c.callback)
      engine_->hostCallback = nullptr;
    EXPECT_EQ(Call("SetSmallClass", c.params), c.answer);
    // Checked apart from the answer, because the flag can change although the request fails.
    EXPECT_EQ(engine_->smallClass, c.flag);
    EXPECT_EQ(scripted_->Calls(), c.host);
    EXPECT_EQ(strova_testing::CallLog(), c.library_calls);
  }
}

// Covers answers built from constants or stored values. The stored ones are read first on an
// untouched engine and again after the setters have run.
TEST_F(WindowFunctionsTest, StoredAndFixedAnswers) {
  EXPECT_EQ(Call("GetVersion", "null"),
            "{\"code\":0,\"data\":{\"machineId\":\"\",\"proVersion\":\"8.8.9\","
            "\"version\":\"8.8.9\"}}\n");
  EXPECT_EQ(Call("GetCefRole", "null"),
            "{\"code\":0,\"data\":{\"role\":\"2\"}}\n");
  // The port is text even when unset, hence the quotes round -1.
  EXPECT_EQ(Call("GetServerPort", "null"),
            "{\"code\":0,\"data\":{\"port\":\"-1\"}}\n");
  EXPECT_EQ(Call("GetFullscreenState", "null"),
            "{\"code\":0,\"data\":{\"isFullscreen\":\"\"}}\n");
  EXPECT_EQ(Call("GetClientLoginPage", "null"),
            "{\"code\":0,\"data\":{\"login_page\":\"\"}}\n");
  // The URL has slashes and a query so that the answer also shows these characters coming through
  // unescaped.
  engine_->SetLoginURL("https://login.example.test/?a=1");
  engine_->SetFullscreenState("true");
  EXPECT_EQ(Call("GetClientLoginPage", "null"),
            "{\"code\":0,\"data\":{\"login_page\":\"https://"
            "login.example.test/?a=1\"}}\n");
  EXPECT_EQ(Call("GetFullscreenState", "null"),
            "{\"code\":0,\"data\":{\"isFullscreen\":\"true\"}}\n");
  // Parameters and host are both fine here, so the two failures can come only from the host's own
  // refusal.
  scripted_->lock_answer = false;
  EXPECT_EQ(Call("LockCef", "{\"password\":\"x\"}"), kFailed);
  EXPECT_EQ(Call("UnLockCef", "{\"password\":\"x\"}"), kFailed);
}

// Pins the order of the checks: the website first, then the web host, the picture host and last
// the page's names. Both the host's calls and the result array have to follow it.
TEST_F(WindowFunctionsTest, CheckDnsChecksInOrderAndFailsWithCodeTwo) {
  struct Case {
    const char* params;
    // Null stands for a host that leaves the name unset, which files the result under "website".
    const char* website;
    // Names the scripted host reports as failed. The case with the empty name makes the website
    // check fail; its parameters are a bare array, so the name inside is not checked.
    std::set<std::string> failing;
    Calls host;
    const char* answer;
  } cases[] = {
      {"null",
       nullptr,
       {},
       {"CheckWebsiteDNS()", "CheckDNS(room.example.test)",
        "CheckDNS(img.example.test)"},
       "{\"code\":0,\"data\":{\"domainDnsResult\":[{\"website\":true},"
       "{\"room.example.test\":true},{\"img.example.test\":true}]}}\n"},
      {"{\"domainList\":[5,\"cdn.example.test\",null,\"b.example.test\"]}",
       "www.example.test",
       {},
       {"CheckWebsiteDNS()", "CheckDNS(room.example.test)",
        "CheckDNS(img.example.test)", "CheckDNS(cdn.example.test)",
        "CheckDNS(b.example.test)"},
       "{\"code\":0,\"data\":{\"domainDnsResult\":[{\"www.example.test\":true},"
       "{\"room.example.test\":true},{\"img.example.test\":true},"
       "{\"cdn.example.test\":true},{\"b.example.test\":true}]}}\n"},
      // One failed check gives code 2 and every element still.
      {"{\"domainList\":[\"cdn.example.test\"]}",
       nullptr,
       {"img.example.test"},
       {"CheckWebsiteDNS()", "CheckDNS(room.example.test)",
        "CheckDNS(img.example.test)", "CheckDNS(cdn.example.test)"},
       "{\"code\":2,\"data\":{\"domainDnsResult\":[{\"website\":true},"
       "{\"room.example.test\":true},{\"img.example.test\":false},"
       "{\"cdn.example.test\":true}]}}\n"},
      {"{\"domainList\":[\"cdn.example.test\"]}",
       nullptr,
       {"cdn.example.test"},
       {"CheckWebsiteDNS()", "CheckDNS(room.example.test)",
        "CheckDNS(img.example.test)", "CheckDNS(cdn.example.test)"},
       "{\"code\":2,\"data\":{\"domainDnsResult\":[{\"website\":true},"
       "{\"room.example.test\":true},{\"img.example.test\":true},"
       "{\"cdn.example.test\":false}]}}\n"},
      {"[\"cdn.example.test\"]",
       nullptr,
       {""},
       {"CheckWebsiteDNS()", "CheckDNS(room.example.test)",
        "CheckDNS(img.example.test)"},
       "{\"code\":2,\"data\":{\"domainDnsResult\":[{\"website\":false},"
       "{\"room.example.test\":true},{\"img.example.test\":true}]}}\n"},
      {"{\"domainList\":\"cdn.example.test\"}",
       nullptr,
       {},
       {"CheckWebsiteDNS()", "CheckDNS(room.example.test)",
        "CheckDNS(img.example.test)"},
       "{\"code\":0,\"data\":{\"domainDnsResult\":[{\"website\":true},"
       "{\"room.example.test\":true},{\"img.example.test\":true}]}}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    // Has to come before the two assignments, which script the host for this case, and it keeps
    // one case's calls out of the next one's comparison.
    FreshEngine();
    scripted_->website = c.website;
    scripted_->failing = c.failing;
    EXPECT_EQ(Call("CheckDNS", c.params), c.answer);
    EXPECT_EQ(scripted_->Calls(), c.host);
    // The stored result is the answer's data.
    int code = std::string(c.answer).find("\"code\":2") != std::string::npos;
    // The search gives 0 or 1, so doubling it gives back the code 0 or 2. Building the answer
    // again from the stored value and getting the same text shows that dnsResult was kept in full.
    EXPECT_EQ(std::string(engine_->FailedCode(engine_->dnsResult, code * 2)),
              c.answer);
  }
}

// Runs the two version requests over an empty buffer, one with bytes after the terminator, and a
// full one.
TEST_F(WindowFunctionsTest, NewVersionTextsAreCutAtTheBufferEnd) {
  // Opened before the requests so that their lines land in this file, which is read back at the
  // end.
  std::filesystem::path log = OpenLog(FileLogger::Instance(), "vqe.log");
  struct Case {
    // Raw bytes for the host to write, zeros included. The second case passes a length of 10
    // because a plain literal would end at its inner zero and lose "junk".
    std::string bytes;
    const char* version;
  } cases[] = {
      {"", ""},
      {std::string("9.1.0\0junk", 10), "9.1.0"},
      // A host that fills all 64 bytes without a terminating zero.
      {std::string(64, '7'),
       "777777777777777777777777777777777777777777777777"
       "777777777777777"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    scripted_->version_bytes = c.bytes;
    // The same text is expected from both requests, as they share the buffer rule and the answer's
    // key. For 64 sevens it holds 63.
    std::string expected =
        std::string("{\"code\":0,\"data\":{\"new_version\":\"") + c.version +
        "\"}}\n";
    EXPECT_EQ(Call("GetNewCefVersion", "null"), expected);
    EXPECT_EQ(Call("GetNewCefVersionTea", "null"), expected);
  }
  std::string text = ReadLog(FileLogger::Instance(), log);
  EXPECT_NE(text.find("|GetNewCefVersion|9.1.0\n"), std::string::npos) << text;
  // The logged version is cut as well: the newline straight after 63 sevens rules out a 64th.
  EXPECT_NE(text.find("|GetNewCefVersionTea|" + std::string(63, '7') + "\n"),
            std::string::npos)
      << text;
}

// Checks what is written to the log and, for the lock requests, what must not be.
TEST_F(WindowFunctionsTest, LogLinesAndNoPasswordInThem) {
  std::filesystem::path log = OpenLog(FileLogger::Instance(), "vqe.log");
  // Both passwords share the start "hunter2", so one search further down covers the lock and the
  // unlock request.
  EXPECT_EQ(Call("LockCef", "{\"password\":\"hunter2-lock\"}"), kOk);
  EXPECT_EQ(Call("UnLockCef", "{\"password\":\"hunter2-unlock\"}"), kOk);
  EXPECT_EQ(Call("GoBack", "null"), kOk);
  // The answer is covered by another test; this call is made for its log line.
  Call("CheckDNS", "null");
  // Detached last, because the requests above need the host and the GoBack below has to take its
  // failing path.
  engine_->hostCallback = nullptr;
  EXPECT_EQ(Call("GoBack", "null"), kFailed);
  std::string text = ReadLog(FileLogger::Instance(), log);
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  // Shows that the line carries the level and the source file's name.
  EXPECT_NE(text.find("|4|vqe_funcs_window.cc|"), std::string::npos) << text;
  EXPECT_NE(text.find("|GoBack|success\n"), std::string::npos) << text;
  EXPECT_NE(text.find("|GoBack|failed\n"), std::string::npos) << text;
  // Matches just the beginning of the logged result, so the test does not depend on the entries
  // after the website.
  EXPECT_NE(text.find("|CheckDNS|{\"domainDnsResult\":[{\"website\":true},"),
            std::string::npos)
      << text;
}

}  // namespace
