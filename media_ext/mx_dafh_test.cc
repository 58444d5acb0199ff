// The adaptive-FLV demuxer over ffmpeg-made FLV files: the opening choice,
// the packets it delivers through the segment cache and its refusals.
#include "media_ext/mx_dafh.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media_ext/mx_avio.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"

namespace {

using media_ext_testing::MakeTempDir;
using media_ext_testing::Pkt;
using media_ext_testing::ReadAll;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::RunFfmpeg;
using media_ext_testing::WriteFileBytes;

struct Rep {
  std::string file;
  bool audio;
  int bitrate;
  int64_t size = 0, head = 0;
};

class DafhTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = MakeTempDir("mx_dafh");
    reps_ = {{"v300.flv", false, 300},
             {"a64.flv", true, 64},
             {"v600.flv", false, 600},
             {"v150.flv", false, 150},
             {"a128.flv", true, 128}};
    for (Rep& r : reps_) {
      std::string path = dir_ + "/" + r.file;
      std::string rate = std::to_string(r.bitrate) + "k";
      std::vector<std::string> args;
      if (r.audio) {
        args = {"-f",   "lavfi", "-i",   "sine=frequency=440:duration=20",
                "-c:a", "aac",   "-b:a", rate};
      } else {
        args = {"-f",
                "lavfi",
                "-i",
                "testsrc=size=160x120:rate=25:duration=20",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-b:v",
                rate,
                "-g",
                "25",
                "-keyint_min",
                "25",
                "-sc_threshold",
                "0"};
      }
      args.insert(args.end(), {"-flvflags", "add_keyframe_index", "-y", path});
      ASSERT_TRUE(RunFfmpeg(args));
      r.size = static_cast<int64_t>(std::filesystem::file_size(path));
      r.head = FirstKeyframePos(path);
      ASSERT_GT(r.head, 0);
    }
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // The first keyframe's position from the file's own index.
  static int64_t FirstKeyframePos(const std::string& path) {
    AVFormatContext* s = nullptr;
    if (avformat_open_input(&s, path.c_str(), av_find_input_format("flv"),
                            nullptr) < 0)
      return -1;
    AVPacket* p = av_packet_alloc();
    av_read_frame(s, p);  // the metadata with the index comes first
    av_packet_free(&p);
    int64_t pos = -1;
    for (unsigned i = 0; i < s->nb_streams && pos < 0; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(s->streams[i], 0);
      if (e)
        pos = e->pos;
    }
    avformat_close_input(&s);
    return pos;
  }

  static std::string Manifest() {
    std::string reps;
    for (const Rep& r : reps_) {
      reps += "<Representation type=\"" +
              std::string(r.audio ? "audio" : "video") + "\" bitrate=\"" +
              std::to_string(r.bitrate) + "\" url=\"" + r.file +
              "\" filesize=\"" + std::to_string(r.size) + "\" headsize=\"" +
              std::to_string(r.head) + "\"/>";
    }
    return "<dafh><Media><MultipleBaseUrl/><AdaptationSet>" + reps +
           "</AdaptationSet></Media></dafh>";
  }

  int Open(AVFormatContext** s,
           const std::string& url,
           bool forced = true,
           const char* max_loaded_seg = nullptr) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    if (max_loaded_seg)
      av_dict_set(&opts, "max_loaded_seg", max_loaded_seg, 0);
    int ret = mx_avformat_open_input(
        s, url.c_str(), forced ? &mx_dafh_demuxer.base : nullptr, &opts);
    av_dict_free(&opts);
    return ret;
  }

  // The packets of one FLV file read by our demuxer directly.
  static std::vector<Pkt> Direct(const std::string& file) {
    AVFormatContext* s = nullptr;
    AVDictionary* opts = nullptr;
    std::vector<Pkt> out;
    if (mx_avformat_open_input(&s, (dir_ + "/" + file).c_str(), nullptr,
                               &opts) == 0) {
      out = ReadAll(s);
      mx_avformat_close_input(&s);
    }
    av_dict_free(&opts);
    return out;
  }

  static std::vector<Pkt> OfStream(const std::vector<Pkt>& all, int stream) {
    std::vector<Pkt> out;
    for (const Pkt& p : all) {
      if (p.stream == stream) {
        out.push_back(p);
        out.back().stream = 0;
      }
    }
    return out;
  }

  static std::string dir_;
  static std::vector<Rep> reps_;
  RecordingAppCtx app_;
};
std::string DafhTest::dir_;
std::vector<Rep> DafhTest::reps_;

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

}  // namespace
