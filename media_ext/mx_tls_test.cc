/*
 * Tests the tls protocol through the ffurl calls, mostly against a local nginx that serves a
 * random file with a test certificate. The suite creates directory, certificate and server once;
 * each test opens its own context into h_ with Open, downloads the file with Fetch and compares it
 * with body_. Other tests run our tls as the server too, or go through the framework's rtmps.
 * Reports are collected in app_ and log lines in a LogCapture.
 */
#include "media_ext/mx_tls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/host_resolver.h"
#include "base/testing/ci.h"
#include "base/testing/nginx_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

namespace {

namespace fs = std::filesystem;
using media_ext_testing::Find;
using media_ext_testing::LogCapture;
using media_ext_testing::Parse;
using media_ext_testing::ParsedReport;
using media_ext_testing::RecordingAppCtx;

using Options = std::vector<std::pair<std::string, std::string>>;

// "localhost" is 127.0.0.1 while it lives, whatever the machine's hosts.
struct LocalhostLookup {
  LocalhostLookup() {
    lorvan::SetHostLookupForTesting(
        [](const std::string& host, lorvan::HostEntry* entry) {
          // Both spellings are answered, so the tests that connect by name and those that connect
          // by address reach the same server.
          if (host != "localhost" && host != "127.0.0.1")
            return false;
          entry->addresses = {"127.0.0.1"};
          return true;
        });
  }
  // The lookup is global to the process, so it is taken back before other tests run.
  ~LocalhostLookup() { lorvan::SetHostLookupForTesting(nullptr); }
};

// Holds what the tests share: the static members live for the whole suite, while app_ and h_ are
// new for each test. A server that is absent or did not start shows only as a null nginx_.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new lorvan::TempDir("mx-tls");
    fs::create_directories(dir_->path() / "www");
    // The fixed seed gives the same bytes on each run. At 200000 bytes the file needs at least 13
    // reads of Fetch's 16384-byte buffer, so a download spans many TLS records.
    std::mt19937 rng(7);
    body_ = new std::string(200000, '\0');
    for (char& c : *body_)
      c = static_cast<char>(rng());
    std::ofstream(dir_->path() / "www" / "f.bin", std::ios::binary) << *body_;
    // Must precede StartTls, which is given the cert.pem and key.pem of this directory.
    if (!media_ext_testing::MakeTestCertificate(dir_->str())) {
      ADD_FAILURE() << "openssl req failed";
      return;
    }
    if (!lorvan::NginxServer::Available())
      return;
    nginx_ = new lorvan::NginxServer;
    // The name the client sent (SNI) comes back in a header.
    if (!nginx_->StartTls(dir_->path() / "www", dir_->path() / "cert.pem",
                          dir_->path() / "key.pem",
                          "add_header X-Sni \"[$ssl_server_name]\" always;")) {
      ADD_FAILURE() << nginx_->error();
      delete nginx_;
      nginx_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
    delete dir_;
    dir_ = nullptr;
    delete body_;
  }
  void SetUp() override {
    // Checked before each test because Url() dereferences nginx_.
    LORVAN_REQUIRE_OR_SKIP(nginx_,
                           "no TLS server (nginx: scripts/install-deps)");
  }
  // Closes the context when a failed ASSERT left the test early; after a refused open h_ is null
  // already.
  void TearDown() override { ffurl_closep(&h_); }

  static std::string Cert() { return (dir_->path() / "cert.pem").string(); }
  static std::string Url(const char* host = "127.0.0.1") {
    return std::string("tls://") + host + ":" + std::to_string(nginx_->port());
  }

  // Opens url into h_ and returns the ffurl result, 0 on success. The extra options are set after
  // "appctx", so an entry with that key would replace it. The dictionary is freed here whether or
  // not the open succeeded.
  int Open(const std::string& url, const Options& extra) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    for (const auto& [k, v] : extra)
      av_dict_set(&opts, k.c_str(), v.c_str(), 0);
    int ret = ffurl_open_whitelist(&h_, url.c_str(), AVIO_FLAG_READ_WRITE,
                                   nullptr, &opts, nullptr, nullptr, nullptr);
    av_dict_free(&opts);
    return ret;
  }

  // GET of /f.bin over the open context: the body, with the read that
  // ended the stream in *last.
  std::string Fetch(int* last, std::string* head = nullptr) {
    // HTTP/1.0 without keep-alive makes the server close after the body, and that close is what
    // ends the read loop below. The Host header is fixed and has no bearing on SNI or
    // verification.
    const std::string request =
        "GET /f.bin HTTP/1.0\r\nHost: localhost\r\n\r\n";
    EXPECT_EQ(
        ffurl_write(h_, reinterpret_cast<const unsigned char*>(request.data()),
                    request.size()),
        static_cast<int>(request.size()));
    std::string response;
    unsigned char buf[16384];
    int n;
    while ((n = ffurl_read(h_, buf, sizeof(buf))) > 0)
      response.append(reinterpret_cast<char*>(buf), n);
    *last = n;
    size_t head_end = response.find("\r\n\r\n");
    if (head)
      *head = response.substr(0, head_end);
    // The 4 skips the blank line "\r\n\r\n" itself. If it never arrived, the body is empty and
    // *head holds everything received, which helps to explain the failure.
    return head_end == std::string::npos ? "" : response.substr(head_end + 4);
  }

  static lorvan::TempDir* dir_;
  static std::string* body_;
  static lorvan::NginxServer* nginx_;
  RecordingAppCtx app_;
  URLContext* h_ = nullptr;
};

