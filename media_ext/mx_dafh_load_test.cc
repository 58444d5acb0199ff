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
using mx_dafh_testing::Packets;
using mx_dafh_testing::PlayAll;
using mx_dafh_testing::Played;
using mx_dafh_testing::RangeFolder;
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

// Reads until the loader is held at the server on a video segment seven
// ahead of the one being read, so the reader is far from it.
void HoldAhead(AVFormatContext* s, RangeFolder* server, AVPacket* p) {
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  const int held = v.reading + 7;
  ASSERT_LT(held, static_cast<int>(v.layout.size()) - 1);
  server->Hold("/v150.flv", v.layout[held + 1].first);
  while (v.last_created < held - 1) {
    ASSERT_EQ(av_read_frame(s, p), 0);
    av_packet_unref(p);
    mx_dafh_wait_loader_idle_for_testing(s);
    v = mx_dafh_state_for_testing(s, 0);
  }
  while (v.last_created < held) {  // the next video packet queues it
    ASSERT_EQ(av_read_frame(s, p), 0);
    av_packet_unref(p);
    v = mx_dafh_state_for_testing(s, 0);
  }
  server->WaitHeld();
  EXPECT_LE(v.reading, held - 6);
}

TEST_F(DafhTest, SwitchWhileALoadIsHeldCompletes) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/hold.fmpd", Manifest("/"));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, server.url("/hold.fmpd")), 0);
  AVPacket* p = av_packet_alloc();
  ASSERT_NO_FATAL_FAILURE(HoldAhead(s, &server, p));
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
  ASSERT_EQ(Open(&s, server.url("/int.fmpd")), 0);
  AVPacket* p = av_packet_alloc();
  ASSERT_NO_FATAL_FAILURE(HoldAhead(s, &server, p));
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
    ASSERT_GT(asked.size(), 10u);  // the head and one per keyframe
    for (const lorvan::HttpTestRequest& r : asked)
      EXPECT_EQ(r.connection, asked[0].connection) << r.Header("Range");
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
