/*
 * Runs the HTTP client against scripted servers. A test queues raw answers with Script, opens
 * through the fixture's Open, then checks the return value, the request heads the server kept and
 * the reports the app context recorded. Answers are used in request order and the last one
 * repeats, so a surplus request is still answered and shows up in the count of Heads. The fixture
 * owns a single handle, h_, so a test that opens more than once closes it in between. Several
 * tests take libavformat's own http as the model and compare request texts with it.
 */
#include "media_ext/mx_http.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/http_test_server.h"
#include "media_ext/mx_http_test_util.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/opt.h>
}

// Opening: the requests sent, the statuses and their tags, the replacement
// addresses the app context hands out, redirects, proxies and what nested
// opens inherit.
namespace {

using lorvan::HttpTestServer;
using media_ext_testing::ClosedPort;
using media_ext_testing::LogCapture;
using media_ext_testing::ParsedReport;
using mx_http_testing::g_slept_ms;
using mx_http_testing::Handler;
using mx_http_testing::Heads;
using mx_http_testing::HttpTest;
using mx_http_testing::Options;
using mx_http_testing::Pattern;
using mx_http_testing::Ranged;
using mx_http_testing::Reply;
using mx_http_testing::Response;
using mx_http_testing::Script;

// The list is exact: an added, missing or moved report on the http handle fails the test.
// HttpCodes leaves out the trace and track codes, so those may come and go.
TEST_F(HttpTest, RangedOpenReportsEachStepInOrder) {
  const std::string body = Pattern(3000);
  HttpTestServer server;
  // With no Range in the request, Ranged starts at 0 and still answers 206 with "bytes
  // 0-2999/3000"; that total is the size reported below.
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
  // Handlers answer in order, so the 302 has to go in ahead of the 200.
  std::vector<Handler> script;
  if (redirect)
    script.push_back(
        Reply(Response("302 Found", "Location: /next?b=2\r\n", "")));
  script.push_back(Reply(Response("200 OK", "", "x")));
  // A server for this call alone, so Heads holds nothing but the framework's requests.
  HttpTestServer server;
  Script(&server, script);
  AVDictionary* opts = nullptr;
  for (const auto& [k, v] : ForPort(extra, server.port()))
    av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  AVIOContext* pb = nullptr;
  int ret =
      avio_open2(&pb, server.url(path).c_str(), AVIO_FLAG_READ, nullptr, &opts);
  av_dict_free(&opts);
  // A failed open is tolerated, since an offset answered by a 200 may fail although the request
  // was sent. Only the recorded head matters here.
  if (ret >= 0)
    avio_closep(&pb);
  // The last head is the one wanted: after a redirect that is the second request. An empty text
  // means that no request arrived.
  auto r = Heads(server);
  return r.empty() ? "" : r.back();
}

// Cuts the whole line with its CRLF. If "User-Agent: A" starts at 20, its CRLF is at 33 and 33 + 2
// - 20 = 15 characters go. A request without the line comes back unchanged.
std::string WithoutUserAgent(std::string req) {
  size_t at = req.find("User-Agent: ");
  if (at != std::string::npos)
    req.erase(at, req.find("\r\n", at) + 2 - at);
  return req;
}

// Whole heads are compared as text, so the order, spelling and spacing of the header lines count,
// not just their values.
TEST_F(HttpTest, RequestsEqualTheFrameworksButTheAgentVersion) {
  // The cookies mix a matching domain, another path, another domain and a domain with a port, so
  // the choice of which to send must agree with the framework's as well.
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
    // Closes the handle of the pass before; on the first pass h_ is null and nothing happens.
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
    // Replaces the port wherever it occurs, in the Host line and in a cookie's domain alike. Our
    // server still listens while the framework's one runs, so the ports differ; with equal ports
    // the loop would never end.
    while ((at = theirs.find(their_port)) != std::string::npos)
      theirs.replace(at, their_port.size(), std::to_string(server.port()));
    EXPECT_EQ(WithoutUserAgent(ours), WithoutUserAgent(theirs));
    // The agent was left out of the comparison and is checked here by itself. The size test comes
    // first because the first set is empty and has no set[0].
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
  // Both heads are cut before the Host line, since the two servers have different ports and the
  // texts differ from there on.
  ours = ours.substr(0, ours.find("Host: "));
  EXPECT_EQ(WithoutUserAgent(ours),
            WithoutUserAgent(theirs.substr(0, theirs.find("Host: "))));
  EXPECT_EQ(ours.rfind("GET /next?b=2 HTTP/1.1\r\n", 0), 0u);
}

// host_name changes the Host header alone. The connection still goes to the address in the URL, or
// this server would never see the request.
TEST_F(HttpTest, HostNameReplacesHostAndPathSpaceIsEncoded) {
  HttpTestServer server;
  Script(&server, {Reply(Response("200 OK", "", "x"))});
  ASSERT_EQ(Open(server.url("/a b.flv"), {{"host_name", "cdn.example"}}), 0);
  const std::string req = Heads(server).at(0);
  // rfind with position 0 can match only at the start, so a result of 0 means that the request
  // begins with this text.
  EXPECT_EQ(req.rfind("GET /a%20b.flv HTTP/1.1\r\n", 0), 0u) << req;
  EXPECT_NE(req.find("\r\nHost: cdn.example\r\n"), std::string::npos);
  EXPECT_EQ(media_ext_testing::Find(Reports(), kReportReqHeader)->msg,
            "Host:cdn.example");
}

// A line break inside an option would start a header line of its own. The headers option may hold
// several lines, but each needs a name without spaces and a CRLF at its end: "X: 1" fails for the
// missing CRLF, "X: 1\nY: 2\r\n" for the bare LF.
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
  // One server serves all the refused sets, so this single check covers every one of them.
  EXPECT_TRUE(Heads(server).empty());
  // LF separates the cookies' Set-Cookie values.
  EXPECT_EQ(Open(server.url("/x"), {{"cookies", "a=1; path=/\nb=2; path=/"}}),
            0);
}

