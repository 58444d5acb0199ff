/*
 * Checks the byte streams and the format hooks against scripted sources, generated media files and
 * the framework's own streams. AvioTest opens a stream with a recording app context, and its tests
 * steer the source through tp_script(), so end, size and error answers can be chosen per case.
 * MpegtsTest adds files made once for the suite and compares packets read through our layer with
 * those the framework reads alone. Streams a test opens itself are closed by that test, even when
 * a format context has used them.
 */
#include "media_ext/mx_avio.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/test_protocol.h"

namespace {

using media_ext_testing::LogCapture;
using media_ext_testing::Pkt;
using media_ext_testing::ReadAll;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::TestProtocols;
using media_ext_testing::tp_script;

class AvioTest : public ::testing::Test {
 protected:
  // Passes the recorder's context as "appctx" text, the way options carry it in use. A failed open
  // is recorded and gives null, so callers assert on the pointer before using it.
  AVIOContext* Open(const char* url) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    AVIOContext* pb = nullptr;
    EXPECT_EQ(ffio_open_whitelist(&pb, url, AVIO_FLAG_READ, nullptr, &opts,
                                  nullptr, nullptr),
              0);
    av_dict_free(&opts);
    return pb;
  }

  TestProtocols protocols_;
  RecordingAppCtx app_;
};

// Opens the same source twice: once with its defaults, then with a packet size and the streamed
// flag.
TEST_F(AvioTest, BufferSizeAndSeekability) {
  AVIOContext* pb = Open("tp:x");
  ASSERT_TRUE(pb);
  EXPECT_TRUE(mx_avio_is_ours(pb));
  EXPECT_EQ(pb->buffer_size, kMxIoBufferSize);
  EXPECT_EQ(pb->seekable, AVIO_SEEKABLE_NORMAL);
  EXPECT_EQ(ff_avio_get_app_ctx(pb), app_.ctx());
  mx_avio_closep(&pb);
  EXPECT_EQ(pb, nullptr);

  // Set before the open, because ffio_fdopen copies these values into the stream when it wraps the
  // source.
  tp_script().max_packet_size = 1316;
  tp_script().is_streamed = 1;
  pb = Open("tp:x");
  ASSERT_TRUE(pb);
  EXPECT_EQ(pb->buffer_size, 1316);
  EXPECT_EQ(pb->seekable, 0);
  mx_avio_closep(&pb);
}

// A source that has no data but denies being at its end must give 0, not AVERROR_EOF, however
// often it is asked.
TEST_F(AvioTest, SourceNotAtEndIsNeverAtEnd) {
  // Only the end query is answered; other seeks fail, so a pass cannot come from real seeking.
  tp_script().seek = [](int64_t, int whence) -> int64_t {
    return whence == AVSEEK_IS_EOF ? 0 : AVERROR(ENOSYS);
  };
  AVIOContext* pb = Open("tp:x");
  ASSERT_TRUE(pb);
  unsigned char buf[64];
  // Repeated because each failed read sets the end flag again, and the end test has to clear it
  // each time.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mx_avio_read(pb, buf, sizeof(buf)), 0);
    EXPECT_EQ(mx_avio_feof(pb), 0);
  }
  // Data that turns up later is read.
  tp_script().read = [](unsigned char* b, int) {
    b[0] = 'q';
    return 1;
  };
  EXPECT_EQ(mx_avio_read(pb, buf, 1), 1);
  EXPECT_EQ(buf[0], 'q');
  mx_avio_closep(&pb);
}

