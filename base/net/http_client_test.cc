/*
 * Exercises Fetch against local test servers that answer each path as the test sets it up. The
 * fixture starts a new server for each test, and Get covers the plain case; tests with other needs
 * fill in a Request themselves. Checks look at both ends: the Response the caller gets and the
 * requests the server recorded. Where an answer would never come or never end, a limit on the
 * elapsed time shows that the request stopped early.
 */
#include "base/net/http_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"

namespace lorvan::http {
namespace {

using std::chrono::milliseconds;

class HttpClientTest : public testing::Test {
 protected:
  // ASSERT in SetUp keeps the test body from running when the server did not start.
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  Response Get(const std::string& path) {
    Request request;
    request.url = server_.url(path);
    request.timeout = std::chrono::seconds(30);
    return Fetch(request);
  }

  HttpTestServer server_;
};

// An HTTP error status is still a completed transfer: 404 and 500 must arrive with completed true
// and their own body, even an empty one.
TEST_F(HttpClientTest, GetAnswersStatusAndBodyWhateverTheStatus) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {{200, "<ver>8.8.10</ver>"}, {404, "gone"}, {500, ""}};
  for (const Case& c : cases) {
    server_.SetResponse("/s", HttpTestResponse::Make(c.status, c.body));
    Response r = Get("/s");
    EXPECT_TRUE(r.completed) << c.status << " " << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_FALSE(r.timed_out);
  }
  // An assertion, not an expectation, because the next line indexes the recorded requests.
  ASSERT_EQ(server_.RequestCount(), 3u);
  EXPECT_EQ(server_.Requests()[0].method, "GET");
}

TEST_F(HttpClientTest, PostSendsBodyAndHeadersAsGiven) {
  server_.SetResponse("/conf",
                      HttpTestResponse::Make(200, "{}", "application/json"));
  Request request;
  request.method = Method::kPost;
  // A bare host and port, as service endpoint lists give them.
  request.url = server_.host_port() + "/conf";
  request.headers = {{"Content-Type", "application/json"}};
  // The 17 bytes are 11 of JSON, a zero byte, the 4 of "tail" and the literal's own terminator. A
  // body measured as a C string would stop after 11, so the comparison below shows that the exact
  // length is sent.
  request.body = std::string("{\"a\":\"\xE4\xB8\xAD\"}\0tail", 17);
  Response r = Fetch(request);
  ASSERT_TRUE(r.completed) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{}");
  ASSERT_EQ(server_.RequestCount(), 1u);
  HttpTestRequest sent = server_.Requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, request.body);
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  // no_cache is false by default, so its header must be absent.
  EXPECT_FALSE(sent.HasHeader("Cache-Control"));
}

