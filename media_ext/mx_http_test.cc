#include "media_ext/mx_http.h"

#include <gtest/gtest.h>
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

#include "media_ext/mx_address.h"
#include "media_ext/mx_qk1.h"
#include "media_ext/testing/qk1_table.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/opt.h>
}

namespace {

using media_ext_testing::ClosedPort;
using media_ext_testing::Listener;
using media_ext_testing::LogCapture;
using media_ext_testing::Parse;
using media_ext_testing::ParsedReport;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::SendAll;

using Options = std::vector<std::pair<std::string, std::string>>;
// Answers one connection: its socket and the request head it sent.
using Handler = std::function<void(int fd, const std::string& request)>;

std::string RequestHead(int fd) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1)
    head += c;
  return head;
}

// A server on 127.0.0.1 answering one connection per handler, in order,
// and keeping every request head.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Handler> handlers)
      : handlers_(std::move(handlers)) {
    thread_ = std::thread([this] {
      for (size_t i = 0; i < handlers_.size(); ++i) {
        int fd = listener_.Accept();
        if (fd < 0 || stop_)
          break;
        std::string req = RequestHead(fd);
        {
          std::lock_guard<std::mutex> lock(mu_);
          requests_.push_back(req);
        }
        handlers_[i](fd, req);
        close(fd);
      }
    });
  }
  ~ScriptedServer() {
    if (!thread_.joinable())
      return;
    stop_ = true;
    int fd = media_ext_testing::ConnectTo(listener_.port());
    thread_.join();
    if (fd >= 0)
      close(fd);
  }
  int port() const { return listener_.port(); }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // Waits for the script's end.
  void Join() {
    if (thread_.joinable())
      thread_.join();
  }

 private:
  Listener listener_;
  std::vector<Handler> handlers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
};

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
  ScriptedServer server({Ranged(body)});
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
  ScriptedServer server(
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
  ScriptedServer server(script);
  AVDictionary* opts = nullptr;
  for (const auto& [k, v] : ForPort(extra, server.port()))
    av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  AVIOContext* pb = nullptr;
  int ret =
      avio_open2(&pb, server.url(path).c_str(), AVIO_FLAG_READ, nullptr, &opts);
  av_dict_free(&opts);
  if (ret >= 0)
    avio_closep(&pb);
  server.Join();
  auto r = server.requests();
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
    ScriptedServer server({Reply(Response("200 OK", "", "x"))});
    const Options set = ForPort(base, server.port());
    ffurl_closep(&h_);
    int ret = Open(server.url("/dir/a.flv?x=1"), set);
    ASSERT_TRUE(ret == 0 || ret == -1) << ret;  // -1: an offset answered 200
    server.Join();
    std::string ours = server.requests().at(0);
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
  ScriptedServer server(
      {Reply(Response("302 Found", "Location: /next?b=2\r\n", "")),
       Reply(Response("200 OK", "", "x"))});
  ASSERT_EQ(Open(server.url("/a"), set), 0);
  server.Join();
  std::string ours = server.requests().at(1);
  std::string theirs = FrameworkRequest("/a", set, true);
  ours = ours.substr(0, ours.find("Host: "));
  EXPECT_EQ(WithoutUserAgent(ours),
            WithoutUserAgent(theirs.substr(0, theirs.find("Host: "))));
  EXPECT_EQ(ours.rfind("GET /next?b=2 HTTP/1.1\r\n", 0), 0u);
}

