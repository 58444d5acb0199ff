#include "zorUpdater/curl_downloader.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "base/testing/http_test_server.h"
#include "base/testing/nginx_server.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"
#include "zorUpdater/testdata/bundle_fixture.h"

namespace {
namespace fs = std::filesystem;
using zor::CurlDownloader;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(n, '\0');
  for (char& c : data)
    c = static_cast<char>(rng());
  return data;
}

void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out += static_cast<char>(v >> (8 * i));
}

// The Range headers of the segment transfers (the three probes left out).
std::vector<std::string> SegmentRanges(const lorvan::HttpTestServer& server,
                                       const std::string& path) {
  std::vector<std::string> ranges;
  for (const auto& r : server.RequestsFor(path)) {
    std::string range = r.Header("Range");
    if (range.empty() || range == "bytes=0-" || range.rfind("bytes=1-", 0) == 0)
      continue;
    ranges.push_back(range);
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

// How often the segment asked for most was asked for.
int MostAskedSegment(const lorvan::HttpTestServer& server,
                     const std::string& path) {
  std::map<std::string, int> asked;
  for (const std::string& range : SegmentRanges(server, path))
    ++asked[range];
  int most = 0;
  for (const auto& [range, n] : asked)
    most = std::max(most, n);
  return most;
}

// A 206 to the segment `range` ("bytes=N-...") with `size` bytes of `data`
// from `shift` past N: what it did not ask for; with a Content-Range that
// says so when `says_where`.
lorvan::HttpTestResponse ShiftedPart(const std::string& data,
                                     const std::string& range,
                                     uint64_t shift,
                                     uint64_t size,
                                     bool says_where) {
  const uint64_t first = std::stoull(range.substr(6)) + shift;
  lorvan::HttpTestResponse answer =
      lorvan::HttpTestResponse::Make(206, data.substr(first, size), "");
  answer.ranges = false;
  if (says_where) {
    answer.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(first + size - 1) +
                                            "/" + std::to_string(data.size())}};
  }
  return answer;
}

TEST(CurlDownloaderSplitTest, SegmentsFollowBlockSizeAndThreadCap) {
  const struct {
    uint64_t length;
    std::vector<uint64_t> sizes;
  } kCases[] = {
      {12'582'912, {4'194'304, 4'194'304, 4'194'304}},
      {10'000'001, {5'000'000, 5'000'001}},
      {5'242'880, {5'242'880}},
      {5'242'881, {2'621'440, 2'621'441}},
      {31'457'280, {6'291'456, 6'291'456, 6'291'456, 6'291'456, 6'291'456}},
      {3'145'728, {3'145'728}},
  };
  for (const auto& c : kCases) {
    uint32_t n = CurlDownloader::SegmentCount(c.length, true, 5, 5'242'880);
    auto parts = CurlDownloader::Split(c.length, n);
    ASSERT_EQ(parts.size(), c.sizes.size()) << c.length;
    uint64_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].first, at);
      EXPECT_EQ(parts[i].second, c.sizes[i]) << c.length << " #" << i;
      at += parts[i].second;
    }
  }
  EXPECT_EQ(CurlDownloader::SegmentCount(31'457'280, false, 5, 5'242'880), 1u);
  // A thread count of 0 is one thread, not a division by zero.
  EXPECT_EQ(CurlDownloader::SegmentCount(31'457'280, true, 0, 5'242'880), 1u);
}

class CurlDownloaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CurlDownloader::Init(); }
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    data_home_.emplace("XDG_DATA_HOME", (dir_ / "data").c_str());
    fs::create_directories(dir_ / "www");
    target_ = (dir_ / "update.zip").string();
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override { server_.Stop(); }
  // Puts `data` at /www/pkg.zip and serves the folder under `prefix`.
  void Serve(const std::string& data,
             const std::string& prefix = "/",
             lorvan::HttpTestResponse options = {}) {
    std::ofstream(dir_ / "www" / "pkg.zip", std::ios::binary) << data;
    server_.ServeDirectory(prefix, dir_ / "www", options);
  }
  // Back-off waits recorded, not waited.
  void Instant(CurlDownloader& d) {
    d.SetSleeperForTesting([this](std::chrono::milliseconds ms) {
      std::lock_guard<std::mutex> lock(waits_mu_);
      waits_.push_back(ms.count() / 1000);
      return true;
    });
  }
  // A run of `d` on `url` from nothing (no target, no temp file) that
  // fails.
  void ExpectFreshRunFails(CurlDownloader& d, const std::string& url) {
    fs::remove(target_);
    fs::remove(target_ + ".dltmp");
    Instant(d);
    ASSERT_TRUE(d.Start(url, target_));
    EXPECT_FALSE(d.WaitForFinish());
  }
  bool Download(CurlDownloader& d, const std::string& url) {
    if (!d.Start(url, target_))
      return false;
    return d.WaitForFinish();
  }

  lorvan::TempDir temp_{"zor-dl"};
  const fs::path dir_ = temp_.path();
  std::string target_;
  lorvan::HttpTestServer server_;
  std::mutex waits_mu_;
  std::vector<long> waits_;
  std::optional<lorvan::ScopedEnv> data_home_;
};

