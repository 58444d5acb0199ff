// The adaptive-FLV demuxer over ffmpeg-made FLV files: the opening choice,
// the manifests it refuses, and how selections and the network's pace
// switch representations.
#include "media_ext/mx_dafh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
using mx_dafh_testing::Rising;

TEST_F(DafhTest, LocalManifestPlaysTheHighestRepresentationsWhole) {
  std::string manifest = dir_ + "/local.fmpd";
  WriteFileBytes(manifest, Manifest());
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest, /*forced=*/false), 0);  // probed
  EXPECT_EQ(s->iformat, &mx_dafh_demuxer.base);
  ASSERT_NE(av_dict_get(s->metadata, "hasFastInfo", nullptr, 0), nullptr);
  EXPECT_STREQ(av_dict_get(s->metadata, "hasFastInfo", nullptr, 0)->value,
               "yes");
  ASSERT_EQ(s->nb_streams, 2u);
  // Video first, each outer stream named by its representation index.
  EXPECT_EQ(s->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(s->streams[0]->id, 2);
  EXPECT_EQ(s->streams[1]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(s->streams[1]->id, 4);
  EXPECT_GT(s->duration, 19 * AV_TIME_BASE);
  EXPECT_EQ(mx_avformat_find_stream_info(s, nullptr), 0);

  std::vector<Pkt> all = ReadAll(s);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().stream, 0);
  // Interleaved by decoding time: each packet comes from the type whose last
  // packet is earliest (video on ties), until the other type has ended.
  int64_t last[2] = {0, 0}, final_dts[2] = {0, 0};
  for (const Pkt& p : all)
    final_dts[p.stream] = p.dts;
  auto us = [&](int st, int64_t ts) {
    return av_rescale_q(ts, s->streams[st]->time_base, AV_TIME_BASE_Q);
  };
  for (const Pkt& p : all) {
    int other = 1 - p.stream;
    if (last[other] < final_dts[other]) {
      if (p.stream == 0)
        EXPECT_LE(us(0, last[0]), us(1, last[1])) << "video dts " << p.dts;
      else
        EXPECT_LT(us(1, last[1]), us(0, last[0])) << "audio dts " << p.dts;
    }
    last[p.stream] = p.dts;
  }
  // Every packet of both files once, in their order.
  EXPECT_EQ(OfStream(all, 0), OfStream(Direct("v600.flv"), 0));
  EXPECT_EQ(OfStream(all, 1), OfStream(Direct("a128.flv"), 0));
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, SelectionCodes) {
  std::string manifest = dir_ + "/codes.fmpd";
  WriteFileBytes(manifest, Manifest());
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest), 0);
  EXPECT_EQ(avformat_dynamin_set(s, 1, 9), -1);  // no such representation
  EXPECT_EQ(avformat_dynamin_set(s, 2, 9), 0);   // other codes do nothing
  EXPECT_EQ(avformat_get_info(s), 0);
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, ManifestsThatOpenNothing) {
  const std::string cases[] = {
      // no representations
      "<dafh><Media><AdaptationSet></AdaptationSet></Media></dafh>",
      // a representation whose file is missing
      "<dafh><Media><AdaptationSet><Representation url=\"none.flv\" "
      "filesize=\"100\" headsize=\"13\"/></AdaptationSet></Media></dafh>",
  };
  for (const std::string& text : cases) {
    std::string manifest = dir_ + "/bad.fmpd";
    WriteFileBytes(manifest, text + std::string(200, ' '));
    AVFormatContext* s = nullptr;
    EXPECT_EQ(Open(&s, manifest), -1) << text;
    EXPECT_EQ(s, nullptr);
  }
}

