/*
 * Tests decoding from the packet queue up to the output devices. The first fixtures work on a bare
 * queue or a PCM decoder, called on the test's own thread. OutputTest makes small media files with
 * ffmpeg, opens their streams into a real player with recording devices and a fake clock, and
 * feeds the packets itself. The decoder threads then run for real, while most tests call
 * video_refresh and audio_fill by hand so that time moves in known steps. A few set start_state to
 * let the output threads do that work.
 */
#include "player/player/ff_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
}

#include "base/testing/temp_dir.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "player/player/atempo.h"
#include "player/player/ff_control.h"
#include "player/player/ff_decode_internal.h"
#include "player/player/ff_output.h"
#include "player/testing/recording_devices.h"

namespace {

using media_ext_testing::Notification;
using media_ext_testing::Report;
using player_testing::DeviceRecord;
using player_testing::DeviceRows;
using player_testing::Picture;
using player_testing::SharedFakeClock;

constexpr int kNodeSize = sizeof(MyAVPacketList);

// A packet with `size` bytes of `fill`, so a decoded frame or a dequeued payload shows which
// packet it came from. The caller owns it; the fixtures' Put takes it over.
AVPacket* Packet(int size, uint8_t fill, int64_t duration = 0) {
  AVPacket* pkt = av_packet_alloc();
  av_new_packet(pkt, size);
  memset(pkt->data, fill, size);
  pkt->duration = duration;
  return pkt;
}

void AddExtradata(AVPacket* pkt, const std::string& bytes) {
  uint8_t* side =
      av_packet_new_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, bytes.size());
  memcpy(side, bytes.data(), bytes.size());
}

// The queue is started in SetUp, so each test begins with the flush packet already queued.
class PacketQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(packet_queue_init(&q_), 0);
    packet_queue_start(&q_);
  }
  void TearDown() override { packet_queue_destroy(&q_); }
  // The queue takes the data and leaves the packet blank; the empty shell is freed here, so tests
  // can pass Packet(...) directly.
  void Put(AVPacket* pkt) {
    EXPECT_EQ(packet_queue_put(&q_, pkt), 0);
    av_packet_free(&pkt);
  }
  PacketQueue q_;
};

TEST_F(PacketQueueTest, SizeCountsPayloadsAndNodesAndFlushStartsASerial) {
  // The start put the flush packet: serial 1, one node of no payload.
  EXPECT_EQ(q_.serial, 1);
  Put(Packet(100, 1, 10));
  Put(Packet(50, 2, 5));
  EXPECT_EQ(q_.nb_packets, 3);
  // The flush packet has no payload but still counts as a node: 100 + 50 bytes and three nodes.
  EXPECT_EQ(q_.size, 150 + 3 * kNodeSize);
  EXPECT_EQ(q_.duration, 15);

  AVPacket* pkt = av_packet_alloc();
  int serial = 0;
  ASSERT_EQ(packet_queue_get(&q_, pkt, 0, &serial), 1);
  EXPECT_TRUE(is_flush_pkt(pkt));
  EXPECT_EQ(serial, 1);
  ASSERT_EQ(packet_queue_get(&q_, pkt, 0, &serial), 1);
  EXPECT_EQ(pkt->size, 100);
  // The flush packet and the 100-byte packet have left, and their node costs with them.
  EXPECT_EQ(q_.size, 50 + kNodeSize);

  EXPECT_EQ(packet_queue_put(&q_, ffp_flush_pkt()), 0);
  EXPECT_EQ(q_.serial, 2);
  packet_queue_abort(&q_);
  AVPacket* refused = Packet(10, 3);
  // An aborted queue frees the payload it refuses, but the packet struct stays with the caller and
  // is freed below.
  EXPECT_EQ(packet_queue_put(&q_, refused), -1);
  EXPECT_EQ(refused->buf, nullptr);  // freed
  // Returns although block is set and packets are still queued: an abort wins over both. A decoder
  // thread relies on this to end.
  EXPECT_EQ(packet_queue_get(&q_, pkt, 1, &serial), -1);
  av_packet_free(&refused);
  av_packet_free(&pkt);
}

TEST_F(PacketQueueTest, FlushKeepsTheLastExtradataPacketAlone) {
  // Payload with room for the side data (copied in place) and without.
  for (int payload : {100, 4}) {
    SCOPED_TRACE(payload);
    Put(Packet(30, 1));
    AVPacket* a = Packet(20, 2);
    AddExtradata(a, "AAAA");
    Put(a);
    AVPacket* b = Packet(payload, 3);
    AddExtradata(b, "config");
    Put(b);
    Put(Packet(40, 4));
    packet_queue_flush(&q_);
    EXPECT_EQ(q_.nb_packets, 1);
    // Only packet b is left, with the 6 bytes of extradata as its payload. The earlier extradata
    // packet a and the plain packets around them are gone.
    EXPECT_EQ(q_.size, 6 + kNodeSize);
    AVPacket* pkt = av_packet_alloc();
    int serial = 0;
    ASSERT_EQ(packet_queue_get(&q_, pkt, 0, &serial), 1);
    EXPECT_EQ(serial, -2);
    ASSERT_EQ(pkt->size, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pkt->data), 6), "config");
    // Codecs may read past the end of extradata, so the padding must be zero and not the packet's
    // old fill of 3.
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(pkt->data[6 + i], 0) << i;
    // Starts at 1 so that the 0 checked below must come from the lookup finding no side data.
    size_t side = 1;
    av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &side);
    EXPECT_EQ(side, 0u);
    EXPECT_EQ(packet_queue_get(&q_, pkt, 0, &serial), 0);
    av_packet_free(&pkt);
  }
}

