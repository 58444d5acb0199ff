// Media over our http and https from nginx on 127.0.0.1, through the
// framework's demuxers: the packets equal those read from the file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/ci.h"
#include "base/testing/http_test_server.h"
#include "base/testing/nginx_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/mx_address.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_http.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

namespace {

namespace fs = std::filesystem;
using media_ext_testing::Pkt;
using media_ext_testing::RecordingAppCtx;

class HttpMediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new lorvan::TempDir("mx_http_e2e");
    const fs::path www = dir_->path() / "www";
    fs::create_directories(www);
    ASSERT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=duration=4:size=64x48:rate=10", "-f",
         "lavfi", "-i", "sine=duration=4", "-c:v", "mpeg4", "-c:a", "aac", "-g",
         "10", (www / "a.mp4").string()}));
    ASSERT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=duration=4:size=64x48:rate=10", "-c:v",
         "mpeg2video", "-g", "10", "-f", "hls", "-hls_time", "1",
         "-hls_list_size", "0", (www / "live.m3u8").string()}));
    fs::create_directories(www / "private");
    fs::copy_file(www / "a.mp4", www / "private" / "a.mp4");
    const fs::path users = dir_->path() / "users";
    {
      FILE* f = fopen(users.c_str(), "w");
      ASSERT_TRUE(f);
      fputs("u@x:{PLAIN}p@ss word\n", f);
      fclose(f);
    }
    ASSERT_TRUE(media_ext_testing::MakeTestCertificate(dir_->str()));
    if (!lorvan::NginxServer::Available())
      return;
    plain_ = new lorvan::NginxServer;
    tls_ = new lorvan::NginxServer;
    ASSERT_TRUE(plain_->Start(www,
                              "location /private/ { auth_basic \"m\"; "
                              "auth_basic_user_file " +
                                  users.string() + "; }"))
        << plain_->error();
    ASSERT_TRUE(tls_->StartTls(www, dir_->path() / "cert.pem",
                               dir_->path() / "key.pem"))
        << tls_->error();
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
    plain_ = tls_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    LORVAN_REQUIRE_OR_SKIP(plain_, "no nginx (scripts/install-deps)");
  }
  static std::string File(const char* name) {
    return (dir_->path() / "www" / name).string();
  }

  // Packets and seek answers of a URL through the framework's demuxers.
  struct Read {
    int ret;
    std::vector<Pkt> pkts;
    std::vector<std::string> seeks;
    std::string left_persistent;  // "http_persistent" in the leftover
  };
  Read ReadUrl(const std::string& url,
               bool ours,
               bool seek,
               const char* persistent = nullptr) {
    AVDictionary* opts = nullptr;
    if (persistent)
      av_dict_set(&opts, "http_persistent", persistent, 0);
    if (ours) {
      av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
      av_dict_set(&opts, "ca_file", (dir_->path() / "cert.pem").c_str(), 0);
      // As the player opens: a seek needs a new connection.
      av_dict_set(&opts, "reconnect", "1", 0);
    }
    AVFormatContext* s = nullptr;
    Read r;
    r.ret = ours ? mx_avformat_open_input(&s, url.c_str(), nullptr, &opts)
                 : avformat_open_input(&s, url.c_str(), nullptr, nullptr);
    if (AVDictionaryEntry* e = av_dict_get(opts, "http_persistent", nullptr, 0))
      r.left_persistent = e->value;
    av_dict_free(&opts);
    if (r.ret < 0)
      return r;
    if (ours) {
      EXPECT_TRUE(mx_avio_is_ours(s->pb));
    }
    avformat_find_stream_info(s, nullptr);
    r.pkts = media_ext_testing::ReadAll(s);
    if (seek)
      r.seeks = media_ext_testing::SeekResults(s, {2000000, 500000, 3000000});
    if (ours)
      mx_avformat_close_input(&s);
    else
      avformat_close_input(&s);
    return r;
  }

  static lorvan::TempDir* dir_;
  static lorvan::NginxServer* plain_;
  static lorvan::NginxServer* tls_;
  RecordingAppCtx app_;
};
lorvan::TempDir* HttpMediaTest::dir_ = nullptr;
lorvan::NginxServer* HttpMediaTest::plain_ = nullptr;
lorvan::NginxServer* HttpMediaTest::tls_ = nullptr;

TEST_F(HttpMediaTest, Mp4OverOurHttpsWithSeeks) {
  Read want = ReadUrl(File("a.mp4"), false, true);
  Read got = ReadUrl(tls_->url("/a.mp4"), true, true);
  ASSERT_EQ(got.ret, 0);
  ASSERT_FALSE(want.pkts.empty());
  EXPECT_EQ(got.pkts, want.pkts);
  EXPECT_EQ(got.seeks, want.seeks);
  bool https_create = false;
  for (const auto& r : app_.reports())
    https_create |=
        r.code == kReportCreate && r.text.find("|http|") != std::string::npos;
  EXPECT_TRUE(https_create);
}