// 400, 401, 403 and 404 have tags of their own; other statuses fall to their class, so 405 gives
// MX_ERROR_F4XX and 503 gives MX_ERROR_F5XX.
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
  // Nothing listens on this port, so there is no status to translate and the open gives the
  // connect tag.
  EXPECT_EQ(Open("http://127.0.0.1:" + std::to_string(closed.port()) + "/x"),
            MX_ERROR_TCPC);
  ffurl_closep(&h_);
  // With the remote identity and no redirect the framework's tag stays.
  HttpTestServer server;
  Script(&server,
         {Reply(Response("404 Not Found", "X-Remote-Identity: 1\r\n", ""))});
  EXPECT_EQ(Open(server.url("/x")), AVERROR_HTTP_NOT_FOUND);
}

// Statuses with a tag of their own come first, then the 4xx and 5xx classes. Anything else returns
// the second argument: 302 with -7 gives -7.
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
  // Answers are queued before the open, because the client asks for one while the open is still
  // running, right after the 404.
  app_.AddNextUrlAnswer(MX_ERROR_RETR);
  // The fixture's sleep hook only adds up the milliseconds, so the paced wait costs the test no
  // real time.
  ASSERT_EQ(Open(server.url("/x"), Callback()), 0);
  EXPECT_EQ(ReadAll(), "body");
  EXPECT_EQ(Heads(server).size(), 2u);
  // The attempt waits out two seconds from the previous one's start.
  EXPECT_GT(g_slept_ms.load(), 1000);
  EXPECT_LE(g_slept_ms.load(), 2000 + 100);  // + the pending answer's polls
  // The waits add up to whole steps of 50 ms, however much of the two seconds was left.
  EXPECT_EQ(g_slept_ms.load() % 50, 0);
}

// The caller and the report see different codes: the open returns MX_ERROR_F404 while the report
// carries libavformat's tag.
TEST_F(HttpTest, NoCallbackReportsTheFrameworkTagAndReturnsF404) {
  HttpTestServer server;
  Script(&server, {Reply(Response("404 Not Found", "", ""))});
  EXPECT_EQ(Open(server.url("/x")), MX_ERROR_F404);
  char want[64];
  // The report holds the tag in decimal, here ",ret:-875574520".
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
  // The address leads back to the same server while the host differs, so the second request shows
  // both parts of the answer being used.
  app_.AddNextUrlAnswer(0, server.url("/other.flv"), "cdn.example");
  ASSERT_EQ(Open(server.url("/x"), Callback()), 0);
  EXPECT_EQ(ReadAll(), "moved");
  auto reqs = Heads(server);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].rfind("GET /other.flv ", 0), 0u);
  EXPECT_NE(reqs[1].find("\r\nHost: cdn.example\r\n"), std::string::npos);
  auto calls = app_.next_url_calls();
  ASSERT_GE(calls.size(), 2u);
  // The first call passes the failure that caused it; the call after a pending answer passes
  // kNextUrlPending back.
  EXPECT_EQ(calls[0].code, AVERROR_HTTP_NOT_FOUND);
  EXPECT_EQ(calls[1].code, kNextUrlPending);
}

