// An engine made without a host callback: every page function still answers,
// and those that need the host answer code -1 with empty data, calling
// nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/testing/build_paths.h"
#include "libvqe/vqe_interface.h"
#include "libvqe/vqe_test_support.h"
#include "platform/desktop/main_queue.h"
#include "platform/desktop/testing/fakes.h"
#include "platform/strova/strova_testing.h"

namespace {

constexpr const char* kOk = "{\"code\":0,\"data\":\"\"}\n";
constexpr const char* kFailed = "{\"code\":-1,\"data\":\"\"}\n";

std::vector<std::string> GoldenNames() {
  std::ifstream in(lorvan::SourceDir() + "/libvqe/testdata/function_names.txt");
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    names.push_back(line);
  return names;
}

// Well-formed params of the host requests, so that each gets past its own
// checks to where it would call the host.
const std::map<std::string, std::string>& HostRequestParams() {
  static const auto* params = new std::map<std::string, std::string>{
      {"SetEnterClass", R"({"isEnter":true})"},
      {"NotifyChangeSpecialWindow", R"({"status":true})"},
      {"Show", R"({"mode":1})"},
      {"ToggleFullScreen", R"({"fullscreen":true,"occupiedModel":false})"},
      {"SetSmallClass", R"({"isSmallClass":true})"},
      {"SetWindowStyle", R"({"hasTitle":true})"},
      {"OpenFileDialog", R"({"acceptFilters":"*.png","multiSelect":true})"},
      {"ChangeSkin", R"({"value":"dark"})"},
      {"NotifyEnterClass", R"({"className":"c1","enterStatus":true})"},
      {"CheckDNS", R"({"domainList":["localhost"]})"},
      {"LockCef", R"({"password":"p"})"},
      {"UnLockCef", R"({"password":"p"})"},
  };
  return *params;
}

class NoHostTest : public vqe_testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine_.reset();  // the engine under test comes from CreateVQE
    vqe_ = CreateVQE(nullptr);
    ASSERT_NE(vqe_, nullptr);
  }
  void TearDown() override {
    DestroyVQE(&vqe_);
    EngineTest::TearDown();
  }

  std::string Request(const std::string& name, const char* params) {
    std::string request = "{\"funcName\":\"" + name + "\"";
    if (params)
      request += std::string(",\"params\":") + params;
    const char* answer = vqe_->CallFunc((request + "}").c_str());
    return answer ? answer : "<null>";
  }

  // Every name with no params, null, an empty object and, for the host
  // requests, params they accept. Each answers a result text (the three
  // beauty queries their empty text).
  void CallEveryName() {
    for (const std::string& name : GoldenNames()) {
      std::vector<const char*> variants = {nullptr, "null", "{}"};
      auto it = HostRequestParams().find(name);
      if (it != HostRequestParams().end())
        variants.push_back(it->second.c_str());
      for (const char* params : variants) {
        SCOPED_TRACE(name + " " + (params ? params : "<absent>"));
        std::string answer = Request(name, params);
        if (answer.empty())
          continue;  // the beauty queries
        EXPECT_EQ(answer.front(), '{');
        EXPECT_EQ(answer.back(), '\n');
      }
    }
  }

  VQEInterface* vqe_ = nullptr;
};

TEST_F(NoHostTest, EveryNameAnswersWithAndWithoutTheLibrary) {
  // Some names open panels, viewers, gamma or sleep inhibitors: keep them
  // off this machine's desktop.
  lorvan::desktop::testing::FakeFilePanel panel;
  lorvan::desktop::testing::FakeLauncher launcher;
  lorvan::desktop::testing::FakeGammaDisplay display;
  lorvan::desktop::testing::FakeSleepBlocker sleep_blocker;
  CallEveryName();
  // The start-up makes the library object, then fails on the missing host.
  EXPECT_EQ(Request("RunVQE", nullptr), kFailed);
  EXPECT_EQ(strova_testing::LiveObjects(), 1);
  CallEveryName();
  vqe_->OperationNotAllowed();
  vqe_->RunVQE2();
  EXPECT_TRUE(lorvan::desktop::WaitForMainQueueForTesting());
}

TEST_F(NoHostTest, HostRequestsFailWithoutCallingAnything) {
  struct Case {
    const char* name;
    std::string without_library;
    std::string with_library;
  };
  const std::string kVersion =
      "{\"code\":0,\"data\":{\"machineId\":\"\",\"proVersion\":\"8.8.9\","
      "\"version\":\"8.8.9\"}}\n";
  const Case cases[] = {
      {"Shutdown", kFailed, kFailed},
      {"SetEnterClass", kFailed, kFailed},
      {"SetMinimize", kFailed, kFailed},
      {"NotifyWindowClose", kFailed, kFailed},
      {"NotifyChangeSpecialWindow", kFailed, kFailed},
      {"Show", kFailed, kFailed},
      {"PowerOff", kFailed, kFailed},
      {"ToggleFullScreen", kFailed, kFailed},
      {"ZoomIn", kFailed, kFailed},
      {"ZoomOut", kFailed, kFailed},
      // Without a host the library is told instead.
      {"SetSmallClass", kFailed, kOk},
      // These tell the host only when there is one.
      {"SetWindowStyle", kOk, kOk},
      {"NotifyEnterClass", kOk, kOk},
      {"ShowDevTools", kOk, kOk},
      {"OpenFileDialog", kFailed, kFailed},
      // The library is not told of a skin the host never hears of.
      {"ChangeSkin", kFailed, kFailed},
      {"CheckDNS", kFailed, kFailed},
      {"GetNewCefVersion", kFailed, kFailed},
      {"GetNewCefVersionTea", kFailed, kFailed},
      {"UpdateCef", kFailed, kFailed},
      {"LockCef", kFailed, kFailed},
      {"UnLockCef", kFailed, kFailed},
      {"GetLockStatus", kFailed, kFailed},
      {"GoBack", kFailed, kFailed},
      // Answers of the engine's own.
      {"GetVersion", kVersion, kVersion},
  };
  auto run = [&](bool with_library) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_library ? " library" : ""));
      auto it = HostRequestParams().find(c.name);
      strova_testing::ClearCallLog();
      EXPECT_EQ(
          Request(c.name, it == HostRequestParams().end() ? nullptr
                                                          : it->second.c_str()),
          with_library ? c.with_library : c.without_library);
      std::vector<std::string> calls = strova_testing::CallLog();
      if (with_library && std::string(c.name) == "SetSmallClass")
        EXPECT_EQ(calls,
                  std::vector<std::string>{"[\"SetSmallClassMode\",true]"});
      else
        EXPECT_EQ(calls, std::vector<std::string>{});
    }
  };
  run(false);
  ASSERT_EQ(Request("RunVQE", nullptr), kFailed);
  run(true);
}

}  // namespace
