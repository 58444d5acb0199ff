/*
 * Runs the ffmpeg command and boils what a format context delivers down to plain values that can
 * be compared. The readers start at the context's current position and move it, so a second pass
 * needs a seek or a fresh context. Each one reuses a single packet and unreferences it after every
 * read.
 */
#include "media_ext/testing/media_files.h"

#include <fstream>
#include <sstream>

#include "base/spawn.h"

namespace media_ext_testing {

bool RunFfmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  lorvan::SpawnOptions o;
  o.end_with_parent = true;
  o.wait = true;
  auto r = lorvan::Spawn(argv, o);
  return r.started && r.exit_status == 0;
}

long CountPackets(AVFormatContext* s) {
  AVPacket* p = av_packet_alloc();
  long n = 0;
  while (av_read_frame(s, p) >= 0) {
    ++n;
    av_packet_unref(p);
  }
  av_packet_free(&p);
  return n;
}

Pkt ToPkt(const AVPacket* p) {
  uint32_t sum = 0;
  // Unsigned arithmetic wraps modulo 2^32, and the multiplication makes byte order count: bytes 1,
  // 2 give 33, bytes 2, 1 give 63.
  for (int i = 0; i < p->size; ++i)
    sum = sum * 31 + p->data[i];
  return {p->stream_index, p->pts, p->dts, p->size, p->flags, sum};
}

std::vector<Pkt> ReadAll(AVFormatContext* s) {
  std::vector<Pkt> out;
  AVPacket* p = av_packet_alloc();
  while (av_read_frame(s, p) >= 0) {
    out.push_back(ToPkt(p));
    av_packet_unref(p);
  }
  av_packet_free(&p);
  return out;
}

std::vector<std::string> SeekResults(AVFormatContext* s,
                                     const std::vector<int64_t>& times) {
  std::vector<std::string> out;
  AVPacket* p = av_packet_alloc();
  for (int64_t t : times) {
    std::ostringstream line;
    // Stream -1 makes t count in AV_TIME_BASE units. A failed seek is recorded and the read still
    // follows; without a packet the line ends after the seek's answer.
    line << t << ": " << av_seek_frame(s, -1, t, AVSEEK_FLAG_BACKWARD);
    if (av_read_frame(s, p) >= 0) {
      line << " " << p->stream_index << " " << p->pts << " " << p->pos;
      av_packet_unref(p);
    }
    out.push_back(line.str());
  }
  av_packet_free(&p);
  return out;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace media_ext_testing
