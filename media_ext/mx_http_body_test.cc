#include "media_ext/mx_http.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_http_test_util.h"
#include "media_ext/mx_qk1.h"
#include "media_ext/testing/qk1_table.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/opt.h>
}

// Bodies: their lengths and ends, the first read, descrambling, content
// encodings, and the seeks and reconnects that resume them.
namespace {

using lorvan::HttpTestServer;
using media_ext_testing::LogCapture;
using media_ext_testing::ParsedReport;
using media_ext_testing::SendAll;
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
  static std::string Scramble(std::string plain, int64_t key) {
    uint8_t mask[kQk1MaskSize];
    get_qk1_decypt_mask(mask, key);
    decypt_block_qk1(0, reinterpret_cast<uint8_t*>(plain.data()),
                     static_cast<int>(plain.size()), mask);
    return plain;
  }

  lorvan::ScopedEnv qk1_table_{"LORVAN_QK1_TABLE",
                               media_ext_testing::TestQk1TableHex().c_str()};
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

// The waits after three failed passes: 200, 400 and 800 ms.
int InterruptAfterWaits(void*) {
  return g_slept_ms.load() >= 200 + 400 + 800 ? 1 : 0;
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

}  // namespace
