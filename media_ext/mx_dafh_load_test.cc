// The adaptive-FLV demuxer's segment loads: short or misplaced segments,
// loads held at the server while switching or interrupted, kept-alive
// connections and a real nginx.
#include "media_ext/mx_dafh.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/testing/ci.h"
#include "base/testing/http_test_server.h"
#include "base/testing/nginx_server.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_dafh_test_util.h"
#include "media_ext/testing/media_files.h"

namespace {

using media_ext_testing::Pkt;
using media_ext_testing::ReadAll;
using media_ext_testing::WriteFileBytes;
using mx_dafh_testing::DafhTest;
using mx_dafh_testing::HasNewExtradata;
using mx_dafh_testing::KeyframePositions;
using mx_dafh_testing::Packets;
using mx_dafh_testing::PlayAll;
using mx_dafh_testing::Played;
using mx_dafh_testing::RangeFolder;
using mx_dafh_testing::Rep;
using mx_dafh_testing::Rising;

TEST_F(DafhTest, ShortOrMisplacedSegmentsFail) {
  struct {
    bool ignore_range;
    int64_t grow;
  } cases[] = {{false, 1000}, {true, 0}};
  for (const auto& c : cases) {
    RangeFolder server(dir_);
    if (c.ignore_range)
      server.IgnoreRange("/v150.flv");
    WriteFileBytes(dir_ + "/bad.fmpd", Manifest("/", {"v150.flv"}, c.grow));
    AVFormatContext* s = nullptr;
    int ret = Open(&s, server.url("/bad.fmpd"));
    if (ret == 0) {
      Played got = PlayAll(s);
      ret = got.ret;
      mx_avformat_close_input(&s);
    }
    // The cut last segment, or a segment that does not start at its
    // position, fails the read.
    EXPECT_EQ(ret, AVERROR_INVALIDDATA);
  }
}

// The video segment the loader is held at: seven ahead of the one the open
// leaves the reader at, so the reader is far from it.
constexpr int kHeld = 12;

// Opens `manifest` with the server holding the video answer at kHeld's
// start (an answer streams on, so the gate is set before it gets there),
// and reads until the loader waits there.
void OpenHeldAhead(DafhTest* t,
                   AVFormatContext** s,
                   RangeFolder* server,
                   const std::string& manifest,
                   AVPacket* p) {
  const std::vector<int64_t> keys =
      KeyframePositions(DafhTest::Dir() + "/v150.flv");
  ASSERT_LT(kHeld + 1, static_cast<int>(keys.size()));
  server->Hold("/v150.flv", keys[kHeld]);
  ASSERT_EQ(t->OpenUrl(s, server->url(manifest)), 0);
  MxDafhTypeState v = mx_dafh_state_for_testing(*s, 0);
  ASSERT_GE(kHeld - v.reading, 7);
  while (v.last_created < kHeld - 1) {
    ASSERT_EQ(av_read_frame(*s, p), 0);
    av_packet_unref(p);
    mx_dafh_wait_loader_idle_for_testing(*s);
    v = mx_dafh_state_for_testing(*s, 0);
  }
  while (v.last_created < kHeld) {  // the next video packet queues it
    ASSERT_EQ(av_read_frame(*s, p), 0);
    av_packet_unref(p);
    v = mx_dafh_state_for_testing(*s, 0);
  }
  server->WaitHeld();
  EXPECT_LE(v.reading, kHeld - 6);
}

TEST_F(DafhTest, SwitchWhileALoadIsHeldCompletes) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/hold.fmpd", Manifest("/"));
  AVFormatContext* s = nullptr;
  AVPacket* p = av_packet_alloc();
  ASSERT_NO_FATAL_FAILURE(OpenHeldAhead(this, &s, &server, "/hold.fmpd", p));
  // The target's header is queued while the held segment loads.
  ASSERT_EQ(avformat_dynamin_set(s, 1, 0), 0);
  ASSERT_EQ(av_read_frame(s, p), 0);
  av_packet_unref(p);
  av_packet_free(&p);
  server.Open();
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  ASSERT_FALSE(got.video_switches.empty());
  EXPECT_EQ(got.video_switches[0], 0);  // later steps follow the rule
  EXPECT_TRUE(Rising(got.pts[0]));
  mx_avformat_close_input(&s);
}

