#include "media_ext/mx_http.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/http_test_server.h"
#include "media_ext/mx_address.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_http_auth.h"
#include "media_ext/mx_qk1.h"
#include "media_ext/testing/qk1_table.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/opt.h>
}

namespace {

using lorvan::HttpTestRequest;
using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;
using media_ext_testing::ClosedPort;
using media_ext_testing::LogCapture;
using media_ext_testing::Parse;
using media_ext_testing::ParsedReport;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::SendAll;

using Options = std::vector<std::pair<std::string, std::string>>;
// Answers one connection: its socket and the request head it sent.
using Handler = std::function<void(int fd, const std::string& request)>;

// Answers the n-th request with handlers[n] on the raw socket (the last one
// repeats), which gets the request head as sent; each connection closes
// after its answer.
void Script(HttpTestServer* server, std::vector<Handler> handlers) {
  auto next = std::make_shared<std::atomic<size_t>>(0);
  server->SetDefaultHandler(
      [handlers = std::move(handlers), next](const HttpTestRequest&) {
        const Handler h =
            handlers[std::min(next->fetch_add(1), handlers.size() - 1)];
        HttpTestResponse r;
        r.raw = [h](int fd, const HttpTestRequest& req) { h(fd, req.head); };
        return r;
      });
  EXPECT_TRUE(server->Start());
}

// The request heads the server received, in order.
std::vector<std::string> Heads(const HttpTestServer& server) {
  std::vector<std::string> out;
  for (const HttpTestRequest& r : server.Requests())
    out.push_back(r.head);
  return out;
}

Handler Reply(const std::string& bytes) {
  return [bytes](int fd, const std::string&) { SendAll(fd, bytes); };
}

std::string Response(const std::string& status,
                     const std::string& headers,
                     const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A 206 for the Range of the request over `body`.
Handler Ranged(const std::string& body) {
  return [body](int fd, const std::string& req) {
    size_t at = req.find("Range: bytes=");
    size_t start =
        at == std::string::npos ? 0 : std::stoull(req.substr(at + 13));
    std::string part = body.substr(start);
    SendAll(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                    std::to_string(start) + "-" +
                    std::to_string(body.size() - 1) + "/" +
                    std::to_string(body.size()) +
                    "\r\nContent-Length: " + std::to_string(part.size()) +
                    "\r\nConnection: close\r\n\r\n" + part);
  };
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

std::atomic<int> g_slept_ms{0};
void CountSleep(int ms) {
  g_slept_ms += ms;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_slept_ms = 0;
    mx_http_set_sleep_for_testing(CountSleep);
  }
  void TearDown() override {
    ffurl_closep(&h_);
    mx_http_set_sleep_for_testing(nullptr);
  }
  int Open(const std::string& url,
           const Options& extra = {},
           const AVIOInterruptCB* cb = nullptr) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    for (const auto& [k, v] : extra)
      av_dict_set(&opts, k.c_str(), v.c_str(), 0);
    int ret = ffurl_open_whitelist(&h_, url.c_str(), AVIO_FLAG_READ, cb, &opts,
                                   nullptr, nullptr, nullptr);
    av_dict_free(&opts);
    return ret;
  }
  std::string ReadAll() {
    std::string out;
    unsigned char buf[4096];
    for (;;) {
      int n = ffurl_read(h_, buf, sizeof(buf));
      if (n <= 0)
        break;
      out.append(reinterpret_cast<char*>(buf), n);
    }
    return out;
  }
  std::vector<ParsedReport> Reports() const { return Parse(app_.reports()); }
  // The codes raised on the http context (its handle), in order.
  std::vector<int> HttpCodes() const {
    std::vector<int> out;
    for (const ParsedReport& r : Reports()) {
      if (r.handle == h_->log_handle && r.code != kReportTrace &&
          r.code != kReportTrack)
        out.push_back(r.code);
    }
    return out;
  }
  Options Callback() {
    void* fn = app_.ctx()->getAppValue(app_.ctx()->owner, kAppValueNextUrlFunc);
    mx_register_address(fn, kMxAddressUrlChangeHook);
    return {{"get_urls_fun", std::to_string(reinterpret_cast<uintptr_t>(fn))}};
  }

  RecordingAppCtx app_;
  URLContext* h_ = nullptr;
};

TEST_F(HttpTest, RangedOpenReportsEachStepInOrder) {
  const std::string body = Pattern(3000);
  HttpTestServer server;
  Script(&server, {Ranged(body)});
  ASSERT_EQ(Open(server.url("/media.bin")), 0);
  EXPECT_EQ(HttpCodes(),
            (std::vector<int>{kReportCreate, kReportHttpConnect,
                              kReportRequestRange, kReportReqHeader,
                              kReportRespHeader, kReportResponseRange,
                              kReportRetryTimes, kReportHttpCode, kReportUrl,
                              kReportFileSize, kReportHttpConnected}));
  auto reports = Reports();
  EXPECT_EQ(media_ext_testing::Find(reports, kReportFileSize)->msg, "3000");
  EXPECT_EQ(media_ext_testing::Find(reports, kReportUrl)->msg,
            server.url("/media.bin"));
  EXPECT_EQ(ReadAll(), body);
  EXPECT_EQ(ffurl_seek(h_, 0, AVSEEK_READED_SIZE), 3000);
}

TEST_F(HttpTest, ChunkedBodyHasUnknownSize) {
  HttpTestServer server;
  Script(&server,
         {Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: "
                "close\r\n\r\n5\r\nhello\r\n7;x=1\r\n, world\r\n0\r\n\r\n")});
  ASSERT_EQ(Open(server.url("/c")), 0);
  EXPECT_EQ(media_ext_testing::Find(Reports(), kReportFileSize)->msg,
            "18446744073709551615");
  EXPECT_EQ(ReadAll(), "hello, world");
}

