// Our FLV demuxer's own behaviour: the fast start, the fixed keyframe index,
// HEVC, interrupts, cut files and text tags, on files built from ffmpeg-made
// FLVs.
#include "media_ext/mx_flv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_demux.h"
#include "media_ext/testing/flv_writer.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/url_testing.h"

namespace {

using media_ext_testing::Amf;
using media_ext_testing::BuildFlv;
using media_ext_testing::FlvTag;
using media_ext_testing::FlvTagPositions;
using media_ext_testing::MetaDataBody;
using media_ext_testing::ParseFlvTags;
using media_ext_testing::ReadAll;
using media_ext_testing::ReadFileBytes;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::ReportMessage;
using media_ext_testing::RunFfmpeg;
using media_ext_testing::WriteFileBytes;

// Bits 16 and 17 of the "streams" member. With both set the open gives two streams, video at index
// 0 and audio at index 1; FastStartCases adds bit 0, and the open is then refused.
constexpr uint64_t kBothStreams = 0x30000;

// The source is encoded once for the suite and split into tags, from which the tests build their
// own variants. The static members are shared by all tests, so a test copies the tags it wants to
// change. `app_` belongs to one test and gathers the reports of what that test opens.
class FlvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_.emplace("flv_own");
    dir_ = temp_->str();
    std::string path = dir_ + "/src.flv";
    // Three seconds at 25 frames a second with a keyframe at least every 25 frames gives keyframes
    // at frames 0, 25 and 50 or more often. FixKeyframeKeepsTheMetadataIndex needs three of them.
    ASSERT_TRUE(RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f",
         "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3",
         "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-y", path}));
    src_ = ParseFlvTags(ReadFileBytes(path));
    for (const FlvTag& t : src_) {
      // ffmpeg's own script tags are left out, so that the metadata a test puts in front is the
      // only one in its file.
      if (t.type == 18)
        continue;
      // Packet type 0 marks a sequence header. The H.264 configuration starts after five bytes:
      // flags, packet type and a three-byte composition time. The AAC one below has just flags and
      // packet type before it, hence two. The header tags themselves stay in media_ as well.
      if (t.type == 9 && t.body[1] == 0)
        vx_ = t.body.substr(5);
      if (t.type == 8 && t.body[1] == 0)
        ax_ = t.body.substr(2);
      media_.push_back(t);
    }
  }
  static void TearDownTestSuite() { temp_.reset(); }

  // The parameters of a prepared file, with `extra` members after them.
  static Amf FastMembers(uint64_t flags, bool first_stamps = true) {
    Amf m;
    // Ten members are written before the optional stamps, and four more with them. The count given
    // to MetaDataBody has to agree: 14 with the stamps, 10 without.
    m.Key("streams").NumberBits(flags);
    // 7 and 10 are the codec numbers of the tag flags, which the demuxer maps to H.264 and AAC.
    m.Key("videocodecid").Number(7).Key("audiocodecid").Number(10);
    m.Key("width").Number(160).Key("height").Number(120);
    m.Key("audiosamplerate").Number(44100).Key("audiosamplesize").Number(16);
    m.Key("stereo").Bool(false);
    m.Key("videoextradata").Str(vx_).Key("audioextradata").Str(ax_);
    if (first_stamps) {
      m.Key("videofpts").Number(0).Key("videofdts").Number(0);
      m.Key("audiofpts").Number(0).Key("audiofdts").Number(0);
    }
    return m;
  }

  static std::vector<FlvTag> WithMeta(const std::string& meta_body) {
    // The metadata takes index 0, so media_[i] becomes tags[i + 1]. Tests that look up positions
    // add that one.
    std::vector<FlvTag> tags = {{18, 0, meta_body}};
    tags.insert(tags.end(), media_.begin(), media_.end());
    return tags;
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
  }

  // Opens with "appctx" and `extra` options through the wrapper.
  int Open(AVFormatContext** s,
           const std::string& path,
           std::vector<std::pair<std::string, std::string>> extra = {},
           const AVInputFormat* fmt = nullptr) {
    // The "appctx" option is how the demuxer's reports find their way to this test's `app_`, where
    // Messages and HasMessage look for them.
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    for (auto& [k, v] : extra)
      av_dict_set(&opts, k.c_str(), v.c_str(), 0);
    int ret = mx_avformat_open_input(s, path.c_str(), fmt, &opts);
    // An open takes out the options it used and leaves the others in the dictionary, so it is
    // freed here after success and failure alike.
    av_dict_free(&opts);
    return ret;
  }

  std::vector<std::string> Messages(int code) {
    return media_ext_testing::ReportMessages(app_, code);
  }
  // Compares the end of each message only, since the text before it can hold pointers and other
  // values that differ between runs.
  bool HasMessage(int code, const std::string& tail) {
    for (auto& m : Messages(code)) {
      // The length is checked first because the subtraction below is unsigned and would wrap for a
      // message shorter than `tail`.
      if (m.size() >= tail.size() &&
          m.compare(m.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    }
    return false;
  }

  static inline std::optional<lorvan::TempDir> temp_;
  static std::string dir_;
  static std::vector<FlvTag> src_, media_;
  static std::string vx_, ax_;
  RecordingAppCtx app_;
};
std::string FlvTest::dir_;
std::vector<FlvTag> FlvTest::src_, FlvTest::media_;
std::string FlvTest::vx_, FlvTest::ax_;

TEST_F(FlvTest, FastStartGivesStreamsBeforeAnyPacket) {
  auto tags = WithMeta(MetaDataBody(FastMembers(kBothStreams), 14));
  std::string path = Write("fast.flv", BuildFlv(tags));
  // Index 0 is the metadata, so this is where the first media tag starts.
  int64_t second_tag = FlvTagPositions(tags)[1];

  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, path, {{"open_flv_ex", "1"}}), 0);
  ASSERT_EQ(s->nb_streams, 2u);
  AVCodecParameters* v = s->streams[0]->codecpar;
  AVCodecParameters* a = s->streams[1]->codecpar;
  EXPECT_EQ(v->codec_id, AV_CODEC_ID_H264);
  EXPECT_EQ(a->codec_id, AV_CODEC_ID_AAC);
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(v->extradata), v->extradata_size),
      vx_);
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(a->extradata), a->extradata_size),
      ax_);
  // Decoders may read past the end of the extradata, so libavcodec wants this many zero bytes
  // after it.
  for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i)
    ASSERT_EQ(v->extradata[v->extradata_size + i], 0);
  EXPECT_EQ(v->width, 160);
  EXPECT_EQ(a->sample_rate, 44100);
  AVDictionaryEntry* e = av_dict_get(s->metadata, "hasFastInfo", nullptr, 0);
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->value, "yes");
  // The open has consumed the metadata tag and nothing after it, so both streams came from the
  // metadata alone.
  EXPECT_EQ(avio_tell(s->pb), second_tag);

  // The analysis has nothing left to find.
  EXPECT_EQ(mx_avformat_find_stream_info(s, nullptr), 0);
  // An unmoved reader shows that the analysis took no packet. On a slow connection this is the
  // time that the fast start saves.
  EXPECT_EQ(avio_tell(s->pb), second_tag);
  AVPacket* p = av_packet_alloc();
  ASSERT_GE(mx_av_read_frame(s, p), 0);
  EXPECT_EQ(p->pos, FlvTagPositions(tags)[3]);  // after both sequence headers
  av_packet_free(&p);
  mx_avformat_close_input(&s);
}