std::atomic<bool> g_interrupt{false};
int InterruptFlag(void*) {
  return g_interrupt.load() ? 1 : 0;
}

TEST_F(DafhTest, InterruptDuringAHeldLoadEndsReadAndClose) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/int.fmpd", Manifest("/"));
  g_interrupt = false;
  AVFormatContext* s = mx_avformat_alloc_context();
  s->interrupt_callback = {InterruptFlag, nullptr};
  AVPacket* p = av_packet_alloc();
  ASSERT_NO_FATAL_FAILURE(OpenHeldAhead(this, &s, &server, "/int.fmpd", p));
  g_interrupt = true;
  int ret;
  while ((ret = av_read_frame(s, p)) == 0)
    av_packet_unref(p);
  EXPECT_EQ(ret, AVERROR_EXIT);
  av_packet_free(&p);
  mx_avformat_close_input(&s);  // joins the loader, still held
  g_interrupt = false;
}

TEST_F(DafhTest, ZeroHeadSizeCompletesWithoutARequest) {
  RangeFolder server(dir_);
  std::string text = Manifest("/", {"v150.flv"});
  const std::string head = "headsize=\"" + std::to_string(reps_[3].head) + "\"";
  text.replace(text.find(head), head.size(), "headsize=\"0\"");
  WriteFileBytes(dir_ + "/zero.fmpd", text);
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, server.url("/zero.fmpd")), 0);
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  EXPECT_EQ(got.pts[0].size(),
            static_cast<size_t>(Packets(Direct("v150.flv"))));
  mx_avformat_close_input(&s);
  // Without an index before the open, the file is one segment after the
  // empty head.
  int requests = 0;
  for (const auto& r : server.log())
    requests += r.path == "/v150.flv";
  EXPECT_EQ(requests, 1);
}

// The segments of a representation go over one kept-alive connection, and
// a connection the server dropped while idle is replaced.
TEST_F(DafhTest, SegmentsShareAKeptAliveConnection) {
  const std::vector<Pkt> video = OfStream(Direct("v150.flv"), 0);
  const std::vector<Pkt> audio = OfStream(Direct("a64.flv"), 0);
  {
    lorvan::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.ServeDirectory("/", dir_);
    WriteFileBytes(dir_ + "/kept.fmpd", Manifest("/"));
    AVFormatContext* s = nullptr;
    ASSERT_EQ(Open(&s, server.url("/kept.fmpd")), 0);
    const std::vector<Pkt> all = ReadAll(s);
    mx_avformat_close_input(&s);
    EXPECT_EQ(OfStream(all, 0), video);
    EXPECT_EQ(OfStream(all, 1), audio);
    const std::vector<lorvan::HttpTestRequest> asked =
        server.RequestsFor("/v150.flv");
    // The head, then one answer for every segment after it.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].Header("Range"),
              "bytes=0-" + std::to_string(reps_[3].head - 1));
    EXPECT_EQ(asked[1].Header("Range"),
              "bytes=" + std::to_string(reps_[3].head) + "-" +
                  std::to_string(reps_[3].size - 1));
    EXPECT_EQ(asked[1].connection, asked[0].connection);
  }
  RangeFolder dropping(dir_);
  dropping.DropSilently();
  WriteFileBytes(dir_ + "/dropped.fmpd", Manifest("/"));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, dropping.url("/dropped.fmpd")), 0);
  const std::vector<Pkt> all = ReadAll(s);
  mx_avformat_close_input(&s);
  EXPECT_EQ(OfStream(all, 0), video);
  EXPECT_EQ(OfStream(all, 1), audio);
}

