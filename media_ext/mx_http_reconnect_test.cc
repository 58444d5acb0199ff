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

}  // namespace
}  // namespace mx_http_testing