// Without a named format a manifest is found by its marks in the first
// characters or else by its extension.
TEST_F(DafhTest, ManifestsFoundByContentOrExtension) {
  const std::string plain = Manifest();
  const std::string marked =
      "<dafh><media></media><streams></streams>" + plain.substr(6);
  const struct {
    std::string name, text;
    bool opens;
  } cases[] = {
      {"plain.fmpd", plain, true},
      {"plain.xml", plain, false},
      {"marked.xml", marked, true},
      {"marked.fmpd", marked, true},
  };
  RangeFolder server(dir_);
  for (const auto& c : cases) {
    WriteFileBytes(dir_ + "/" + c.name, c.text);
    // A network URL's query does not count in its extension.
    for (const std::string& url :
         {dir_ + "/" + c.name, server.url("/" + c.name + "?k=v")}) {
      SCOPED_TRACE(url);
      AVFormatContext* s = nullptr;
      const int ret = Open(&s, url, /*forced=*/false);
      if (c.opens) {
        ASSERT_EQ(ret, 0);
        EXPECT_EQ(s->iformat, &mx_dafh_demuxer.base);
        EXPECT_EQ(s->nb_streams, 2u);
        mx_avformat_close_input(&s);
      } else {
        EXPECT_LT(ret, 0);
      }
    }
  }
}

TEST_F(DafhTest, NetworkStartsLowestAndStepsUpOnceTheChainIsFull) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/net.fmpd", Manifest("/"));
  const struct {
    const char* max_loaded_seg;
    int most_ahead, low_water;
  } cases[] = {{nullptr, 8, 4}, {"2", 8, 4}, {"65539", 3, 1}};
  for (const auto& c : cases) {
    AVFormatContext* s = nullptr;
    ASSERT_EQ(Open(&s, server.url("/net.fmpd"), true, c.max_loaded_seg), 0);
    MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(v.most_ahead, c.most_ahead);
    EXPECT_EQ(v.low_water, c.low_water);
    EXPECT_EQ(v.cur, 3);                                // v150
    EXPECT_EQ(mx_dafh_state_for_testing(s, 1).cur, 1);  // a64
    // Selecting the current one only turns switching on.
    EXPECT_EQ(avformat_dynamin_set(s, 1, 3), 0);
    v = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(v.next, -1);
    EXPECT_EQ(v.adaptive, 1);
    EXPECT_EQ(mx_dafh_state_for_testing(s, 1).adaptive, 0);
    // The server answers each segment before the next packet: the chain
    // fills, and a full chain steps up.
    Played got = PlayAll(s, [&] { mx_dafh_wait_loader_idle_for_testing(s); });
    EXPECT_EQ(got.ret, AVERROR_EOF);
    EXPECT_EQ(got.ahead_at_step, c.most_ahead - 1);
    ASSERT_FALSE(got.video_switches.empty());
    EXPECT_EQ(got.video_switches[0], 0);  // v300, the next higher
    EXPECT_EQ(got.pts[0].size(),
              static_cast<size_t>(Packets(Direct("v150.flv"))));
    EXPECT_TRUE(Rising(got.pts[0]));
    EXPECT_EQ(got.pts[1].size(),
              static_cast<size_t>(Packets(Direct("a64.flv"))));
    mx_avformat_close_input(&s);
  }
}