TEST_F(HttpTest, HostNameReplacesHostAndPathSpaceIsEncoded) {
  ScriptedServer server({Reply(Response("200 OK", "", "x"))});
  ASSERT_EQ(Open(server.url("/a b.flv"), {{"host_name", "cdn.example"}}), 0);
  server.Join();
  const std::string req = server.requests().at(0);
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
  ScriptedServer server({Reply(Response("200 OK", "", "x"))});
  for (const Options& set : bad) {
    EXPECT_EQ(Open(server.url("/x"), set), AVERROR(EINVAL)) << set[0].second;
    ffurl_closep(&h_);
  }
  EXPECT_TRUE(server.requests().empty());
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
    ScriptedServer server({Reply(Response(c.status, "", "no"))});
    EXPECT_EQ(Open(server.url("/x")), c.want) << c.status;
    ffurl_closep(&h_);
  }
  EXPECT_EQ(Open("http://127.0.0.1:" + std::to_string(closed.port()) + "/x"),
            MX_ERROR_TCPC);
  ffurl_closep(&h_);
  // With the remote identity and no redirect the framework's tag stays.
  ScriptedServer server(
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
  ScriptedServer server({Reply(Response("404 Not Found", "", "")),
                         Reply(Response("200 OK", "", "body"))});
  app_.AddNextUrlAnswer(MX_ERROR_RETR);
  ASSERT_EQ(Open(server.url("/x"), Callback()), 0);
  EXPECT_EQ(ReadAll(), "body");
  EXPECT_EQ(server.requests().size(), 2u);
  // The attempt waits out two seconds from the previous one's start.
  EXPECT_GT(g_slept_ms.load(), 1000);
  EXPECT_LE(g_slept_ms.load(), 2000 + 100);  // + the pending answer's polls
  EXPECT_EQ(g_slept_ms.load() % 50, 0);
}

TEST_F(HttpTest, NoCallbackReportsTheFrameworkTagAndReturnsF404) {
  ScriptedServer server({Reply(Response("404 Not Found", "", ""))});
  EXPECT_EQ(Open(server.url("/x")), MX_ERROR_F404);
  char want[64];
  snprintf(want, sizeof(want), ",ret:%d", AVERROR_HTTP_NOT_FOUND);
  const ParsedReport* r =
      media_ext_testing::Find(Reports(), kReportHttpConnected);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->msg.find(want), std::string::npos) << r->msg;
}

TEST_F(HttpTest, ReplacementAfterPendingAnswersGivesLocationAndHost) {
  ScriptedServer server({Reply(Response("404 Not Found", "", "")),
                         Reply(Response("200 OK", "", "moved"))});
  app_.AddNextUrlAnswer(kNextUrlPending);
  app_.AddNextUrlAnswer(kNextUrlPending);
  app_.AddNextUrlAnswer(0, server.url("/other.flv"), "cdn.example");
  ASSERT_EQ(Open(server.url("/x"), Callback()), 0);
  EXPECT_EQ(ReadAll(), "moved");
  auto reqs = server.requests();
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
    ScriptedServer server({Reply(Response("404 Not Found", "", ""))});
    app_.AddNextUrlAnswer(c.code, c.url, c.host);
    EXPECT_EQ(Open(server.url("/x"), Callback()), MX_ERROR_F404) << c.url;
    EXPECT_EQ(server.requests().size(), 1u);
    ffurl_closep(&h_);
  }
  // An unregistered address is never called.
  const size_t calls = app_.next_url_calls().size();
  ScriptedServer server({Reply(Response("404 Not Found", "", ""))});
  EXPECT_EQ(Open(server.url("/x"), {{"get_urls_fun", "4096"}}), MX_ERROR_F404);
  EXPECT_EQ(app_.next_url_calls().size(), calls);
}

TEST_F(HttpTest, ExchangeTurnsExitIntoEio) {
  ScriptedServer server({Reply(Response("200 OK", "", "x"))});
  ASSERT_EQ(Open(server.url("/x"), Callback()), 0);
  app_.AddNextUrlAnswer(AVERROR_EXIT);
  EXPECT_EQ(http_change_url(h_, AVERROR(EIO)), AVERROR(EIO));
}

