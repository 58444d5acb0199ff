/*
 * Exercises the log, diagnostic, process and transcoding functions by name and compares their
 * exact answer texts. Host lookups go to a resolver installed by the fixture, which keeps the
 * results fixed and records the names asked for. The log tests also read engine fields and log
 * files, because the answer alone doesn't show what was stored or written. One test at the end
 * calls the system resolver directly.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "libvqe/family_test_support.h"
#include "libvqe/host_resolver.h"
#include "shared_files/file_logger.h"

namespace {

using Calls = std::vector<std::string>;

// Knows two hosts: localhost with one address and two aliases, and bare.test with neither. Any
// other name fails to resolve.
class DiagFunctionsTest : public vqe_testing::FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    vqe_net::SetResolverForTesting(
        [this](const std::string& host, vqe_net::HostEntry* entry) {
          // Recorded before the name is judged, so failed lookups appear in the list too.
          asked_.push_back(host);
          if (host == "localhost") {
            entry->name = "localhost";
            entry->addrtype = AF_INET;
            entry->addresses = {"127.0.0.1"};
            entry->aliases = {"ip6-localhost", "ip6-loopback"};
            return true;
          }
          // Leaves addresses and aliases unset to show how empty lists are written.
          if (host == "bare.test") {
            entry->name = "bare.test";
            entry->addrtype = AF_INET6;
            return true;
          }
          return false;
        });
  }
  void TearDown() override {
    // The installed function holds a pointer to this fixture, so it has to go before the fixture
    // is destroyed.
    vqe_net::SetResolverForTesting(nullptr);
    FamilyTest::TearDown();
  }
  std::vector<std::string> asked_;
};

// Covers functions whose answer follows from the parameters alone. For the capture-finished call,
// text and a number succeed, while a container, a missing key and null parameters fail.
TEST_F(DiagFunctionsTest, FixedAnswers) {
  struct Case {
    const char* name;
    const char* params;
    const char* answer;
  } cases[] = {
      {"GetBlackList", "null", kOk},
      {"KillProcesses", "[1]", kOk},
      {"StartCheckNetwork", "null", kOk},
      {"StopCheckNetwork", "null", kOk},
      {"SetClientConfig", "{\"a\":1}", kOk},
      {"SetClientConfig", "null", kFailed},
      {"SetClientConfig", "[1]", kFailed},
      {"GetProcessList", "null", kFailed},
      {"TerminateProcessByPID", "{\"pid\":[1,2]}", kFailed},
      {"TerminateProcessByPID", "{\"pid\":1}", kFailed},
      {"InitVodTranscode", "{}", kFailed},
      {"StartVodTranscode", "{}", kFailed},
      {"GetVodTranscodePath", "{}", kFailed},
      {"StopVodTranscode", "null", kOk},
      {"OnCallVodTranscodeCaptureSignalImagsFinish", "{}", kFailed},
      {"OnCallVodTranscodeCaptureSignalImagsFinish",
       "{\"captureSignalImagsFnish\":\"done\"}", kOk},
      {"OnCallVodTranscodeCaptureSignalImagsFinish",
       "{\"captureSignalImagsFnish\":3}", kOk},
      {"OnCallVodTranscodeCaptureSignalImagsFinish",
       "{\"captureSignalImagsFnish\":[3]}", kFailed},
      {"OnCallVodTranscodeCaptureSignalImagsFinish", "null", kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.params);
    EXPECT_EQ(Call(c.name, c.params), c.answer);
  }
  // Neither the scripted side nor the library may have been reached by any of these calls.
  EXPECT_TRUE(scripted_->Calls().empty());
  EXPECT_TRUE(strova_testing::CallLog().empty());
}

// The rows run on one engine and build on each other, so their order matters. The second row fails
// for lack of a name but has already stored "u7", which is enough for the upload. The fifth
// succeeds with an empty number and so closes the upload again.
TEST_F(DiagFunctionsTest, LogInfoIsStoredKeyByKeyAndGatesTheUpload) {
  EXPECT_EQ(Call("DoUpLoad", "null"), kFailed);
  struct Case {
    const char* params;
    const char* answer;
    // This and the next two fields hold the engine's state after the row, which may come from an
    // earlier one: {"classId":5} still expects c3, u8 and Bo.
    const char* class_id;
    const char* user_number;
    const char* user_name;
    const char* upload;
  } cases[] = {
      {"{\"classId\":\"c1\",\"userNumber\":42,\"userName\":\"Ann\"}", kFailed,
       "c1", "", "", kFailed},
      {"{\"classId\":\"c2\",\"userNumber\":\"u7\"}", kFailed, "c2", "u7", "",
       kOk},
      {"{\"classId\":\"c3\",\"userNumber\":\"u8\",\"userName\":\"Bo\"}", kOk,
       "c3", "u8", "Bo", kOk},
      {"{\"classId\":5}", kFailed, "c3", "u8", "Bo", kOk},
      {"{\"classId\":\"c4\",\"userNumber\":\"\",\"userName\":\"Cy\"}", kOk,
       "c4", "", "Cy", kFailed},
      {"\"c5\"", kFailed, "c4", "", "Cy", kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(Call("SetLogInfo", c.params), c.answer);
    EXPECT_EQ(engine_->logClassId, c.class_id);
    EXPECT_EQ(engine_->logUserNumber, c.user_number);
    EXPECT_EQ(engine_->logUserName, c.user_name);
    EXPECT_EQ(Call("DoUpLoad", "null"), c.upload);
  }
}

TEST_F(DiagFunctionsTest, WriteFELogGoesToTheFrontEndLogOnly) {
  // Both logs are open at once, so a line written to the wrong one would be found.
  std::filesystem::path fe = OpenLog(FileLogger::Instance2(), "fe.log");
  std::filesystem::path vqe = OpenLog(FileLogger::Instance(), "vqe.log");
  // The percent sign would garble the line if the message were ever used as a format string.
  EXPECT_EQ(Call("WriteFELog", "{\"msg\":\"page says 100% ok\"}"), kOk);
  EXPECT_EQ(Call("WriteFELog", "{\"msg\":1}"), kFailed);
  EXPECT_EQ(Call("WriteFELog", "{}"), kFailed);
  EXPECT_EQ(Call("WriteFELog", "[\"x\"]"), kFailed);
  std::string text = ReadLog(FileLogger::Instance2(), fe);
  EXPECT_NE(text.find("|5|vqe_funcs_diag.cc|"), std::string::npos) << text;
  EXPECT_NE(text.find("|WriteFELog|page says 100% ok\n"), std::string::npos)
      << text;
  // Searching again from one past the first match proves there is a single line, so the three
  // rejected calls wrote nothing.
  EXPECT_EQ(text.find("|WriteFELog|", text.find("|WriteFELog|") + 1),
            std::string::npos)
      << text;
  EXPECT_EQ(ReadLog(FileLogger::Instance(), vqe).find("page says"),
            std::string::npos);
  // With the log closed the line is dropped and the answer stays 0.
  FileLogger::Destroy(FileLogger::Instance2());
  EXPECT_EQ(Call("WriteFELog", "{\"msg\":\"lost\"}"), kOk);
}

// The styled text sits inside the JSON answer as an escaped string. In the raw literals \n and \t
// are therefore two characters each, and only the separate "\n" at the end is a real line break.
// Keys come out in alphabetical order, not in the order they were set.
TEST_F(DiagFunctionsTest, GetHostInfosAnswersAStyledText) {
  struct Case {
    const char* params;
    const char* answer;
  } cases[] = {
      {"{\"host\":\"localhost\"}",
       R"({"code":0,"data":"{\n\t\"addrtype\" : \"AF_INET\",\n)"
       R"(\t\"aliases\" : \n\t[\n\t\t\"ip6-localhost\",\n)"
       R"(\t\t\"ip6-loopback\"\n\t],\n\t\"host\" : \"localhost\",\n)"
       R"(\t\"ip\" : \n\t[\n\t\t\"127.0.0.1\"\n\t]\n}\n"})"
       "\n"},
      // Both arrays exist even when empty.
      {"{\"host\":\"bare.test\"}",
       R"({"code":0,"data":"{\n\t\"addrtype\" : \"AF_INET6\",\n)"
       R"(\t\"aliases\" : [],\n\t\"host\" : \"bare.test\",\n)"
       R"(\t\"ip\" : []\n}\n"})"
       "\n"},
      {"{\"host\":\"nowhere.invalid\"}",
       "{\"code\":-1,\"data\":\"DNS parse error\"}\n"},
      {"{\"host\":7}", kFailed},
      {"{}", kFailed},
      {"null", kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(Call("GetHostInfos", c.params), c.answer);
  }
  // Three names for six rows: a numeric host, a missing host and null parameters are turned away
  // before the resolver is asked.
  EXPECT_EQ(asked_, (std::vector<std::string>{"localhost", "bare.test",
                                              "nowhere.invalid"}));
}

// A numeric address is answered by the resolver itself, without a query.
TEST(HostResolverTest, SystemResolverTakesANumericAddress) {
  vqe_net::HostEntry entry;
  // Calls the system resolver by name, outside the fixture, so the replacement plays no part. The
  // numeric text comes back both as the name and as the single address.
  ASSERT_TRUE(vqe_net::SystemResolve("127.0.0.1", &entry));
  EXPECT_EQ(entry.name, "127.0.0.1");
  EXPECT_EQ(entry.addrtype, AF_INET);
  EXPECT_EQ(entry.addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(entry.aliases.empty());
}

}  // namespace