TEST(PictureForDeviceTest, OnlyUsable420PicturesWithPositiveStrides) {
  struct Case {
    AVPixelFormat format;
    int width, height;
    bool flip;
    bool usable;
  };
  // One case for each reason to refuse: 4:4:4 chroma, 10-bit samples, and a width of 16386 over
  // the limit of 16384. The full-range YUVJ420P case is flipped and has to be accepted after a
  // copy.
  const Case cases[] = {
      {AV_PIX_FMT_YUV420P, 64, 32, false, true},
      {AV_PIX_FMT_YUVJ420P, 64, 32, true, true},
      {AV_PIX_FMT_YUV444P, 64, 32, false, false},
      {AV_PIX_FMT_YUV420P10LE, 64, 32, false, false},
      {AV_PIX_FMT_YUV420P, 16386, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.width);
    AVFrame* f = av_frame_alloc();
    f->format = c.format;
    f->width = c.width;
    f->height = c.height;
    ASSERT_GE(av_frame_get_buffer(f, 0), 0);
    ASSERT_GE(av_frame_make_writable(f), 0);
    // Each luma row is filled with its own number, so the first byte tells which row is on top.
    for (int row = 0; row < c.height; ++row)
      memset(f->data[0] + row * f->linesize[0], row, c.width);
    if (c.flip) {
      // What a vertical flip hands out: last row first, strides negative.
      for (int i = 0; i < 3; ++i) {
        // Chroma planes of 4:2:0 have half the rows. The pointer moves to the last row and the
        // stride turns negative, so reading on from it walks upwards in memory.
        int rows = i ? c.height / 2 : c.height;
        f->data[i] += (rows - 1) * f->linesize[i];
        f->linesize[i] = -f->linesize[i];
      }
    }
    EXPECT_EQ(picture_for_device(f), c.usable);
    if (c.usable) {
      for (int i = 0; i < 3; ++i)
        EXPECT_GT(f->linesize[i], 0);
      // A flipped picture of 32 rows must start with row 31 after the copy: the strides change,
      // the visible order does not.
      EXPECT_EQ(f->data[0][0], c.flip ? c.height - 1 : 0);
    }
    av_frame_free(&f);
  }
}

// A player for the decoder's reports, with a 16-bit PCM decoder whose
// frames show which payloads it was given.
class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffp_ = ffp_create(app_.ctx());
    ASSERT_NE(ffp_, nullptr);
    ASSERT_EQ(packet_queue_init(&q_), 0);
    cond_ = SDL_CreateCond();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
    AVCodecContext* avctx = avcodec_alloc_context3(codec);
    av_channel_layout_default(&avctx->ch_layout, 1);
    avctx->sample_rate = 8000;
    ASSERT_EQ(avcodec_open2(avctx, codec, nullptr), 0);
    ASSERT_EQ(decoder_init(&d_, avctx, &q_, cond_), 0);
    // No decoder thread is started; tests call decoder_decode_frame themselves. It blocks on an
    // empty queue, so enough packets have to be put before each call.
    packet_queue_start(&q_);
    frame_ = av_frame_alloc();
  }
  // decoder_destroy also frees the codec context made in SetUp, which the decoder owns since
  // decoder_init.
  void TearDown() override {
    av_frame_free(&frame_);
    decoder_destroy(&d_);
    packet_queue_destroy(&q_);
    SDL_DestroyCond(cond_);
    ffp_release(ffp_);
  }
  void Put(AVPacket* pkt) {
    ASSERT_EQ(packet_queue_put(&q_, pkt), 0);
    av_packet_free(&pkt);
  }
  // Mono 16-bit samples take two bytes each, so this is the packet's payload as the PCM decoder
  // passed it on.
  std::string FrameBytes() {
    return std::string(reinterpret_cast<char*>(frame_->data[0]),
                       frame_->nb_samples * 2);
  }

  media_ext_testing::RecordingAppCtx app_;
  FFPlayer* ffp_ = nullptr;
  PacketQueue q_;
  SDL_cond* cond_ = nullptr;
  Decoder d_;
  AVFrame* frame_ = nullptr;
};

TEST_F(DecoderTest, TakesTheCarriedExtradataPacketAfterAFlush) {
  AVPacket* old = Packet(8, 'x');
  AddExtradata(old, "newconf!");
  Put(old);
  Put(Packet(8, 'y'));
  packet_queue_flush(&q_);
  Put(Packet(4, 'z'));
  // The flush left one packet with "newconf!" as payload and serial -2. It goes to the codec
  // although the queue's serial is 1. Frames are not received while the serials differ, so "zzzz"
  // is sent as well before the first frame comes out; the order still holds.
  ASSERT_EQ(decoder_decode_frame(ffp_, &d_, frame_, nullptr), 1);
  EXPECT_EQ(FrameBytes(), "newconf!");
  ASSERT_EQ(decoder_decode_frame(ffp_, &d_, frame_, nullptr), 1);
  EXPECT_EQ(FrameBytes(), "zzzz");
}