// The options with "PORT" replaced by the port.
Options ForPort(Options set, int port) {
  for (auto& [k, v] : set) {
    size_t at = v.find("PORT");
    if (at != std::string::npos)
      v.replace(at, 4, std::to_string(port));
  }
  return set;
}

// What Debian's http sends for the same options.
std::string FrameworkRequest(const std::string& path,
                             const Options& extra,
                             bool redirect = false) {
  std::vector<Handler> script;
  if (redirect)
    script.push_back(
        Reply(Response("302 Found", "Location: /next?b=2\r\n", "")));
  script.push_back(Reply(Response("200 OK", "", "x")));
  HttpTestServer server;
  Script(&server, script);
  AVDictionary* opts = nullptr;
  for (const auto& [k, v] : ForPort(extra, server.port()))
    av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  AVIOContext* pb = nullptr;
  int ret =
      avio_open2(&pb, server.url(path).c_str(), AVIO_FLAG_READ, nullptr, &opts);
  av_dict_free(&opts);
  if (ret >= 0)
    avio_closep(&pb);
  auto r = Heads(server);
  return r.empty() ? "" : r.back();
}

std::string WithoutUserAgent(std::string req) {
  size_t at = req.find("User-Agent: ");
  if (at != std::string::npos)
    req.erase(at, req.find("\r\n", at) + 2 - at);
  return req;
}

TEST_F(HttpTest, RequestsEqualTheFrameworksButTheAgentVersion) {
  const Options sets[] = {
      {},
      {{"offset", "100"}},
      {{"offset", "100"}, {"end_offset", "200"}},
      {{"headers", "X-One: 1\r\nX-Two: two words\r\n"}},
      {{"cookies",
        "a=1; path=/; domain=127.0.0.1\nb=2; path=/other\nc=3; path=/dir; "
        "domain=other.example\nd=4; path=/; domain=127.0.0.1:PORT"}},
      {{"user_agent", "Agent/2"}},
      {{"referer", "http://page.example/p?q"}},
  };
  for (const Options& base : sets) {
    HttpTestServer server;
    Script(&server, {Reply(Response("200 OK", "", "x"))});
    const Options set = ForPort(base, server.port());
    ffurl_closep(&h_);
    int ret = Open(server.url("/dir/a.flv?x=1"), set);
    ASSERT_TRUE(ret == 0 || ret == -1) << ret;  // -1: an offset answered 200
    std::string ours = Heads(server).at(0);
    // The framework's request went to a server of its own, at another port.
    std::string theirs = FrameworkRequest("/dir/a.flv?x=1", base);
    const std::string their_port =
        theirs.substr(theirs.find("Host: 127.0.0.1:") + 16,
                      theirs.find("\r\n", theirs.find("Host: ")) -
                          (theirs.find("Host: 127.0.0.1:") + 16));
    size_t at;
    while ((at = theirs.find(their_port)) != std::string::npos)
      theirs.replace(at, their_port.size(), std::to_string(server.port()));
    EXPECT_EQ(WithoutUserAgent(ours), WithoutUserAgent(theirs));
    EXPECT_NE(ours.find("User-Agent: " +
                        (set.size() && set[0].first == "user_agent"
                             ? set[0].second
                             : std::string("Lavf/58.45.100")) +
                        "\r\n"),
              std::string::npos);
  }
}

TEST_F(HttpTest, RequestAfterARedirectEqualsTheFrameworks) {
  const Options set = {{"offset", "0"}, {"referer", "http://r.example/"}};
  HttpTestServer server;
  Script(&server, {Reply(Response("302 Found", "Location: /next?b=2\r\n", "")),
                   Reply(Response("200 OK", "", "x"))});
  ASSERT_EQ(Open(server.url("/a"), set), 0);
  std::string ours = Heads(server).at(1);
  std::string theirs = FrameworkRequest("/a", set, true);
  ours = ours.substr(0, ours.find("Host: "));
  EXPECT_EQ(WithoutUserAgent(ours),
            WithoutUserAgent(theirs.substr(0, theirs.find("Host: "))));
  EXPECT_EQ(ours.rfind("GET /next?b=2 HTTP/1.1\r\n", 0), 0u);
}