// The segments after the first ride on its answer to the file's end; a seek
// out of that run asks for its segment alone and the next one rides again;
// an answer cut midway is taken up by a request for the rest of its segment.
TEST_F(DafhTest, OneAnswerServesTheSegmentsAfterTheFirst) {
  const Rep& rep = reps_[3];
  const std::vector<int64_t> keys = KeyframePositions(dir_ + "/v150.flv");
  ASSERT_GT(keys.size(), 14u);
  const std::vector<Pkt> video = OfStream(Direct("v150.flv"), 0);
  WriteFileBytes(dir_ + "/ride.fmpd", Manifest("/", {"v150.flv"}));
  using Asked = std::pair<int64_t, int64_t>;  // first and last byte
  const int64_t last = rep.size - 1;
  struct {
    int64_t cut;  // 0: none
    bool seek;    // back to the start from the tenth segment
    std::vector<Asked> asked;
  } cases[] = {
      {0, false, {{0, rep.head - 1}, {rep.head, last}}},
      {keys[10] + 100,
       false,
       {{0, rep.head - 1},
        {rep.head, last},
        {keys[10] + 100, keys[11] - 1},
        {keys[11], last}}},
      {0,
       true,
       {{0, rep.head - 1},
        {rep.head, last},
        {rep.head, keys[1] - 1},
        {keys[1], last}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cut ? "cut" : c.seek ? "seek" : "straight");
    RangeFolder server(dir_);
    if (c.cut)
      server.CutOnce("/v150.flv", c.cut);
    AVFormatContext* s = nullptr;
    ASSERT_EQ(Open(&s, server.url("/ride.fmpd")), 0);
    if (c.seek) {
      AVPacket* p = av_packet_alloc();
      while (mx_dafh_state_for_testing(s, 0).reading < 10) {
        ASSERT_EQ(av_read_frame(s, p), 0);
        av_packet_unref(p);
      }
      av_packet_free(&p);
      ASSERT_EQ(av_seek_frame(s, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
    }
    EXPECT_EQ(ReadAll(s), video);
    mx_avformat_close_input(&s);
    std::vector<Asked> asked;
    for (const RangeFolder::Request& r : server.log()) {
      if (r.path == "/v150.flv")
        asked.push_back({r.start, r.end});
    }
    EXPECT_EQ(asked, c.asked);
  }
}

// A switch away from a representation ends its answer, which would
// otherwise stay open at the server.
TEST_F(DafhTest, SwitchEndsTheOldAnswer) {
  const std::vector<int64_t> keys = KeyframePositions(dir_ + "/v150.flv");
  ASSERT_GT(keys.size(), 17u);
  RangeFolder server(dir_);
  server.Hold("/v150.flv", keys[17]);  // never reached before the switch
  WriteFileBytes(dir_ + "/away.fmpd", Manifest("/", {"v300.flv", "v150.flv"}));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, server.url("/away.fmpd")), 0);
  ASSERT_EQ(mx_dafh_state_for_testing(s, 0).cur, 1);
  ASSERT_EQ(avformat_dynamin_set(s, 1, 0), 0);
  // At the server's pace nothing steps back down to the held one.
  Played got = PlayAll(s, [&] { mx_dafh_wait_loader_idle_for_testing(s); });
  EXPECT_EQ(got.ret, AVERROR_EOF);
  EXPECT_EQ(got.video_switches, std::vector<int>{0});
  EXPECT_TRUE(server.WaitClosedAtGate());
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, OverNginxEveryPacketOnce) {
  LORVAN_REQUIRE_OR_SKIP(lorvan::NginxServer::Available(),
                         "no nginx (scripts/install-deps)");
  lorvan::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(dir_)) << nginx.error();
  WriteFileBytes(dir_ + "/nginx.fmpd", Manifest("/"));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, nginx.url("/nginx.fmpd")), 0);
  const std::vector<Pkt> all = ReadAll(s);
  EXPECT_EQ(OfStream(all, 0), OfStream(Direct("v150.flv"), 0));
  EXPECT_EQ(OfStream(all, 1), OfStream(Direct("a64.flv"), 0));
  mx_avformat_close_input(&s);
}

}  // namespace