TEST_F(DecoderTest, FailureLimitPassesElevenOrFiveAndFailsOnTheNext) {
  EXPECT_EQ(d_.max_failures, 10);
  // decoder_init only looks at the media type, so a context without a codec is enough to check the
  // other limit.
  AVCodecContext* video = avcodec_alloc_context3(nullptr);
  video->codec_type = AVMEDIA_TYPE_VIDEO;
  Decoder other;
  ASSERT_EQ(decoder_init(&other, video, &q_, cond_), 0);
  EXPECT_EQ(other.max_failures, 4);
  decoder_destroy(&other);

  struct Case {
    int limit, bad;
    bool passes;
  };
  // A limit of 10 passes eleven failures and stops on the twelfth; a limit of 4 passes five and
  // stops on the sixth.
  const Case cases[] = {
      {10, 11, true}, {10, 12, false}, {4, 5, true}, {4, 6, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << "/" << c.bad);
    app_.clear();
    d_.max_failures = c.limit;
    // One odd byte is not a whole sample: each such packet fails.
    for (int i = 0; i < c.bad; ++i)
      Put(Packet(1, 0));
    // A good packet after the bad ones: when the limit is not passed, the same request goes on to
    // it and returns its frame.
    Put(Packet(2, 'a'));
    int ret = decoder_decode_frame(ffp_, &d_, frame_, nullptr);
    std::vector<Report> traces;
    for (const Report& r : app_.reports()) {
      if (r.code == kReportTracEnd)
        traces.push_back(r);
    }
    if (c.passes) {
      EXPECT_EQ(ret, 1);
      EXPECT_TRUE(traces.empty());
    } else {
      EXPECT_EQ(ret, AVERROR_INVALIDDATA);
      ASSERT_EQ(traces.size(), 1u);
      // type:1 is AVMEDIA_TYPE_AUDIO. The count is the number of tolerated errors, one above the
      // limit: 11 for a limit of 10.
      EXPECT_NE(
          traces[0].text.find("type:1,count:" + std::to_string(c.limit + 1) +
                              ",ret:" + std::to_string(AVERROR_INVALIDDATA)),
          std::string::npos)
          << traces[0].text;
      // The failed request left the good packet unread. It is dropped, and a flush packet resets
      // the codec before the next case.
      packet_queue_flush(&q_);
      packet_queue_put(&q_, ffp_flush_pkt());
    }
  }
}

// A clock's values are set and read together.
TEST(ClockTest, ReadsNeverMixTwoSettings) {
  SharedFakeClock fake;
  // The fake clock stands still, so `now` is the same for each reading and the formula below has
  // only k as unknown.
  lorvan::Clock::SetForTesting(&fake);
  Clock c{};
  init_clock(&c, nullptr);
  c.speed = 0.5;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int k = 1; k <= 200000; ++k)
      set_clock_at(&c, k, 0, k * 1000.0);
    done = true;
  });
  const double now = ffp_time_s();
  int bad = 0;
  while (!done) {
    // pts k at time 1000 k reads as k + (now - 1000 k) * 0.5.
    double v = get_clock(&c);
    if (std::isnan(v))
      continue;
    // Solves v = k + 0.5 * (now - 1000 k) = 0.5 * now - 499 k for k. A matching pair gives a whole
    // number; pts 2 read with the time of setting 1 would give 498 / 499, about 0.998, and count
    // as bad.
    double k = (v - 0.5 * now) / -499.0;
    if (std::fabs(k - std::round(k)) > 1e-6)
      ++bad;
  }
  writer.join();
  lorvan::Clock::SetForTesting(nullptr);
  EXPECT_EQ(bad, 0);
}

// The output path goes last on the ffmpeg command line. A failed run is recorded under the file's
// name, and the path is returned anyway.
std::string MakeMedia(const std::string& dir,
                      const std::string& name,
                      std::vector<std::string> args) {
  std::string path = dir + "/" + name;
  args.push_back(path);
  EXPECT_TRUE(media_ext_testing::RunFfmpeg(args)) << name;
  return path;
}

// One second at 25 pictures a second, black with a white 16x16 square in the top left corner. The
// square shows whether a picture arrives upright, turned or flipped.
const std::vector<std::string> kTestSource = {
    "-f",
    "lavfi",
    "-i",
    "color=black:size=64x32:rate=25,drawbox=x=0:y=0:"
    "w=16:h=16:color=white:t=fill",
    "-t",
    "1"};