TEST_F(CurlDownloaderTest, FiveRangesGiveTheExactFile) {
  const std::string data = RandomBytes(21 * 1024 * 1024 + 13, 1);
  Serve(data);
  CurlDownloader d;
  ASSERT_TRUE(d.Start(server_.url("/pkg.zip?abc"), target_));
  EXPECT_TRUE(d.IsMutliDownload());
  EXPECT_EQ(d.GetThreadCount(), 5);
  ASSERT_TRUE(d.WaitForFinish());
  EXPECT_EQ(fs::file_size(target_), data.size());
  EXPECT_TRUE(Read(target_) == data);
  EXPECT_FALSE(fs::exists(target_ + ".dltmp"));
  uint64_t total, received;
  d.GetProgress(&total, &received);
  EXPECT_EQ(total, data.size());
  EXPECT_EQ(received, data.size());
  const uint64_t e = data.size() / 5;
  std::vector<std::string> expected;
  for (uint64_t i = 0; i < 5; ++i) {
    uint64_t end = i == 4 ? data.size() : (i + 1) * e;
    expected.push_back("bytes=" + std::to_string(i * e) + "-" +
                       std::to_string(end));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SegmentRanges(server_, "/pkg.zip"), expected);
}

// Stopping the download while another thread waits for it to finish (the
// window closing as the package completes) joins each segment once.
TEST_F(CurlDownloaderTest, AbortWhileAnotherThreadWaitsForTheFinish) {
  const std::string data = RandomBytes(11 * 1024 * 1024, 12);
  std::shared_ptr<zor_test::Gate> gate =
      zor_test::ServeHeld(server_, "/held.zip", data);
  struct OpenAtEnd {
    std::shared_ptr<zor_test::Gate> gate;
    ~OpenAtEnd() { gate->Open(); }
  } open_at_end{gate};
  CurlDownloader d;
  ASSERT_TRUE(d.Start(server_.url("/held.zip"), target_));
  ASSERT_GT(d.GetThreadCount(), 1);
  auto finished =
      std::async(std::launch::async, [&] { return d.WaitForFinish(); });
  // The segments are held, so the waiting thread is inside its joins.
  ASSERT_EQ(finished.wait_for(std::chrono::milliseconds(300)),
            std::future_status::timeout);
  EXPECT_NO_THROW(d.Abort());
  EXPECT_FALSE(finished.get());
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(CurlDownloaderTest, FiveRangesFromNginx) {
  LORVAN_REQUIRE_OR_SKIP(lorvan::NginxServer::Available(),
                         "nginx missing (scripts/install-deps)");
  const std::string data = RandomBytes(21 * 1024 * 1024 + 13, 2);
  Serve(data);
  lorvan::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(dir_ / "www")) << nginx.error();
  CurlDownloader d;
  ASSERT_TRUE(d.Start(nginx.url("/pkg.zip"), target_));
  EXPECT_TRUE(d.IsMutliDownload());
  EXPECT_EQ(d.GetThreadCount(), 5);
  ASSERT_TRUE(d.WaitForFinish());
  EXPECT_EQ(fs::file_size(target_), data.size());
  EXPECT_TRUE(Read(target_) == data);
}