TEST_F(FlvTest, FastStartWithoutFirstStampsRunsTheAnalysis) {
  // The ten members without first stamps. The streams are still described in full, so
  // "hasFastInfo" is set, but the analysis has to read packets to learn the start times.
  auto tags = WithMeta(MetaDataBody(FastMembers(kBothStreams, false), 10));
  std::string path = Write("fast_nostamps.flv", BuildFlv(tags));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, path, {{"open_flv_ex", "1"}}), 0);
  EXPECT_TRUE(av_dict_get(s->metadata, "hasFastInfo", nullptr, 0));
  int64_t before = avio_tell(s->pb);
  EXPECT_GE(mx_avformat_find_stream_info(s, nullptr), 0);
  EXPECT_GT(avio_tell(s->pb), before);  // packets were read
  // AV_TIME_BASE is one second in microseconds, so the limit is 5000000.
  EXPECT_EQ(s->max_analyze_duration, 5 * AV_TIME_BASE);
  mx_avformat_close_input(&s);
}

TEST_F(FlvTest, FastStartCases) {
  // Refusing flag.
  {
    // Bit 0 on top of the two stream bits makes the value 0x30001.
    auto tags = WithMeta(MetaDataBody(FastMembers(kBothStreams | 1), 14));
    std::string path = Write("refused.flv", BuildFlv(tags));
    AVFormatContext* s = nullptr;
    // A failed open leaves the pointer null, so there is no context to close in this case.
    EXPECT_EQ(Open(&s, path, {{"open_flv_ex", "1"}}), -1);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(HasMessage(kReportTrace, "err:-1"));
  }
  // A video tag first: a normal open, that tag is the first packet.
  {
    std::string path = Write("video_first.flv", BuildFlv(media_));
    AVFormatContext* s = nullptr;
    ASSERT_EQ(Open(&s, path, {{"open_flv_ex", "1"}}), 0);
    EXPECT_FALSE(av_dict_get(s->metadata, "hasFastInfo", nullptr, 0));
    // Nothing in the file describes the streams ahead of the packets, so they appear when the tags
    // are read.
    EXPECT_EQ(s->nb_streams, 0u);
    AVPacket* p = av_packet_alloc();
    // The sequence headers become extradata; the first frame is the first
    // packet.
    ASSERT_GE(av_read_frame(s, p), 0);
    EXPECT_EQ(s->streams[p->stream_index]->codecpar->codec_type,
              AVMEDIA_TYPE_VIDEO);
    av_packet_free(&p);
    mx_avformat_close_input(&s);
  }
  // Extradata one byte over the limit: the metadata fails, the streams
  // named by the flags stay and fill from packets.
  {
    Amf m;
    m.Key("streams").NumberBits(kBothStreams);
    // 1024 bytes is the shortest length that is turned down; 1023 would still fit. MetaDataBody
    // gets 2 for "streams" and this member.
    m.Key("videoextradata").Str(std::string(1024, 'x'));
    auto tags = WithMeta(MetaDataBody(m, 2));
    std::string path = Write("long_extradata.flv", BuildFlv(tags));
    AVFormatContext* s = nullptr;
    ASSERT_EQ(Open(&s, path, {{"open_flv_ex", "1"}}), 0);
    EXPECT_FALSE(av_dict_get(s->metadata, "hasFastInfo", nullptr, 0));
    ASSERT_EQ(s->nb_streams, 2u);
    EXPECT_EQ(s->streams[0]->codecpar->extradata, nullptr);
    // The file header has 9 bytes and the previous-tag size after it 4, so 13 is the start of the
    // first tag. The reader went back there, and the metadata tag is read again with the packets.
    EXPECT_EQ(avio_tell(s->pb), 13);
    EXPECT_GE(avformat_find_stream_info(s, nullptr), 0);
    EXPECT_EQ(s->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
    mx_avformat_close_input(&s);
  }
  // First stamps are truncated integers.
  {
    Amf m = FastMembers(kBothStreams, false);
    // Two stamps on top of the ten members make 12. The fraction is cut towards zero: 40.9 gives
    // 40, and -3.7 gives -3, where rounding down would give -4.
    m.Key("videofpts").Number(40.9).Key("audiofdts").Number(-3.7);
    auto tags = WithMeta(MetaDataBody(m, 12));
    std::string path = Write("fpts.flv", BuildFlv(tags));
    AVFormatContext* s = nullptr;
    ASSERT_EQ(Open(&s, path, {{"open_flv_ex", "1"}}), 0);
    AVDictionaryEntry* e =
        av_dict_get(s->streams[0]->metadata, "fpts", nullptr, 0);
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->value, "40");
    e = av_dict_get(s->streams[1]->metadata, "fdts", nullptr, 0);
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->value, "-3");
    mx_avformat_close_input(&s);
  }
}