TEST_F(HttpTest, HostNameReplacesHostAndPathSpaceIsEncoded) {
  HttpTestServer server;
  Script(&server, {Reply(Response("200 OK", "", "x"))});
  ASSERT_EQ(Open(server.url("/a b.flv"), {{"host_name", "cdn.example"}}), 0);
  const std::string req = Heads(server).at(0);
  EXPECT_EQ(req.rfind("GET /a%20b.flv HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("\r\nHost: cdn.example\r\n"), std::string::npos);
  EXPECT_EQ(media_ext_testing::Find(Reports(), kReportReqHeader)->msg,
            "Host:cdn.example");
}

TEST_F(HttpTest, InjectedOptionTextIsRefusedBeforeAnyRequest) {
  const Options bad[] = {
      {{"host_name", "h\r\nX-Evil: 1"}}, {{"host_name", "h/x"}},
      {{"user_agent", "a\nb"}},          {{"referer", "r\rX: y"}},
      {{"cookies", "a=1\r\nX: y"}},      {{"headers", "X: 1"}},
      {{"headers", "X: 1\nY: 2\r\n"}},   {{"headers", "Bad Name: 1\r\n"}},
  };
  HttpTestServer server;
  Script(&server, {Reply(Response("200 OK", "", "x"))});
  for (const Options& set : bad) {
    EXPECT_EQ(Open(server.url("/x"), set), AVERROR(EINVAL)) << set[0].second;
    ffurl_closep(&h_);
  }
  EXPECT_TRUE(Heads(server).empty());
  // LF separates the cookies' Set-Cookie values.
  EXPECT_EQ(Open(server.url("/x"), {{"cookies", "a=1; path=/\nb=2; path=/"}}),
            0);
}

TEST_F(HttpTest, StatusesBecomeTheOpensTags) {
  ClosedPort closed;
  struct {
    const char* status;
    int want;
  } cases[] = {
      {"400 Bad Request", MX_ERROR_F400}, {"401 Unauthorized", MX_ERROR_F401},
      {"403 Forbidden", MX_ERROR_F403},   {"404 Not Found", MX_ERROR_F404},
      {"405 Not Allowed", MX_ERROR_F4XX}, {"503 Busy", MX_ERROR_F5XX},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    Script(&server, {Reply(Response(c.status, "", "no"))});
    EXPECT_EQ(Open(server.url("/x")), c.want) << c.status;
    ffurl_closep(&h_);
  }
  EXPECT_EQ(Open("http://127.0.0.1:" + std::to_string(closed.port()) + "/x"),
            MX_ERROR_TCPC);
  ffurl_closep(&h_);
  // With the remote identity and no redirect the framework's tag stays.
  HttpTestServer server;
  Script(&server,
         {Reply(Response("404 Not Found", "X-Remote-Identity: 1\r\n", ""))});
  EXPECT_EQ(Open(server.url("/x")), AVERROR_HTTP_NOT_FOUND);
}

TEST(HttpAverror, StatusTags) {
  struct {
    int status;
    int tag;
  } cases[] = {
      {400, AVERROR_HTTP_BAD_REQUEST},
      {401, AVERROR_HTTP_UNAUTHORIZED},
      {403, AVERROR_HTTP_FORBIDDEN},
      {404, AVERROR_HTTP_NOT_FOUND},
      {408, FFERRTAG(0xF8, '4', '0', '8')},
      {411, FFERRTAG(0xF8, '4', '1', '1')},
      {413, FFERRTAG(0xF8, '4', '1', '3')},
      {414, FFERRTAG(0xF8, '4', '1', '4')},
      {416, FFERRTAG(0xF8, '4', '1', '6')},
      {405, AVERROR_HTTP_OTHER_4XX},
      {499, AVERROR_HTTP_OTHER_4XX},
      {500, AVERROR_HTTP_SERVER_ERROR},
      {302, -7},
      {200, -7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ff_http_averror(c.status, -7), c.tag) << c.status;
}

TEST_F(HttpTest, RetryAnswerRefetchesAfterThePacedWait) {
  HttpTestServer server;
  Script(&server, {Reply(Response("404 Not Found", "", "")),
                   Reply(Response("200 OK", "", "body"))});
  app_.AddNextUrlAnswer(MX_ERROR_RETR);
  ASSERT_EQ(Open(server.url("/x"), Callback()), 0);
  EXPECT_EQ(ReadAll(), "body");
  EXPECT_EQ(Heads(server).size(), 2u);
  // The attempt waits out two seconds from the previous one's start.
  EXPECT_GT(g_slept_ms.load(), 1000);
  EXPECT_LE(g_slept_ms.load(), 2000 + 100);  // + the pending answer's polls
  EXPECT_EQ(g_slept_ms.load() % 50, 0);
}

TEST_F(HttpTest, NoCallbackReportsTheFrameworkTagAndReturnsF404) {
  HttpTestServer server;
  Script(&server, {Reply(Response("404 Not Found", "", ""))});
  EXPECT_EQ(Open(server.url("/x")), MX_ERROR_F404);
  char want[64];
  snprintf(want, sizeof(want), ",ret:%d", AVERROR_HTTP_NOT_FOUND);
  const ParsedReport* r =
      media_ext_testing::Find(Reports(), kReportHttpConnected);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->msg.find(want), std::string::npos) << r->msg;
}

TEST_F(HttpTest, ReplacementAfterPendingAnswersGivesLocationAndHost) {
  HttpTestServer server;
  Script(&server, {Reply(Response("404 Not Found", "", "")),
                   Reply(Response("200 OK", "", "moved"))});
  app_.AddNextUrlAnswer(kNextUrlPending);
  app_.AddNextUrlAnswer(kNextUrlPending);
  app_.AddNextUrlAnswer(0, server.url("/other.flv"), "cdn.example");
  ASSERT_EQ(Open(server.url("/x"), Callback()), 0);
  EXPECT_EQ(ReadAll(), "moved");
  auto reqs = Heads(server);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].rfind("GET /other.flv ", 0), 0u);
  EXPECT_NE(reqs[1].find("\r\nHost: cdn.example\r\n"), std::string::npos);
  auto calls = app_.next_url_calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, AVERROR_HTTP_NOT_FOUND);
  EXPECT_EQ(calls[1].code, kNextUrlPending);
}

TEST_F(HttpTest, RefusedReplacementsAndExitAnswers) {
  struct {
    int code;
    std::string url, host;
  } cases[] = {
      {AVERROR_EXIT, "", ""},
      {0, "file:///etc/passwd", ""},
      {0, "http://127.0.0.1/y", "h\r\nX: 1"},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    Script(&server, {Reply(Response("404 Not Found", "", ""))});
    app_.AddNextUrlAnswer(c.code, c.url, c.host);
    EXPECT_EQ(Open(server.url("/x"), Callback()), MX_ERROR_F404) << c.url;
    EXPECT_EQ(Heads(server).size(), 1u);
    ffurl_closep(&h_);
  }
  // An unregistered address is never called.
  const size_t calls = app_.next_url_calls().size();
  HttpTestServer server;
  Script(&server, {Reply(Response("404 Not Found", "", ""))});
  EXPECT_EQ(Open(server.url("/x"), {{"get_urls_fun", "4096"}}), MX_ERROR_F404);
  EXPECT_EQ(app_.next_url_calls().size(), calls);
}

