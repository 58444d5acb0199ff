// Our FLV demuxer against the framework's own on files the ffmpeg command
// makes: streams, every packet, the index and seeks must agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_demux.h"
#include "media_ext/mx_flv.h"
#include "media_ext/testing/media_files.h"

namespace {

using media_ext_testing::Pkt;
using media_ext_testing::ReadAll;
using media_ext_testing::ReadFileBytes;
using media_ext_testing::RunFfmpeg;
using media_ext_testing::SeekResults;
using media_ext_testing::WriteFileBytes;

// What one demuxer shows for one file, held as plain values so that two runs can be compared after
// both contexts are closed. Watch fills it and ExpectSame compares it field by field.
struct Seen {
  std::vector<std::string> streams;
  std::vector<Pkt> packets;
  std::vector<std::string> index;
  std::vector<std::string> seeks;
};

// Flattens the codec parameters into one line of text, so that a mismatch prints as a readable
// difference between two strings.
std::string StreamLine(const AVStream* st) {
  const AVCodecParameters* p = st->codecpar;
  std::ostringstream o;
  o << avcodec_get_name(p->codec_id) << " type " << p->codec_type << " rate "
    << p->sample_rate << " ch " << p->ch_layout.nb_channels << " size "
    << p->width << "x" << p->height << " tb " << st->time_base.num << "/"
    << st->time_base.den << " extradata";
  // The cast makes the bytes print as numbers; a uint8_t would go to the stream as a character.
  for (int i = 0; i < p->extradata_size; ++i)
    o << " " << static_cast<int>(p->extradata[i]);
  return o.str();
}

// Entries are listed stream by stream in index order, so a difference in order fails the
// comparison as well as a difference in values.
std::vector<std::string> IndexLines(const AVFormatContext* s) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < s->nb_streams; ++i) {
    int n = avformat_index_get_entries_count(s->streams[i]);
    for (int j = 0; j < n; ++j) {
      const AVIndexEntry* e = avformat_index_get_entry(s->streams[i], j);
      std::ostringstream o;
      o << i << ": " << e->pos << " " << e->timestamp << " " << e->flags;
      out.push_back(o.str());
    }
  }
  return out;
}

const std::vector<int64_t> kSeekTimes = {0,       400000,  1000000, 1700000,
                                         2500000, 3900000, 60000000};

// The order matters. Probing for stream info can still fill in codec parameters, so the streams
// are described after it; reading packets can add index entries, so the index is listed after the
// reading; the seeks move the read position and come last.
Seen Watch(AVFormatContext* s) {
  Seen seen;
  EXPECT_GE(avformat_find_stream_info(s, nullptr), 0);
  for (unsigned i = 0; i < s->nb_streams; ++i)
    seen.streams.push_back(StreamLine(s->streams[i]));
  seen.packets = ReadAll(s);
  seen.index = IndexLines(s);
  seen.seeks = SeekResults(s, kSeekTimes);
  return seen;
}

// Names the format outright, so this side does not depend on probing.
Seen Framework(const std::string& path) {
  AVFormatContext* s = nullptr;
  EXPECT_EQ(avformat_open_input(&s, path.c_str(), av_find_input_format("flv"),
                                nullptr),
            0);
  // The EXPECT above has already recorded the failure without stopping the test, so an empty
  // result is enough here and keeps Watch from using a null context.
  if (!s)
    return {};
  Seen seen = Watch(s);
  avformat_close_input(&s);
  return seen;
}

Seen Ours(const std::string& path) {
  AVFormatContext* s = nullptr;
  EXPECT_EQ(mx_avformat_open_input(&s, path.c_str(), nullptr, nullptr), 0);
  if (!s)
    return {};
  // Without this check, a file opened with some other demuxer could still match and the comparison
  // would say nothing about ours.
  EXPECT_EQ(s->iformat, &mx_flv_demuxer.base);
  Seen seen = Watch(s);
  mx_avformat_close_input(&s);
  return seen;
}

// EXPECT rather than ASSERT, so one run reports differences in all four parts.
void ExpectSame(const Seen& got, const Seen& want) {
  EXPECT_EQ(got.streams, want.streams);
  EXPECT_EQ(got.packets, want.packets);
  EXPECT_EQ(got.index, want.index);
  EXPECT_EQ(got.seeks, want.seeks);
}

// The name serves as file name and as test name suffix, so it must be unique among the cases and
// made of letters, digits and underscores.
struct Case {
  const char* name;
  std::vector<std::string> args;  // inputs and codecs
};

// GoogleTest finds this by argument lookup and prints the name in its messages instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The directory is made once per suite, not per test. TEST_P and TEST_F below register under
// different suite names, so the set-up runs for both and emplace then builds a new directory
// object.
class FlvDiffTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    temp_.emplace("flv_diff");
    dir_ = temp_->str();
  }
  static void TearDownTestSuite() { temp_.reset(); }
  static inline std::optional<lorvan::TempDir> temp_;
  static std::string dir_;
};
std::string FlvDiffTest::dir_;

const std::vector<std::string> kVideo = {
    "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4"};
const std::vector<std::string> kAudio = {
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4"};

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_P(FlvDiffTest, SameStreamsPacketsIndexAndSeeks) {
  const Case& c = GetParam();
  for (bool with_index : {false, true}) {
    SCOPED_TRACE(with_index ? "with keyframe index" : "without index");
    std::string path =
        dir_ + "/" + c.name + (with_index ? "_idx" : "") + ".flv";
    // A copy for this round: the options added below must not carry over from the run without an
    // index to the run with one.
    std::vector<std::string> args = c.args;
    // Makes ffmpeg write a keyframes object into the metadata, which takes our demuxer through its
    // keyframe list parsing. It has to come before the output path, as ffmpeg applies options to
    // the file that follows them.
    if (with_index)
      args.insert(args.end(), {"-flvflags", "add_keyframe_index"});
    args.insert(args.end(), {"-y", path});
    ASSERT_TRUE(RunFfmpeg(args));
    Seen want = Framework(path);
    // Two empty results would compare equal, so the reference has to hold packets first.
    ASSERT_FALSE(want.packets.empty());
    ExpectSame(Ours(path), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    FlvDiffTest,
    ::testing::Values(
        Case{"h264_aac", Join({kVideo,
                               kAudio,
                               {"-c:v", "libx264", "-g", "25", "-bf", "2",
                                "-c:a", "aac"}})},
        Case{"h264", Join({kVideo, {"-c:v", "libx264", "-g", "30"}})},
        Case{"aac", Join({kAudio, {"-c:a", "aac"}})},
        Case{"mp3", Join({kAudio, {"-c:a", "libmp3lame"}})},
        Case{"flv1", Join({kVideo, {"-c:v", "flv", "-g", "20"}})}),
    [](const auto& info) { return std::string(info.param.name); });

// A file cut inside a tag: the same packets up to the cut, then the end.
TEST_F(FlvDiffTest, FileCutMidTag) {
  std::string whole = dir_ + "/whole.flv";
  ASSERT_TRUE(RunFfmpeg(
      Join({kVideo, kAudio, {"-c:v", "libx264", "-c:a", "aac", "-y", whole}})));
  std::string bytes = ReadFileBytes(whole);
  std::string cut = dir_ + "/cut.flv";
  // Integer arithmetic: a whole file of 100000 bytes is cut to its first 60007.
  WriteFileBytes(cut, bytes.substr(0, bytes.size() * 3 / 5 + 7));
  Seen want = Framework(cut);
  ASSERT_FALSE(want.packets.empty());
  ExpectSame(Ours(cut), want);
}

}  // namespace
