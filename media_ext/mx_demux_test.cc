// The demux entry points: format choice, the leftover options, the app
// context's reports from open, read and seek, and the framework's results
// kept.
#include "media_ext/mx_demux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_flv.h"
#include "media_ext/testing/flv_writer.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/test_protocol.h"
#include "media_ext/testing/url_testing.h"

namespace {

using media_ext_testing::BuildFlv;
using media_ext_testing::FlvTag;
using media_ext_testing::FlvTagPositions;
using media_ext_testing::ParseFlvTags;
using media_ext_testing::ReadFileBytes;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::ReportMessage;
using media_ext_testing::RunFfmpeg;
using media_ext_testing::WriteFileBytes;

// The three media files are made once for the suite and shared, so tests may read them but must
// write any other file under a name of their own. app_ is a plain member, so each test starts with
// an empty list of reports.
class DemuxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_.emplace("mx_demux");
    dir_ = temp_->str();
    // Three seconds at 25 frames a second with "-g 25" gives a keyframe at least once a second, so
    // the seeks to 1 s and 2 s below have an index entry to land on.
    std::vector<std::string> av = {
        "-f",   "lavfi",   "-i", "testsrc=size=160x120:rate=25:duration=3",
        "-f",   "lavfi",   "-i", "sine=frequency=440:duration=3",
        "-c:v", "libx264", "-g", "25"};
    // Works on a copy of the common arguments, so that each of the three runs adds its own codec
    // and output to the same base.
    auto with = [&](std::vector<std::string> tail) {
      auto a = av;
      a.insert(a.end(), tail.begin(), tail.end());
      return a;
    };
    flv_ = dir_ + "/a.flv";
    mp4_ = dir_ + "/a.mp4";
    mkv_ = dir_ + "/a.mkv";
    ASSERT_TRUE(RunFfmpeg(with({"-c:a", "aac", "-y", flv_})));
    ASSERT_TRUE(RunFfmpeg(with({"-c:a", "aac", "-y", mp4_})));
    ASSERT_TRUE(RunFfmpeg(with({"-c:a", "aac", "-y", mkv_})));
  }
  static void TearDownTestSuite() { temp_.reset(); }

  // Adds the app context to the options and opens through the wrapper. With `extra`, what the open
  // leaves over stays with the caller, who must free it; without it, the leftovers go to a local
  // dictionary that is freed here.
  int Open(AVFormatContext** s,
           const std::string& url,
           const AVInputFormat* fmt = nullptr,
           AVDictionary** extra = nullptr) {
    AVDictionary* opts = nullptr;
    AVDictionary** o = extra ? extra : &opts;
    av_dict_set(o, "appctx", app_.option_text().c_str(), 0);
    int ret = mx_avformat_open_input(s, url.c_str(), fmt, o);
    // When `extra` was given, opts is still null, which av_dict_free accepts.
    av_dict_free(&opts);
    return ret;
  }

  std::vector<std::string> Messages(int code) {
    return media_ext_testing::ReportMessages(app_, code);
  }
  // Reports of `code` whose message ends with `tail` and that were raised
  // for `func`.
  int Count(int code, const std::string& func, const std::string& tail) {
    // `func` is looked for in the whole report text, because the place stands before the message,
    // while `tail` must match the message's very end. A wanted "ret:-1" therefore does not count a
    // message that ends in "ret:-11".
    int n = 0;
    for (auto& r : app_.reports()) {
      std::string m = ReportMessage(r);
      if (r.code == code && r.text.find(func) != std::string::npos &&
          m.size() >= tail.size() &&
          m.compare(m.size() - tail.size(), tail.size(), tail) == 0)
        ++n;
    }
    return n;
  }

  static inline std::optional<lorvan::TempDir> temp_;
  static std::string dir_, flv_, mp4_, mkv_;
  RecordingAppCtx app_;
};
std::string DemuxTest::dir_, DemuxTest::flv_, DemuxTest::mp4_, DemuxTest::mkv_;