TEST_F(HttpTest, ExchangeTurnsExitIntoEio) {
  HttpTestServer server;
  Script(&server, {Reply(Response("200 OK", "", "x"))});
  ASSERT_EQ(Open(server.url("/x"), Callback()), 0);
  app_.AddNextUrlAnswer(AVERROR_EXIT);
  EXPECT_EQ(http_change_url(h_, AVERROR(EIO)), AVERROR(EIO));
}

TEST_F(HttpTest, SuspiciousFirstReadOnlyOnce) {
  std::promise<void> go;
  std::shared_future<void> went = go.get_future().share();
  HttpTestServer server;
  Script(&server, {[went](int fd, const std::string&) {
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    went.wait();
    SendAll(fd, "12345");
    went.wait();
  }});
  ASSERT_EQ(Open(server.url("/x")), 0);
  go.set_value();
  unsigned char buf[64];
  EXPECT_EQ(ffurl_read(h_, buf, sizeof(buf)), MX_ERROR_HRDT);
}

TEST_F(HttpTest, LaterFiveByteReadPasses) {
  std::promise<void> more;
  std::shared_future<void> sent = more.get_future().share();
  HttpTestServer server;
  Script(&server, {[sent](int fd, const std::string&) {
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n");
    // The head arrives alone, so the first body read reaches the network.
    sent.wait();
    SendAll(fd, "0123456789");
    SendAll(fd, "abcde");
  }});
  ASSERT_EQ(Open(server.url("/x")), 0);
  more.set_value();
  unsigned char buf[10];
  int n = ffurl_read(h_, buf, 10);
  ASSERT_GT(n, 0);
  EXPECT_NE(n, 5);
  std::string rest = std::string(reinterpret_cast<char*>(buf), n) + ReadAll();
  EXPECT_EQ(rest, "0123456789abcde");
}

class HttpQk1Test : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    media_ext_testing::InstallTestQk1Table();
  }
  static std::string Scramble(std::string plain, int64_t key) {
    uint8_t mask[kQk1MaskSize];
    get_qk1_decypt_mask(mask, key);
    decypt_block_qk1(0, reinterpret_cast<uint8_t*>(plain.data()),
                     static_cast<int>(plain.size()), mask);
    return plain;
  }
};

TEST_F(HttpQk1Test, RangedBodyIsDescrambledAlsoAfterSeeks) {
  const std::string plain = Pattern(5000);
  const std::string scrambled = Scramble(plain, 5000);
  HttpTestServer server;
  Script(&server, {Ranged(scrambled), Ranged(scrambled), Ranged(scrambled)});
  ASSERT_EQ(Open(server.url("/v/a.qk1?t=1"), {{"reconnect", "1"}}), 0);
  unsigned char buf[700];
  ASSERT_EQ(ffurl_read_complete(h_, buf, 700), 700);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 700),
            plain.substr(0, 700));
  ASSERT_EQ(ffurl_seek(h_, 1234, SEEK_SET), 1234);
  ASSERT_EQ(ffurl_read_complete(h_, buf, 700), 700);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 700),
            plain.substr(1234, 700));
  ASSERT_EQ(ffurl_seek(h_, 100, SEEK_SET), 100);
  EXPECT_EQ(ReadAll(), plain.substr(100));
}

TEST_F(HttpQk1Test, WholeResponseIsKeyedByItsLength) {
  const std::string plain = Pattern(3000);
  HttpTestServer server;
  Script(&server, {Reply(Response("200 OK", "", Scramble(plain, 3000)))});
  ASSERT_EQ(Open(server.url("/a.flv?f=x.qk1")), 0);
  EXPECT_EQ(ReadAll(), plain);
}

TEST_F(HttpTest, RedirectsOfEveryCodeAndTheirLimit) {
  for (const char* code : {"301 Moved", "302 Found", "303 See Other",
                           "307 Temporary", "308 Permanent"}) {
    HttpTestServer server;
    Script(&server, {Reply(Response(code, "Location: /next?a=1\r\n", "")),
                     Reply(Response("200 OK", "", "there"))});
    ASSERT_EQ(Open(server.url("/first")), 0) << code;
    EXPECT_EQ(ReadAll(), "there");
    EXPECT_EQ(media_ext_testing::Find(Reports(), kReportLocation)->msg,
              server.url("/next?a=1"));
    EXPECT_EQ(Heads(server).at(1).rfind("GET /next?a=1 ", 0), 0u);
    ffurl_closep(&h_);
    app_.clear();
  }
  std::vector<Handler> loop;
  for (int i = 0; i < 8; ++i)
    loop.push_back(Reply(Response("302 Found", "Location: /again\r\n", "")));
  HttpTestServer server;
  Script(&server, loop);
  EXPECT_EQ(Open(server.url("/x")), MX_ERROR_TCPC);
  EXPECT_EQ(Heads(server).size(), 8u);
  for (const char* target : {"file:///etc/passwd", "extp://123"}) {
    HttpTestServer s2;
    Script(&s2,
           {Reply(Response("302 Found",
                           std::string("Location: ") + target + "\r\n", ""))});
    ffurl_closep(&h_);
    EXPECT_EQ(Open(s2.url("/x")), MX_ERROR_TCPC) << target;
  }
}

// Bytes a byte stream gives until it stops, and how it stops.
struct BodyEnd {
  int64_t bytes = 0;
  int end = 0;
  bool operator==(const BodyEnd&) const = default;
};

BodyEnd ReadToEnd(AVIOContext* pb) {
  BodyEnd out;
  unsigned char buf[8192];
  for (;;) {
    int n = avio_read(pb, buf, sizeof(buf));
    if (n <= 0) {
      out.end = n;
      return out;
    }
    out.bytes += n;
  }
}

std::ostream& operator<<(std::ostream& os, const BodyEnd& e) {
  return os << e.bytes << " bytes, then " << e.end;
}

