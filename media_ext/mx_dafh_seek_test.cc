// The adaptive-FLV demuxer's seeks: by time, with and without an audio
// index, and by byte over its segment cache.
#include "media_ext/mx_dafh.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "media_ext/mx_avio.h"
#include "media_ext/mx_dafh_test_util.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"

namespace {

using media_ext_testing::Pkt;
using media_ext_testing::RunFfmpeg;
using media_ext_testing::WriteFileBytes;
using mx_dafh_testing::DafhTest;
using mx_dafh_testing::HasNewExtradata;
using mx_dafh_testing::KeyframePositions;
using mx_dafh_testing::RangeFolder;
using mx_dafh_testing::Rep;

// The log lines written while it lives, at levels below `level`.
struct LinesBelow {
  // The log level is process-wide, so the old one is kept here and put back by the destructor;
  // otherwise the tests that run later would inherit this level.
  explicit LinesBelow(int level) : old(av_log_get_level()) {
    av_log_set_level(level);
  }
  ~LinesBelow() { av_log_set_level(old); }
  // The lines holding `part`.
  std::vector<std::string> With(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& l : log.lines()) {
      if (l.find(part) != std::string::npos)
        out.push_back(l);
    }
    return out;
  }
  // Matching at the end of a line keeps a number there from passing as part of a longer one:
  // "off:120" is not found in a line ending in "off:1204".
  bool Ends(const std::string& part) const {
    for (const std::string& l : log.lines()) {
      // The length is checked first because the subtraction below is unsigned and would wrap for a
      // line shorter than `part`.
      if (l.size() >= part.size() &&
          l.compare(l.size() - part.size(), part.size(), part) == 0)
        return true;
    }
    return false;
  }
  int old;
  media_ext_testing::LogCapture log;
};

TEST_F(DafhTest, TimeSeekCompletesAPendingSwitch) {
  // Video only: our FLV demuxer indexes no audio-only file while reading,
  // so those have no time to seek to.
  std::string manifest = dir_ + "/seek.fmpd";
  // Manifest() goes through reps_ in its own order, whatever the order of this list, so v600 has
  // index 0 and v150 index 1.
  WriteFileBytes(manifest, Manifest("", {"v600.flv", "v150.flv"}));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest), 0);
  // Selects v150 while v600 is current. No packet is read before the seek, so the switch is still
  // pending when it starts.
  ASSERT_EQ(avformat_dynamin_set(s, 1, 1), 0);
  AVPacket* p = av_packet_alloc();
  {
    LinesBelow lines(AV_LOG_VERBOSE);
    // Stream -1 takes the time in microseconds. The files have a keyframe each second, so 5 s is
    // hit exactly and the packet read below has pts 5000.
    ASSERT_EQ(av_seek_frame(s, -1, 5 * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD), 0);
    MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(v.cur, 1);
    EXPECT_EQ(v.next, -1);
    ASSERT_EQ(av_read_frame(s, p), 0);
    EXPECT_EQ(p->stream_index, 0);
    // The packets now come from another file with its own codec setup, which the decoder has to
    // receive with the first of them.
    EXPECT_TRUE(HasNewExtradata(p));
    EXPECT_EQ(p->pts, 5000);
    av_packet_unref(p);
    // A second seek takes the next number of the process-wide count.
    ASSERT_EQ(av_seek_frame(s, -1, 2 * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD), 0);
    // The end lines have one dash fewer before the ">", so this finds just the two start lines.
    const std::vector<std::string> starts = lines.With("--------->");
    ASSERT_EQ(starts.size(), 2u);
    // Cuts off whatever the log puts before the marker. The marker is ten characters long, so the
    // number starts at offset 10, and stoi stops at the space after it.
    const std::string tail = starts[0].substr(starts[0].find("--------->"));
    const int n = std::stoi(tail.substr(10));
    EXPECT_EQ(tail,
              "--------->" + std::to_string(n) + " start seek to:5000000");
    // Unlike the start lines, the end lines carry their own "\r\n", which Ends() has to match too.
    EXPECT_TRUE(
        lines.Ends(std::to_string(n) + "--------> end seek to:5000000\r\n"));
    EXPECT_TRUE(lines.Ends("--------->" + std::to_string(n + 1) +
                           " start seek to:2000000"));
    EXPECT_TRUE(lines.Ends(std::to_string(n + 1) +
                           "--------> end seek to:2000000\r\n"));
    EXPECT_TRUE(lines.Ends("end to stream seek 0 to:5000000"));
    // The line for 1 ends in Fail although the whole seek returned 0: one type failing to seek
    // does not fail the call.
    EXPECT_TRUE(lines.Ends("end to stream seek 1 to:5000000,Fail"));
    // The video packet's line: outer stream 0, nothing pending.
    const std::vector<std::string> packets = lines.With("stream:0,curs:");
    // One packet was read while the lines were captured, and the second seek adds no packet line.
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NE(packets[0].find(",next:(nil),no:-1,dts:5000,pts:5000"),
              std::string::npos)
        << packets[0];
  }
  av_packet_free(&p);
  mx_avformat_close_input(&s);
}