// A player with the recording devices, a fake clock moved by the audio
// device, and an input the test opens and feeds itself.
class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the player exists, so that no clock of the player starts on real time.
    lorvan::Clock::SetForTesting(&clock_);
    record_.Clear();
    record_.clock = &clock_;
    rows_ = std::make_unique<DeviceRows>(&record_);
    temp_.emplace("decode-test");
    dir_ = temp_->str();
    ffp_ = ffp_create(app_.ctx());
    ASSERT_NE(ffp_, nullptr);
    window_ = createWindow();
    refWindow(&window_, 0);
    window_->view = this;
    window_->width = 640;
    window_->height = 360;
    window_->scale = 1;
    ASSERT_EQ(ffp_setWindow(ffp_, window_), 0);
    // Off by default, so that a slow machine does not change which pictures arrive; the test for
    // late pictures turns it on.
    ffp_->framedrop = 0;
  }
  void TearDown() override {
    // Some tests release the player themselves and set it to null. The release comes first because
    // it ends the threads that still use the window, the devices and the fake clock.
    if (ffp_)
      ffp_release(ffp_);
    ffp_ = nullptr;
    unrefWindow(&window_);
    rows_.reset();
    lorvan::Clock::SetForTesting(nullptr);
    temp_.reset();
  }

  std::string AudioVideo() {
    std::vector<std::string> args = kTestSource;
    for (const char* a :
         {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
          "1", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-ac", "2"})
      args.push_back(a);
    return MakeMedia(dir_, "av.mkv", args);
  }
  std::string VideoOnly(const std::string& name,
                        std::vector<std::string> extra) {
    std::vector<std::string> args = kTestSource;
    args.insert(args.end(), extra.begin(), extra.end());
    return MakeMedia(dir_, name, args);
  }
  // The streams are copied unchanged and only the rotation tag is added, so the decoder still
  // gives 64x32 pictures and the turning is left to the filters.
  std::string Rotated(int degrees) {
    std::string plain = VideoOnly("plain.mp4", {"-c:v", "mpeg4"});
    return MakeMedia(dir_, "rot" + std::to_string(degrees) + ".mp4",
                     {"-i", plain, "-c", "copy", "-metadata:s:v:0",
                      "rotate=" + std::to_string(degrees)});
  }

  // Opens the input into the state and each stream of the kinds asked for.
  void Open(const std::string& path, bool audio = true, bool video = true) {
    VideoState* is = &ffp_->is;
    // Queues, clocks and locks have to exist before a stream is opened, because opening it starts
    // threads that use them.
    ASSERT_EQ(stream_state_init(ffp_), 0);
    ASSERT_EQ(avformat_open_input(&is->ic, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(is->ic, nullptr), 0);
    is->max_frame_duration = 10.0;
    is->show_mode = 0;
    for (unsigned i = 0; i < is->ic->nb_streams; ++i) {
      AVMediaType type = is->ic->streams[i]->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_AUDIO && audio) ||
          (type == AVMEDIA_TYPE_VIDEO && video)) {
        ASSERT_EQ(stream_component_open(ffp_, static_cast<int>(i)), 0) << i;
      }
    }
  }
  // Every packet into its queue, then the end.
  void Feed() {
    VideoState* is = &ffp_->is;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(is->ic, pkt) >= 0) {
      if (pkt->stream_index == is->audio_stream)
        packet_queue_put(&is->audioq, pkt);
      else if (pkt->stream_index == is->video_stream)
        packet_queue_put(&is->videoq, pkt);
      else
        av_packet_unref(pkt);
    }
    // The empty packet makes the decoder drain and mark its serial finished; without it the last
    // frames could stay inside the codec.
    if (is->audio_stream >= 0)
      packet_queue_put_nullpacket(&is->audioq, pkt, is->audio_stream);
    if (is->video_stream >= 0)
      packet_queue_put_nullpacket(&is->videoq, pkt, is->video_stream);
    av_packet_free(&pkt);
  }
  // Waits until `f` holds `n` frames.
  void WaitFrames(FrameQueue* f, int n) {
    SDL_LockMutex(f->mutex);
    while (f->size < n)
      SDL_CondWait(f->cond, f->mutex);
    SDL_UnlockMutex(f->mutex);
  }
  // Refresh passes, one frame duration apart, until `n` pictures reached
  // the device.
  std::vector<Picture> Show(size_t n) {
    // The pass limit ends the loop when pictures are decoded but do not reach the device; the
    // caller then sees fewer than n.
    for (int pass = 0; record_.Pictures().size() < n && pass < 200; ++pass) {
      WaitFrames(&ffp_->is.pictq, 2);
      double remaining = REFRESH_RATE;
      video_refresh(ffp_, &remaining);
      // 40 ms, one picture at 25 per second, so each pass finds the next picture due.
      clock_.AdvanceUs(40000);
    }
    return record_.Pictures();
  }
  // Every notification raised so far has been delivered once this returns.
  std::vector<Notification> Delivered() {
    // Sends a marker of type 99 and waits for it; notifications are delivered in order, so those
    // raised earlier have arrived by then.
    ffp_notify(ffp_, 99, 0);
    EXPECT_TRUE(app_.WaitForNotification(99));
    return app_.notifications();
  }
  // Goes through Delivered, so the count covers what was raised before the call. That makes it
  // usable to show that something was sent exactly once.
  int Count(int type, int code) {
    int n = 0;
    for (const Notification& x : Delivered())
      n += x.type == type && x.code == code;
    return n;
  }
  std::vector<std::string> ReportTexts(int code) {
    std::vector<std::string> out;
    for (const Report& r : app_.reports()) {
      if (r.code == code)
        out.push_back(r.text);
    }
    return out;
  }

  SharedFakeClock clock_;
  DeviceRecord record_;
  std::unique_ptr<DeviceRows> rows_;
  std::optional<lorvan::TempDir> temp_;
  std::string dir_;
  media_ext_testing::RecordingAppCtx app_;
  FFPlayer* ffp_ = nullptr;
  FFWindow* window_ = nullptr;
};