// How a body ends against its announced length, read by the framework's
// own http and by ours on the same server (which never honours ranges).
TEST_F(HttpTest, BodyEndsAsItsLengthSays) {
  enum Length { kShort, kExact, kLong, kNone };
  const char* const length_names[] = {"short", "exact", "long", "none"};
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  for (Length length : {kShort, kExact, kLong, kNone}) {
    for (bool close : {true, false}) {
      for (bool chunked : {false, true}) {
        if (length == kNone && chunked)
          continue;
        for (bool reconnect : {false, true}) {
          lorvan::HttpTestResponse r;
          r.ranges = false;
          r.chunked = chunked;
          r.chunk_size = 65536;
          r.headers = {{"Connection", close ? "close" : "keep-alive"}};
          BodyEnd want;
          switch (length) {
            case kShort:  // cut by the server before the end
              r.body = Pattern(1048576);
              r.cut_after_body_bytes = 300000;
              if (!chunked)
                r.body.resize(300000);
              r.headers.push_back({"Content-Length", "1048576"});
              // Chunked, the cut counts the framing too.
              want = {chunked ? 4 * 65536 + 37813 : 300000, AVERROR(EIO)};
              break;
            case kExact:
              r.body = Pattern(300000);
              want = {300000, AVERROR_EOF};
              break;
            case kLong:  // more bytes than announced
              r.body = Pattern(40);
              r.headers.push_back({"Content-Length", "7"});
              want = {chunked ? 40 : 7, AVERROR_EOF};
              break;
            case kNone:  // the end is the connection's
              r.body = Pattern(300000);
              r.until_close = true;
              want = {300000, AVERROR_EOF};
              break;
          }
          const std::string path = std::string("/") + length_names[length] +
                                   (close ? "-close" : "-keep") +
                                   (chunked ? "-chunked" : "") +
                                   (reconnect ? "-reconnect" : "");
          server.SetResponse(path, r);
          SCOPED_TRACE(path);
          Options opts = {{"reconnect", reconnect ? "1" : "0"}};

          AVDictionary* dict = nullptr;
          for (const auto& [k, v] : opts)
            av_dict_set(&dict, k.c_str(), v.c_str(), 0);
          AVIOContext* theirs = nullptr;
          ASSERT_EQ(avio_open2(&theirs, server.url(path).c_str(),
                               AVIO_FLAG_READ, nullptr, &dict),
                    0);
          av_dict_free(&dict);
          const BodyEnd reference = ReadToEnd(theirs);
          avio_closep(&theirs);

          AVIOContext* ours = nullptr;
          for (const auto& [k, v] : opts)
            av_dict_set(&dict, k.c_str(), v.c_str(), 0);
          av_dict_set(&dict, "appctx", app_.option_text().c_str(), 0);
          ASSERT_EQ(ffio_open_whitelist(&ours, server.url(path).c_str(),
                                        AVIO_FLAG_READ, nullptr, &dict, nullptr,
                                        nullptr),
                    0);
          av_dict_free(&dict);
          const BodyEnd got = ReadToEnd(ours);
          mx_avio_closep(&ours);

          EXPECT_EQ(got, want);
          // The framework reads on past a length, ends a chunked body cut
          // on a connection that announced its close as complete, and takes
          // the end of a body without length for an error; otherwise it
          // ends as ours does.
          const bool departs = (length == kLong && !chunked) ||
                               (length == kShort && chunked && close) ||
                               length == kNone;
          if (!departs) {
            EXPECT_EQ(got, reference);
          }
        }
      }
    }
  }
}

TEST_F(HttpTest, SeekWithoutReconnectKeepsTheOldConnection) {
  const std::string body = Pattern(4000);
  HttpTestServer server;
  Script(&server, {Ranged(body)});
  ASSERT_EQ(Open(server.url("/x")), 0);
  unsigned char buf[100];
  ASSERT_EQ(ffurl_read_complete(h_, buf, 100), 100);
  LogCapture log;
  EXPECT_EQ(ffurl_seek(h_, 2000, SEEK_SET), AVERROR(EAGAIN));
  bool traced = false;
  for (const ParsedReport& r : Reports())
    traced |= r.code == kReportTrace && r.msg == "-2";
  EXPECT_TRUE(traced);
  EXPECT_EQ(ReadAll(), body.substr(100));
}

TEST_F(HttpTest, CutMidBodyResumesWithRange) {
  const std::string body = Pattern(20000);
  HttpTestServer server;
  Script(&server,
         {[body](int fd, const std::string&) {
            SendAll(fd,
                    "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                    "0-19999/20000\r\nContent-Length: 20000\r\nConnection: "
                    "close\r\n\r\n" +
                        body.substr(0, 7000));
          },
          Ranged(body)});
  ASSERT_EQ(Open(server.url("/x"), {{"reconnect", "1"}}), 0);
  EXPECT_EQ(ReadAll(), body);
  EXPECT_NE(Heads(server).at(1).find("Range: bytes=7000-"), std::string::npos);
  EXPECT_EQ(ffurl_seek(h_, 0, AVSEEK_READED_SIZE), 20000);
}

int InterruptAfterWaits(void*) {
  return g_slept_ms.load() >= 3 * 3000 ? 1 : 0;
}