TEST_F(FlvTest, EmptySourceReportsEndUnderTheAnalysisName) {
  // Too short to probe: the name forces it.
  std::string path = Write("header_only.flv", BuildFlv({}));
  AVFormatContext* s = nullptr;
  EXPECT_EQ(Open(&s, path, {{"open_flv_ex", "1"}}, av_find_input_format("flv")),
            AVERROR_EOF);
  EXPECT_TRUE(HasMessage(kReportTrace, "AVERROR_EOF"));
  bool named = false;
  // The loop gathers over all reports, because the name may stand in any of them. Only an open was
  // asked for, yet the report carries the name of the analysis.
  for (auto& r : app_.reports())
    named |= r.text.find("flv_find_stream_info") != std::string::npos;
  EXPECT_TRUE(named);
}

// A keyframes object naming every other video keyframe.
std::string KeyframeMeta(const std::vector<double>& times,
                         const std::vector<double>& positions) {
  Amf m;
  m.Key("keyframes").Object();
  // The two arrays run in parallel: entry i of "times", in seconds, belongs to entry i of
  // "filepositions", in bytes from the start of the file.
  m.Key("filepositions").Array(static_cast<uint32_t>(positions.size()));
  for (double p : positions)
    m.Number(p);
  m.Key("times").Array(static_cast<uint32_t>(times.size()));
  for (double t : times)
    m.Number(t);
  m.End();
  // The count is 1 because "keyframes" is the sole member at the top level; the arrays are nested
  // in it.
  return MetaDataBody(m, 1);
}