TEST_F(HttpMediaTest, HlsThroughTheFrameworksDemuxer) {
  Read want = ReadUrl(File("live.m3u8"), false, false);
  ASSERT_FALSE(want.pkts.empty());
  int segments = 0;
  for (const auto& e : fs::directory_iterator(dir_->path() / "www"))
    segments += e.path().extension() == ".ts";
  ASSERT_GT(segments, 1);
  // Whatever the caller asks, every segment is a request of our own http;
  // the caller's value is left over, not taken.
  for (const char* persistent : {static_cast<const char*>(nullptr), "1"}) {
    app_.clear();
    Read got = ReadUrl(plain_->url("/live.m3u8"), true, false, persistent);
    ASSERT_EQ(got.ret, 0);
    EXPECT_EQ(got.pkts, want.pkts);
    EXPECT_EQ(got.left_persistent, persistent ? persistent : "");
    int http_opens = 0;
    for (const auto& r : app_.reports())
      http_opens +=
          r.code == kReportCreate && r.text.find("|http|") != std::string::npos;
    EXPECT_EQ(http_opens, 1 + segments);  // the playlist and its segments
  }
}

TEST_F(HttpMediaTest, BasicCredentialsOnEveryConnectionWithSeeks) {
  Read want = ReadUrl(File("a.mp4"), false, true);
  const std::string url = plain_->url("/private/a.mp4");
  const std::string with_user =
      "http://u%40x:p%40ss%20word@" + url.substr(strlen("http://"));
  Read got = ReadUrl(with_user, true, true);
  ASSERT_EQ(got.ret, 0);
  EXPECT_EQ(got.pkts, want.pkts);
  EXPECT_EQ(got.seeks, want.seeks);
  EXPECT_EQ(ReadUrl(url, true, false).ret, MX_ERROR_F401);
}

TEST_F(HttpMediaTest, Https404FailsAtOnceWithoutAskingTheCallback) {
  void* fn = app_.ctx()->getAppValue(app_.ctx()->owner, kAppValueNextUrlFunc);
  mx_register_address(fn, kMxAddressUrlChangeHook);
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
  av_dict_set(&opts, "ca_file", (dir_->path() / "cert.pem").c_str(), 0);
  av_dict_set(&opts, "get_urls_fun",
              std::to_string(reinterpret_cast<uintptr_t>(fn)).c_str(), 0);
  URLContext* h = nullptr;
  EXPECT_EQ(ffurl_open_whitelist(&h, tls_->url("/missing.mp4").c_str(),
                                 AVIO_FLAG_READ, nullptr, &opts, nullptr,
                                 nullptr, nullptr),
            MX_ERROR_F404);
  av_dict_free(&opts);
  ffurl_closep(&h);
  EXPECT_TRUE(app_.next_url_calls().empty());
}

// Copies both ways between two sockets until either side closes.
void Relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buf[16384];
  for (;;) {
    if (poll(fds, 2, -1) <= 0)
      return;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
      if (n <= 0)
        return;
      media_ext_testing::SendAll(fds[1 - i].fd,
                                 std::string(buf, static_cast<size_t>(n)));
    }
  }
}

TEST_F(HttpMediaTest, HttpsThroughAConnectTunnel) {
  lorvan::HttpTestServer proxy;
  std::string connect_line;
  lorvan::HttpTestResponse tunnel;
  tunnel.raw = [&](int fd, const lorvan::HttpTestRequest& request) {
    connect_line = request.head.substr(0, request.head.find("\r\n"));
    int up = media_ext_testing::ConnectTo(tls_->port());
    media_ext_testing::SendAll(fd,
                               "HTTP/1.1 200 Connection established\r\n\r\n");
    Relay(fd, up);
    close(up);
  };
  proxy.SetDefaultHandler(
      [tunnel](const lorvan::HttpTestRequest&) { return tunnel; });
  ASSERT_TRUE(proxy.Start());
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
  av_dict_set(&opts, "ca_file", (dir_->path() / "cert.pem").c_str(), 0);
  av_dict_set(&opts, "http_proxy",
              ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 0);
  URLContext* h = nullptr;
  ASSERT_EQ(
      ffurl_open_whitelist(&h, tls_->url("/a.mp4").c_str(), AVIO_FLAG_READ,
                           nullptr, &opts, nullptr, nullptr, nullptr),
      0);
  av_dict_free(&opts);
  std::string got;
  unsigned char buf[65536];
  int n;
  while ((n = ffurl_read(h, buf, sizeof(buf))) > 0)
    got.append(reinterpret_cast<char*>(buf), n);
  ffurl_closep(&h);
  proxy.Stop();  // the tunnel's connection has ended
  EXPECT_EQ(connect_line,
            "CONNECT 127.0.0.1:" + std::to_string(tls_->port()) + " HTTP/1.1");
  EXPECT_EQ(got, media_ext_testing::ReadFileBytes(File("a.mp4")));
}

}  // namespace