TEST_F(OutputTest, OpeningAudioAndVideo) {
  Open(AudioVideo());
  VideoState* is = &ffp_->is;
  EXPECT_EQ(is->pictq.max_size, 10);
  EXPECT_TRUE(is->pictq.keep_last);
  EXPECT_EQ(is->sampq.max_size, 16);
  EXPECT_TRUE(is->sampq.keep_last);
  EXPECT_EQ(is->subpq.max_size, 16);
  EXPECT_FALSE(is->subpq.keep_last);
  // 2 << floor(log2(48000 / 30)) = 2048 samples of 4 bytes.
  EXPECT_EQ(record_.attempts, (std::vector<std::pair<int, int>>{{2, 48000}}));
  // 48000 / 30 is 1600, whose log2 rounds down to 10, and 2 << 10 is 2048. Two channels of 16 bits
  // take 4 bytes a sample, so the buffer has 8192 bytes.
  EXPECT_EQ(is->audio_hw_buf_size, 2048 * 4);
  EXPECT_EQ(is->audio_tgt.bytes_per_sec, 48000 * 4);
  EXPECT_EQ(ReportTexts(kReportACodec).size(), 1u);
  EXPECT_NE(ReportTexts(kReportACodec)[0].find("pcm_s16le"), std::string::npos);
  EXPECT_NE(ReportTexts(kReportVCodec)[0].find("mpeg4"), std::string::npos);
  // The code packs both sides into one number: the width plus the height times 65536.
  EXPECT_EQ(Count(kNotifyVideoSize, 64 + 32 * 65536), 1);
  // The device heard the open's pause option without a value.
  EXPECT_EQ(record_.pause_values, (std::vector<int32_t>{-1}));
}

TEST_F(OutputTest, AudioOpenFallsBackToOneChannelThenToALowerRate) {
  // The device refuses 48000 Hz with either channel count, so both have to be tried before the
  // rate goes down. At 44100 Hz the search begins again with two channels.
  record_.refuse = {{2, 48000}, {1, 48000}};
  Open(AudioVideo(), true, false);
  EXPECT_EQ(record_.attempts, (std::vector<std::pair<int, int>>{
                                  {2, 48000}, {1, 48000}, {2, 44100}}));
  EXPECT_EQ(ffp_->is.audio_tgt.freq, 44100);
  EXPECT_EQ(ffp_->is.audio_tgt.channels, 2);
}

TEST_F(OutputTest, DoubleRateHalvesDelaysAndStretchesTheAudio) {
  Open(AudioVideo());
  EXPECT_DOUBLE_EQ(compute_target_delay(ffp_, 0.04), 0.04);
  // The rate is in tenths: 20 is double speed, which halves the 0.04 s delay to 0.02 and gives the
  // tempo filter a factor of 2.0.
  ffp_->playback_rate = 20;
  EXPECT_DOUBLE_EQ(compute_target_delay(ffp_, 0.04), 0.02);
  Feed();
  ASSERT_EQ(audio_fill(ffp_), 0);
  ASSERT_NE(ffp_->is.tempo, nullptr);
  EXPECT_FLOAT_EQ(atempo_tempo(ffp_->is.tempo), 2.0f);
  EXPECT_EQ(Count(kNotifyRateChange, 20), 1);
  ASSERT_EQ(ReportTexts(kReportPlaybackRate).size(), 1u);
  EXPECT_NE(ReportTexts(kReportPlaybackRate)[0].find("2.0"), std::string::npos);
}

TEST_F(OutputTest, VolumeFilterOnlyBelowFullVolume) {
  VideoState* is = &ffp_->is;
  // Without an open stream there is no decoded frame to take the input format from, so it is
  // filled in by hand.
  is->audio_filter_src.freq = 48000;
  is->audio_filter_src.channels = 2;
  av_channel_layout_default(&is->audio_filter_src.ch_layout, 2);
  is->audio_filter_src.fmt = AV_SAMPLE_FMT_S16;
  struct Case {
    int volume;
    const char* value;
  };
  for (const Case& c : {Case{50, "0.50"}, Case{100, nullptr}}) {
    ffp_->volume = c.volume;
    ASSERT_EQ(configure_audio_filters(ffp_, nullptr, 0), 0);
    // Finds the filter by its name in the graph. At volume 100 there must be none, so full volume
    // costs no processing.
    AVFilterContext* vol =
        avfilter_graph_get_filter(is->agraph, "ffplay_volume");
    if (!c.value) {
      EXPECT_EQ(vol, nullptr);
      continue;
    }
    ASSERT_NE(vol, nullptr);
    uint8_t* value = nullptr;
    ASSERT_GE(av_opt_get(vol, "volume", AV_OPT_SEARCH_CHILDREN, &value), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(value), c.value);
    av_free(value);
  }
  // The graph made by hand is freed before the real open builds its own in the same field.
  avfilter_graph_free(&is->agraph);

  // The running decoder rebuilds its graph for a new volume and says so.
  Open(AudioVideo(), true, false);
  // Changed after the open but before the first packet, so the decoder thread's first frame finds
  // a volume other than its graph's. One rebuild gives one notification with the new value.
  ffp_->volume = 50;
  Feed();
  ASSERT_TRUE(app_.WaitForNotification(kNotifyVolumeChange));
  EXPECT_EQ(Count(kNotifyVolumeChange, 50), 1);
}

TEST_F(OutputTest, RotationsReachTheDeviceUpright) {
  // 90 degrees: transposed, 32 wide. 180: flipped both ways, with positive
  // strides (the flip alone leaves them negative).
  struct Case {
    int degrees;
    int width, height;
  };
  for (const Case& c : {Case{90, 32, 64}, Case{180, 64, 32}}) {
    SCOPED_TRACE(c.degrees);
    // Each case needs a new player, device record and clock, so the fixture is rebuilt inside the
    // loop.
    TearDown();
    SetUp();
    Open(Rotated(c.degrees), false, true);
    Feed();
    std::vector<Picture> shown = Show(1);
    ASSERT_FALSE(shown.empty());
    const Picture& p = shown[0];
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    for (int32_t line : p.lineSizes)
      EXPECT_GT(line, 0);
    if (c.degrees == 180) {
      ASSERT_EQ(p.y.size(), 64u * 32u);
      // The last pixel of the last row. The square was at the top left, so after half a turn it
      // must be bright here and dark at index 0.
      EXPECT_GT(p.y[31 * 64 + 63], 200);  // the white corner moved
      EXPECT_LT(p.y[0], 40);
    }
  }
}

