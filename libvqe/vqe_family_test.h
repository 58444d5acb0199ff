// Table tests of page functions against the audio/video stand-in: a started
// engine whose user id is "u1", and cases of (request → library calls →
// answer text).
#ifndef LORVAN_LIBVQE_VQE_FAMILY_TEST_H_
#define LORVAN_LIBVQE_VQE_FAMILY_TEST_H_

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "libvqe/vqe_test_support.h"
#include "platform/strova/strova_testing.h"
#include "shared_files/file_logger.h"

namespace vqe_testing {

struct LibraryCallCase {
  const char* name;
  const char* params;  // JSON text, or "" for a request without "params"
  std::vector<std::string> calls;  // the stand-in's log entries, in order
  std::string answer;
  // Stand-in operations made to answer otherwise for this case.
  std::vector<std::pair<std::string, Json::Value>> answers = {};
};

class LibraryCallTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Call("{\"funcName\":\"RunVQE\"}"), kOk);
    ASSERT_EQ(Call("SetIdentifier", R"({"userid":"u1"})"), kOk);
    strova_testing::ClearCallLog();
  }

  // The stand-in's log without the monitor thread's warnings, which may
  // arrive at any time on a loaded machine.
  static std::vector<std::string> LibraryCalls() {
    std::vector<std::string> calls;
    for (std::string& call : strova_testing::CallLog()) {
      if (call.rfind("[\"PostEvent\"", 0) != 0)
        calls.push_back(std::move(call));
    }
    return calls;
  }

  std::string Request(const LibraryCallCase& c) {
    if (!*c.params)
      return Call(std::string("{\"funcName\":\"") + c.name + "\"}");
    return Call(c.name, c.params);
  }

  void RunCases(const std::vector<LibraryCallCase>& cases) {
    for (const LibraryCallCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + c.params);
      strova_testing::Reset();
      for (const auto& [operation, answer] : c.answers)
        strova_testing::SetAnswer(operation, answer);
      EXPECT_EQ(Request(c), c.answer);
      EXPECT_EQ(LibraryCalls(), c.calls);
    }
    strova_testing::Reset();
  }

  // The engine log's text so far.
  std::string EngineLog() {
    EXPECT_TRUE(
        FileLogger::Instance()->core().WaitIdle(std::chrono::seconds(30)));
    std::string text;
    std::filesystem::path logs = dir_ / "data" / "VQE" / "logs";
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
      std::ifstream in(entry.path());
      std::stringstream s;
      s << in.rdbuf();
      text += s.str();
    }
    return text;
  }
};

}  // namespace vqe_testing

#endif  // LORVAN_LIBVQE_VQE_FAMILY_TEST_H_
