// The 2D device's pixel path against the one it replaced (I420 to RGBA at
// the picture's size, then the framework's bilinear RGBA scaler), on a
// picture the H.264 decoder gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}
#include <libyuv/convert_argb.h>

#include "base/testing/temp_dir.h"
#include "media_ext/testing/media_files.h"
#include "player/cef/picture_scaler.h"

namespace {

// The first picture of `path`, as the decoder gave it (null on failure).
AVFrame* DecodeFirstPicture(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
    return nullptr;
  int v =
      avformat_find_stream_info(fmt, nullptr) < 0
          ? -1
          : av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec =
      v < 0 ? nullptr
            : avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool got = false;
  if (c && avcodec_parameters_to_context(c, fmt->streams[v]->codecpar) >= 0 &&
      avcodec_open2(c, codec, nullptr) >= 0) {
    while (!got && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == v && avcodec_send_packet(c, pkt) >= 0)
        got = avcodec_receive_frame(c, frame) >= 0;
      av_packet_unref(pkt);
    }
    if (!got && avcodec_send_packet(c, nullptr) >= 0)
      got = avcodec_receive_frame(c, frame) >= 0;
  }
  if (!got || frame->format != AV_PIX_FMT_YUV420P)
    av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&c);
  avformat_close_input(&fmt);
  return frame;
}

// The previous path: the whole picture to RGBA, then one bilinear scale.
std::vector<uint8_t> PreviousPath(const AVFrame* f, int w, int h) {
  const int stride = (f->width * 4 + 7) & ~7;
  std::vector<uint8_t> rgba(static_cast<size_t>(stride) * f->height);
  libyuv::I420ToABGR(f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                     f->data[2], f->linesize[2], rgba.data(), stride, f->width,
                     f->height);
  std::vector<uint8_t> view(static_cast<size_t>(w) * 4 * h);
  SwsContext* sws =
      sws_getContext(f->width, f->height, AV_PIX_FMT_RGBA, w, h,
                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws)
    return {};
  const uint8_t* in[4] = {rgba.data()};
  const int in_stride[4] = {stride};
  uint8_t* out[4] = {view.data()};
  const int out_stride[4] = {w * 4};
  sws_scale(sws, in, in_stride, 0, f->height, out, out_stride);
  sws_freeContext(sws);
  return view;
}

bool SetFrom(PictureScaler* s, const AVFrame* f) {
  const uint8_t* planes[3] = {f->data[0], f->data[1], f->data[2]};
  const int32_t lines[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
  return s->SetPicture(planes, lines, f->width, f->height);
}

class PictureScalerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new lorvan::TempDir("picture-scaler");
    const std::string clip = dir_->str() + "/pattern.mp4";
    ASSERT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-frames:v",
         "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip}));
    frame_ = DecodeFirstPicture(clip);
  }
  static void TearDownTestSuite() {
    av_frame_free(&frame_);
    delete dir_;
    dir_ = nullptr;
  }
  static lorvan::TempDir* dir_;
  static AVFrame* frame_;
};
lorvan::TempDir* PictureScalerTest::dir_ = nullptr;
AVFrame* PictureScalerTest::frame_ = nullptr;