TEST_F(HttpClientTest, NoCacheAsksCachesToRevalidate) {
  server_.SetResponse("/c", HttpTestResponse::Make(200, "x"));
  Request request;
  request.url = server_.url("/c");
  request.no_cache = true;
  ASSERT_TRUE(Fetch(request).completed);
  HttpTestRequest sent = server_.Requests()[0];
  EXPECT_EQ(sent.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(sent.Header("Pragma"), "no-cache");
}

// Covers three ways in: a redirect to http that is followed, redirects to other schemes that fail,
// and a file URL given directly.
TEST_F(HttpClientTest, RedirectsOnlyToHttpAndHttps) {
  server_.SetResponse("/target", HttpTestResponse::Make(200, "arrived"));
  server_.SetRedirect("/to-http", server_.url("/target"));
  server_.SetRedirect("/to-file", "file:///etc/passwd");
  server_.SetRedirect("/to-ftp", "ftp://127.0.0.1/x");

  Response followed = Get("/to-http");
  EXPECT_TRUE(followed.completed);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  // The effective URL is the redirect's target, not the address first asked for.
  EXPECT_EQ(followed.effective_url, server_.url("/target"));

  for (const char* path : {"/to-file", "/to-ftp"}) {
    Response r = Get(path);
    EXPECT_FALSE(r.completed) << path;
    EXPECT_NE(r.body, "arrived");
    EXPECT_FALSE(r.error.empty());
  }

  Request request;
  request.url = "file:///etc/hostname";
  EXPECT_FALSE(Fetch(request).completed);
}

TEST_F(HttpClientTest, RedirectsNotFollowedWhenAskedSo) {
  // No answer is set for /target. With redirects off the 302 itself is the final, completed
  // answer, and the request count of 1 shows that the target was not asked for.
  server_.SetRedirect("/r", server_.url("/target"));
  Request request;
  request.url = server_.url("/r");
  request.max_redirects = 0;
  Response r = Fetch(request);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(HttpClientTest, SilentServerTimesOut) {
  HttpTestResponse silent = HttpTestResponse::Make(200, "late");
  // The server holds back its headers for a day, so only the 200 ms time-out can end the request
  // in time. The 20 s bound leaves room for a slow machine.
  silent.delay_before_headers = std::chrono::hours(24);
  server_.SetResponse("/silent", silent);
  Request request;
  request.url = server_.url("/silent");
  request.timeout = milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  Response r = Fetch(request);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(r.completed);
  EXPECT_TRUE(r.timed_out);
  // No header arrived before the time-out, so there is no status to report.
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
}

// A request waiting for a silent server ends soon after it is cancelled,
// long before its time-out.
TEST_F(HttpClientTest, CancelEndsAWaitingRequest) {
  HttpTestResponse silent = HttpTestResponse::Make(200, "late");
  silent.delay_before_headers = std::chrono::hours(24);
  server_.SetResponse("/silent", silent);
  std::atomic<bool> cancel{false};
  Request request;
  request.url = server_.url("/silent");
  request.timeout = std::chrono::seconds(60);
  request.cancel = &cancel;
  // Waits for the server to see the request before raising the flag, so the cancellation meets a
  // transfer under way. The thread uses locals by reference and is joined before they go.
  std::thread canceller([&] {
    server_.WaitForRequests(1);
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  Response r = Fetch(request);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(r.completed);
  // A cancelled transfer ends with a different libcurl code from an expired one, so timed_out must
  // stay false.
  EXPECT_FALSE(r.timed_out);
}

// Two failures without any response: a connection cut after the request, then an address where
// nothing listens any more. Neither counts as a time-out.
TEST_F(HttpClientTest, NoAnswerGivesStatusZero) {
  HttpTestResponse cut;
  cut.close_without_response = true;
  server_.SetResponse("/cut", cut);
  Response r = Get("/cut");
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.status, 0);

  // The address is taken while the server still runs, then used again after Stop.
  const std::string closed = server_.url("/");
  server_.Stop();
  Request request;
  request.url = closed;
  r = Fetch(request);
  EXPECT_FALSE(r.completed);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
}

TEST_F(HttpClientTest, ProxyEnvironmentAndNoProxyHonoured) {
  HttpTestServer proxy;
  ASSERT_TRUE(proxy.Start());
  proxy.SetDefaultHandler([](const HttpTestRequest&) {
    return HttpTestResponse::Make(200, "via proxy");
  });
  server_.SetResponse("/p", HttpTestResponse::Make(200, "direct"));
  ScopedEnv http_proxy("http_proxy", proxy.url("/").c_str());

  {
    // libcurl reads both spellings of this variable. Both are cleared, since a value from the
    // machine's environment could exempt the test server and bypass the proxy.
    ScopedEnv no_proxy("no_proxy", nullptr);
    ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    EXPECT_EQ(Get("/p").body, "via proxy");
    ASSERT_EQ(proxy.RequestCount(), 1u);
    // A plain http request sent through a proxy carries the whole URL as its target, not just the
    // path.
    EXPECT_EQ(proxy.Requests()[0].target, server_.url("/p"));
  }
  {
    ScopedEnv no_proxy("no_proxy", "localhost,127.0.0.1");
    EXPECT_EQ(Get("/p").body, "direct");
    // Still 1 from the block above, so the second request did not pass through the proxy.
    EXPECT_EQ(proxy.RequestCount(), 1u);
  }
}

// An answer past max_body, announced or streamed without end, ends the
// request at once with at most the cap kept.
TEST_F(HttpClientTest, AnswerPastTheCapEndsTheRequest) {
  // 1 MiB. The body of /fits has exactly this size and must complete, since only a longer one is
  // refused.
  constexpr size_t kCap = 1 << 20;
  server_.SetResponse("/fits",
                      HttpTestResponse::Make(200, std::string(kCap, 'f')));
  HttpTestResponse huge = HttpTestResponse::Make(200, "");
  // Announces 2^32 bytes, far past the cap, and sends none, so the refusal must come from the
  // announced length alone.
  huge.headers = {{"Content-Length", "4294967296"}};
  huge.cut_after_body_bytes = 0;
  server_.SetResponse("/huge", huge);
  std::atomic<bool> stop{false};
  HttpTestResponse endless;
  // The head gives no Content-Length, so the body lasts until the connection closes and only the
  // count of received bytes can reveal the excess.
  endless.raw = [&stop](int fd, const HttpTestRequest&) {
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const std::string block(64 << 10, 'e');
    if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0)
      return;
    // Stops at 64 MiB: whatever the client does, the test stays small.
    for (int i = 0; i < 1024 && !stop; ++i) {
      // MSG_NOSIGNAL turns a connection closed by the client into an error return; without it
      // SIGPIPE could end the test process.
      if (send(fd, block.data(), block.size(), MSG_NOSIGNAL) < 0)
        return;
    }
  };
  server_.SetResponse("/endless", endless);
  for (const char* path : {"/fits", "/huge", "/endless"}) {
    SCOPED_TRACE(path);
    Request request;
    request.url = server_.url(path);
    request.max_body = kCap;
    const auto start = std::chrono::steady_clock::now();
    Response r = Fetch(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    EXPECT_LE(r.body.size(), kCap);
    EXPECT_EQ(r.completed, std::string(path) == "/fits");
    EXPECT_EQ(r.too_large, std::string(path) != "/fits");
  }
  // Lets a handler that is still sending leave its loop.
  stop = true;
}

// The certificate check must fail during the handshake, before any HTTP request is sent. That is
// why the status is 0, the body never arrives and the server counts no finished handshake.
TEST(HttpClientTlsTest, CertificateIsVerified) {
  HttpTestServer tls;
  ASSERT_TRUE(tls.StartTls());
  tls.SetResponse("/", HttpTestResponse::Make(200, "secret"));
  Request request;
  request.url = tls.url("/");
  request.timeout = std::chrono::seconds(30);
  Response r = Fetch(request);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.body, "secret");
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(tls.TlsHandshakeCount(), 0) << r.error;
}

}  // namespace
}  // namespace lorvan::http
