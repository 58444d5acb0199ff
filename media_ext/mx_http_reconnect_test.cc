#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/http_test_server.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_http_test_util.h"
#include "media_ext/testing/socket_peer.h"

extern "C" {
#include <libavformat/avio.h>
}

// Reconnections against a hostile server, read by the framework's own http
// and by ours on the same script: what comes back, how it ends and how many
// requests it took. The tests sit in their helpers' namespace.
namespace mx_http_testing {
namespace {

using lorvan::HttpTestServer;
using media_ext_testing::SendAll;

constexpr size_t kFileSize = 179425;
constexpr size_t kCut = 100000;

struct Got {
  std::string bytes;
  int end = 0;
  size_t requests = 0;
  std::vector<std::string> heads;
};

// Stops a client that would reconnect without end.
constexpr size_t kRequestsAtMost = 40;
int TooManyRequests(void* server) {
  return static_cast<HttpTestServer*>(server)->Requests().size() >
                 kRequestsAtMost
             ? 1
             : 0;
}

Got ReadWith(bool ours,
             const std::vector<Handler>& script,
             const Options& opts,
             const std::string& app_ctx) {
  HttpTestServer server;
  Script(&server, script);
  AVDictionary* dict = nullptr;
  for (const auto& [k, v] : opts)
    av_dict_set(&dict, k.c_str(), v.c_str(), 0);
  AVIOContext* pb = nullptr;
  Got got;
  const std::string url = server.url("/f.flv");
  const AVIOInterruptCB cb{TooManyRequests, &server};
  if (ours) {
    av_dict_set(&dict, "appctx", app_ctx.c_str(), 0);
    got.end = ffio_open_whitelist(&pb, url.c_str(), AVIO_FLAG_READ, &cb, &dict,
                                  nullptr, nullptr);
  } else {
    got.end = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, &cb, &dict);
  }
  av_dict_free(&dict);
  if (got.end == 0) {
    unsigned char buf[8192];
    for (;;) {
      int n = avio_read(pb, buf, sizeof(buf));
      if (n <= 0) {
        got.end = n;
        break;
      }
      got.bytes.append(reinterpret_cast<char*>(buf), n);
    }
    if (ours)
      mx_avio_closep(&pb);
    else
      avio_closep(&pb);
  }
  got.heads = Heads(server);
  got.requests = got.heads.size();
  return got;
}

bool AllAskFrom(const std::vector<std::string>& heads, size_t from) {
  for (size_t i = 1; i < heads.size(); ++i) {
    if (heads[i].find("Range: bytes=" + std::to_string(from) + "-\r\n") ==
        std::string::npos)
      return false;
  }
  return true;
}

// A re-request that fails is asked again from where the body stopped, and
// a whole answer to a ranged re-request is read on from that offset.
TEST_F(HttpTest, ReRequestsGiveTheFileExactly) {
  const std::string body = Pattern(kFileSize);
  struct Case {
    const char* name;
    std::vector<Handler> script;
    size_t theirs;  // the framework fails where ours skips
  } cases[] = {
      {"503 once",
       {RangedCut(body, kCut),
        Reply(Response("503 Service Unavailable", "", "")), Ranged(body)},
       kFileSize},
      {"200 to a range",
       {WholeCut(body, kCut), WholeCut(body, kFileSize)},
       kCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Options opts = {{"reconnect", "1"}, {"reconnect_delay_max", "1"}};
    g_slept_ms = 0;
    Got ours = ReadWith(true, c.script, opts, app_.option_text());
    EXPECT_EQ(ours.end, AVERROR_EOF);
    EXPECT_EQ(ours.bytes.size(), body.size());
    EXPECT_TRUE(ours.bytes == body);
    EXPECT_LE(ours.requests, 3u);
    EXPECT_TRUE(AllAskFrom(ours.heads, kCut));
    Got theirs = ReadWith(false, c.script, opts, "");
    EXPECT_TRUE(theirs.bytes == body.substr(0, c.theirs));
    EXPECT_TRUE(AllAskFrom(theirs.heads, kCut));
  }
}

// Re-requests answered with a head and no body: the tries back off and end,
// and the read fails after the bytes that came.
TEST_F(HttpTest, ReconnectsWithoutBodyBackOffAndFail) {
  const std::string body = Pattern(kFileSize);
  const std::vector<Handler> script = {RangedCut(body, kCut),
                                       RangedCut(body, 0)};
  struct Case {
    const char* delay_max;  // nullptr: the default
    size_t requests;
    int slept_ms;
  } cases[] = {
      {"1", 1 + 4, 200 + 400 + 800},
      {nullptr, 1 + 6, 200 + 400 + 800 + 1600 + 3200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay_max ? c.delay_max : "default");
    Options opts = {{"reconnect", "1"}};
    if (c.delay_max)
      opts.push_back({"reconnect_delay_max", c.delay_max});
    g_slept_ms = 0;
    Got ours = ReadWith(true, script, opts, app_.option_text());
    EXPECT_EQ(ours.end, AVERROR(EIO));
    EXPECT_TRUE(ours.bytes == body.substr(0, kCut));
    EXPECT_EQ(ours.requests, c.requests);
    EXPECT_EQ(g_slept_ms.load(), c.slept_ms);
    EXPECT_TRUE(AllAskFrom(ours.heads, kCut));
    if (!c.delay_max)
      continue;  // theirs would wait two minutes
    Got theirs = ReadWith(false, script, opts, "");
    EXPECT_EQ(theirs.end, AVERROR(EIO));
    EXPECT_TRUE(theirs.bytes == body.substr(0, kCut));
    EXPECT_LE(theirs.requests, ours.requests);
  }
}

// A seek whose every pass fails gives up after the same tries and leaves
// the old connection serving.
TEST_F(HttpTest, SeekToADeadServerEndsAfterItsTries) {
  const std::string body = Pattern(4000);
  std::vector<Handler> script = {Ranged(body),
                                 Reply(Response("503 Busy", "", ""))};
  HttpTestServer server;
  Script(&server, script);
  ASSERT_EQ(Open(server.url("/x"), {{"reconnect", "1"}}), 0);
  unsigned char buf[10];
  ASSERT_EQ(ffurl_read_complete(h_, buf, 10), 10);
  EXPECT_EQ(ffurl_seek(h_, 3000, SEEK_SET), AVERROR(EIO));
  EXPECT_EQ(Heads(server).size(), 1u + 6);
  EXPECT_EQ(g_slept_ms.load(), 200 + 400 + 800 + 1600 + 3200);
  EXPECT_TRUE(AllAskFrom(Heads(server), 3000));
  EXPECT_EQ(ffurl_seek(h_, 0, SEEK_CUR), 10);
  EXPECT_EQ(ReadAll(), body.substr(10));
}

// The asked range of `body` with `validators` (header lines), `sent` of
// its bytes at most; the whole body as a 200 when `whole`.
Handler Tagged(const std::string& body,
               const std::string& validators,
               size_t sent,
               bool whole = false) {
  return [=](int fd, const std::string& req) {
    size_t at = req.find("Range: bytes=");
    size_t start =
        whole || at == std::string::npos ? 0 : std::stoull(req.substr(at + 13));
    std::string part = body.substr(start);
    std::string head =
        whole ? "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n"
              : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                    std::to_string(start) + "-" +
                    std::to_string(body.size() - 1) + "/" +
                    std::to_string(body.size()) + "\r\n";
    SendAll(fd, head + validators +
                    "Content-Length: " + std::to_string(part.size()) +
                    "\r\nConnection: close\r\n\r\n" + part.substr(0, sent));
  };
}

// A resource that changes between the cut and the re-request: the
// re-request asks If-Range with the first answer's validator, and an
// answer that tells of other bytes (a 200 to If-Range, another ETag or
// total length, or the same through a redirect) fails the read after the
// first answer's bytes, never splicing the new ones on, and without
// further tries. A server that answers for the same bytes gives the file,
// also with a 200 that carries the validator sent.
TEST_F(HttpTest, AResourceThatChangesIsNotSplicedOn) {
  const std::string v1 = Pattern(kFileSize);
  std::string v2 = v1;
  for (size_t i = 0; i < v2.size(); i += 7)
    v2[i] = static_cast<char>(v2[i] ^ 0x5a);
  const std::string longer = v2 + Pattern(5000);
  const std::string etag1 = "ETag: \"v1\"\r\n";
  const std::string etag2 = "ETag: \"v2\"\r\n";
  const std::string date1 = "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n";
  const std::string date2 = "Last-Modified: Fri, 25 Dec 2026 06:00:00 GMT\r\n";
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: /moved.flv\r\nContent-Length: "
      "0\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<Handler> script;
    const char* if_range;  // the validator the re-request sends; "" none
    bool changed;
  } cases[] = {
      {"another ETag",
       {Tagged(v1, etag1, kCut), Tagged(v2, etag2, kFileSize)},
       "\"v1\"",
       true},
      {"a 200 to If-Range",
       {Tagged(v1, etag1, kCut), Tagged(v2, etag2, kFileSize, true)},
       "\"v1\"",
       true},
      {"another total length",
       {Tagged(v1, etag1, kCut), Tagged(longer, etag1, longer.size())},
       "\"v1\"",
       true},
      {"another date, 200",
       {Tagged(v1, date1, kCut), Tagged(v2, date2, kFileSize, true)},
       "Tue, 01 Dec 2026 10:00:00 GMT",
       true},
      {"a redirect to another file",
       {Tagged(v1, etag1, kCut), Reply(redirect), Tagged(v2, etag2, kFileSize)},
       "\"v1\"",
       true},
      {"no validators, another total length",
       {RangedCut(v1, kCut), Ranged(longer)},
       "",
       true},
      {"a 200 to If-Range without validators",
       {Tagged(v1, etag1, kCut), Tagged(v1, "", kFileSize, true)},
       "\"v1\"",
       true},
      {"the same ETag",
       {Tagged(v1, etag1, kCut), Tagged(v1, etag1, kFileSize)},
       "\"v1\"",
       false},
      // A server that ignores Range ignores If-Range too: its whole answer
      // with the validator sent is the same resource, read on to the cut.
      {"the same ETag, 200",
       {Tagged(v1, etag1, kCut), Tagged(v1, etag1, kFileSize, true)},
       "\"v1\"",
       false},
      {"the same date, 200",
       {Tagged(v1, date1, kCut), Tagged(v1, date1, kFileSize, true)},
       "Tue, 01 Dec 2026 10:00:00 GMT",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Options opts = {{"reconnect", "1"}, {"reconnect_delay_max", "1"}};
    Got ours = ReadWith(true, c.script, opts, app_.option_text());
    ASSERT_GE(ours.heads.size(), 2u);
    const std::string if_range = std::string("If-Range: ") + c.if_range;
    for (size_t i = 1; i < ours.heads.size(); ++i) {
      if (*c.if_range) {
        EXPECT_NE(ours.heads[i].find(if_range + "\r\n"), std::string::npos)
            << ours.heads[i];
      } else {
        EXPECT_EQ(ours.heads[i].find("If-Range"), std::string::npos);
      }
    }
    EXPECT_TRUE(AllAskFrom(ours.heads, kCut));
    if (c.changed) {
      EXPECT_EQ(ours.end, AVERROR(EIO));
      EXPECT_TRUE(ours.bytes == v1.substr(0, kCut)) << ours.bytes.size();
      EXPECT_EQ(ours.requests, c.script.size());
    } else {
      EXPECT_EQ(ours.end, AVERROR_EOF);
      EXPECT_TRUE(ours.bytes == v1);
    }
  }
}

// An interrupt while the tries back off ends the read with the interrupt's
// own code.
int InterruptOnceSlept(void*) {
  return g_slept_ms > 0 ? 1 : 0;
}

TEST_F(HttpTest, AnInterruptDuringTheBackOffEndsTheReadWithExit) {
  const std::string body = Pattern(kFileSize);
  HttpTestServer server;
  Script(&server, {RangedCut(body, kCut), RangedCut(body, 0)});
  const AVIOInterruptCB cb{InterruptOnceSlept, nullptr};
  ASSERT_EQ(Open(server.url("/f.flv"), {{"reconnect", "1"}}, &cb), 0);
  unsigned char buf[8192];
  size_t got = 0;
  int n;
  while ((n = ffurl_read(h_, buf, sizeof(buf))) > 0)
    got += n;
  EXPECT_EQ(n, AVERROR_EXIT);
  EXPECT_EQ(got, kCut);
  EXPECT_GT(g_slept_ms.load(), 0);
}

// A server that gives one byte (or a few) a connection: such a try counts
// as failed, so the tries back off and end as for an empty body.
TEST_F(HttpTest, ConnectionsThatBringAByteEachBackOffAndFail) {
  const std::string body = Pattern(kFileSize);
  for (const size_t each : {size_t{1}, size_t{100}}) {
    SCOPED_TRACE(each);
    g_slept_ms = 0;
    Got ours = ReadWith(true, {RangedCut(body, kCut), RangedCut(body, each)},
                        {{"reconnect", "1"}}, app_.option_text());
    EXPECT_EQ(ours.end, AVERROR(EIO));
    EXPECT_TRUE(ours.bytes == body.substr(0, ours.bytes.size()));
    EXPECT_EQ(ours.requests, 1u + 6);
    EXPECT_EQ(g_slept_ms.load(), 200 + 400 + 800 + 1600 + 3200);
  }
}

}  // namespace
}  // namespace mx_http_testing