TEST_F(HttpTest, FailedPassesReportTheSecondHandleOnceThenExit) {
  const std::string body = Pattern(4000);
  std::vector<Handler> script = {Ranged(body)};
  for (int i = 0; i < 3; ++i)
    script.push_back(Reply(Response("500 Broken", "", "")));
  HttpTestServer server;
  Script(&server, script);
  AVIOInterruptCB cb{InterruptAfterWaits, nullptr};
  ASSERT_EQ(Open(server.url("/x"), {{"reconnect", "1"}}, &cb), 0);
  unsigned char buf[10];
  ASSERT_EQ(ffurl_read_complete(h_, buf, 10), 10);
  EXPECT_EQ(ffurl_seek(h_, 3000, SEEK_SET), AVERROR_EXIT);
  std::vector<uint64_t> created;  // the tcp handles, from their parents
  int removes = 0;
  std::string removed;
  for (const ParsedReport& r : Reports()) {
    if (r.code == kReportRemoveTcpLog) {
      ++removes;
      removed = r.msg;
    }
    if (r.code == kReportCreate && r.msg.find("|tcp|") != std::string::npos)
      created.push_back(r.handle);
  }
  EXPECT_EQ(removes, 1);
  ASSERT_EQ(created.size(), 4u);
  EXPECT_EQ(removed, "|0x" + std::to_string(created[2]) + "|tcp");
  // The kept connection serves on at the old offset.
  EXPECT_EQ(ffurl_seek(h_, 0, SEEK_CUR), 10);
}

std::string Gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(in.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = in.size();
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST_F(HttpTest, GzipIcyAndBasicBodies) {
  const std::string body = Pattern(50000);
  {
    HttpTestServer server;
    Script(
        &server,
        {Reply(Response("200 OK", "Content-Encoding: gzip\r\n", Gzip(body)))});
    ASSERT_EQ(Open(server.url("/g")), 0);
    EXPECT_EQ(ReadAll(), body);
    ffurl_closep(&h_);
  }
  {
    std::string icy;
    for (size_t at = 0; at < 3000; at += 1000)
      icy +=
          body.substr(at, 1000) + std::string(1, '\x01') + "StreamTitle='x';";
    HttpTestServer server;
    Script(&server, {Reply(Response("200 OK", "Icy-MetaInt: 1000\r\n", icy))});
    ASSERT_EQ(Open(server.url("/i")), 0);
    EXPECT_EQ(ReadAll(), body.substr(0, 3000));
    ffurl_closep(&h_);
  }
  {
    HttpTestServer server;
    Script(&server,
           {Reply(Response("401 Unauthorized",
                           "WWW-Authenticate: Basic realm=\"r\"\r\n", "")),
            Reply(Response("200 OK", "", "secret"))});
    ASSERT_EQ(Open("http://user:pass@127.0.0.1:" +
                   std::to_string(server.port()) + "/b"),
              0);
    EXPECT_EQ(ReadAll(), "secret");
    EXPECT_NE(
        Heads(server).at(1).find("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"),
        std::string::npos);
  }
}

TEST_F(HttpTest, ProxyGetsTheAbsoluteForm) {
  HttpTestServer proxy;
  Script(&proxy, {Reply(Response("200 OK", "", "via"))});
  ASSERT_EQ(
      Open("http://origin.example:8080/p?q=1", {{"http_proxy", proxy.url("")}}),
      0);
  EXPECT_EQ(ReadAll(), "via");
  const std::string req = Heads(proxy).at(0);
  EXPECT_EQ(req.rfind("GET http://origin.example:8080/p?q=1 HTTP/1.1\r\n", 0),
            0u)
      << req;
  EXPECT_NE(req.find("\r\nHost: origin.example:8080\r\n"), std::string::npos);
}

TEST_F(HttpTest, NestedOpensTakeTheConnectionsCurrentTexts) {
  HttpTestServer server;
  Script(&server,
         {Reply(Response("200 OK", "Set-Cookie: s=2; path=/\r\n", "x"))});
  ASSERT_EQ(Open(server.url("/x"), {{"headers", "X-A: 1\r\n"},
                                    {"user_agent", "UA/1"},
                                    {"cookies", "c=1; path=/"},
                                    {"rw_timeout", "5000000"}}),
            0);
  AVDictionary* d = nullptr;
  av_dict_set(&d, "referer", "kept", 0);
  mx_http_copy_options(h_, &d);
  auto get = [&](const char* k) {
    AVDictionaryEntry* e = av_dict_get(d, k, nullptr, 0);
    return e ? std::string(e->value) : std::string("<none>");
  };
  EXPECT_EQ(get("headers"), "X-A: 1\r\n");
  EXPECT_EQ(get("user_agent"), "UA/1");
  EXPECT_EQ(get("cookies"), "c=1; path=/\ns=2; path=/");
  EXPECT_EQ(get("referer"), "kept");
  EXPECT_EQ(get("icy"), "true");
  EXPECT_EQ(get("rw_timeout"), "5000000");
  EXPECT_EQ(get("http_proxy"), "<none>");
  av_dict_free(&d);
}

TEST_F(HttpTest, LogLinesHideQueryAndCookies) {
  LogCapture log;
  HttpTestServer server;
  Script(&server, {Reply(Response("200 OK", "", "x"))});
  ASSERT_EQ(
      Open(server.url("/a?token=secret"), {{"cookies", "sid=hidden; path=/"}}),
      0);
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
  }
  EXPECT_EQ(media_ext_testing::Find(Reports(), kReportUrl)->msg,
            server.url("/a?token=secret"));
}

using mx_http::AuthorizationLine;
using mx_http::AuthState;
using mx_http::AuthType;
using mx_http::HandleAuthHeader;

// MD5 in hex by OpenSSL, apart from the code under test.
std::string Md5(const std::string& s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), out, &n, EVP_md5(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", out[i]);
    hex += b;
  }
  return hex;
}

// The value of `key` in an Authorization line, quotes taken off.
std::string Param(const std::string& line, const std::string& key) {
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos)
    return "<none>";
  at += key.size() + 2;
  if (line[at] == '"')
    return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  return line.substr(at, line.find_first_of(",\r", at) - at);
}

AuthState Challenged(const std::string& challenge) {
  AuthState s{};
  HandleAuthHeader(&s, "WWW-Authenticate", challenge);
  return s;
}

