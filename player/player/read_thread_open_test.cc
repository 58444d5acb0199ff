#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/testing/media_files.h"
#include "player/player/ff_input.h"
#include "player/player/ff_options.h"
#include "player/player/player_fixture_test_util.h"
#include "player/player/read_thread.h"

namespace {

using lorvan::HttpTestRequest;
using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;
using player_testing::PlayerFixture;
using player_testing::ReportsOf;

constexpr int32_t kPage404 = -875574520;
constexpr int32_t kPage403 = -858797304;
constexpr int32_t kRetr = FFERRTAG('R', 'E', 'T', 'R');

// A clock that moves only when the code under test sleeps.
std::atomic<int64_t> g_fake_now{1000000000};
int64_t FakeNow() {
  return g_fake_now;
}
void FakeSleep(int ms) {
  g_fake_now += ms * 1000LL;
}
const ReadThreadTiming kFakeTiming = {FakeNow, FakeSleep};

const std::string& MediaDir() {
  static const lorvan::TempDir temp("read-open");
  static const std::string dir = [] {
    std::string d = temp.str();
    EXPECT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=25", "-f",
         "lavfi", "-i", "sine=duration=2", "-c:v", "mpeg4", "-c:a", "aac",
         d + "/good.mp4"}));
    return d;
  }();
  return dir;
}

int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class OpenTest : public PlayerFixture {
 protected:
  void SetUp() override {
    PlayerFixture::SetUp();
    read_thread_set_timing(&kFakeTiming);
    ASSERT_TRUE(server_.Start());
    server_.ServeDirectory("/media/", MediaDir());
    server_.SetResponse("/missing", HttpTestResponse::Make(404, "no"));
    init_appctx_opt(&ffp_->opt, rec_.ctx());
  }
  void TearDown() override {
    ffi_close_input(&ic_);
    av_freep(&ffp_->is.filename);
    read_thread_set_timing(nullptr);
    PlayerFixture::TearDown();
  }
  int Open(const std::string& url) {
    av_freep(&ffp_->is.filename);
    ffp_->is.filename = av_strdup(url.c_str());
    return open_input_with_failover(
        ffp_, real_clock_ ? av_gettime() : g_fake_now.load(), &ic_);
  }
  std::string Good() { return server_.url("/media/good.mp4"); }

  HttpTestServer server_;
  AVFormatContext* ic_ = nullptr;
  bool real_clock_ = false;
};

TEST(OpenErrorTest, PageCodes) {
  struct Row {
    int err;
    int32_t code;
    int64_t param;
  } rows[] = {
      {FFERRTAG('F', '4', '0', '3'), kPage403, 0},
      {AVERROR_HTTP_FORBIDDEN, kPage403, 0},
      {FFERRTAG('F', '4', '0', '4'), kPage404, 0},
      {FFERRTAG('F', '4', '0', '1'), kPage404, 0},
      {FFERRTAG('F', '4', '0', '0'), kPage404, 0},
      {FFERRTAG('F', '5', 'X', 'X'), kPage404, 0},
      {FFERRTAG('F', '4', 'X', 'X'), kPage404, 0},
      {FFERRTAG('T', 'C', 'P', 'C'), kPage404, 0},
      {AVERROR_HTTP_NOT_FOUND, kPage404, 0},
      {AVERROR_HTTP_UNAUTHORIZED, kPage404, 0},
      {AVERROR_HTTP_BAD_REQUEST, kPage404, 0},
      {AVERROR_HTTP_SERVER_ERROR, kPage404, 0},
      {AVERROR_HTTP_OTHER_4XX, kPage404, 0},
      {AVERROR(ECONNREFUSED), kPage404, 0},
      {AVERROR(ETIMEDOUT), kPage404, 0},
      {AVERROR(EHOSTUNREACH), kPage404, 0},
      {AVERROR(ENETUNREACH), kPage404, 0},
      {AVERROR_INVALIDDATA, AVERROR_INVALIDDATA, 3},
      {AVERROR(ENOENT), AVERROR(ENOENT), 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.err);
    int64_t param = -1;
    EXPECT_EQ(map_open_error(r.err, &param), r.code);
    EXPECT_EQ(param, r.param);
  }
}