TEST_F(DafhTest, ThrottledLoadsStepDown) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/down.fmpd", Manifest("/"));
  AVFormatContext* s = nullptr;
  // The server stops answering v600 at the segment after the one that
  // fills its chain (the reader's pace below makes that one the same in
  // every run); an answer streams on, so the gate is set before it starts.
  constexpr int kHeld = 16;
  const std::vector<int64_t> keys = KeyframePositions(dir_ + "/v600.flv");
  ASSERT_LT(kHeld + 1, static_cast<int>(keys.size()));
  server.Hold("/v600.flv", keys[kHeld]);
  ASSERT_EQ(Open(&s, server.url("/down.fmpd")), 0);
  ASSERT_EQ(avformat_dynamin_set(s, 1, 2), 0);  // v600, the highest
  AVPacket* p = av_packet_alloc();
  int video = 0;
  auto read = [&] {
    const int ret = av_read_frame(s, p);
    video += ret == 0 && p->stream_index == 0;
    av_packet_unref(p);
    return ret;
  };
  // With the server keeping up, the selection takes over and its chain
  // fills; at the highest it stays.
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  while (v.cur != 2 || v.last_created - v.reading < v.most_ahead - 1) {
    ASSERT_EQ(read(), 0);
    mx_dafh_wait_loader_idle_for_testing(s);
    v = mx_dafh_state_for_testing(s, 0);
    ASSERT_TRUE(v.next < 0 || v.next == 2) << v.next;
  }
  // The reader eats into the chain until fewer than the low-water mark
  // are ahead.
  const int held = v.last_created + 1;
  ASSERT_EQ(held, kHeld);
  while (v.next < 0 && v.reading < held - 2) {
    ASSERT_EQ(read(), 0);
    v = mx_dafh_state_for_testing(s, 0);
  }
  EXPECT_EQ(v.next, 0);  // v300, the next lower
  EXPECT_LT(v.last_created - v.reading, v.low_water);
  EXPECT_EQ(mx_dafh_state_for_testing(s, 1).next, -1);  // audio stays
  av_packet_free(&p);
  server.Open();
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  ASSERT_FALSE(got.video_switches.empty());
  EXPECT_EQ(got.video_switches[0], 0);
  EXPECT_TRUE(Rising(got.pts[0]));
  EXPECT_EQ(video + static_cast<int>(got.pts[0].size()),
            Packets(OfStream(Direct("v600.flv"), 0)));
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, SelectionsSwitchOneTypeAndTheLatestDuringASwitchWins) {
  std::string manifest = dir_ + "/select.fmpd";
  WriteFileBytes(manifest, Manifest());
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest), 0);
  // Audio only.
  ASSERT_EQ(avformat_dynamin_set(s, 1, 1), 0);
  EXPECT_EQ(mx_dafh_state_for_testing(s, 1).next, 1);
  EXPECT_EQ(mx_dafh_state_for_testing(s, 0).next, -1);
  EXPECT_EQ(mx_dafh_state_for_testing(s, 0).adaptive, 0);
  mx_avformat_close_input(&s);

  ASSERT_EQ(Open(&s, manifest), 0);
  ASSERT_EQ(avformat_dynamin_set(s, 1, 0), 0);  // v300
  EXPECT_EQ(avformat_dynamin_set(s, 1, 4), 0);  // kept...
  EXPECT_EQ(avformat_dynamin_set(s, 1, 3), 0);  // ...replaced
  EXPECT_EQ(avformat_dynamin_set(s, 1, 9), -1);
  EXPECT_EQ(avformat_dynamin_set(s, 2, 0), 0);
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  EXPECT_EQ(v.cur, 2);
  EXPECT_EQ(v.next, 0);
  EXPECT_EQ(v.kept_selection, 3);
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  // Local streams follow selections only.
  EXPECT_EQ(got.video_switches, (std::vector<int>{0, 3}));
  EXPECT_EQ(got.pts[0].size(),
            static_cast<size_t>(Packets(Direct("v600.flv"))));
  EXPECT_TRUE(Rising(got.pts[0]));
  EXPECT_EQ(mx_dafh_state_for_testing(s, 0).kept_selection, -1);
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, SelectionAfterTheLastKeyframeIsDropped) {
  std::string manifest = dir_ + "/late.fmpd";
  WriteFileBytes(manifest, Manifest());
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest), 0);
  AVPacket* p = av_packet_alloc();
  int video = 0;
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  while (v.last_created < static_cast<int>(v.layout.size()) - 2) {
    ASSERT_EQ(av_read_frame(s, p), 0);
    video += p->stream_index == 0;
    av_packet_unref(p);
    v = mx_dafh_state_for_testing(s, 0);
  }
  av_packet_free(&p);
  ASSERT_EQ(avformat_dynamin_set(s, 1, 0), 0);
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  // Nothing plays again from the start.
  EXPECT_EQ(video + static_cast<int>(got.pts[0].size()),
            Packets(OfStream(Direct("v600.flv"), 0)));
  EXPECT_TRUE(got.video_switches.empty());
  mx_avformat_close_input(&s);
}

}  // namespace