// An exit answer, a scheme other than http and a host with a line break all end the same way: the
// open keeps the 404's tag and no second request is sent.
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
  // 4096 was never given to mx_register_address, so the client has to treat the option as if there
  // were no callback.
  EXPECT_EQ(Open(server.url("/x"), {{"get_urls_fun", "4096"}}), MX_ERROR_F404);
  EXPECT_EQ(app_.next_url_calls().size(), calls);
}

TEST_F(HttpTest, ExchangeTurnsExitIntoEio) {
  HttpTestServer server;
  Script(&server, {Reply(Response("200 OK", "", "x"))});
  ASSERT_EQ(Open(server.url("/x"), Callback()), 0);
  // Queued after the open, so that it is there for the direct call below. The caller must get a
  // plain I/O error and not AVERROR_EXIT.
  app_.AddNextUrlAnswer(AVERROR_EXIT);
  EXPECT_EQ(http_change_url(h_, AVERROR(EIO)), AVERROR(EIO));
}

TEST_F(HttpTest, RedirectsOfEveryCodeAndTheirLimit) {
  for (const char* code : {"301 Moved", "302 Found", "303 See Other",
                           "307 Temporary", "308 Permanent"}) {
    HttpTestServer server;
    Script(&server, {Reply(Response(code, "Location: /next?a=1\r\n", "")),
                     Reply(Response("200 OK", "", "there"))});
    ASSERT_EQ(Open(server.url("/first")), 0) << code;
    EXPECT_EQ(ReadAll(), "there");
    // The Location header was relative; the report carries it resolved against the server's
    // address.
    EXPECT_EQ(media_ext_testing::Find(Reports(), kReportLocation)->msg,
              server.url("/next?a=1"));
    EXPECT_EQ(Heads(server).at(1).rfind("GET /next?a=1 ", 0), 0u);
    ffurl_closep(&h_);
    // The recorder outlives the pass; without this the next search could find an earlier pass's
    // location.
    app_.clear();
  }
  std::vector<Handler> loop;
  for (int i = 0; i < 8; ++i)
    loop.push_back(Reply(Response("302 Found", "Location: /again\r\n", "")));
  HttpTestServer server;
  Script(&server, loop);
  EXPECT_EQ(Open(server.url("/x")), MX_ERROR_TCPC);
  // The first request and seven followed redirects make eight; the eighth 302 is not followed. A
  // ninth request would have been answered too, and counted here.
  EXPECT_EQ(Heads(server).size(), 8u);
  // A redirect may not leave http for another scheme, be it a local file or extp.
  for (const char* target : {"file:///etc/passwd", "extp://123"}) {
    HttpTestServer s2;
    Script(&s2,
           {Reply(Response("302 Found",
                           std::string("Location: ") + target + "\r\n", ""))});
    ffurl_closep(&h_);
    EXPECT_EQ(Open(s2.url("/x")), MX_ERROR_TCPC) << target;
  }
}

// The connection goes to the proxy, so the request line must carry the full URL, while Host still
// names the origin with its port.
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
  // The cookie set by this answer has to join those given as an option, separated by LF, in what
  // nested opens receive.
  Script(&server,
         {Reply(Response("200 OK", "Set-Cookie: s=2; path=/\r\n", "x"))});
  ASSERT_EQ(Open(server.url("/x"), {{"headers", "X-A: 1\r\n"},
                                    {"user_agent", "UA/1"},
                                    {"cookies", "c=1; path=/"},
                                    {"rw_timeout", "5000000"}}),
            0);
  AVDictionary* d = nullptr;
  // The connection has no referer of its own, so an entry already in the dictionary must survive
  // the copy.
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
  // The rule holds for log lines only: the URL report to the app, checked below, keeps its full
  // query.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
  }
  EXPECT_EQ(media_ext_testing::Find(Reports(), kReportUrl)->msg,
            server.url("/a?token=secret"));
}

}  // namespace