TEST_F(OpenTest, AFirstSuccessOpensWithBothWhitelistsAndReports) {
  ASSERT_EQ(Open(Good()), 0);
  ASSERT_NE(ic_, nullptr);
  EXPECT_STREQ(ic_->format_whitelist, kInputFormatWhitelist);
  EXPECT_STREQ(ic_->protocol_whitelist, kInputProtocolWhitelist);
  int muxers = 0;
  for (const auto& r : ReportsOf(rec_, kReportCreate))
    muxers += r.text.find("|muxer") != std::string::npos;
  EXPECT_EQ(muxers, 1);
  auto opened = ReportsOf(rec_, kReportOpenedContext);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].text.substr(opened[0].text.size() - 2), "]0");
  EXPECT_TRUE(rec_.next_url_calls().empty());
}

// The real clock: the page's URL is fetched two seconds after the first.
TEST_F(OpenTest, A404AsksThePageAndTheNewUrlWaitsTwoSeconds) {
  read_thread_set_timing(nullptr);
  real_clock_ = true;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> times;
  auto stamp = [&] {
    std::lock_guard<std::mutex> lock(mu);
    times.push_back(std::chrono::steady_clock::now());
  };
  server_.SetHandler("/missing", [&](const HttpTestRequest&) {
    stamp();
    return HttpTestResponse::Make(404, "no");
  });
  std::string body = media_ext_testing::ReadFileBytes(MediaDir() + "/good.mp4");
  std::string host;
  server_.SetHandler("/next.mp4", [&](const HttpTestRequest& r) {
    stamp();
    std::lock_guard<std::mutex> lock(mu);
    host = r.Header("Host");
    return HttpTestResponse::Make(200, body, "video/mp4");
  });
  rec_.AddNextUrlAnswer(0, server_.url("/next.mp4"), server_.host_port());
  // The first attempt begins after this; its request may reach the server
  // later than the next one's does after its own start.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(Open(server_.url("/missing")), 0);
  auto calls = rec_.next_url_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, kPage404);
  EXPECT_EQ(calls[0].param, 0);
  EXPECT_EQ(calls[1].code, kNextUrlPending);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_GE(times.size(), 2u);
  EXPECT_LT(times[0], times[1]);
  EXPECT_GE(times[1] - before, std::chrono::seconds(2));
  EXPECT_EQ(host, server_.host_port());
}

TEST_F(OpenTest, ThePageIsPolledUntilItAnswersWhateverTheLimit) {
  ffp_->time_limit = 300;
  for (int i = 0; i < 3; ++i)
    rec_.AddNextUrlAnswer(kNextUrlPending);
  rec_.AddNextUrlAnswer(0, Good());
  int64_t start = g_fake_now;
  // Four answers of -35 take 400 ms, past the limit: the poll goes on,
  // and the limit ends the open after it.
  EXPECT_EQ(Open(server_.url("/missing")), FFERRTAG('F', '4', '0', '4'));
  EXPECT_EQ(rec_.next_url_calls().size(), 5u);
  EXPECT_GE(g_fake_now - start, 2000000);
  EXPECT_TRUE(server_.RequestsFor("/media/good.mp4").empty());
}

TEST_F(OpenTest, TimeLimitZeroTriesOnceAndAsksNothing) {
  ffp_->time_limit = 0;
  EXPECT_EQ(Open(server_.url("/missing")), FFERRTAG('F', '4', '0', '4'));
  EXPECT_EQ(server_.RequestsFor("/missing").size(), 1u);
  EXPECT_TRUE(rec_.next_url_calls().empty());
  EXPECT_TRUE(ReportsOf(rec_, kReportTracEnd).empty());
}