lorvan::TempDir* TlsTest::dir_ = nullptr;
std::string* TlsTest::body_ = nullptr;
lorvan::NginxServer* TlsTest::nginx_ = nullptr;

// Failures and successes alternate on one thread, so each open also shows
// that a failed handshake leaves nothing behind for the next.
TEST_F(TlsTest, PeersAreVerifiedUnlessTurnedOff) {
  LocalhostLookup lookup;
  // One open and what should come of it. sni stays "" for the address URLs, since a literal is not
  // sent as SNI and nginx then returns "X-Sni: []"; only the "localhost" URL expects a name.
  struct Case {
    const char* name;
    std::string url;
    Options opts;
    const char* refusal;   // the verification error, or null: served
    const char* sni = "";  // the name sent, when served
  } cases[] = {
      {"defaults: the system's store", Url(), {}, "self-signed certificate"},
      {"ca_file, IP SAN", Url(), {{"ca_file", Cert()}}, nullptr},
      {"another name",
       Url(),
       {{"ca_file", Cert()}, {"verifyhost", "other.test"}},
       "hostname mismatch"},
      {"cafile, DNS SAN",
       Url("localhost"),
       {{"cafile", Cert()}},
       nullptr,
       "localhost"},
      {"an IP not in the SAN",
       Url(),
       {{"ca_file", Cert()}, {"verifyhost", "127.0.0.2"}},
       "IP address mismatch"},
      {"tls_verify 0", Url(), {{"tls_verify", "0"}}, nullptr},
      {"a name the certificate lacks",
       Url(),
       {{"ca_file", Cert()}, {"verifyhost", "media test"}},
       "hostname mismatch"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    int ret = Open(c.url, c.opts);
    if (c.refusal) {
      // A refusal is no tcp error, so io_err is 0 and TlsError gives EIO. The log text tells the
      // kinds of refusal apart, and the empty queue shows that the errors were drained.
      EXPECT_EQ(ret, AVERROR(EIO)) << c.name;
      EXPECT_EQ(h_, nullptr) << c.name;
      EXPECT_TRUE(log.Contains(std::string(c.refusal))) << c.name;
      EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
      continue;
    }
    ASSERT_EQ(ret, 0) << c.name;
    int last = 0;
    std::string head;
    // Compared inside EXPECT_TRUE, so a mismatch does not print 200000 binary bytes.
    EXPECT_TRUE(Fetch(&last, &head) == *body_) << c.name;
    EXPECT_EQ(last, AVERROR_EOF) << c.name;
    EXPECT_NE(head.find(std::string("X-Sni: [") + c.sni + "]"),
              std::string::npos)
        << c.name << "\n"
        << head;
    // h_ has to be null again before the next case opens into it.
    ffurl_closep(&h_);
  }
}

// A stale error on the thread's OpenSSL queue must not fail a later
// connection, nor turn its end of stream into an error.
TEST_F(TlsTest, StaleOpenSslErrorDoesNotFailTheNextConnection) {
  ERR_raise(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED);
  // Makes sure there is a stale error at all; without one the test would pass and prove nothing.
  ASSERT_NE(ERR_peek_error(), 0u);
  ASSERT_EQ(Open(Url(), {{"ca_file", Cert()}}), 0);
  // This one comes after tls_open has cleared the queue. Fetch writes first, so tls_write must
  // remove it; left there, SSL_get_error would report it when the stream ends, and the last read
  // would give EIO where AVERROR_EOF is due.
  ERR_raise(ERR_LIB_SSL, SSL_R_CERTIFICATE_VERIFY_FAILED);
  int last = 0;
  EXPECT_TRUE(Fetch(&last) == *body_);
  EXPECT_EQ(last, AVERROR_EOF);
}

TEST_F(TlsTest, TcpBelowReportsUnderTheGivenParentHandle) {
  // tls has no "plh" option, so the entry stays in the dictionary and reaches the tcp open. The
  // create report then shows the digits as 0x777.
  ASSERT_EQ(Open(Url(), {{"ca_file", Cert()}, {"plh", "777"}}), 0);
  EXPECT_EQ(ff_url_get_app_ctx(h_), app_.ctx());
  EXPECT_EQ(mx_ctx_get_log_handle(h_->priv_data), 0u);  // tls has none
  int last = 0;
  EXPECT_TRUE(Fetch(&last) == *body_);
  std::vector<ParsedReport> r = Parse(app_.reports());
  const ParsedReport* create = Find(r, kReportCreate);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->msg.rfind("|0x777|tcp|", 0), 0u) << create->msg;
  // Connect, send and receive must carry the handle of the create report, which ties them to that
  // one tcp context, and it must differ from the handle of the tls URLContext.
  for (int code : {kReportTcpConnected, kReportSendPacket, kReportRecPacket}) {
    ASSERT_NE(Find(r, code), nullptr) << code;
    EXPECT_EQ(Find(r, code)->handle, create->handle) << code;
    EXPECT_NE(create->handle, h_->log_handle);
  }
  EXPECT_EQ(Find(r, kReportPort)->msg, std::to_string(nginx_->port()));
}