// 4096 equal bytes carry no format's signature, so the probe has to fail. The test holds the
// wrapper to a single trace that carries the very code the caller gets.
TEST_F(DemuxTest, UnprobeableBytesGiveOneReportBeforeTheError) {
  std::string junk = dir_ + "/junk.bin";
  WriteFileBytes(junk, std::string(4096, '\x5a'));
  AVFormatContext* s = nullptr;
  int ret = Open(&s, junk);
  EXPECT_LT(ret, 0);
  EXPECT_EQ(s, nullptr);
  // Counts the "ret:" traces of all functions, where the last check looks at avformat_open_input
  // alone. Together they show that no inner layer reported the same failure as well.
  int rets = 0;
  for (auto& m : Messages(kReportTrace))
    rets += m.find("ret:") != std::string::npos;
  EXPECT_EQ(rets, 1);
  char want[32];
  snprintf(want, sizeof(want), "ret:%d", ret);
  EXPECT_EQ(Count(kReportTrace, "avformat_open_input", want), 1);
}

// One pointer serves all the opens: closing sets it back to null and a failed open leaves it null,
// so each open starts from a fresh context.
TEST_F(DemuxTest, FormatChoice) {
  AVFormatContext* s = nullptr;
  // Probed and forced FLV are ours.
  ASSERT_EQ(Open(&s, flv_), 0);
  // Compared by address, because the framework has a demuxer named "flv" too and the name would
  // not tell the two apart.
  EXPECT_EQ(s->iformat, &mx_flv_demuxer.base);
  EXPECT_EQ(avformat_dynamin_set(s, 1, 0), -1);
  EXPECT_EQ(avformat_get_info(s), 0);
  mx_avformat_close_input(&s);
  // Whatever entry av_find_input_format gives for "flv", the opened context must hold
  // mx_flv_demuxer, so forcing the format is no way round it.
  ASSERT_EQ(Open(&s, flv_, av_find_input_format("flv")), 0);
  EXPECT_EQ(s->iformat, &mx_flv_demuxer.base);
  mx_avformat_close_input(&s);

  // The framework's formats on the list stay its own.
  ASSERT_EQ(Open(&s, mp4_), 0);
  EXPECT_STREQ(s->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(avformat_dynamin_set(s, 1, 0), -1);
  mx_avformat_close_input(&s);

  // Off the list, probed or forced.
  EXPECT_EQ(Open(&s, mkv_), AVERROR(EINVAL));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(Open(&s, mkv_, av_find_input_format("matroska")), AVERROR(EINVAL));

  // The adaptive-FLV name is ours, forced or probed: an FLV file is no
  // manifest, and a manifest naming a missing file opens nothing.
  AVInputFormat dafh = {};
  // Apart from the name the format is all zeros, so the open has nothing but the name to choose
  // by.
  dafh.name = "dafh";
  EXPECT_EQ(Open(&s, flv_, &dafh), -1);
  EXPECT_EQ(s, nullptr);
  // The trailing spaces in both manifests take the file past 2048 bytes, the size of the
  // framework's first probe read.
  std::string manifest = dir_ + "/m.fmpd";
  WriteFileBytes(manifest,
                 "<dafh><Media><MultipleBaseUrl/><AdaptationSet>"
                 "<Representation url=\"a.flv\" filesize=\"100\" "
                 "headsize=\"13\"/></AdaptationSet></Media></dafh>" +
                     std::string(3000, ' '));
  EXPECT_EQ(Open(&s, manifest), -1);
  EXPECT_EQ(s, nullptr);
  // Arbitrary XML is no manifest: the library's probes refuse it.
  WriteFileBytes(manifest,
                 "<dafh><media><streams><stream url=\"a.flv\"/>"
                 "</streams></media></dafh>" +
                     std::string(3000, ' '));
  // Only a failure is asked for, not -1 as above: the refusal comes from probing here, before any
  // manifest is opened, and the exact code is left to the library.
  EXPECT_NE(Open(&s, manifest), 0);
  EXPECT_EQ(s, nullptr);
}

// Each option belongs to a different layer, so the test shows that every layer removes what it
// consumed and leaves the rest to the caller. Passing opts as `extra` is what makes the leftovers
// visible here.
TEST_F(DemuxTest, LeftoverIsWhatNobodyTookPlusTheAppCtx) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "no_such_option", "1", 0);
  av_dict_set(&opts, "follow", "0", 0);          // the file protocol's
  av_dict_set(&opts, "flv_metadata", "1", 0);    // the demuxer's
  av_dict_set(&opts, "probesize", "100000", 0);  // the format context's
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, flv_, nullptr, &opts), 0);
  std::vector<std::string> keys;
  AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, which makes av_dict_get walk the
  // whole dictionary.
  while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX)))
    keys.push_back(e->key);
  // Sorted so that the check does not depend on the order in which entries were put back.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"appctx", "no_such_option"}));
  // The app context is the exception to the rule: the open uses it, yet its entry stays, with the
  // text unchanged.
  EXPECT_STREQ(av_dict_get(opts, "appctx", nullptr, 0)->value,
               app_.option_text().c_str());
  av_dict_free(&opts);
  mx_avformat_close_input(&s);
}