// The position of a file's first media tag, by the framework's demuxer.
int64_t FirstPacketPos(const std::string& path) {
  AVFormatContext* s = nullptr;
  if (avformat_open_input(&s, path.c_str(), av_find_input_format("flv"),
                          nullptr) < 0)
    return -1;
  AVPacket* p = av_packet_alloc();
  // A failed read gives -1, as a failed open does, and the context is still closed below.
  int64_t pos = av_read_frame(s, p) == 0 ? p->pos : -1;
  av_packet_free(&p);
  avformat_close_input(&s);
  return pos;
}

// Audio as ffmpeg writes it by default, without a keyframe index, beside
// indexed video: a time seek moves both, the audio to the video's keyframe.
TEST_F(DafhTest, TimeSeeksMoveAudioWithoutAnIndex) {
  const std::string audio = "a96_plain.flv";
  ASSERT_TRUE(
      RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-c:a",
                 "aac", "-b:a", "96k", "-y", dir_ + "/" + audio}));
  const Rep& video = reps_[2];  // v600
  // Guards the fixed index above: a change in the fixture's list should stop the test here, not
  // make it play another file.
  ASSERT_EQ(video.file, "v600.flv");
  // Manifest() knows only the fixture's files, so entries that include the extra audio file are
  // built by hand.
  const auto rep = [](const std::string& type, const std::string& file,
                      int64_t size, int64_t head) {
    return "<Representation type=\"" + type + "\" bitrate=\"100\" url=\"" +
           file + "\" filesize=\"" + std::to_string(size) + "\" headsize=\"" +
           std::to_string(head) + "\"/>";
  };
  const std::string path = dir_ + "/" + audio;
  const std::string manifest =
      "<dafh><Media><MultipleBaseUrl/><AdaptationSet>" +
      rep("video", video.file, video.size, video.head) +
      rep("audio", audio,
          static_cast<int64_t>(std::filesystem::file_size(path)),
          FirstPacketPos(path)) +
      "</AdaptationSet></Media></dafh>";
  WriteFileBytes(dir_ + "/plain_audio.fmpd", manifest);
  // The reference for the audio after each seek: the same file read straight through, without the
  // manifest.
  const std::vector<Pkt> audio_packets = OfStream(Direct(audio), 0);
  ASSERT_FALSE(audio_packets.empty());

  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, dir_ + "/plain_audio.fmpd"), 0);
  ASSERT_EQ(s->nb_streams, 2u);
  AVPacket* p = av_packet_alloc();
  // Target and the keyframe it lands on (one each second, the last at 19).
  const struct {
    // 20 s at 25 frames a second with a keyframe every 25 frames puts the last one at frame 475,
    // which is 19 s. A target of 100 s therefore lands on 19000.
    int seconds;
    int64_t keyframe_ms;
  } cases[] = {{3, 3000}, {0, 0}, {7, 7000}, {1, 1000}, {100, 19000}};
  // All targets run on one open context, so each seek starts where the one before left off, and
  // the order covers moves both forward and back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    ASSERT_EQ(mx_av_seek_frame(s, -1, c.seconds * int64_t{AV_TIME_BASE},
                               AVSEEK_FLAG_BACKWARD),
              0);
    int64_t first[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    Pkt first_audio = {};
    bool video_first = false;
    // Reads until both streams have shown a packet. The bound of 200 makes a stream that stays
    // silent fail the checks below, its entry still being AV_NOPTS_VALUE.
    for (int i = 0;
         i < 200 && (first[0] == AV_NOPTS_VALUE || first[1] == AV_NOPTS_VALUE);
         ++i) {
      ASSERT_EQ(av_read_frame(s, p), 0);
      if (first[p->stream_index] == AV_NOPTS_VALUE) {
        first[p->stream_index] = p->pts;
        video_first |= i == 0 && p->stream_index == 0;
        if (p->stream_index == 1) {
          first_audio = media_ext_testing::ToPkt(p);
          // OfStream() numbers the reference packets' stream 0, so this one must match before the
          // two are compared.
          first_audio.stream = 0;
        }
      }
      av_packet_unref(p);
    }
    EXPECT_TRUE(video_first);
    EXPECT_EQ(first[0], c.keyframe_ms);
    // The audio's own first packet at or after the keyframe.
    const Pkt* want = nullptr;
    for (const Pkt& a : audio_packets) {
      if (a.pts >= c.keyframe_ms) {
        want = &a;
        break;
      }
    }
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(first_audio, *want);
  }
  av_packet_free(&p);
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, LayoutAndByteSeeksOverTheCache) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/one.fmpd", Manifest("/", {"v150.flv"}));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, server.url("/one.fmpd")), 0);
  const Rep& rep = reps_[3];
  const std::vector<int64_t> keys = KeyframePositions(dir_ + "/v150.flv");
  ASSERT_GT(keys.size(), 3u);
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  // One entry for the file's header, then one per keyframe, so segment n is at layout[n + 1].
  ASSERT_EQ(v.layout.size(), keys.size() + 1);
  using Range = std::pair<int64_t, int64_t>;
  const size_t mid = keys.size() / 2;
  EXPECT_EQ(v.layout[0], Range(0, rep.head));
  EXPECT_EQ(v.layout[1], Range(rep.head, keys[1] - rep.head));
  EXPECT_EQ(v.layout[mid + 1], Range(keys[mid], keys[mid + 1] - keys[mid]));
  EXPECT_EQ(v.layout.back().first + v.layout.back().second, rep.size);

  AVPacket* p = av_packet_alloc();
  // Reads far enough in that there are segments to go back to, and until at least one segment
  // after the current one exists. Waiting for the loader each time leaves no load running when the
  // requests are counted.
  while (v.reading < 12 || v.last_created <= v.reading) {
    ASSERT_EQ(av_read_frame(s, p), 0);
    av_packet_unref(p);
    mx_dafh_wait_loader_idle_for_testing(s);
    v = mx_dafh_state_for_testing(s, 0);
  }
  av_packet_free(&p);
  size_t requests = server.log().size();
  AVIOContext* pb = v.reader;
  auto start_of = [&](int n) { return v.layout[n + 1].first; };
  // The next segment, from the cache.
  const int64_t start = start_of(v.reading + 1);
  // A position inside a segment is refused, but only after the chain was moved: the segments
  // before it are already given back, and the next seek finds this one at the front. `v` still
  // describes the state before that.
  EXPECT_EQ(pb->seek(pb->opaque, start + 1, SEEK_SET), -1);
  EXPECT_EQ(pb->seek(pb->opaque, start, SEEK_SET), start);
  EXPECT_EQ(pb->seek(pb->opaque, 0, AVSEEK_SIZE), rep.size);
  // 7 is none of the known whence values and is turned down before the chain is touched.
  EXPECT_EQ(pb->seek(pb->opaque, 0, 7), -22);
  EXPECT_EQ(server.log().size(), requests);  // all from the cache
  // A few back: those segments go in front, the rest is kept.
  const int last = mx_dafh_state_for_testing(s, 0).last_created;
  // With v.reading at 12 the chain now starts at 13, so going back to 11 puts segments 11 and 12
  // in front. With a most-ahead count of 8 the last one is 19, and eight steps from 11 end exactly
  // there, so nothing is removed.
  const int back = v.reading - 1;
  ASSERT_EQ(last - back, v.most_ahead);  // the walk ends at the chain's end
  MxDafhTypeState w;
  {
    LinesBelow lines(AV_LOG_TRACE);
    EXPECT_EQ(pb->seek(pb->opaque, start_of(back), SEEK_SET), start_of(back));
    w = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(w.reading, back);
    EXPECT_EQ(w.last_created, last);
    const std::string off = ",off:" + std::to_string(start_of(back));
    // A segment just created has no chunks yet, which is logged as offset -1. After the load and
    // the rewind the "seek seg" line below shows its start.
    EXPECT_TRUE(lines.Ends("create header seg:" + std::to_string(back) +
                           ",chunk:-1" + off));
    EXPECT_EQ(lines.With("to next seg:").size(),
              static_cast<size_t>(v.most_ahead));
    EXPECT_TRUE(lines.With("find more seg:").empty());
    EXPECT_TRUE(lines.Ends("seek to header:" + std::to_string(back) +
                           ",chunk:-1" + off));
    EXPECT_TRUE(lines.Ends("seek seg:" + std::to_string(back) +
                           ",chunk:" + std::to_string(start_of(back)) + off));
  }
  ASSERT_GT(server.log().size(), requests);
  // `requests` was the log's size before the seek, so it indexes the first request made since.
  EXPECT_EQ(server.log()[requests].start, start_of(back));
  {
    // Two further back: the chain outgrows the most-ahead count plus two,
    // its last segment goes.
    LinesBelow lines(AV_LOG_TRACE);
    // Continuing the numbers above, the chain becomes 9 to 19. Eight steps reach 17, one more
    // keeps 18, and 19 is removed, which leaves ten segments: the most-ahead count plus two.
    const int back2 = back - 2;
    EXPECT_EQ(pb->seek(pb->opaque, start_of(back2), SEEK_SET), start_of(back2));
    w = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(w.reading, back2);
    EXPECT_EQ(w.last_created, last - 1);
    const std::string off = ",off:" + std::to_string(start_of(back2));
    EXPECT_TRUE(lines.Ends("create seg:" + std::to_string(back2 + 1) +
                           ",chunk:-1" + off));
    EXPECT_EQ(lines.With("find more seg:" + std::to_string(last - 1)).size(),
              1u);
    EXPECT_TRUE(lines.Ends("remove from seg:" + std::to_string(last) +
                           ",chunk:" + std::to_string(start_of(last)) + off));
  }
  {
    // The segments made in front are fetched as the reader reaches them:
    // the bytes from there on are the file's.
    const std::string file =
        media_ext_testing::ReadFileBytes(dir_ + "/" + rep.file);
    // Covers three segments: the two just put in front and the one from the seek before, so the
    // reads cross from one segment into the next twice.
    const int64_t from = start_of(back - 2);
    const int64_t to = start_of(back + 1);
    std::string got;
    uint8_t buf[8192];
    while (static_cast<int64_t>(got.size()) < to - from) {
      const int n = pb->read_packet(pb->opaque, buf, sizeof(buf));
      ASSERT_GT(n, 0) << "at " << from + static_cast<int64_t>(got.size());
      got.append(reinterpret_cast<char*>(buf), n);
    }
    // The last read may run past `to`, so the surplus is cut off before comparing.
    EXPECT_EQ(got.substr(0, to - from), file.substr(from, to - from));
  }
  // Far back: the cache goes, loading starts again at the keyframe.
  mx_dafh_wait_loader_idle_for_testing(s);
  requests = server.log().size();
  {
    LinesBelow lines(AV_LOG_TRACE);
    // Segment 0 is more than the most-ahead count before the chain's first one, so the whole chain
    // is dropped instead of being extended to the front.
    EXPECT_EQ(pb->seek(pb->opaque, start_of(0), SEEK_SET), start_of(0));
    // No load is in the slot because the loader was waited for above, hence -1.
    EXPECT_TRUE(lines.Ends("seek to large last:" + std::to_string(last - 1) +
                           ",loading:-1,segNo:0"));
  }
  w = mx_dafh_state_for_testing(s, 0);
  EXPECT_EQ(w.reading, 0);
  // The restart sets the count to one before the target, here -1, and creating the next segment
  // makes it 0.
  EXPECT_EQ(w.last_created, 0);
  ASSERT_EQ(server.log().size(), requests + 1);
  EXPECT_EQ(server.log()[requests].start, start_of(0));
  mx_avformat_close_input(&s);
}

}  // namespace