TEST_F(FlvTest, FixKeyframeKeepsTheMetadataIndex) {
  // Keyframe tags of the media and their times.
  std::vector<size_t> keys;
  for (size_t i = 0; i < media_.size(); ++i) {
    // The high nibble of the first byte is the frame type, 1 for a keyframe. The sequence header
    // has that type too, so packet type 1 is needed to keep it out of the list.
    if (media_[i].type == 9 && (media_[i].body[0] & 0xf0) == 0x10 &&
        media_[i].body[1] == 1)
      keys.push_back(i);
  }
  ASSERT_GE(keys.size(), 3u);
  // The metadata tag's size does not depend on the numbers in it.
  std::vector<double> times, positions(2, 0);
  // The first and third keyframes are named and the second is left out, so the index from the
  // metadata is smaller than the one that reading the file would build.
  times = {media_[keys[0]].ts / 1000.0, media_[keys[2]].ts / 1000.0};
  // The positions depend on the metadata's size and the metadata holds the positions. So the tags
  // are laid out with zeros first, the places are taken from that layout, and the body is rebuilt
  // with them. An AMF number takes eight bytes whatever its value, so nothing moves.
  auto tags = WithMeta(KeyframeMeta(times, positions));
  auto pos = FlvTagPositions(tags);
  positions = {static_cast<double>(pos[keys[0] + 1]),
               static_cast<double>(pos[keys[2] + 1])};
  tags[0].body = KeyframeMeta(times, positions);
  std::string path = Write("fix.flv", BuildFlv(tags));

  // Adds up the entries of all streams, so the result does not depend on which stream carries the
  // index.
  auto count = [](AVFormatContext* s) {
    int n = 0;
    for (unsigned i = 0; i < s->nb_streams; ++i)
      n += avformat_index_get_entries_count(s->streams[i]);
    return n;
  };
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, path, {{"fix_keyframe", "1"}}), 0);
  ReadAll(s);
  // Reading the whole file passed the unnamed keyframe too, but with "fix_keyframe" it added no
  // entry.
  EXPECT_EQ(count(s), 2);
  mx_avformat_close_input(&s);

  ASSERT_EQ(Open(&s, path), 0);
  ReadAll(s);
  // Without the option the keyframes met while reading join the two from the metadata.
  EXPECT_GT(count(s), 2);
  mx_avformat_close_input(&s);
}

TEST_F(FlvTest, AudioOnlyFileGivesTheIndexToAudio) {
  std::vector<FlvTag> audio;
  for (const FlvTag& t : media_) {
    if (t.type == 8)
      audio.push_back(t);
  }
  // A video keyframe late in the file.
  for (const FlvTag& t : media_) {
    // Packet type 0 picks the video sequence header. It goes into the middle of the audio tags, so
    // the video stream comes into being long after the audio stream.
    if (t.type == 9 && t.body[1] == 0)
      audio.insert(audio.begin() + audio.size() / 2, t);
  }
  std::vector<double> positions(3, 0), times = {0, 1, 2};
  std::vector<FlvTag> tags = {{18, 0, KeyframeMeta(times, positions)}};
  tags.insert(tags.end(), audio.begin(), audio.end());
  // The same two passes as in the test above: zeros for the layout, then the real places. Tags 1,
  // 5 and 9 are audio tags near the start, well before the inserted video tag.
  auto pos = FlvTagPositions(tags);
  positions = {static_cast<double>(pos[1]), static_cast<double>(pos[5]),
               static_cast<double>(pos[9])};
  tags[0].body = KeyframeMeta(times, positions);
  std::string path = Write("audio_keys.flv", BuildFlv(tags));

  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, path, {{"fix_keyframe", "1"}}), 0);
  ReadAll(s);
  ASSERT_EQ(s->nb_streams, 2u);
  // The first media tag is audio, so that stream is created first and takes all three entries. The
  // video stream that comes later must not get them as well.
  EXPECT_EQ(s->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(avformat_index_get_entries_count(s->streams[0]), 3);
  EXPECT_EQ(avformat_index_get_entries_count(s->streams[1]), 0);
  mx_avformat_close_input(&s);
}