// The stream info is read before the first clear(), so reports from opening and probing cannot be
// counted as reports of a seek.
TEST_F(DemuxTest, SeekRowsReachTheAppAsTrackReports) {
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, flv_), 0);
  ASSERT_GE(mx_avformat_find_stream_info(s, nullptr), 0);
  ASSERT_EQ(s->nb_streams, 2u);
  app_.clear();

  // Stream -1 means the time is in microseconds: 1000000 is one second, which becomes 1000 in the
  // millisecond time base of FLV streams. That is why the reports below show ts:1000000 for the
  // outer call and ts:1000 inside the demuxer. The -38 there is AVERROR(ENOSYS) on Linux.
  EXPECT_GE(mx_avformat_seek_file(s, -1, INT64_MIN, 1000000, INT64_MAX, 0), 0);
  // The nearer bound is the lower one: a backward seek.
  EXPECT_EQ(
      Count(kReportTrack, "avformat_seek_file", "ts:1000000,dir:1,ret:0\r\n"),
      1);
  // Our time seek found no time seek in the source (the framework asks
  // more than once), so the index seek ran.
  EXPECT_GE(Count(kReportTrack, "flv_read_seek",
                  "stream_index:0,ts:1000,seek_ret:-38\r\n"),
            1);
  EXPECT_EQ(Count(kReportTrack, "seek_frame_generic", "\r\n"), 1);
  // The index seek has to name a real byte position for the 1000 ms entry; pos:-1 would mean that
  // it found none.
  bool pos_known = false;
  for (auto& m : Messages(kReportTrack))
    pos_known |= m.find("timestamp:1000,pos:") != std::string::npos &&
                 m.find("pos:-1") == std::string::npos;
  EXPECT_TRUE(pos_known);

  // Past the end, forward: the nearer bound, then backward again.
  app_.clear();
  // The target is 100 s in a file of 3 s. One call then leaves two reports with the same text, so
  // a reader of the reports must not take one line per call for granted.
  EXPECT_GE(mx_avformat_seek_file(s, -1, 0, 100000000, INT64_MAX, 0), 0);
  EXPECT_EQ(
      Count(kReportTrack, "avformat_seek_file", "ts:100000000,dir:0,ret:0\r\n"),
      2);

  app_.clear();
  // The file has two streams, so index 5 is out of range. This ends as a trace that spells out the
  // error's name, not as a track report with a number.
  EXPECT_EQ(mx_avformat_seek_file(s, 5, 0, 0, 0, 0), AVERROR(EINVAL));
  EXPECT_EQ(Count(kReportTrace, "avformat_seek_file", "AVERROR(EINVAL)"), 1);
  mx_avformat_close_input(&s);
}

// The MP4 demuxer is the framework's own and not mx_flv_demuxer, so this checks that its seek
// reaches the same app context. The target of 2000000 is 2 s, inside the 3 s file.
TEST_F(DemuxTest, MovSeekReportsThroughTheFormatContext) {
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, mp4_), 0);
  ASSERT_GE(mx_avformat_find_stream_info(s, nullptr), 0);
  app_.clear();
  EXPECT_GE(mx_av_seek_frame(s, -1, 2000000, AVSEEK_FLAG_BACKWARD), 0);
  EXPECT_EQ(Count(kReportTrack, "mov_read_seek", "mov seek success\r\n"), 1);
  bool pos = false;
  for (auto& m : Messages(kReportTrack))
    pos |= m.find("pos:") != std::string::npos &&
           m.find("pos:-1") == std::string::npos;
  EXPECT_TRUE(pos);
  mx_avformat_close_input(&s);
}