TEST_F(AvioTest, SourceAtEndEndsTheStreamWithReports) {
  AVIOContext* pb = Open("tp:x");  // answers IS_EOF with 1
  ASSERT_TRUE(pb);
  unsigned char buf[64];
  // Drops the reports made while opening, so those found below come from the read and the end
  // test.
  app_.clear();
  EXPECT_EQ(mx_avio_read(pb, buf, sizeof(buf)), AVERROR_EOF);
  EXPECT_NE(mx_avio_feof(pb), 0);
  std::string all;
  for (auto& r : app_.reports())
    all += r.text + "\n";
  EXPECT_NE(all.find(",avio_read,"), std::string::npos) << all;
  EXPECT_NE(all.find(",fill_buffer,"), std::string::npos) << all;
  EXPECT_NE(all.find(",avio_feof,"), std::string::npos) << all;
  // The number is the end flag as it stood before avio_feof cleared it.
  EXPECT_NE(all.find(">AVERROR_EOF, eof:1"), std::string::npos) << all;
  mx_avio_closep(&pb);

  // Without seek the source cannot say it is not at end.
  pb = Open("tpns:x");
  ASSERT_TRUE(pb);
  // With no seek callback there is nobody to overrule the flag, so the end stands.
  EXPECT_EQ(mx_avio_read(pb, buf, sizeof(buf)), AVERROR_EOF);
  EXPECT_NE(mx_avio_feof(pb), 0);
  mx_avio_closep(&pb);
}

int ReadNothing(void*, uint8_t*, int) {
  return AVERROR_EOF;
}

// Goes through the branches of avio_readed_size: null, our stream, our stream with a failing
// source, the framework's stream, and one without seek.
TEST_F(AvioTest, ReadedSizeForEachKindOfStream) {
  EXPECT_EQ(avio_readed_size(nullptr), AVERROR(EINVAL));

  // Ours: the source's own count of bytes received.
  int left = 100000;
  // Hands out 100000 bytes in whatever sizes are asked for, then ends.
  tp_script().read = [&](unsigned char* b, int n) {
    if (!left)
      return AVERROR_EOF;
    n = std::min(n, left);
    memset(b, 7, n);
    left -= n;
    return n;
  };
  AVIOContext* pb = Open("tp:x");
  ASSERT_TRUE(pb);
  EXPECT_EQ(avio_readed_size(pb), 0);
  unsigned char buf[1000];
  ASSERT_EQ(mx_avio_read(pb, buf, sizeof(buf)), 1000);
  // The caller took 1000 bytes, but the stream filled its whole 32768-byte buffer, and the source
  // counts what it delivered.
  EXPECT_EQ(avio_readed_size(pb), kMxIoBufferSize);  // one buffer fill
  // Replaces the source's answer on the open stream: the error must come back to the caller and be
  // logged as well.
  tp_script().seek = [](int64_t, int) -> int64_t { return AVERROR(EIO); };
  {
    LogCapture log;
    EXPECT_EQ(avio_readed_size(pb), AVERROR(EIO));
    EXPECT_TRUE(
        log.Contains("seek funcion is not support AVSEEEK_READED_SIZE"));
  }
  mx_avio_closep(&pb);

  // The framework's: its own count.
  AVIOContext* fw = nullptr;
  // The running program's own file exists on Linux and is longer than the ten bytes read.
  ASSERT_EQ(avio_open2(&fw, "/proc/self/exe", AVIO_FLAG_READ, nullptr, nullptr),
            0);
  ASSERT_EQ(avio_read(fw, buf, 10), 10);
  EXPECT_EQ(avio_readed_size(fw), fw->bytes_read);
  // The framework also counts whole buffer fills, so the number may exceed the ten bytes taken.
  EXPECT_GE(avio_readed_size(fw), 10);
  avio_closep(&fw);

  // A stream without seek.
  auto* mem = static_cast<unsigned char*>(av_malloc(4096));
  AVIOContext* bare =
      avio_alloc_context(mem, 4096, 0, nullptr, ReadNothing, nullptr, nullptr);
  {
    LogCapture log;
    // This stream has no class pointer, so it passes the framework branch and stops at the missing
    // seek, without a log line.
    EXPECT_EQ(avio_readed_size(bare), AVERROR(ENOSYS));
    EXPECT_TRUE(log.lines().empty());
  }
  // Freed through the stream, since the library may have replaced the buffer it was given.
  av_freep(&bare->buffer);
  avio_context_free(&bare);
}