TEST_F(FlvTest, HevcTagsDecodeWithTheFrameworksDecoder) {
  std::string mp4 = dir_ + "/hevc.mp4";
  ASSERT_TRUE(RunFfmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=25:duration=1", "-c:v",
       "libx265", "-x265-params", "log-level=error", "-y", mp4}));
  // The MP4's length-prefixed samples go into id-12 tags as they are.
  AVFormatContext* in = nullptr;
  // The MP4 is only the source of samples here, so the framework's own functions read it, not the
  // wrappers.
  ASSERT_EQ(avformat_open_input(&in, mp4.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
  AVCodecParameters* par = in->streams[0]->codecpar;
  std::string config(reinterpret_cast<char*>(par->extradata),
                     par->extradata_size);
  // 0x1c is frame type 1 with codec number 12, then packet type 0 and a zero composition time. The
  // length 5 is given because the text contains zero bytes, at which a plain literal would end.
  std::vector<FlvTag> tags = {
      {9, 0, std::string("\x1c\x00\x00\x00\x00", 5) + config}};
  AVPacket* p = av_packet_alloc();
  int frames_in = 0;
  while (av_read_frame(in, p) >= 0) {
    AVRational tb = in->streams[0]->time_base;
    int64_t dts = av_rescale_q(p->dts, tb, {1, 1000});
    // Both stamps are rounded to milliseconds before the subtraction, so dts plus cts gives
    // exactly the rounded pts.
    int64_t cts = av_rescale_q(p->pts, tb, {1, 1000}) - dts;
    std::string body;
    body.push_back((p->flags & AV_PKT_FLAG_KEY) ? 0x1c : 0x2c);
    body.push_back(1);
    // The composition time is 24 bits with the high byte first: 80 ms becomes 00 00 50 in hex.
    body.push_back(static_cast<char>((cts >> 16) & 0xff));
    body.push_back(static_cast<char>((cts >> 8) & 0xff));
    body.push_back(static_cast<char>(cts & 0xff));
    body.append(reinterpret_cast<char*>(p->data), p->size);
    // Tag stamps are unsigned, so the negative dts that frame reordering can give at the start is
    // written as 0. The test counts frames and does not compare their stamps.
    tags.push_back({9, static_cast<uint32_t>(dts < 0 ? 0 : dts), body});
    ++frames_in;
    av_packet_unref(p);
  }
  avformat_close_input(&in);
  std::string path = Write("hevc.flv", BuildFlv(tags, 1));

  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, path), 0);
  ASSERT_GE(mx_avformat_find_stream_info(s, nullptr), 0);
  ASSERT_EQ(s->nb_streams, 1u);
  AVCodecParameters* got = s->streams[0]->codecpar;
  EXPECT_EQ(got->codec_id, AV_CODEC_ID_HEVC);
  // The decoder learns from this configuration how the samples' length prefixes are laid out, so
  // it has to arrive byte for byte.
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(got->extradata), got->extradata_size),
      config);

  const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  ASSERT_TRUE(dec);
  AVCodecContext* c = avcodec_alloc_context3(dec);
  ASSERT_GE(avcodec_parameters_to_context(c, got), 0);
  ASSERT_GE(avcodec_open2(c, dec, nullptr), 0);
  AVFrame* f = av_frame_alloc();
  int frames_out = 0;
  // One packet can release no frame or several, so frames are taken until the decoder has none
  // ready.
  auto drain = [&] {
    while (avcodec_receive_frame(c, f) >= 0) {
      EXPECT_EQ(f->width, 128);
      ++frames_out;
    }
  };
  while (mx_av_read_frame(s, p) >= 0) {
    EXPECT_GE(avcodec_send_packet(c, p), 0);
    av_packet_unref(p);
    drain();
  }
  // A null packet starts the flush. The decoder holds frames back for reordering, and without the
  // flush the last ones would be missing from the count.
  avcodec_send_packet(c, nullptr);
  drain();
  EXPECT_EQ(frames_out, frames_in);
  av_frame_free(&f);
  avcodec_free_context(&c);
  av_packet_free(&p);
  mx_avformat_close_input(&s);
}

