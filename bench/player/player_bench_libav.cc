/*
 * Decodes files with libav in this process to give two references: the time to a first picture,
 * and the offset between flash and beep that the file itself carries. Both open the file into an
 * AvFile, add decoders to it and run Decode with a callback that looks at the frames and says when
 * to stop. Drifts does the pairing for the file and for the plug-in's playback alike, so the two
 * are judged by one rule.
 */
#include "bench/player/player_bench_libav.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "bench/player/player_bench_util.h"

namespace player_bench {

namespace {

// Owns the demuxer and the decoders, so a return at any stage frees what was made by then; the
// libav calls accept null contexts. Must not be copied, or both copies would free the same
// contexts. The keys of `codecs` are also the streams Decode picks.
struct AvFile {
  ~AvFile() {
    for (auto& c : codecs)
      avcodec_free_context(&c.second);
    avformat_close_input(&format);
  }
  AVFormatContext* format = nullptr;
  std::map<int, AVCodecContext*> codecs;
};

bool OpenDecoder(AvFile* f, int index) {
  AVStream* st = f->format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!c)
    return false;
  // Stored before it is opened, so AvFile frees it even when the steps below fail.
  f->codecs[index] = c;
  return avcodec_parameters_to_context(c, st->codecpar) >= 0 &&
         avcodec_open2(c, codec, nullptr) >= 0;
}

// Decodes the chosen streams in file order; `on_frame` (stream, frame,
// seconds) returns false to stop.
bool Decode(AvFile* f,
            const std::function<bool(int, AVFrame*, double)>& on_frame) {
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool go = true;
  // A packet can yield no frame or several, so this reads until the decoder has no more or the
  // callback stops. The frame is reused and unreferenced after each call; a callback must not keep
  // it.
  auto drain = [&](int index, AVCodecContext* c) {
    while (go && avcodec_receive_frame(c, frame) >= 0) {
      AVRational tb = f->format->streams[index]->time_base;
      int64_t pts = frame->best_effort_timestamp;
      go = on_frame(index, frame, pts == AV_NOPTS_VALUE ? 0 : pts * av_q2d(tb));
      av_frame_unref(frame);
    }
  };
  while (go && av_read_frame(f->format, pkt) >= 0) {
    auto it = f->codecs.find(pkt->stream_index);
    if (it != f->codecs.end() && avcodec_send_packet(it->second, pkt) >= 0)
      drain(it->first, it->second);
    av_packet_unref(pkt);
  }
  // A null packet makes the decoder hand out the frames it still holds back, such as reordered
  // pictures at the end of the file.
  for (auto& [index, c] : f->codecs) {
    if (go && avcodec_send_packet(c, nullptr) >= 0)
      drain(index, c);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return true;
}

}  // namespace

double LibavFirstFrame(const std::string& path) {
  auto start = Clock::now();
  AvFile f;
  if (avformat_open_input(&f.format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(f.format, nullptr) < 0)
    return NAN;
  int v = av_find_best_stream(f.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (v < 0 || !OpenDecoder(&f, v))
    return NAN;
  bool got = false;
  // The assignment notes the frame and its negation, false, stops Decode at the first one.
  Decode(&f, [&](int, AVFrame*, double) { return !(got = true); });
  return got ? std::chrono::duration<double>(Clock::now() - start).count()
             : NAN;
}

// Pairs each beep with the nearest flash within `window` seconds and returns flash minus beep in
// ms: a beep at 3.000 with flashes at 2.030 and 3.020 gives +20. Beeps without a flash are left
// out, and an empty input gives an empty list.
std::vector<double> Drifts(const std::vector<double>& flashes,
                           const std::vector<double>& beeps,
                           double window) {
  std::vector<double> drifts;
  for (double b : beeps) {
    double best = NAN;
    for (double fl : flashes) {
      if (std::abs(fl - b) <= window &&
          (std::isnan(best) || std::abs(fl - b) < std::abs(best - b)))
        best = fl;
    }
    if (!std::isnan(best))
      drifts.push_back((best - b) * 1000);
  }
  return drifts;
}

std::vector<double> FileDrifts(const std::string& path) {
  AvFile f;
  if (avformat_open_input(&f.format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(f.format, nullptr) < 0)
    return {};
  int v = av_find_best_stream(f.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int a = av_find_best_stream(f.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v < 0 || a < 0 || !OpenDecoder(&f, v) || !OpenDecoder(&f, a))
    return {};
  OnsetFinder flashes(0.5), beeps(0.5);
  Decode(&f, [&](int index, AVFrame* fr, double t) {
    if (index == v) {
      // The centre pixel of the luma plane stands for the whole picture, which is all black or all
      // white. Rows are linesize bytes apart, which may be more than the width.
      const uint8_t luma =
          fr->data[0][fr->height / 2 * fr->linesize[0] + fr->width / 2];
      flashes.Add(t, luma > 128);
    } else if (fr->format == AV_SAMPLE_FMT_FLTP ||
               fr->format == AV_SAMPLE_FMT_FLT) {
      const float* s = reinterpret_cast<const float*>(fr->data[0]);
      // Planar audio has the first channel alone in data[0]; interleaved audio needs a step of one
      // sample per channel to stay on it.
      int step =
          fr->format == AV_SAMPLE_FMT_FLT ? fr->ch_layout.nb_channels : 1;
      // `t` belongs to the frame's first sample, so sample 480 at 48 kHz is 10 ms later. Scaling
      // by 32767 lets float samples share the 16-bit threshold used on the captured audio.
      for (int i = 0; i < fr->nb_samples; ++i)
        beeps.Add(t + static_cast<double>(i) / fr->sample_rate,
                  std::abs(s[i * step]) * 32767 > kLoudSample);
    }
    return true;
  });
  return Drifts(flashes.onsets(), beeps.onsets(), 0.4);
}

}  // namespace player_bench
