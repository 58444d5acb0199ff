/*
 * Exercises the endpoint list, the shuffle, the reply parsing and the download loop. The pure
 * functions are called directly, while the download runs against six local HTTP servers that the
 * fixture starts and each test scripts. Besides the result and the stored file, the tests compare
 * the request count of each server, which shows which endpoints were tried and where the loop
 * stopped. The list is passed unshuffled, so server i is the attempt at position i.
 */
#include "host/browser/start/domain_conf.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

namespace client {
namespace {

namespace fs = std::filesystem;
using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;

// Spelled out again instead of shared with the code under test, so a changed path there makes
// these tests fail.
constexpr char kPath[] = "/v1/appTrellis/domain/config";

// Wraps the given members in the nesting the parser walks, data then more, with unrelated members
// beside them that it has to ignore.
std::string Answer(const std::string& more_members) {
  return "{\"code\":0,\"data\":{\"more\":{" + more_members +
         "},\"other\":1},\"msg\":\"ok\"}";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DomainConfTest, EndpointsAreEachHostThenEachOnPort8888) {
  EXPECT_EQ(DomainConfEndpoints({"10.0.0.1", "10.0.0.2", "conf.example"}),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "conf.example",
                                      "10.0.0.1:8888", "10.0.0.2:8888",
                                      "conf.example:8888"}));
}

TEST(DomainConfTest, ShuffleIsAPermutationThatMovesEveryEntry) {
  const std::vector<std::string> fixed = {"a", "b", "c", "d", "e", "f"};
  std::set<std::string> first;
  std::set<std::string> last;
  std::set<std::vector<std::string>> orders;
  // The seeds are fixed, so a given standard library repeats the same 300 orders on each run. Six
  // entries have 720 orders; 300 even draws would give about 245 different ones, which leaves room
  // above the limit of 200.
  for (std::mt19937::result_type seed = 0; seed < 300; ++seed) {
    std::vector<std::string> shuffled = fixed;
    std::mt19937 generator(seed);
    ShuffleDomainConfEndpoints(shuffled, generator);
    std::vector<std::string> sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    // Sorting back to the start list proves that no entry was lost or doubled.
    ASSERT_EQ(sorted, fixed) << seed;
    first.insert(shuffled.front());
    last.insert(shuffled.back());
    orders.insert(shuffled);
  }
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(last.size(), 6u);
  EXPECT_GT(orders.size(), 200u);
}

TEST(DomainConfTest, TeacherLoginUrlNeedsTheNestedNonEmptyString) {
  struct Case {
    std::string body;
    std::string url;
  } cases[] = {
      {Answer("\"teacherLoginUrl\":\"https://t.example/login\""),
       "https://t.example/login"},
      {Answer("\"teacherLoginUrl\":\"https://t.example/\xE7\x99\xBB\""),
       "https://t.example/\xE7\x99\xBB"},
      {Answer("\"teacherLoginUrl\":\"\""), ""},
      {Answer("\"teacherLoginUrl\":42"), ""},
      {Answer("\"teacherLoginUrl\":null"), ""},
      {Answer("\"studentLoginUrl\":\"https://s\""), ""},
      {"{\"data\":{\"more\":\"https://t\"}}", ""},
      {"{\"data\":[{\"more\":{\"teacherLoginUrl\":\"https://t\"}}]}", ""},
      {"{\"more\":{\"teacherLoginUrl\":\"https://t\"}}", ""},
      {"[{\"data\":{\"more\":{\"teacherLoginUrl\":\"https://t\"}}}]", ""},
      {"{\"data\":{\"more\":{\"teacherLoginUrl\":\"https://t\",}}}", ""},
      {"<html>busy</html>", ""},
      {"", ""},
  };
  // The accepted cases include non-ASCII bytes, which must come through unchanged. The refused
  // ones break one thing at a time: an empty or non-string value, a missing key, a wrong type at
  // either level, a missing level, an array as root, a trailing comma that strict JSON forbids,
  // and text that is no JSON at all.
  for (const Case& c : cases)
    EXPECT_EQ(TeacherLoginUrl(c.body), c.url) << c.body;
}

// Six endpoint servers and a folder for the file.
class DomainConfDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    file_ = dir_ / "domain_conf";
    for (int i = 0; i < 6; ++i) {
      servers_.push_back(std::make_unique<HttpTestServer>());
      ASSERT_TRUE(servers_.back()->Start());
      endpoints_.push_back(servers_.back()->host_port());
      // Each server starts out answering 500, so an endpoint succeeds only where a test says so.
      Answer(i, HttpTestResponse::Make(500, "busy"));
    }
  }

  void Answer(int i, HttpTestResponse response) {
    servers_[i]->SetResponse(kPath, std::move(response));
  }
  void AnswerUrl(int i, const std::string& url) {
    // The free function needs its namespace here, because the member Answer hides it inside the
    // class.
    Answer(i, HttpTestResponse::Make(
                  200, client::Answer("\"teacherLoginUrl\":\"" + url + "\""),
                  "application/json"));
  }
  std::vector<size_t> Counts() {
    std::vector<size_t> counts;
    for (auto& s : servers_)
      counts.push_back(s->RequestCount());
    return counts;
  }
  // Only the file itself: no temporary left beside it.
  std::vector<std::string> Entries() {
    // Directory order is unspecified; comparing is still sound because the tests expect one name
    // or none.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    return names;
  }

  lorvan::TempDir temp_{"lorvan_domain_conf"};
  // Taken from temp_, which therefore has to be declared before it.
  const fs::path dir_ = temp_.path();
  fs::path file_;
  std::vector<std::unique_ptr<HttpTestServer>> servers_;
  std::vector<std::string> endpoints_;
};