TEST_F(OpenTest, AProxyThatFailsIsDroppedOnceWithoutAsking) {
  std::string proxy = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  ASSERT_EQ(ffp_setStringOption(ffp_, 31, proxy.c_str()), 0);
  ASSERT_EQ(Open(Good()), 0);
  EXPECT_TRUE(rec_.next_url_calls().empty());
  EXPECT_FALSE(ffp_->proxy_set);
  EXPECT_EQ(av_dict_get(ffp_->opt.format_opts, "http_proxy", nullptr, 0),
            nullptr);
}

TEST_F(OpenTest, RetryKeepsTheUrl) {
  std::string body = media_ext_testing::ReadFileBytes(MediaDir() + "/good.mp4");
  server_.SetResponses("/flaky", {HttpTestResponse::Make(503, "busy"),
                                  HttpTestResponse::Make(200, body)});
  rec_.AddNextUrlAnswer(kRetr);
  ASSERT_EQ(Open(server_.url("/flaky")), 0);
  EXPECT_GE(server_.RequestsFor("/flaky").size(), 2u);
  EXPECT_STREQ(ffp_->is.filename, server_.url("/flaky").c_str());
}

TEST_F(OpenTest, GivingUpEndsWithTheOpenError) {
  for (int answer : {-19, -5}) {
    rec_.clear();
    rec_.AddNextUrlAnswer(answer);
    EXPECT_EQ(Open(server_.url("/missing")), FFERRTAG('F', '4', '0', '4'));
    EXPECT_EQ(rec_.next_url_calls().size(), 2u);
  }
  // No next-URL function at all.
  rec_.clear();
  rec_.ctx()->getAppValue = nullptr;
  EXPECT_EQ(Open(server_.url("/missing")), FFERRTAG('F', '4', '0', '4'));
}

TEST_F(OpenTest, AHostOutsideHostPortIsNotSent) {
  std::string host;
  std::string body = media_ext_testing::ReadFileBytes(MediaDir() + "/good.mp4");
  server_.SetHandler("/next.mp4", [&](const HttpTestRequest& r) {
    host = r.Header("Host");
    return HttpTestResponse::Make(200, body, "video/mp4");
  });
  rec_.AddNextUrlAnswer(0, server_.url("/next.mp4"), "evil\r\nX-Injected: 1");
  ASSERT_EQ(Open(server_.url("/missing")), 0);
  EXPECT_EQ(host, server_.host_port());
  EXPECT_EQ(av_dict_get(ffp_->opt.format_opts, "host_name", nullptr, 0),
            nullptr);
}

TEST_F(OpenTest, RtmpTakesTheTimeoutAsReadTimeout) {
  // Nothing listens there, so a connecting rtmp fails at once; one that
  // took "timeout" would listen on the port for a peer that never comes.
  ffp_->time_limit = 0;
  std::string url = "rtmp://127.0.0.1:" + std::to_string(ClosedPort()) + "/a/b";
  EXPECT_LT(Open(url), 0);
}

TEST_F(OpenTest, PageUrlsCannotReachOtherProtocols) {
  std::string file = MediaDir() + "/good.mp4";
  int in = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(in, 0);
  ASSERT_GE(inotify_add_watch(in, file.c_str(), IN_OPEN | IN_ACCESS), 0);
  ffp_->time_limit = 0;
  for (const std::string& url :
       {"concat:" + file + "|" + file, "subfile,,start,0,end,0,,:" + file,
        "extp://0/" + file, "mds://item/" + file}) {
    SCOPED_TRACE(url);
    EXPECT_LT(Open(url), 0);
    EXPECT_EQ(ic_, nullptr);
  }
  char buf[4096];
  EXPECT_LT(read(in, buf, sizeof(buf)), 0) << "the file was touched";
  // The watch itself works: a plain file URL opens it.
  ASSERT_EQ(Open("file:" + file), 0);
  EXPECT_GT(read(in, buf, sizeof(buf)), 0);
  close(in);
}

}  // namespace