// Interrupts once its deadline has passed.
int PastDeadline(void* deadline) {
  // A non-zero answer makes libavformat give up the operation. The test also calls this directly
  // at the end, to show that the stream ended by itself and not through the deadline.
  return std::chrono::steady_clock::now() >
         *static_cast<std::chrono::steady_clock::time_point*>(deadline);
}

// A seek into the part of a file that was cut off ends the stream, from a
// file and over http.
TEST_F(FlvTest, SeeksPastACutEndTheStream) {
  const std::string whole = dir_ + "/av.flv";
  // "add_keyframe_index" makes ffmpeg write the keyframe positions into the metadata at the front.
  // The first 20000 bytes keep that index, which still names places in the part that is gone.
  ASSERT_TRUE(RunFfmpeg({"-f",        "lavfi",
                         "-i",        "testsrc=s=320x240:r=25",
                         "-f",        "lavfi",
                         "-i",        "sine",
                         "-t",        "10",
                         "-c:v",      "libx264",
                         "-g",        "25",
                         "-c:a",      "aac",
                         "-flvflags", "add_keyframe_index",
                         "-y",        whole}));
  Write("av_cut.flv", ReadFileBytes(whole).substr(0, 20000));
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.ServeDirectory("/", dir_);
  // The same cut file is read from disk and through the server, which serves the suite's
  // directory.
  for (const std::string& url :
       {dir_ + "/av_cut.flv", server.url("/av_cut.flv")}) {
    for (int seconds : {7, 9}) {
      SCOPED_TRACE(url + " at " + std::to_string(seconds) + " s");
      AVFormatContext* s = nullptr;
      ASSERT_EQ(Open(&s, url), 0);
      ASSERT_GE(mx_avformat_find_stream_info(s, nullptr), 0);
      // The deadline turns a hang into a failure. It is a local variable that the context points
      // to, so the context is closed before the loop body ends.
      auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(20);
      s->interrupt_callback = {PastDeadline, &deadline};
      mx_av_seek_frame(s, -1, seconds * int64_t{AV_TIME_BASE},
                       AVSEEK_FLAG_BACKWARD);
      AVPacket* p = av_packet_alloc();
      int ret = 0;
      // The loop stops at the first error or after 1000 reads, so a demuxer that keeps giving
      // packets fails the check below and does not run for ever.
      for (int i = 0; i < 1000 && ret >= 0; ++i) {
        ret = mx_av_read_frame(s, p);
        av_packet_unref(p);
      }
      EXPECT_EQ(ret, AVERROR_EOF);
      EXPECT_FALSE(PastDeadline(&deadline));
      av_packet_free(&p);
      mx_avformat_close_input(&s);
    }
  }
}

// What a demuxer gives until it stops with anything but AVERROR(EAGAIN),
// and how often it answered that on the way.
struct CutRead {
  long packets = 0;
  int eagain = 0;
  int end = 0;
};

CutRead ReadUntilEnd(AVFormatContext* s, bool ours) {
  CutRead r;
  AVPacket* p = av_packet_alloc();
  // The cap ends a demuxer that answers AVERROR(EAGAIN) without end. `end` then holds the last
  // answer, which is negative in that case but not a final error.
  for (int i = 0; i < 5000; ++i) {
    r.end = ours ? mx_av_read_frame(s, p) : av_read_frame(s, p);
    av_packet_unref(p);
    if (r.end >= 0)
      ++r.packets;
    else if (r.end == AVERROR(EAGAIN))
      ++r.eagain;
    else
      break;
  }
  av_packet_free(&p);
  return r;
}