// Our tls on both ends: a listening one with the certificate, asking its
// client for none, and a client that verifies it.
TEST_F(TlsTest, ListensWithItsCertificate) {
  const int port = media_ext_testing::FreePort();
  const std::string url = "tls://127.0.0.1:" + std::to_string(port);
  // Its callback is the server's interrupt callback, which is how the test learns that the server
  // is waiting for a client.
  media_ext_testing::AcceptSignal listening;
  RecordingAppCtx server_app;
  // The server needs its own thread, as accept and connect each block until the other side
  // answers. A std::async future waits in its destructor, so declaring it after url, listening and
  // server_app keeps those captured references valid even when an ASSERT returns early.
  std::future<std::string> served = std::async(std::launch::async, [&] {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", server_app.option_text().c_str(), 0);
    // Set as an option and not in the URL, so TcpUrl has to add "?listen=1" for the tcp below.
    // Without "ca_file" this side asks for no client certificate.
    av_dict_set(&opts, "listen", "1", 0);
    av_dict_set(&opts, "cert_file", Cert().c_str(), 0);
    av_dict_set(&opts, "key_file", (dir_->path() / "key.pem").c_str(), 0);
    URLContext* server = nullptr;
    int ret = ffurl_open_whitelist(&server, url.c_str(), AVIO_FLAG_READ_WRITE,
                                   listening.callback(), &opts, nullptr,
                                   nullptr, nullptr);
    av_dict_free(&opts);
    if (ret)
      return std::string("open failed");
    unsigned char buf[5];
    // Waits for all 5 bytes of "ping!", however they are split on the way.
    ret = ffurl_read_complete(server, buf, sizeof(buf));
    ffurl_write(server, reinterpret_cast<const unsigned char*>("pong"), 4);
    ffurl_closep(&server);
    return ret == 5 ? std::string(reinterpret_cast<char*>(buf), 5)
                    : std::string("read failed");
  });
  // A client that connected before the server listens would be refused.
  listening.Wait();
  ASSERT_EQ(Open(url, {{"ca_file", Cert()}}), 0);
  ASSERT_EQ(ffurl_write(h_, reinterpret_cast<const unsigned char*>("ping!"), 5),
            5);
  unsigned char buf[4];
  ASSERT_EQ(ffurl_read_complete(h_, buf, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "pong");
  EXPECT_EQ(served.get(), "ping!");
}

// The framework's own tls (under rtmps) is given verification too.
TEST_F(TlsTest, RtmpsThroughTheFrameworkIsRefusedAtVerification) {
  LogCapture log;
  AVFormatContext* s = nullptr;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
  const std::string url =
      "rtmps://127.0.0.1:" + std::to_string(nginx_->port()) + "/app/stream";
  // The open alone proves little, as this server speaks no RTMP and it would fail with
  // verification off too. The log line looked for below shows that it stopped at the certificate,
  // which is self-signed and given no "ca_file" to vouch for it.
  EXPECT_LT(mx_avformat_open_input(&s, url.c_str(), nullptr, &opts), 0);
  av_dict_free(&opts);
  EXPECT_EQ(s, nullptr);
  bool verification = false;
  for (const std::string& line : log.lines())
    verification |=
        line.find("certificate failed verification") != std::string::npos;
  EXPECT_TRUE(verification);
}

}  // namespace