// Scaling before the conversion moves sharp chroma edges by up to a pixel:
// a few samples there differ a lot, everything else within rounding. Far
// below half the size the two bilinear filters see the pattern's fine
// detail differently.
TEST_F(PictureScalerTest, MatchesThePreviousPathOnADecodedPicture) {
  ASSERT_NE(frame_, nullptr);
  ASSERT_EQ(frame_->width, 1280);
  ASSERT_EQ(frame_->height, 720);
  PictureScaler scaler;
  ASSERT_TRUE(SetFrom(&scaler, frame_));
  struct Case {
    int w, h;
    double mean, beyond;  // bounds: mean difference, share beyond 16
  } cases[] = {{960, 540, 1.5, 0.03},
               {1280, 720, 0, 0},
               {640, 360, 1.5, 0.03},
               {1920, 1080, 1.5, 0.03},
               {333, 187, 3, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const std::vector<uint8_t> previous = PreviousPath(frame_, c.w, c.h);
    ASSERT_FALSE(previous.empty());
    // Rows padded like an image wider than its pixels.
    const int stride = c.w * 4 + 32;
    std::vector<uint8_t> view(static_cast<size_t>(stride) * c.h, 7);
    ASSERT_TRUE(scaler.Render(view.data(), stride, c.w, c.h));
    int64_t sum = 0;
    int64_t beyond = 0;
    for (int y = 0; y < c.h; ++y) {
      const uint8_t* a = previous.data() + static_cast<size_t>(y) * c.w * 4;
      const uint8_t* b = view.data() + static_cast<size_t>(y) * stride;
      for (int i = 0; i < c.w * 4; ++i) {
        const int d = std::abs(a[i] - b[i]);
        sum += d;
        beyond += d > 16;
        if (i % 4 == 3) {
          ASSERT_EQ(b[i], 255) << "alpha at " << i / 4 << "," << y;
        }
      }
      ASSERT_EQ(b[c.w * 4], 7) << "padding of row " << y;
    }
    const double samples = 4.0 * c.w * c.h;
    EXPECT_LE(sum / samples, c.mean);
    EXPECT_LE(beyond / samples, c.beyond);
  }
}

// The picture is the scaler's own copy: a redraw after the decoder's frame
// is gone, at the same or another size, draws the same picture.
TEST_F(PictureScalerTest, KeepsItsOwnCopyForRedraws) {
  ASSERT_NE(frame_, nullptr);
  AVFrame* copy = av_frame_clone(frame_);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(av_frame_make_writable(copy), 0);
  PictureScaler scaler;
  ASSERT_TRUE(SetFrom(&scaler, copy));
  std::vector<uint8_t> first(960 * 4 * 540), again(first.size());
  ASSERT_TRUE(scaler.Render(first.data(), 960 * 4, 960, 540));
  for (int p = 0; p < 3; ++p) {
    const int rows = p ? copy->height / 2 : copy->height;
    std::fill(copy->data[p], copy->data[p] + copy->linesize[p] * rows, 0);
  }
  av_frame_free(&copy);
  std::vector<uint8_t> other(640 * 4 * 360);
  ASSERT_TRUE(scaler.Render(other.data(), 640 * 4, 640, 360));
  ASSERT_TRUE(scaler.Render(again.data(), 960 * 4, 960, 540));
  EXPECT_TRUE(again == first);
  PictureScaler fresh;
  ASSERT_TRUE(SetFrom(&fresh, frame_));
  std::vector<uint8_t> expected(other.size());
  ASSERT_TRUE(fresh.Render(expected.data(), 640 * 4, 640, 360));
  EXPECT_TRUE(other == expected);
}

// A picture referred to (its decoded frame held by the caller) draws as
// its copy does, at the picture's size and another, again after a copied
// picture came between; planes it cannot take are refused.
TEST_F(PictureScalerTest, ReferredPictureDrawsAsItsCopy) {
  ASSERT_NE(frame_, nullptr);
  const uint8_t* planes[3] = {frame_->data[0], frame_->data[1],
                              frame_->data[2]};
  const int32_t lines[3] = {frame_->linesize[0], frame_->linesize[1],
                            frame_->linesize[2]};
  PictureScaler copied, referred;
  ASSERT_TRUE(SetFrom(&copied, frame_));
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(
        referred.ReferPicture(planes, lines, frame_->width, frame_->height));
    for (const auto& [w, h] : {std::pair{960, 540}, std::pair{1280, 720}}) {
      std::vector<uint8_t> a(static_cast<size_t>(w) * 4 * h), b(a.size());
      ASSERT_TRUE(copied.Render(a.data(), w * 4, w, h));
      ASSERT_TRUE(referred.Render(b.data(), w * 4, w, h));
      EXPECT_TRUE(a == b) << pass << " " << w;
    }
    ASSERT_TRUE(SetFrom(&referred, frame_));
  }
  const int32_t uneven[3] = {lines[0], lines[1], lines[1] + 32};
  EXPECT_FALSE(
      referred.ReferPicture(planes, uneven, frame_->width, frame_->height));
  EXPECT_FALSE(referred.HasPicture());
}

TEST(PictureScalerArgsTest, RefusesWhatItCannotDraw) {
  PictureScaler scaler;
  uint8_t px[64] = {};
  EXPECT_FALSE(scaler.Render(px, 8, 2, 2));  // no picture yet
  const uint8_t plane[16] = {};
  const uint8_t* planes[3] = {plane, plane, plane};
  const int32_t lines[3] = {4, 2, 2};
  ASSERT_TRUE(scaler.SetPicture(planes, lines, 4, 4));
  EXPECT_TRUE(scaler.Render(px, 16, 4, 4));
  EXPECT_FALSE(scaler.Render(px, 12, 4, 4));  // stride below the width
  EXPECT_FALSE(scaler.Render(px, 16, 0, 4));
  EXPECT_FALSE(scaler.Render(nullptr, 16, 4, 4));
  EXPECT_FALSE(scaler.SetPicture(planes, lines, 4, 0));
  EXPECT_FALSE(scaler.HasPicture());
}

}  // namespace