TEST_F(CurlDownloaderTest, IgnoredRangesGiveOneStream) {
  const std::string data = RandomBytes(12 * 1024 * 1024, 3);
  lorvan::HttpTestResponse options;
  options.ranges = false;
  Serve(data, "/", options);
  CurlDownloader d;
  ASSERT_TRUE(Download(d, server_.url("/pkg.zip")));
  EXPECT_FALSE(d.IsMutliDownload());
  EXPECT_EQ(d.GetThreadCount(), 1);
  EXPECT_TRUE(Read(target_) == data);
  EXPECT_TRUE(SegmentRanges(server_, "/pkg.zip").empty());
}

// Each segment is cut mid-way and stopped; the next start goes on from
// start + done of every record.
TEST_F(CurlDownloaderTest, CutDownloadResumesFromItsRecords) {
  const std::string data = RandomBytes(12'582'912, 4);
  lorvan::HttpTestResponse cut;
  cut.cut_after_body_bytes = 100'000;
  Serve(data, "/cut/", cut);
  server_.ServeDirectory("/full/", dir_ / "www");
  {
    CurlDownloader d;
    d.SetSleeperForTesting([](std::chrono::milliseconds) { return false; });
    ASSERT_TRUE(d.Start(server_.url("/cut/pkg.zip"), target_));
    EXPECT_FALSE(d.WaitForFinish());
    uint64_t total, received;
    d.GetProgress(&total, &received);
    EXPECT_EQ(received, 300'000u);
  }
  ASSERT_TRUE(fs::exists(target_ + ".dltmp"));
  EXPECT_EQ(fs::file_size(target_ + ".dltmp"), data.size() + 3 * 24 + 8);
  CurlDownloader d;
  ASSERT_TRUE(d.Start(server_.url("/full/pkg.zip"), target_));
  ASSERT_TRUE(d.WaitForFinish());
  EXPECT_TRUE(Read(target_) == data);
  std::vector<std::string> expected;
  for (uint64_t i = 0; i < 3; ++i) {
    expected.push_back("bytes=" + std::to_string(i * 4'194'304 + 100'000) +
                       "-" + std::to_string((i + 1) * 4'194'304));
  }
  EXPECT_EQ(SegmentRanges(server_, "/full/pkg.zip"), expected);
}

// A segment answered with the whole file, or a part from another offset,
// writes none of it; the retry then brings the right bytes.
TEST_F(CurlDownloaderTest, WrongAnswersToASegmentWriteNothing) {
  const std::string data = RandomBytes(12'582'912, 5);
  for (int wrong_start : {0, 1}) {
    SCOPED_TRACE(wrong_start ? "206 at another offset" : "200 whole file");
    server_.ClearRequests();
    auto seen = std::make_shared<std::map<std::string, int>>();
    auto mu = std::make_shared<std::mutex>();
    server_.SetHandler(
        "/odd.zip", [bytes = std::make_shared<const std::string>(data), seen,
                     mu, wrong_start](const lorvan::HttpTestRequest& r) {
          const std::string& data = *bytes;
          std::string range = r.Header("Range");
          bool segment = !range.empty() && range != "bytes=0-" &&
                         range.rfind("bytes=1-", 0) != 0;
          int count;
          {
            std::lock_guard<std::mutex> lock(*mu);
            count = (*seen)[range]++;
          }
          lorvan::HttpTestResponse answer =
              lorvan::HttpTestResponse::Make(200, data, "");
          if (segment && count == 0) {
            if (wrong_start)
              return ShiftedPart(data, range, 1000, 1'000'000, true);
            answer.ranges = false;
          }
          return answer;
        });
    fs::remove(target_);
    CurlDownloader d;
    Instant(d);
    ASSERT_TRUE(Download(d, server_.url("/odd.zip")));
    EXPECT_TRUE(Read(target_) == data);
    EXPECT_EQ(SegmentRanges(server_, "/odd.zip").size(), 6u);
  }
}

// A segment answered again and again with what it did not ask for fails
// the run after three such answers in a row, with the reason, writing none
// of it: a 206 starting elsewhere (shifted by 100 bytes), a 206 without a
// Content-Range, a 200 with the whole file to a range of part of it, and a
// 200 of another length to a range of the whole file.
TEST_F(CurlDownloaderTest, WrongAnswersThreeTimesInARowFailTheRun) {
  const struct {
    const char* name;
    size_t size;
    const char* reason;
  } kCases[] = {
      {"206 shifted", 12'582'912, "with bytes from"},
      {"206 without Content-Range", 12'582'912, "with no Content-Range"},
      {"200 whole file to part", 12'582'912,
       "a byte range with the whole file"},
      {"200 of another length", 3'000'000, "a byte range with the whole file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string data = RandomBytes(c.size, 21);
    const std::string name = c.name;
    server_.ClearRequests();
    server_.SetHandler("/w.zip", [bytes =
                                      std::make_shared<const std::string>(data),
                                  name](const lorvan::HttpTestRequest& r) {
      const std::string& data = *bytes;
      lorvan::HttpTestResponse answer =
          lorvan::HttpTestResponse::Make(200, data, "");
      const std::string range = r.Header("Range");
      if (!zor_test::IsSegmentRange(range))
        return answer;
      if (name != "200 whole file to part" && name != "200 of another length")
        return ShiftedPart(data, range, 100, 100'000, name == "206 shifted");
      answer.ranges = false;
      if (name == "200 of another length")
        answer.body = data.substr(0, data.size() - 10);
      return answer;
    });
    CurlDownloader d;
    ASSERT_NO_FATAL_FAILURE(ExpectFreshRunFails(d, server_.url("/w.zip")));
    EXPECT_NE(d.Failure().find(c.reason), std::string::npos) << d.Failure();
    // Three answers for the segment that failed first; the others stop
    // with the run.
    EXPECT_EQ(MostAskedSegment(server_, "/w.zip"),
              CurlDownloader::kWrongAnswers);
    uint64_t total, received;
    d.GetProgress(&total, &received);
    EXPECT_EQ(received, 0u);
    const std::string temp = Read(target_ + ".dltmp");
    EXPECT_EQ(temp.substr(0, data.size()), std::string(data.size(), '\0'));
  }
}

// A one-segment package asked for as a whole ("bytes=0-<size>") may come
// as a 200 with the whole file: exactly the bytes asked for, taken at once.
TEST_F(CurlDownloaderTest, AWholeFileAnswerToAWholeFileRangeIsTaken) {
  const std::string data = RandomBytes(3'000'000, 22);
  const struct {
    const char* name;
    bool probes_ranged;  // the probes see 206, the segment 200
  } kCases[] = {
      {"segment answered 200", true},
      {"200 whenever the range covers the file", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    waits_.clear();
    const bool probes_ranged = c.probes_ranged;
    server_.SetHandler(
        "/one.zip", [bytes = std::make_shared<const std::string>(data),
                     probes_ranged](const lorvan::HttpTestRequest& r) {
          const std::string& data = *bytes;
          lorvan::HttpTestResponse answer =
              lorvan::HttpTestResponse::Make(200, data, "");
          const std::string range = r.Header("Range");
          unsigned long long first = 0, last = 0;
          const bool covers = range.empty() || range == "bytes=0-" ||
                              (std::sscanf(range.c_str(), "bytes=%llu-%llu",
                                           &first, &last) == 2 &&
                               first == 0 && last + 1 >= data.size());
          answer.ranges =
              probes_ranged ? !zor_test::IsSegmentRange(range) : !covers;
          return answer;
        });
    fs::remove(target_);
    CurlDownloader d;
    Instant(d);
    ASSERT_TRUE(Download(d, server_.url("/one.zip"))) << d.Failure();
    EXPECT_TRUE(Read(target_) == data);
    EXPECT_TRUE(waits_.empty());
    EXPECT_LE(SegmentRanges(server_, "/one.zip").size(), 1u);
  }
}

// An answer that says the package is not there ends the run after one
// probe, with no wait, saying so.
TEST_F(CurlDownloaderTest, AnswersThatSayThePackageIsNotThereEndAtOnce) {
  const struct {
    const char* name;
    lorvan::HttpTestResponse answer;
    const char* reason;
  } kCases[] = {
      {"404", lorvan::HttpTestResponse::Make(404, "no"),
       "the server answered 404 Not Found"},
      {"403", lorvan::HttpTestResponse::Make(403, "no"),
       "the server answered 403 Forbidden"},
      {"200 of length 0", lorvan::HttpTestResponse::Make(200, ""),
       "the server answered 200 OK with no content"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    waits_.clear();
    server_.SetResponse("/gone.zip", c.answer);
    CurlDownloader d;
    Instant(d);
    EXPECT_FALSE(d.Start(server_.url("/gone.zip"), target_));
    EXPECT_EQ(server_.RequestsFor("/gone.zip").size(), 1u);
    EXPECT_TRUE(waits_.empty());
    EXPECT_EQ(d.Failure(), c.reason);
    uint64_t total, received;
    d.GetProgress(&total, &received);
    EXPECT_EQ(total, 0u);
  }
}

// A length beyond the room left on the target's file system is refused
// before anything is written, with that reason: no huge sparse temp file.
TEST_F(CurlDownloaderTest, ALengthBeyondTheFreeSpaceIsRefused) {
  lorvan::HttpTestResponse huge;
  huge.raw = [](int fd, const lorvan::HttpTestRequest&) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: 2199023255552\r\n"
        "Connection: close\r\n\r\n";
    (void)!write(fd, head.data(), head.size());
  };
  server_.SetResponse("/huge.zip", huge);
  CurlDownloader d;
  Instant(d);
  EXPECT_FALSE(d.Start(server_.url("/huge.zip"), target_));
  EXPECT_EQ(d.Failure().rfind("the package's 2199023255552 bytes are more "
                              "than the ",
                              0),
            0u)
      << d.Failure();
  EXPECT_NE(d.Failure().find(" bytes free on " + dir_.string()),
            std::string::npos)
      << d.Failure();
  EXPECT_FALSE(fs::exists(target_ + ".dltmp"));
}

// Length probes back off 2, 4, ... seconds; a server that answers 5xx (or
// cannot be reached) for the stall bound fails the run with the last
// reason, the last wait cut to the bound. One that recovers in time is
// downloaded.
TEST_F(CurlDownloaderTest, ProbeRetriesEndAtTheStallBound) {
  const std::string data = RandomBytes(4096, 6);
  for (int failures : {4, 1000}) {
    SCOPED_TRACE(failures);
    waits_.clear();
    auto calls = std::make_shared<std::atomic<int>>(0);
    server_.SetHandler(
        "/slow.zip", [bytes = std::make_shared<const std::string>(data), calls,
                      failures](const lorvan::HttpTestRequest&) {
          if ((*calls)++ < failures)
            return lorvan::HttpTestResponse::Make(503, "");
          return lorvan::HttpTestResponse::Make(200, *bytes, "");
        });
    fs::remove(target_);
    CurlDownloader d;
    Instant(d);
    if (failures == 4) {
      ASSERT_TRUE(Download(d, server_.url("/slow.zip")));
      EXPECT_EQ(waits_, (std::vector<long>{2, 4, 8, 16}));
      EXPECT_TRUE(Read(target_) == data);
      continue;
    }
    EXPECT_FALSE(d.Start(server_.url("/slow.zip"), target_));
    // 2 + 4 + 8 + 16 s, then what is left of the minute (a little less
    // than 30 s: the attempts took their time too).
    ASSERT_EQ(waits_.size(), 5u);
    EXPECT_EQ(std::vector<long>(waits_.begin(), waits_.begin() + 4),
              (std::vector<long>{2, 4, 8, 16}));
    EXPECT_GE(waits_[4], 28);
    EXPECT_LE(waits_[4], 30);
    EXPECT_EQ(*calls, 6);
    EXPECT_EQ(d.Failure(),
              "nothing for 60 s, last: the server answered 503 Service "
              "Unavailable");
  }
  for (uint32_t a : {1u, 6u, 7u, 499u, 500u})
    EXPECT_LE(CurlDownloader::BackOff(a), std::chrono::seconds(64));
}

// A segment that makes no progress whatever kind of failure comes (a 502,
// then a 206 of another range, then a 502 again, ...) fails the run at the
// stall bound with the last reason; a 4xx to a segment fails it at once.
TEST_F(CurlDownloaderTest, ASegmentWithoutProgressFailsAtTheStallBound) {
  const std::string data = RandomBytes(12'582'912, 31);
  const struct {
    const char* name;
    bool alternate;  // else a 404 for every segment
    const char* reason;
  } kCases[] = {
      {"502 and 206 of another range in turn", true, "nothing for 60 s, last:"},
      {"404 to a segment", false, "the server answered 404 Not Found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    waits_.clear();
    auto seen = std::make_shared<std::map<std::string, int>>();
    auto mu = std::make_shared<std::mutex>();
    const bool alternate = c.alternate;
    server_.SetHandler(
        "/turn.zip", [bytes = std::make_shared<const std::string>(data), seen,
                      mu, alternate](const lorvan::HttpTestRequest& r) {
          const std::string& data = *bytes;
          lorvan::HttpTestResponse answer =
              lorvan::HttpTestResponse::Make(200, data, "");
          const std::string range = r.Header("Range");
          if (!zor_test::IsSegmentRange(range))
            return answer;
          if (!alternate)
            return lorvan::HttpTestResponse::Make(404, "gone");
          int count;
          {
            std::lock_guard<std::mutex> lock(*mu);
            count = (*seen)[range]++;
          }
          if (count % 2 == 0)
            return lorvan::HttpTestResponse::Make(502, "bad gateway");
          return ShiftedPart(data, range, 100, 1000, true);
        });
    CurlDownloader d;
    ASSERT_NO_FATAL_FAILURE(ExpectFreshRunFails(d, server_.url("/turn.zip")));
    EXPECT_EQ(d.Failure().rfind(c.reason, 0), 0u) << d.Failure();
    const int most = MostAskedSegment(server_, "/turn.zip");
    if (c.alternate) {
      // 0, 1, 2, 4, 8, 16 s, then the rest of the minute: seven tries,
      // whatever mix of failures they met.
      EXPECT_EQ(most, 7);
      EXPECT_TRUE(d.Failure().find("502 Bad Gateway") != std::string::npos ||
                  d.Failure().find("with bytes from") != std::string::npos)
          << d.Failure();
    } else {
      EXPECT_EQ(most, 1);
    }
  }
}

// With a file check (the updater's: a zip), a complete answer it refuses
// fails the run with its reason, and nothing of it stays, neither at the
// target nor as a temp file a retry would take as done.
TEST_F(CurlDownloaderTest, AFileCheckRefusesTheCompleteFile) {
  std::string page = "<html><body>portal</body></html>";
  page.resize(1 << 20, ' ');
  server_.SetResponse("/page.zip", lorvan::HttpTestResponse::Make(200, page));
  CurlDownloader d;
  Instant(d);
  std::vector<std::string> seen;
  d.SetFileCheck([&seen](const std::string& path) {
    seen.push_back(Read(path));
    return seen.back().rfind("PK", 0) == 0 ? "" : "not a zip";
  });
  ASSERT_TRUE(d.Start(server_.url("/page.zip"), target_));
  EXPECT_FALSE(d.WaitForFinish());
  EXPECT_EQ(d.Failure(), "not a zip");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] == page);
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(target_ + ".dltmp"));
}

// Temp files whose records do not tile the file are split afresh; a stored
// total that differs from the server's length moves the run to "~bk0" and
// still ends at the target.
TEST_F(CurlDownloaderTest, TrailerTable) {
  const std::string data = RandomBytes(12'582'912, 7);
  const uint64_t L = data.size(), e = 4'194'304;
  Serve(data);
  const uint64_t kAll = ~uint64_t{0};
  struct Record {
    uint64_t start, length, done;
  };
  const struct {
    const char* name;
    uint64_t stored_total;
    std::vector<Record> records;
    std::vector<uint64_t> firsts;  // expected segment starts asked
  } kCases[] = {
      {"valid, part done",
       L,
       {{0, e, 10}, {e, e, e}, {2 * e, e, 7}},
       {10, 2 * e + 7}},
      {"all ones",
       L,
       {{kAll, kAll, kAll}, {kAll, kAll, kAll}, {kAll, kAll, kAll}},
       {0, e, 2 * e}},
      {"gap", L, {{0, e - 5, 1}, {e, e, 1}, {2 * e, e, 1}}, {0, e, 2 * e}},
      {"overlap", L, {{0, e + 5, 1}, {e, e, 1}, {2 * e, e, 1}}, {0, e, 2 * e}},
      {"short of T",
       L,
       {{0, e, 1}, {e, e, 1}, {2 * e, e - 9, 1}},
       {0, e, 2 * e}},
      {"past T", L, {{0, e, 1}, {e, e, 1}, {2 * e, e + 9, 1}}, {0, e, 2 * e}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    fs::remove(target_);
    // Done parts hold the right bytes, the rest zeros.
    std::string tmp(L, '\0');
    std::string trailer;
    for (const auto& r : c.records) {
      if (r.start < L && r.done <= L - r.start)
        tmp.replace(r.start, r.done, data, r.start, r.done);
      PutU64(trailer, r.start);
      PutU64(trailer, r.length);
      PutU64(trailer, r.done);
    }
    PutU64(trailer, c.stored_total);
    std::ofstream(target_ + ".dltmp", std::ios::binary) << tmp << trailer;
    CurlDownloader d;
    Instant(d);
    ASSERT_TRUE(d.Start(server_.url("/pkg.zip"), target_));
    ASSERT_TRUE(d.WaitForFinish());
    EXPECT_TRUE(Read(target_) == data);
    std::vector<std::string> asked = SegmentRanges(server_, "/pkg.zip");
    std::vector<uint64_t> firsts;
    for (const auto& a : asked)
      firsts.push_back(std::stoull(a.substr(6)));
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(firsts, c.firsts);
  }

  SCOPED_TRACE("stored total differs");
  fs::remove(target_);
  std::string trailer;
  PutU64(trailer, 0);
  PutU64(trailer, L - 1);
  PutU64(trailer, 0);
  PutU64(trailer, L - 1);
  std::ofstream(target_ + ".dltmp", std::ios::binary)
      << std::string(L - 1, '\0') << trailer;
  CurlDownloader d;
  Instant(d);
  ASSERT_TRUE(d.Start(server_.url("/pkg.zip"), target_));
  EXPECT_EQ(d.target(), target_ + "~bk0");
  EXPECT_TRUE(fs::exists(target_ + "~bk0.dltmp"));
  EXPECT_FALSE(fs::exists(target_ + ".dltmp"));
  ASSERT_TRUE(d.WaitForFinish());
  EXPECT_TRUE(Read(target_) == data);
  EXPECT_FALSE(fs::exists(target_ + "~bk0.dltmp"));
}

// A complete temp file starts no transfer and finishes at once.
TEST_F(CurlDownloaderTest, CompleteTempFileFinishesWithoutTransfers) {
  const std::string data = RandomBytes(4096, 8);
  Serve(data);
  std::string trailer;
  PutU64(trailer, 0);
  PutU64(trailer, data.size());
  PutU64(trailer, data.size());
  PutU64(trailer, data.size());
  std::ofstream(target_ + ".dltmp", std::ios::binary) << data << trailer;
  CurlDownloader d;
  ASSERT_TRUE(d.Start(server_.url("/pkg.zip"), target_));
  EXPECT_TRUE(d.CheckIsFinish());
  ASSERT_TRUE(d.WaitForFinish());
  EXPECT_TRUE(Read(target_) == data);
  EXPECT_TRUE(SegmentRanges(server_, "/pkg.zip").empty());
}

}  // namespace

namespace {

// The length probe follows 301, 302, 303, 307 and 308 by hand up to 10
// hops, as the segments do, and the segments ask the URL it ended at; a
// redirect without a location, or an eleventh hop, fails the attempt.
TEST_F(CurlDownloaderTest, LengthProbeRedirects) {
  const std::string data = RandomBytes(4096, 9);
  Serve(data);
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    server_.ClearRequests();
    server_.SetRedirect("/a", "/b", status);
    server_.SetRedirect("/b", server_.url("/pkg.zip"), status);
    fs::remove(target_);
    CurlDownloader d;
    Instant(d);
    ASSERT_TRUE(Download(d, server_.url("/a")));
    EXPECT_TRUE(waits_.empty());
    EXPECT_TRUE(d.IsRedirected());
    EXPECT_EQ(d.GetRealUrl(), server_.url("/pkg.zip"));
    EXPECT_TRUE(Read(target_) == data);
    // The length probe alone went the way round.
    EXPECT_EQ(server_.RequestsFor("/a").size(), 1u);
    EXPECT_EQ(server_.RequestsFor("/b").size(), 1u);
    EXPECT_EQ(SegmentRanges(server_, "/pkg.zip").size(), 1u);
  }
  const int saved = CurlDownloader::g_curlDownCfg.retry_limit;
  CurlDownloader::g_curlDownCfg.retry_limit = 2;
  server_.SetResponse("/nowhere", lorvan::HttpTestResponse::Make(302, ""));
  for (int i = 0; i < 11; ++i) {
    server_.SetRedirect("/hop" + std::to_string(i),
                        "/hop" + std::to_string(i + 1));
  }
  server_.SetRedirect("/hop11", "/pkg.zip");
  for (const char* start : {"/nowhere", "/hop0"}) {
    SCOPED_TRACE(start);
    waits_.clear();
    server_.ClearRequests();
    CurlDownloader d;
    Instant(d);
    EXPECT_FALSE(d.Start(server_.url(start), target_));
    EXPECT_EQ(server_.RequestsFor(start).size(), 3u);
    EXPECT_EQ(waits_, (std::vector<long>{2, 4}));
    EXPECT_TRUE(server_.RequestsFor("/pkg.zip").empty());
  }
  CurlDownloader::g_curlDownCfg.retry_limit = saved;
}

// A link that drops every connection after a few bytes, as a mobile one
// does: each drop that brought bytes starts the back-off over (1 s), and
// the run, however long it takes, is never failed; the file is exact.
TEST_F(CurlDownloaderTest, ALinkThatDropsButBringsBytesIsNeverFailed) {
  const std::string data = RandomBytes(1 << 20, 17);
  lorvan::HttpTestResponse cut;
  cut.cut_after_body_bytes = 64 << 10;
  Serve(data, "/", cut);
  auto& cfg = CurlDownloader::g_curlDownCfg;
  const zor::CurlDownConfig saved = cfg;
  // Far fewer seconds than the waits the drops would add up to if they
  // grew.
  cfg.stall_seconds = 5;
  CurlDownloader d;
  Instant(d);
  ASSERT_TRUE(Download(d, server_.url("/pkg.zip")));
  cfg = saved;
  EXPECT_TRUE(Read(target_) == data);
  EXPECT_EQ(d.Failure(), "");
  EXPECT_GE(waits_.size(), 15u);
  EXPECT_EQ(waits_, std::vector<long>(waits_.size(), 1));
}

// A server that stalls (answers nothing, or a first byte and then nothing)
// is given up after the low-speed time and asked again, as after a cut
// connection; the download then completes.
TEST_F(CurlDownloaderTest, StalledTransfersAreRetried) {
  const std::string data = RandomBytes(1 << 20, 9);
  const struct {
    const char* name;
    bool probe;       // the length probe stalls, else the segment
    bool first_byte;  // one byte goes out before the silence
  } kCases[] = {
      {"length probe answers nothing", true, false},
      {"segment answers nothing", false, false},
      {"segment stops after a byte", false, true},
  };
  auto& cfg = CurlDownloader::g_curlDownCfg;
  const zor::CurlDownConfig saved = cfg;
  cfg.low_speed_limit = 100;
  cfg.low_speed_time = 1;
  // The probes without a range and the range test aside, a segment.
  auto is_segment = [](const std::string& range) {
    return !range.empty() && range != "bytes=0-" && range != "bytes=1-1024";
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    auto stalled = std::make_shared<std::atomic<bool>>(false);
    auto stalls = [probe = c.probe,
                   is_segment](const lorvan::HttpTestRequest& r) {
      return probe ? r.Header("Range").empty() : is_segment(r.Header("Range"));
    };
    server_.SetHandler(
        "/s.zip",
        [bytes = std::make_shared<const std::string>(data), stalled, stalls,
         first_byte = c.first_byte](const lorvan::HttpTestRequest& r) {
          lorvan::HttpTestResponse answer =
              lorvan::HttpTestResponse::Make(200, *bytes);
          if (stalls(r) && !stalled->exchange(true)) {
            if (first_byte) {
              answer.chunk_size = 1;
              answer.delay_between_chunks = std::chrono::hours(24);
            } else {
              answer.delay_before_headers = std::chrono::hours(24);
            }
          }
          return answer;
        });
    fs::remove(target_);
    CurlDownloader d;
    Instant(d);
    auto done = std::async(std::launch::async,
                           [&] { return Download(d, server_.url("/s.zip")); });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "still waiting for the stalled server";
      server_.Stop();  // ends the stall, and the test
      done.wait();
      break;
    }
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(Read(target_) == data);
    size_t asked = 0;
    for (const auto& r : server_.RequestsFor("/s.zip"))
      asked += stalls(r);
    EXPECT_EQ(asked, 2u);
  }
  cfg = saved;
}

}  // namespace