// Adds two one-second clips made by ffmpeg: a transport stream with video and sound, and an mp4
// with video alone. They are built once per suite and shared, so tests must not change them.
class MpegtsTest : public AvioTest {
 protected:
  static void SetUpTestSuite() {
    temp_.emplace("mx_avio_test");
    dir_ = temp_->str();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/in.ts";
    ASSERT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f",
         "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg2video", "-c:a", "mp2",
         "-f", "mpegts", path_}));
    mp4_ = dir_ + "/in.mp4";
    ASSERT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-c:v",
         "mpeg4", mp4_}));
  }
  static void TearDownTestSuite() { temp_.reset(); }

  // Opens the plain path with the library's own call, so none of our layer takes part in the
  // expected packets.
  static std::vector<Pkt> Reference() {
    AVFormatContext* s = nullptr;
    EXPECT_EQ(avformat_open_input(&s, path_.c_str(), nullptr, nullptr), 0);
    auto pkts = ReadAll(s);
    avformat_close_input(&s);
    return pkts;
  }

  // Optional so that the directory is made in suite setup and destroyed in teardown rather than at
  // static destruction.
  static inline std::optional<lorvan::TempDir> temp_;
  static std::string dir_, path_, mp4_;
};
std::string MpegtsTest::dir_, MpegtsTest::path_, MpegtsTest::mp4_;

TEST_F(MpegtsTest, OurStreamGivesTheFrameworksOwnPackets) {
  auto want = Reference();
  // Guards the comparisons below, which two empty lists would also pass.
  ASSERT_GT(want.size(), 20u);

  // The caller's own stream.
  std::string url = "file:" + path_;
  AVIOContext* pb = Open(url.c_str());
  ASSERT_TRUE(pb);
  AVFormatContext* s = mx_avformat_alloc_context();
  // A stream set before the open stays the caller's: closing the input leaves it alone, so it is
  // closed separately afterwards.
  s->pb = pb;
  ASSERT_EQ(mx_avformat_open_input(&s, url.c_str(), nullptr, nullptr), 0);
  EXPECT_STREQ(s->iformat->name, "mpegts");
  EXPECT_EQ(ReadAll(s), want);
  mx_avformat_close_input(&s);
  mx_avio_closep(&pb);

  // Opened by the wrapper through our layer, app context from the options.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
  // s is null after the close above, so the wrapper allocates the context itself this time.
  ASSERT_EQ(mx_avformat_open_input(&s, url.c_str(), nullptr, &opts), 0);
  EXPECT_TRUE(mx_avio_is_ours(s->pb));
  EXPECT_EQ(mx_format_record(s)->app_ctx, app_.ctx());
  // The wrapper's http_persistent setting must not leak into the caller's dictionary.
  EXPECT_EQ(av_dict_get(opts, "http_persistent", nullptr, 0), nullptr);
  EXPECT_GT(avio_readed_size(s->pb), 0);
  EXPECT_EQ(ReadAll(s), want);
  mx_avformat_close_input(&s);
  av_dict_free(&opts);
}

// The same call gives the recorder's context for the mp4 and null for the transport stream,
// although both are opened through the wrapper.
TEST_F(MpegtsTest, OnlyTheMovDemuxerAnswersWithTheRecordsAppCtx) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
  AVFormatContext* s = nullptr;
  std::string url = "file:" + mp4_;
  ASSERT_EQ(mx_avformat_open_input(&s, url.c_str(), nullptr, &opts), 0);
  EXPECT_STREQ(s->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2");
  EXPECT_EQ(av_format_context_get_app_ctx(s), app_.ctx());
  EXPECT_EQ(mx_ctx_get_app_ctx(s), app_.ctx());
  MX_TRACE(s, "on the format context");
  auto r = app_.reports();
  ASSERT_FALSE(r.empty());
  char want[48];
  snprintf(
      want, sizeof(want), "[0x%llu]",
      static_cast<unsigned long long>(av_format_comtext_get_log_handle(s)));
  // rfind from position 0 is a prefix test: the report has to start with the context's log handle
  // in hex.
  EXPECT_EQ(r.back().text.rfind(want, 0), 0u) << r.back().text;
  mx_avformat_close_input(&s);

  url = "file:" + path_;
  ASSERT_EQ(mx_avformat_open_input(&s, url.c_str(), nullptr, &opts), 0);
  EXPECT_EQ(av_format_context_get_app_ctx(s), nullptr);  // mpegts
  mx_avformat_close_input(&s);
  av_dict_free(&opts);
}