TEST(HttpAuthTest, DigestResponsesOfThePublishedExamples) {
  struct Case {
    const char* challenge;
    const char* user_info;
    const char* cnonce;
    const char* response;
  } cases[] = {
      // RFC 2617 section 3.5.
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "Mufasa:Circle%20Of%20Life", "0a4f113b",
       "6629fae49393a05397450978507c4ef1"},
      // RFC 7616 section 3.9.1, MD5.
      {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", "
       "algorithm=MD5, nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Mufasa:Circle%20of%20Life",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "8ca523f5e9506fed4657c9700eebdbec"},
  };
  for (const Case& c : cases) {
    AuthState s = Challenged(c.challenge);
    ASSERT_EQ(s.type, AuthType::kDigest);
    const std::string line =
        AuthorizationLine(&s, c.user_info, "/dir/index.html", "GET", c.cnonce);
    EXPECT_EQ(Param(line, "response"), c.response) << line;
    EXPECT_EQ(Param(line, "username"), "Mufasa");
    EXPECT_EQ(Param(line, "qop"), "auth");
    EXPECT_EQ(Param(line, "nc"), "00000001");
    EXPECT_EQ(Param(line, "cnonce"), c.cnonce);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  }
}

TEST(HttpAuthTest, SessionAndQoplessDigestsAndTheCounter) {
  const std::string ha2 = Md5("GET:/a?b=1");
  {
    AuthState s = Challenged(
        "Digest realm=\"r\", nonce=\"n1\", algorithm=MD5-sess, qop=\"auth\"");
    std::string line = AuthorizationLine(&s, "u:p", "/a?b=1", "GET", "c1");
    const std::string ha1 = Md5(Md5("u:r:p") + ":n1:c1");
    EXPECT_EQ(Param(line, "response"),
              Md5(ha1 + ":n1:00000001:c1:auth:" + ha2));
    EXPECT_EQ(Param(line, "algorithm"), "MD5-sess");
    line = AuthorizationLine(&s, "u:p", "/a?b=1", "GET", "c2");
    EXPECT_EQ(Param(line, "nc"), "00000002");
    // A next nonce restarts the count.
    HandleAuthHeader(&s, "Authentication-Info", "nextnonce=\"n2\", rspauth=x");
    line = AuthorizationLine(&s, "u:p", "/a?b=1", "GET", "c3");
    EXPECT_EQ(Param(line, "nonce"), "n2");
    EXPECT_EQ(Param(line, "nc"), "00000001");
  }
  {
    // "auth-int" alone is not "auth": the digest without qop.
    AuthState s = Challenged("Digest realm=\"r\", nonce=\"n\", qop=auth-int");
    const std::string line = AuthorizationLine(&s, "u:p", "/a?b=1", "GET");
    EXPECT_EQ(Param(line, "response"), Md5(Md5("u:r:p") + ":n:" + ha2));
    EXPECT_EQ(Param(line, "qop"), "<none>");
    EXPECT_EQ(Param(line, "cnonce"), "<none>");
  }
  {
    // A drawn client nonce: 16 hex digits, new for every request.
    AuthState s = Challenged("Digest realm=\"r\", nonce=\"n\", qop=auth");
    const std::string a =
        Param(AuthorizationLine(&s, "u:p", "/", "GET"), "cnonce");
    const std::string b =
        Param(AuthorizationLine(&s, "u:p", "/", "GET"), "cnonce");
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
  }
}

TEST(HttpAuthTest, ChallengesTakenAndRefused) {
  struct Case {
    const char* challenges[2];
    const char* user_info;
    const char* expected_start;  // "" for no line
  } cases[] = {
      {{"Basic realm=\"x\"", nullptr},
       "us%40r:p%3Ass",
       "Authorization: Basic dXNAcjpwOnNz\r\n"},
      {{"Basic realm=\"x\"", "Digest realm=\"r\", nonce=\"n\""},
       "u:p",
       "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", "
       "uri=\"/\", response=\""},
      {{"Digest realm=\"r\", nonce=\"n\"", "Basic realm=\"x\""},
       "u:p",
       "Authorization: Digest "},
      // Nothing to answer with.
      {{"Basic realm=\"x\"", nullptr}, "user-without-password", ""},
      {{"Digest realm=\"r\", nonce=\"n\"", nullptr}, "u", ""},
      {{"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", nullptr},
       "u:p",
       ""},
      {{"Negotiate abc", nullptr}, "u:p", ""},
      // Credentials or challenges that would change our request.
      {{"Basic realm=\"x\"", nullptr}, "u:p%0d%0aX-Injected: 1", ""},
      {{"Digest realm=\"r\", nonce=\"n\"", nullptr}, "u%22:p", ""},
      {{"Digest realm=\"a\\\"b\", nonce=\"n\"", nullptr}, "u:p", ""},
  };
  for (const Case& c : cases) {
    AuthState s{};
    for (const char* challenge : c.challenges) {
      if (challenge)
        HandleAuthHeader(&s, "WWW-Authenticate", challenge);
    }
    const std::string line = AuthorizationLine(&s, c.user_info, "/", "GET");
    if (!*c.expected_start)
      EXPECT_EQ(line, "") << c.challenges[0];
    else
      EXPECT_EQ(line.rfind(c.expected_start, 0), 0u) << line;
  }
}

std::string AuthLine(const std::string& request) {
  size_t at = request.find("\r\nAuthorization: ");
  if (at == std::string::npos)
    return "";
  return request.substr(at + 2, request.find("\r\n", at + 2) + 2 - at - 2);
}