TEST_F(HttpTest, SuspiciousFirstReadOnlyOnce) {
  std::promise<void> go;
  std::shared_future<void> went = go.get_future().share();
  ScriptedServer server({[went](int fd, const std::string&) {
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
  ScriptedServer server({[sent](int fd, const std::string&) {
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
  ScriptedServer server(
      {Ranged(scrambled), Ranged(scrambled), Ranged(scrambled)});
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
  ScriptedServer server({Reply(Response("200 OK", "", Scramble(plain, 3000)))});
  ASSERT_EQ(Open(server.url("/a.flv?f=x.qk1")), 0);
  EXPECT_EQ(ReadAll(), plain);
}

TEST_F(HttpTest, RedirectsOfEveryCodeAndTheirLimit) {
  for (const char* code : {"301 Moved", "302 Found", "303 See Other",
                           "307 Temporary", "308 Permanent"}) {
    ScriptedServer server({Reply(Response(code, "Location: /next?a=1\r\n", "")),
                           Reply(Response("200 OK", "", "there"))});
    ASSERT_EQ(Open(server.url("/first")), 0) << code;
    EXPECT_EQ(ReadAll(), "there");
    EXPECT_EQ(media_ext_testing::Find(Reports(), kReportLocation)->msg,
              server.url("/next?a=1"));
    EXPECT_EQ(server.requests().at(1).rfind("GET /next?a=1 ", 0), 0u);
    ffurl_closep(&h_);
    app_.clear();
  }
  std::vector<Handler> loop;
  for (int i = 0; i < 8; ++i)
    loop.push_back(Reply(Response("302 Found", "Location: /again\r\n", "")));
  ScriptedServer server(loop);
  EXPECT_EQ(Open(server.url("/x")), MX_ERROR_TCPC);
  EXPECT_EQ(server.requests().size(), 8u);
  for (const char* target : {"file:///etc/passwd", "extp://123"}) {
    ScriptedServer s2({Reply(Response(
        "302 Found", std::string("Location: ") + target + "\r\n", ""))});
    ffurl_closep(&h_);
    EXPECT_EQ(Open(s2.url("/x")), MX_ERROR_TCPC) << target;
  }
}

TEST_F(HttpTest, SeekWithoutReconnectKeepsTheOldConnection) {
  const std::string body = Pattern(4000);
  ScriptedServer server({Ranged(body)});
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
  ScriptedServer server(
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
  EXPECT_NE(server.requests().at(1).find("Range: bytes=7000-"),
            std::string::npos);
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
  ScriptedServer server(script);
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
    ScriptedServer server(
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
    ScriptedServer server(
        {Reply(Response("200 OK", "Icy-MetaInt: 1000\r\n", icy))});
    ASSERT_EQ(Open(server.url("/i")), 0);
    EXPECT_EQ(ReadAll(), body.substr(0, 3000));
    ffurl_closep(&h_);
  }
  {
    ScriptedServer server(
        {Reply(Response("401 Unauthorized",
                        "WWW-Authenticate: Basic realm=\"r\"\r\n", "")),
         Reply(Response("200 OK", "", "secret"))});
    ASSERT_EQ(Open("http://user:pass@127.0.0.1:" +
                   std::to_string(server.port()) + "/b"),
              0);
    EXPECT_EQ(ReadAll(), "secret");
    EXPECT_NE(server.requests().at(1).find(
                  "\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"),
              std::string::npos);
  }
}

TEST_F(HttpTest, ProxyGetsTheAbsoluteForm) {
  ScriptedServer proxy({Reply(Response("200 OK", "", "via"))});
  ASSERT_EQ(
      Open("http://origin.example:8080/p?q=1", {{"http_proxy", proxy.url("")}}),
      0);
  EXPECT_EQ(ReadAll(), "via");
  const std::string req = proxy.requests().at(0);
  EXPECT_EQ(req.rfind("GET http://origin.example:8080/p?q=1 HTTP/1.1\r\n", 0),
            0u)
      << req;
  EXPECT_NE(req.find("\r\nHost: origin.example:8080\r\n"), std::string::npos);
}

TEST_F(HttpTest, NestedOpensTakeTheConnectionsCurrentTexts) {
  ScriptedServer server(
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
  ScriptedServer server({Reply(Response("200 OK", "", "x"))});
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

}  // namespace