// A body cut by a server that takes no ranges, so no reconnection can
// resume it: the read error ends the demuxer, as it ends the framework's.
TEST_F(FlvTest, CutUnrangedBodyOverHttpEndsWithTheReadError) {
  // SetUpTestSuite wrote this file, so the test needs no encoding of its own.
  const std::string bytes = ReadFileBytes(dir_ + "/src.flv");
  lorvan::HttpTestServer server;
  lorvan::HttpTestResponse r;
  r.body = bytes;
  r.ranges = false;
  r.cut_after_body_bytes = static_cast<int64_t>(bytes.size() / 2);
  server.SetResponse("/cut.flv", r);
  ASSERT_TRUE(server.Start());
  const std::string url = server.url("/cut.flv");
  AVFormatContext* theirs = nullptr;
  // The framework's demuxer reads the same cut body first, and its packet count and end code
  // become the expected result.
  ASSERT_EQ(avformat_open_input(&theirs, url.c_str(), nullptr, nullptr), 0);
  const CutRead want = ReadUntilEnd(theirs, false);
  avformat_close_input(&theirs);
  ASSERT_GT(want.packets, 10);
  // With reconnection off and on the outcome has to be the same, because a server without ranges
  // cannot continue from the cut.
  for (const char* reconnect : {"0", "1"}) {
    SCOPED_TRACE(std::string("reconnect ") + reconnect);
    AVFormatContext* s = nullptr;
    ASSERT_EQ(Open(&s, url, {{"reconnect", reconnect}}), 0);
    const CutRead got = ReadUntilEnd(s, true);
    EXPECT_EQ(got.eagain, 0);
    EXPECT_EQ(got.end, want.end);
    EXPECT_EQ(got.end, AVERROR(EIO));
    // The framework gives the cut tag as a short packet; ours drops it.
    EXPECT_GE(got.packets, want.packets - 1);
    EXPECT_LE(got.packets, want.packets);
    // Once ended, it stays ended.
    AVPacket* p = av_packet_alloc();
    EXPECT_EQ(mx_av_read_frame(s, p), AVERROR(EIO));
    av_packet_free(&p);
    mx_avformat_close_input(&s);
  }
}

int InterruptAlways(void*) {
  return 1;
}

TEST_F(FlvTest, InterruptCutFileAndTextTags) {
  std::string path = Write("plain.flv", BuildFlv(media_));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, path), 0);
  // Set after the open, which therefore succeeds; the first read is the call that gets
  // interrupted.
  s->interrupt_callback = {InterruptAlways, nullptr};
  AVPacket* p = av_packet_alloc();
  EXPECT_EQ(mx_av_read_frame(s, p), AVERROR_EXIT);
  mx_avformat_close_input(&s);

  // Cut inside a tag body: the short packet, then the end with its place.
  std::string whole = BuildFlv(media_);
  auto pos = FlvTagPositions(media_);
  // A tag header has 11 bytes, so 20 bytes into tag 6 leaves 9 bytes of its body in the file.
  size_t cut = static_cast<size_t>(pos[6] + 20);
  path = Write("cut.flv", whole.substr(0, cut));
  ASSERT_EQ(Open(&s, path), 0);
  auto pkts = ReadAll(s);
  ASSERT_FALSE(pkts.empty());
  // The last packet comes from tag 6 and is smaller than the whole body, so the cut data was
  // delivered and not dropped.
  EXPECT_LT(pkts.back().size, static_cast<int>(media_[6].body.size()));
  mx_avformat_close_input(&s);
  bool seen = false;
  // The message is searched in its middle, since the position that follows "pos:" depends on the
  // file.
  for (auto& m : Messages(kReportTrace))
    seen |= m.find("error:0, pos:") != std::string::npos;
  EXPECT_TRUE(seen);

  // Text tags: one with "text", one without.
  Amf with_text, without_text;
  // The body is the name of the event followed by an object. The demuxer takes the packet from the
  // "text" member and passes over "lang".
  with_text.Str("onTextData").Object().Key("lang").Str("en");
  with_text.Key("text").Str("hello").End();
  without_text.Str("onTextData").Object().Key("lang").Str("en").End();
  std::vector<FlvTag> tags = {{18, 100, with_text.bytes()},
                              {18, 200, without_text.bytes()}};
  path = Write("text.flv", BuildFlv(tags, 0));
  // Drops the reports of the earlier opens, so the message checked at the end comes from this
  // file.
  app_.clear();
  ASSERT_EQ(Open(&s, path), 0);
  ASSERT_GE(mx_av_read_frame(s, p), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p->data), p->size), "hello");
  EXPECT_EQ(p->pts, 100);
  EXPECT_EQ(s->streams[p->stream_index]->codecpar->codec_id, AV_CODEC_ID_TEXT);
  av_packet_unref(p);
  // A text tag without "text" ends in an error, not in an empty packet.
  EXPECT_EQ(mx_av_read_frame(s, p), AVERROR_INVALIDDATA);
  EXPECT_TRUE(HasMessage(kReportTrace, "AVERROR_INVALIDDATA"));
  av_packet_free(&p);
  mx_avformat_close_input(&s);
}

}  // namespace