// Plays a source whose end moves: the reader first meets a tag of which a few bytes exist, gets a
// "try again", and must deliver that same tag in full once the rest has arrived.
TEST_F(DemuxTest, TagCutShortOnAGrowingSourceIsReadAgain) {
  media_ext_testing::TestProtocols protocols;
  // The positions used below come from parsing these rebuilt bytes, not from the file on disk, so
  // that the cut and the served data agree.
  std::string bytes = BuildFlv(ParseFlvTags(ReadFileBytes(flv_)));
  auto tags = ParseFlvTags(bytes);
  // The fifth tag is cut 7 bytes in. An FLV tag header has 11 bytes, so not even the header is
  // complete.
  int64_t cut = FlvTagPositions(tags)[4] + 7;
  struct Source {
    std::string data;
    size_t avail, at = 0;
  };
  // Static, so that the lambdas below can use it without capturing anything. The assignment after
  // it puts `at` back to 0 when the test is run more than once.
  static Source src;
  src = {bytes, static_cast<size_t>(cut)};
  media_ext_testing::ResetTpScript();
  // Serves bytes up to `avail` and reports the end there, even though `data` holds more. Raising
  // `avail` later makes the same source go on from where it stood.
  media_ext_testing::tp_script().read = [](unsigned char* b, int n) {
    if (src.at >= src.avail)
      return AVERROR_EOF;
    n = std::min<int>(n, static_cast<int>(src.avail - src.at));
    memcpy(b, src.data.data() + src.at, n);
    src.at += n;
    return n;
  };
  media_ext_testing::tp_script().seek = [](int64_t pos, int whence) -> int64_t {
    // Answers 0 while bytes are held back. This is how the source tells that the AVERROR_EOF from
    // its read is not yet the real end.
    if (whence == AVSEEK_IS_EOF)
      return src.avail >= src.data.size() ? 1 : 0;
    if (whence == AVSEEK_SIZE)
      return -1;
    // Going back is allowed within the bytes served so far, `avail` itself included; without it
    // the cut tag could not be read from its start again.
    if (whence == SEEK_SET && pos >= 0 &&
        pos <= static_cast<int64_t>(src.avail)) {
      src.at = static_cast<size_t>(pos);
      return pos;
    }
    return AVERROR(EINVAL);
  };
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, "tp:x"), 0);
  EXPECT_EQ(s->iformat, &mx_flv_demuxer.base);
  AVPacket* p = av_packet_alloc();
  int ret;
  int got = 0;
  while ((ret = mx_av_read_frame(s, p)) >= 0) {
    ++got;
    av_packet_unref(p);
  }
  // EAGAIN and not AVERROR_EOF, which would end playback for good. It is the -11 of the next
  // check.
  EXPECT_EQ(ret, AVERROR(EAGAIN));
  EXPECT_EQ(Count(kReportTrace, "read_frame_internal", "ret:-11"), 1);
  // The position is back at the first byte of the tag, not 7 bytes in. A retry from the middle
  // would take tag data for a header.
  EXPECT_EQ(avio_tell(s->pb), FlvTagPositions(tags)[4]);
  // Nothing but the source changes here: the same context goes on reading, with no seek and no new
  // open.
  src.avail = src.data.size();
  ASSERT_GE(mx_av_read_frame(s, p), 0);
  EXPECT_EQ(p->pos, FlvTagPositions(tags)[4]);
  av_packet_free(&p);
  mx_avformat_close_input(&s);
}

TEST_F(DemuxTest, PlayPauseAndNetworkInitKeepTheirResults) {
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, flv_), 0);
  // Compared with the framework's own answer instead of a fixed number, since what counts is that
  // the wrapper hands on the result unchanged.
  EXPECT_EQ(mx_av_read_play(s), av_read_play(s));
  EXPECT_EQ(mx_av_read_pause(s), av_read_pause(s));
  EXPECT_EQ(mx_avformat_network_init(), 0);
  avformat_network_deinit();
  // No decoder asked for: no report.
  app_.clear();
  // The file has video and audio alone, so the subtitle search must fail. It fails without a trace
  // because the decoder argument is null.
  EXPECT_EQ(
      mx_av_find_best_stream(s, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0),
      AVERROR_STREAM_NOT_FOUND);
  EXPECT_TRUE(Messages(kReportTrace).empty());
  mx_avformat_close_input(&s);
}

}  // namespace