TEST_F(DomainConfDownloadTest, FirstGoodAnswerIsWrittenAndEndsTheRun) {
  const std::string url = "https://t.example/\xE7\x99\xBB\xE5\xBD\x95?x=1";
  AnswerUrl(0, url);
  AnswerUrl(1, "https://never");
  // Longer than the new address, so leftover bytes would show if the file were overwritten in
  // place without being cut.
  std::ofstream(file_) << "an older, longer address from an earlier run";
  EXPECT_TRUE(DownloadDomainConfFrom(endpoints_, file_));
  EXPECT_EQ(ReadFile(file_), url);
  EXPECT_EQ(Entries(), std::vector<std::string>{"domain_conf"});
  EXPECT_EQ(Counts(), (std::vector<size_t>{1, 0, 0, 0, 0, 0}));

  lorvan::HttpTestRequest sent = servers_[0]->Requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, kPath);
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  // The keys come out in sorted order, not in the order in which the body sets them.
  EXPECT_EQ(sent.body,
            "{\"did\":\"12345678\",\"hostVersion\":\"8.8.9.1019.2\","
            "\"mCode\":\"pc\",\"pClient\":1}");
  EXPECT_EQ(sent.Header("Content-Length"), std::to_string(sent.body.size()));
}

TEST_F(DomainConfDownloadTest, UnusableAnswersMoveOnToTheNextEndpoint) {
  // Carries a usable address, so it is the status alone that rules this answer out.
  Answer(0, HttpTestResponse::Make(
                500, client::Answer("\"teacherLoginUrl\":\"https://"
                                    "a\"")));
  Answer(1, HttpTestResponse::Make(200,
                                   client::Answer("\"teacherLoginUrl\":\"\"")));
  Answer(2,
         HttpTestResponse::Make(200, client::Answer("\"teacherLoginUrl\":7")));
  Answer(3, HttpTestResponse::Make(200, ""));
  // Following this redirect would give the sixth server a second request, or end the run with the
  // fifth attempt; the counts below would show either.
  servers_[4]->SetRedirect(kPath, servers_[5]->url(kPath));
  AnswerUrl(5, "https://sixth");
  EXPECT_TRUE(DownloadDomainConfFrom(endpoints_, file_));
  EXPECT_EQ(ReadFile(file_), "https://sixth");
  // The redirect is not followed: the sixth answers its own attempt only.
  EXPECT_EQ(Counts(), (std::vector<size_t>(6, 1)));
}

TEST_F(DomainConfDownloadTest, EveryEndpointFailingLeavesTheOldFile) {
  HttpTestResponse cut;
  cut.close_without_response = true;
  Answer(1, cut);
  servers_[2]->Stop();  // refused
  std::ofstream(file_) << "https://earlier";
  EXPECT_FALSE(DownloadDomainConfFrom(endpoints_, file_));
  EXPECT_EQ(ReadFile(file_), "https://earlier");
  EXPECT_EQ(Entries(), std::vector<std::string>{"domain_conf"});
  // The stopped server counts 0 because the connection never reached it. The one that hangs up
  // without a reply still counts its request.
  EXPECT_EQ(Counts(), (std::vector<size_t>{1, 1, 0, 1, 1, 1}));
}

TEST_F(DomainConfDownloadTest, UnwritableFileIsAFailedAttempt) {
  AnswerUrl(0, "https://a");
  AnswerUrl(1, "https://b");
  // The folder "gone" does not exist, so both good addresses fail to be written and the loop goes
  // on through the four servers that answer 500. The file folder must stay empty, without a stray
  // temporary.
  EXPECT_FALSE(DownloadDomainConfFrom(endpoints_, dir_ / "gone" / "x"));
  EXPECT_EQ(Counts(), (std::vector<size_t>(6, 1)));
  EXPECT_TRUE(Entries().empty());
}

TEST_F(DomainConfDownloadTest, SilentServersTimeOutWithinTheBound) {
  HttpTestResponse silent = HttpTestResponse::Make(200, "{}");
  // Far longer than the test could wait, so only the client's own limit can end the attempt.
  silent.delay_before_headers = std::chrono::hours(24);
  Answer(0, silent);
  AnswerUrl(1, "https://second");
  DomainConfTimeouts timeouts;
  timeouts.transfer = std::chrono::milliseconds(200);
  EXPECT_TRUE(DownloadDomainConfFrom(endpoints_, file_, timeouts));
  EXPECT_EQ(ReadFile(file_), "https://second");

  // The whole run has a bound too: once it is spent no endpoint is tried.
  for (int i = 0; i < 6; ++i)
    Answer(i, silent);
  timeouts.transfer = std::chrono::milliseconds(300);
  // The first attempt may use 300 ms, which leaves the second at most 100 ms before the total is
  // spent.
  timeouts.total = std::chrono::milliseconds(400);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DownloadDomainConfFrom(endpoints_, file_, timeouts));
  // Generous compared with 400 ms, so that a slow machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  std::vector<size_t> counts = Counts();
  // Counts add up over both runs, but the first ended at the second server, so these three must
  // still be at 0. The third server is left out of the sum.
  EXPECT_EQ(counts[3] + counts[4] + counts[5], 0u);
}

TEST(DomainConfTest, FileLivesInTheDataHome) {
  lorvan::TempDir home("lorvan_data_home");
  // Points the data home at the temporary folder, so the expected path does not depend on the
  // user's environment.
  lorvan::ScopedEnv data_home("XDG_DATA_HOME", home.path().c_str());
  EXPECT_EQ(DomainConfPath(), home.path() / "Lorvan" / "domain_conf");
}

}  // namespace
}  // namespace client