// The response a server expects for a Digest line of GET with qop.
std::string ExpectedDigest(const std::string& line,
                           const std::string& user,
                           const std::string& password) {
  std::string ha1 = Md5(user + ":" + Param(line, "realm") + ":" + password);
  if (Param(line, "algorithm") == "MD5-sess")
    ha1 = Md5(ha1 + ":" + Param(line, "nonce") + ":" + Param(line, "cnonce"));
  return Md5(ha1 + ":" + Param(line, "nonce") + ":" + Param(line, "nc") + ":" +
             Param(line, "cnonce") +
             ":auth:" + Md5("GET:" + Param(line, "uri")));
}

std::string WithoutNonceAndResponse(std::string line) {
  for (const char* key : {"cnonce", "response"}) {
    const std::string v = Param(line, key);
    line.replace(line.find(v, line.find(std::string(key) + "=")), v.size(),
                 "*");
  }
  return line;
}

const char kDigestChallenge[] =
    "WWW-Authenticate: Digest realm=\"lorvan\", nonce=\"abc123\", "
    "opaque=\"op\", algorithm=MD5-sess, qop=\"auth,auth-int\"\r\n";

TEST_F(HttpTest, DigestAfterA401EqualsTheFrameworksAndCountsOnAfterSeeks) {
  LogCapture log;
  const std::string body = Pattern(5000);
  HttpTestServer server;
  Script(&server, {Reply(Response("401 Unauthorized", kDigestChallenge, "")),
                   Ranged(body), Ranged(body)});
  const std::string user_info = "u%40x:pa%3Ass%20word";
  ASSERT_EQ(Open("http://" + user_info + "@127.0.0.1:" +
                     std::to_string(server.port()) + "/dir/m.bin?q=1",
                 {{"reconnect", "1"}}),
            0);
  unsigned char buf[100];
  ASSERT_EQ(ffurl_read_complete(h_, buf, 100), 100);
  ASSERT_EQ(ffurl_seek(h_, 3000, SEEK_SET), 3000);
  EXPECT_EQ(ReadAll(), body.substr(3000));
  const auto requests = Heads(server);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(AuthLine(requests[0]), "");
  const std::string first = AuthLine(requests[1]);
  const std::string after_seek = AuthLine(requests[2]);
  for (const std::string& line : {first, after_seek})
    EXPECT_EQ(Param(line, "response"),
              ExpectedDigest(line, "u@x", "pa:ss word"))
        << line;
  EXPECT_EQ(Param(first, "uri"), "/dir/m.bin?q=1");
  EXPECT_EQ(Param(first, "nc"), "00000001");
  EXPECT_EQ(Param(after_seek, "nc"), "00000002");
  EXPECT_NE(Param(first, "cnonce"), Param(after_seek, "cnonce"));

  // Neither the user nor the password reaches a log line or a report.
  auto clean = [](const std::string& text) {
    for (const char* part : {"u%40x", "u@x", "pa%3A", "pa:ss"})
      EXPECT_EQ(text.find(part), std::string::npos) << text;
  };
  for (const std::string& line : log.lines())
    clean(line);
  for (const ParsedReport& r : Reports())
    clean(r.msg);

  // Debian's http answers the same challenge with the same line.
  HttpTestServer theirs;
  Script(&theirs, {Reply(Response("401 Unauthorized", kDigestChallenge, "")),
                   Reply(Response("200 OK", "", "x"))});
  AVIOContext* pb = nullptr;
  ASSERT_GE(avio_open2(&pb,
                       ("http://" + user_info + "@127.0.0.1:" +
                        std::to_string(theirs.port()) + "/dir/m.bin?q=1")
                           .c_str(),
                       AVIO_FLAG_READ, nullptr, nullptr),
            0);
  avio_closep(&pb);
  EXPECT_EQ(WithoutNonceAndResponse(first),
            WithoutNonceAndResponse(AuthLine(Heads(theirs).at(1))));
}

TEST_F(HttpTest, AuthenticationEndsAsTheFrameworksLoopDecides) {
  struct Case {
    std::vector<std::string> statuses;  // challenges, then the last answer
    int result;
    size_t requests;
  } cases[] = {
      // A wrong password: the second 401 is final.
      {{"401 Unauthorized\n" + std::string(kDigestChallenge),
        "401 Unauthorized\n" + std::string(kDigestChallenge)},
       MX_ERROR_F401,
       2},
      // A stale nonce is answered again with the new one.
      {{"401 Unauthorized\n" + std::string(kDigestChallenge),
        "401 Unauthorized\nWWW-Authenticate: Digest realm=\"lorvan\", "
        "nonce=\"fresh\", qop=auth, stale=true\r\n",
        "200 OK\n"},
       0,
       3},
      // No user info: one more request without credentials, then F401.
      {{"401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"\r\n",
        "401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"\r\n"},
       MX_ERROR_F401,
       2},
  };
  for (const Case& c : cases) {
    std::vector<Handler> script;
    for (const std::string& st : c.statuses) {
      const size_t nl = st.find('\n');
      script.push_back(
          Reply(Response(st.substr(0, nl), st.substr(nl + 1), "ok")));
    }
    HttpTestServer server;
    Script(&server, script);
    const bool with_user = c.statuses[0].find("Basic") == std::string::npos;
    ffurl_closep(&h_);
    EXPECT_EQ(Open("http://" + std::string(with_user ? "u:p@" : "") +
                   "127.0.0.1:" + std::to_string(server.port()) + "/a"),
              c.result);
    const auto requests = Heads(server);
    ASSERT_EQ(requests.size(), c.requests);
    if (c.result == 0) {
      const std::string last = AuthLine(requests.back());
      EXPECT_EQ(Param(last, "nonce"), "fresh");
      EXPECT_EQ(Param(last, "nc"), "00000001");
      EXPECT_EQ(Param(last, "response"), ExpectedDigest(last, "u", "p"));
      EXPECT_EQ(ReadAll(), "ok");
    }
    if (!with_user) {
      EXPECT_EQ(AuthLine(requests.back()), "");
    }
  }
}

}  // namespace