TEST_F(OutputTest, OtherPixelFormatsReachTheDeviceAs420) {
  for (const char* fmt : {"yuv444p", "yuv420p10le"}) {
    SCOPED_TRACE(fmt);
    TearDown();
    SetUp();
    // ffv1 is lossless and keeps the pixel format asked for, so the decoder really hands out 4:4:4
    // or 10-bit pictures.
    Open(
        VideoOnly(std::string(fmt) + ".mkv", {"-c:v", "ffv1", "-pix_fmt", fmt}),
        false, true);
    // Guards the test itself: a source that was already 4:2:0 would pass without any conversion.
    EXPECT_NE(ffp_->is.video_st->codecpar->format, AV_PIX_FMT_YUV420P);
    Feed();
    std::vector<Picture> shown = Show(1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(shown[0].width, 64);
    EXPECT_EQ(shown[0].lineSizes[1], shown[0].lineSizes[2]);
    EXPECT_GT(shown[0].y[0], 200);  // the white corner
  }
}

TEST_F(OutputTest, PictureMoreThanAFrameLateIsDropped) {
  ffp_->framedrop = -1;  // automatic; audio is the master
  Open(AudioVideo());
  Feed();
  // Enough pictures are queued for the first, the late one and its successor, so the result does
  // not depend on decoding speed.
  WaitFrames(&ffp_->is.pictq, 4);
  double remaining = REFRESH_RATE;
  video_refresh(ffp_, &remaining);  // the first picture
  // Pictures are due 40 ms apart. At 100 ms the second (0.04 to 0.08) is over and is dropped,
  // while the third (0.08 to 0.12) is still current and is shown.
  clock_.AdvanceUs(100000);         // two and a half frames later
  video_refresh(ffp_, &remaining);
  EXPECT_EQ(ffp_->is.frame_drops_late, 1);
  EXPECT_EQ(record_.Pictures().size(), 2u);
  EXPECT_DOUBLE_EQ(ffp_->is.vidclk.pts, 0.08);  // the third picture
}

// No picture left for more than 200 ms while playing is a video stall,
// which starts a buffering period. A paused seek waiting for its picture is
// none, and neither its wait nor a dry spell that ended counts for the next.
TEST_F(OutputTest, OnlyPlayingWithoutAPictureFor200MsIsAVideoStall) {
  Open(VideoOnly("plain.mkv", {"-c:v", "mpeg4"}), false, true);
  VideoState* is = &ffp_->is;
  is->buffering_stream = -1;
  is->video_render_started = 1;
  int64_t since = 0;
  // Refresh passes 100 ms apart.
  auto passes = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // The check comes before the clock moves, so n passes look at 0, 100, up to (n - 1) * 100
      // ms.
      video_stall_check(ffp_, is->buffering_stream, &since);
      clock_.AdvanceUs(100000);
    }
  };
  // Paused with a step pending, as during a paused seek: five passes cover 400 ms without a
  // picture and must not count as a stall.
  stream_toggle_pause(is, kPauseUser, true);
  is->step = 1;
  passes(5);
  EXPECT_EQ(is->buffering_stream, -1);
  stream_toggle_pause(is, kPauseUser, false);
  // 100 ms of playing without a picture, too short for a stall. The pictures that follow have to
  // reset this time.
  passes(2);
  // Pictures come, and are all taken.
  Feed();
  WaitFrames(&is->pictq, 1);
  video_stall_check(ffp_, is->buffering_stream, &since);
  // Takes the refresh thread's role and empties the queue until the decoder has finished the
  // current serial, so no late picture can interrupt the dry spell measured next.
  while (is->viddec.finished != is->videoq.serial ||
         frame_queue_nb_remaining(&is->pictq) > 0) {
    if (frame_queue_nb_remaining(&is->pictq) > 0)
      frame_queue_next(&is->pictq);
    else
      std::this_thread::yield();
  }
  // Looks at 0, 100 and 200 ms. The limit has to be exceeded, so exactly 200 ms is no stall yet;
  // the next pass at 300 ms is one.
  passes(3);
  EXPECT_EQ(is->buffering_stream, -1);
  passes(1);
  EXPECT_EQ(is->buffering_stream, 1);
}

TEST_F(OutputTest, RenderStartOnceForAudioAndVideo) {
  Open(AudioVideo());
  Feed();
  // Several fills and two pictures, so a start raised for each write or picture would be counted
  // more than once.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(audio_fill(ffp_), 0);
  Show(2);
  EXPECT_EQ(Count(kNotifyRenderStart, 0), 1);
  EXPECT_EQ(Count(kNotifyRenderStart, 1), 1);
  EXPECT_EQ(ReportTexts(kReportARenderStart).size(), 1u);
  EXPECT_EQ(ReportTexts(kReportVRenderStart).size(), 1u);
  EXPECT_GE(record_.presents, 2);
  EXPECT_EQ(Count(kNotifyGpuStatus, 0), 1);
}