// Three opens that fail at different stages: the protocol list, a missing file, and data of no
// known format. After each one s must be null, which also lets the next open start afresh.
TEST_F(MpegtsTest, NestedOpensKeepTheListsAndFailCleanly) {
  AVFormatContext* s = mx_avformat_alloc_context();
  // Allocated with av_strdup because the context owns the list and frees it.
  s->protocol_whitelist = av_strdup("tp");
  std::string url = "file:" + path_;
  EXPECT_EQ(mx_avformat_open_input(&s, url.c_str(), nullptr, nullptr),
            AVERROR(EINVAL));
  EXPECT_EQ(s, nullptr);

  std::string missing = "file:" + dir_ + "/missing.ts";
  EXPECT_EQ(mx_avformat_open_input(&s, missing.c_str(), nullptr, nullptr),
            AVERROR(ENOENT));
  EXPECT_EQ(s, nullptr);

  // A stream that holds no media: the framework fails after our stream was
  // handed over, and the wrapper closes it.
  std::string junk = dir_ + "/junk.bin";
  FILE* f = fopen(junk.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("not media at all", f);
  fclose(f);
  std::string junk_url = "file:" + junk;
  EXPECT_LT(mx_avformat_open_input(&s, junk_url.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(s, nullptr);
}

// Calls the hooks directly, as a demuxer would for a nested input: first with a framework scheme,
// then with one of ours.
TEST_F(AvioTest, FrameworkSchemesGoToTheFrameworksOwnOpen) {
  AVFormatContext* s = mx_avformat_alloc_context();
  ASSERT_EQ(s->io_open, mx_io_open);
  s->url = av_strdup("top.m3u8");  // as avformat_open_input leaves it
  AVIOContext* pb = nullptr;
  AVDictionary* opts = nullptr;
  ASSERT_EQ(s->io_open(s, &pb, "data:text/plain,hello", AVIO_FLAG_READ, &opts),
            0);
  EXPECT_FALSE(mx_avio_is_ours(pb));
  // tls_verify was offered; data does not take it.
  AVDictionaryEntry* e = av_dict_get(opts, "tls_verify", nullptr, 0);
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->value, "1");
  unsigned char buf[16];
  // The payload after the comma is the five bytes of "hello", which the size below counts as well.
  EXPECT_EQ(avio_read(pb, buf, 5), 5);
  EXPECT_EQ(memcmp(buf, "hello", 5), 0);
  EXPECT_EQ(avio_readed_size(pb), 5);
  EXPECT_EQ(s->io_close2(s, pb), 0);
  av_dict_free(&opts);

  // A value the opener set is kept.
  av_dict_set(&opts, "tls_verify", "0", 0);
  ASSERT_EQ(s->io_open(s, &pb, "data:,x", AVIO_FLAG_READ, &opts), 0);
  EXPECT_STREQ(av_dict_get(opts, "tls_verify", nullptr, 0)->value, "0");
  s->io_close2(s, pb);
  av_dict_free(&opts);

  // Nested opens of our schemes carry the lists, "appctx" and "plh".
  mx_format_record(s)->app_ctx = app_.ctx();
  // Here the hook takes the other branch and turns the record's fields into options, which the
  // test protocol stores in its private data.
  ASSERT_EQ(s->io_open(s, &pb, "tp:x", AVIO_FLAG_READ, &opts), 0);
  EXPECT_TRUE(mx_avio_is_ours(pb));
  auto* priv = static_cast<media_ext_testing::TpPriv*>(
      static_cast<URLContext*>(pb->opaque)->priv_data);
  // The pointer has been through decimal text and back, and must come out unchanged.
  EXPECT_EQ(priv->appctx, reinterpret_cast<uintptr_t>(app_.ctx()));
  EXPECT_EQ(priv->plh, av_format_comtext_get_log_handle(s));
  EXPECT_EQ(s->io_close2(s, pb), 0);
  av_dict_free(&opts);
  s->protocol_whitelist = av_strdup("file");
  // The list now allows "file" alone, so "tp" is refused. Null options also make the hook use its
  // temporary dictionary.
  EXPECT_EQ(s->io_open(s, &pb, "tp:x", AVIO_FLAG_READ, nullptr),
            AVERROR(EINVAL));
  mx_avformat_free_context(s);
}

}  // namespace