// The output threads themselves: once playback is requested they write
// audio, open the video device and draw; the exit sequence ends them.
TEST_F(OutputTest, OutputThreadsPlayUntilExit) {
  record_.pace_bytes = 1024;  // 1024 bytes a write, the clock moves by them
  Open(AudioVideo());
  Feed();
  // Lets the output threads run; from here on the test only watches and calls neither audio_fill
  // nor video_refresh.
  ffp_->start_state = 2;
  // Each render-start notification is queued before the write that
  // follows it: a second present and any audio mean both were raised.
  record_.WaitUntil(
      [&] { return !record_.audio.empty() && record_.presents >= 2; });
  EXPECT_EQ(Count(kNotifyRenderStart, 0), 1);
  EXPECT_EQ(Count(kNotifyRenderStart, 1), 1);
  EXPECT_EQ(Count(kNotifyGpuStatus, 0), 1);
  // Releasing the player ends its threads, so the number of opens read afterwards is final. The
  // null keeps TearDown from releasing it again.
  ffp_release(ffp_);
  ffp_ = nullptr;
  EXPECT_EQ(record_.video_opens, 1);
}

// Once playing, the refresh thread opens the device before any picture is
// decoded, and the first picture goes to that device.
TEST_F(OutputTest, VideoDeviceOpensWhilePlayingBeforeTheFirstPicture) {
  Open(VideoOnly("plain.mkv", {"-c:v", "mpeg4"}), false, true);
  ffp_->status = kStatusPlaying;
  ffp_->start_state = 2;
  ASSERT_TRUE(
      app_.WaitForNotification(kNotifyGpuStatus, std::chrono::seconds(10)));
  // Nothing has been fed yet, so the device can only have been opened ahead of the first picture.
  EXPECT_TRUE(record_.Pictures().empty());
  Feed();
  record_.WaitUntil([&] { return !record_.pictures.empty(); });
  const Picture first = record_.Pictures()[0];
  EXPECT_EQ(first.width, 64);
  EXPECT_EQ(first.height, 32);
  ffp_release(ffp_);
  ffp_ = nullptr;
  // Still one open: the first picture used the device that was already there.
  EXPECT_EQ(record_.video_opens, 1);
}

TEST_F(OutputTest, ForcedDecoderThatDoesNotExistIsRefused) {
  ffp_->audio_codec_name = av_strdup("no_such_decoder");
  VideoState* is = &ffp_->is;
  // The steps of Open are repeated here because Open asserts that each stream opens, and this one
  // has to fail.
  ASSERT_EQ(stream_state_init(ffp_), 0);
  std::string path = AudioVideo();
  ASSERT_EQ(avformat_open_input(&is->ic, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(is->ic, nullptr), 0);
  int audio =
      av_find_best_stream(is->ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  media_ext_testing::LogCapture log;
  EXPECT_EQ(stream_component_open(ffp_, audio), AVERROR(EINVAL));
  EXPECT_TRUE(
      log.Contains("No codec could be found with name 'no_such_decoder'"));
  // A refused stream must leave no trace: no stream index set and no attempt to open the audio
  // device.
  EXPECT_EQ(is->audio_stream, -1);
  EXPECT_TRUE(record_.attempts.empty());
}

// H.264 decodes on frame threads, as many as the cores allow; a thread
// count the options give is kept.
TEST_F(OutputTest, VideoDecodesOnFrameThreads) {
  Open(VideoOnly("h264.mp4", {"-c:v", "libx264"}), false, true);
  const AVCodecContext* avctx = ffp_->is.viddec.avctx;
  ASSERT_NE(avctx, nullptr);
  // With a single core one thread is the right answer, so the check is left out there.
  if (av_cpu_count() > 1) {
    EXPECT_GT(avctx->thread_count, 1);
    EXPECT_EQ(avctx->active_thread_type, FF_THREAD_FRAME);
  }
}

// The audio graph's conversion runs on no slices: one thread, unless the
// option gives a count.
TEST_F(OutputTest, AudioGraphRunsOnOneThreadUnlessTheOptionSaysOtherwise) {
  struct Case {
    int32_t option;
    // An option of 0 means not given and leads to one thread; 3 is passed on to the graph
    // unchanged.
    int expected;
  } cases[] = {{0, 1}, {3, 3}};
  AudioParams& src = ffp_->is.audio_filter_src;
  src.freq = 48000;
  src.fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&src.ch_layout, 2);
  src.channels = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ffp_->filter_nbthreads = c.option;
    ASSERT_EQ(configure_audio_filters(ffp_, nullptr, 0), 0);
    ASSERT_NE(ffp_->is.agraph, nullptr);
    EXPECT_EQ(ffp_->is.agraph->nb_threads, c.expected);
  }
  avfilter_graph_free(&ffp_->is.agraph);
}

TEST(VideoDecoderThreadsTest, FollowThePictureSizeAndTheCores) {
  struct Case {
    // Pictures up to 1920x1088 get 2 threads and the larger ones here 4, but no more than there
    // are cores: 3840x2160 on 3 cores gets 3. An unknown size counts as small, and a core count of
    // 0 still gives 1.
    int width, height, cores, expected;
  } cases[] = {
      {1280, 720, 16, 2},  {1920, 1080, 16, 2}, {1920, 1088, 16, 2},
      {2560, 1440, 16, 4}, {3840, 2160, 16, 4}, {3840, 2160, 3, 3},
      {1280, 720, 1, 1},   {0, 0, 16, 2},       {1280, 720, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " on " << c.cores);
    EXPECT_EQ(video_decoder_threads(c.width, c.height, c.cores), c.expected);
  }
}

TEST_F(OutputTest, VideoDecoderThreadsFollowThePictureUnlessGiven) {
  Open(VideoOnly("h264.mp4", {"-c:v", "libx264"}), false, true);
  ASSERT_NE(ffp_->is.viddec.avctx, nullptr);
  // Compares the opened codec with the same function and the machine's real core count, so the
  // test holds on any machine.
  EXPECT_EQ(
      ffp_->is.viddec.avctx->thread_count,
      video_decoder_threads(ffp_->is.viddec.avctx->width,
                            ffp_->is.viddec.avctx->height, av_cpu_count()));
}

TEST_F(OutputTest, VideoDecoderThreadsGivenInTheOptionsAreKept) {
  // Put into the codec options before the open, which is when they are handed to the decoder.
  av_dict_set(&ffp_->opt.codec_opts, "threads", "2", 0);
  Open(VideoOnly("h264.mp4", {"-c:v", "libx264"}), false, true);
  ASSERT_NE(ffp_->is.viddec.avctx, nullptr);
  EXPECT_EQ(ffp_->is.viddec.avctx->thread_count, 2);
}

TEST_F(OutputTest, FailedFillWritesHalfAKilobyteOfSilence) {
  // A voice thread would race this fill (and under load see a stall that
  // pauses the state): a finished stand-in takes its place.
  ffp_->audio_tid = SDL_CreateThread([](void*) { return 0; }, "idle", nullptr);
  Open(AudioVideo(), true, false);
  ffp_->is.abort_request = 1;  // nothing can be taken
  EXPECT_EQ(audio_fill(ffp_), -1);
  // The device still gets 512 zero bytes when the fill fails, so it is not left without data.
  EXPECT_EQ(record_.audio, std::vector<uint8_t>(512, 0));
}

TEST_F(OutputTest, StateCallbackAnswersTheDevices) {
  ASSERT_EQ(stream_state_init(ffp_), 0);
  VideoState* is = &ffp_->is;
  // The second argument picks the question: 1 asks whether playback is paused and 0 whether the
  // player is stopping. 2 answers 0 here and reports the queue state, with b:1 coming from
  // buffering_by_seek.
  EXPECT_EQ(ffplay_state_cb(ffp_, 1), 0);
  is->paused = 1;
  EXPECT_EQ(ffplay_state_cb(ffp_, 1), 1);
  is->buffering_by_seek = 1;
  EXPECT_EQ(ffplay_state_cb(ffp_, 2), 0);
  ASSERT_EQ(ReportTexts(kReportDataCount).size(), 1u);
  EXPECT_NE(ReportTexts(kReportDataCount)[0].find("]fq:0,pq:0,b:1"),
            std::string::npos)
      << ReportTexts(kReportDataCount)[0];
  EXPECT_EQ(ffplay_state_cb(ffp_, 0), 0);
  is->abort_request = 1;
  EXPECT_EQ(ffplay_state_cb(ffp_, 0), 1);
}

TEST_F(OutputTest, ExternalClockSpeedFollowsTheQueues) {
  VideoState* is = &ffp_->is;
  ASSERT_EQ(stream_state_init(ffp_), 0);
  is->audio_stream = 0;
  is->video_stream = 1;
  struct Case {
    int video, audio;
    double speed, expected;
  };
  // One short queue is enough to slow the clock by 0.001 (2 packets), and both must be well filled
  // to speed it up (11 each). In between, the speed moves back towards 1 by one step. The last two
  // cases are already at the limits 0.900 and 1.010 and stay there.
  const Case cases[] = {
      {2, 20, 1.0, 0.999},  {11, 11, 1.0, 1.001}, {5, 5, 0.95, 0.951},
      {5, 5, 1.005, 1.004}, {1, 1, 0.900, 0.900}, {20, 20, 1.010, 1.010},
  };
  for (const Case& c : cases) {
    is->videoq.nb_packets = c.video;
    is->audioq.nb_packets = c.audio;
    is->extclk.speed = c.speed;
    check_external_clock_speed(is);
    EXPECT_NEAR(is->extclk.speed, c.expected, 1e-9)
        << c.video << "/" << c.audio << " at " << c.speed;
  }
  // No stream was really opened, so the indexes are reset before TearDown closes the player.
  is->audio_stream = is->video_stream = -1;
}

TEST_F(OutputTest, MutedAudioWritesSilenceAndTheClockRuns) {
  Open(AudioVideo(), true, false);
  Feed();
  ffp_->is.muted = 1;
  ASSERT_EQ(audio_fill(ffp_), 0);
  ASSERT_FALSE(record_.audio.empty());
  // Muting replaces the samples but not their number: the device gets as many bytes as the decoded
  // buffer holds, so the audio clock keeps its pace.
  EXPECT_EQ(record_.audio.size(), ffp_->is.audio_buf_size);
  for (uint8_t b : record_.audio)
    ASSERT_EQ(b, 0);
  EXPECT_FALSE(std::isnan(get_clock(&ffp_->is.audclk)));
  ffp_->is.muted = 0;
  {
    // The record is shared with the device, so it is cleared under its lock. Only bytes written
    // after unmuting are checked below.
    std::lock_guard<std::mutex> hold(record_.mu);
    record_.audio.clear();
  }
  ASSERT_EQ(audio_fill(ffp_), 0);
  bool sound = false;
  // A sine wave crosses zero, so single zero bytes are normal; one nonzero byte shows that sound
  // is back.
  for (uint8_t b : record_.audio)
    sound |= b != 0;
  EXPECT_TRUE(sound);
}

}  // namespace
