// Fuzzes our FLV demuxer from memory with what a server controls: open
// (the low bits of the first byte pick the fast start, the fixed index and
// the size checks, its high bits the seek targets), read some packets, seek
// back and forward in time, read on, seek past the end in time and by
// bytes (also beyond the last byte, which a file allows), and back again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "media_ext/mx_flv.h"
#include "media_ext/mx_url.h"

namespace {

struct Mem {
  const uint8_t* data;
  int64_t size;
  int64_t at;
};

int Read(void* opaque, uint8_t* buf, int n) {
  auto* m = static_cast<Mem*>(opaque);
  if (m->at >= m->size)
    return AVERROR_EOF;
  int64_t left = m->size - m->at;
  if (n > left)
    n = static_cast<int>(left);
  memcpy(buf, m->data + m->at, n);
  m->at += n;
  return n;
}

int64_t Seek(void* opaque, int64_t pos, int whence) {
  auto* m = static_cast<Mem*>(opaque);
  switch (whence) {
    case AVSEEK_SIZE:
      return m->size;
    case AVSEEK_IS_EOF:
      return m->at >= m->size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      pos += m->at;
      break;
    case SEEK_END:
      pos += m->size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // Past the end is a place, as in a file: reads there find the end.
  if (pos < 0)
    return AVERROR(EINVAL);
  m->at = pos;
  return pos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  if (size < 1 || size > (4 << 20))
    return 0;
  int mode = data[0];
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  if (file.compare(0, 3, "FLV") != 0)
    file.insert(0,
                std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13));
  Mem mem = {reinterpret_cast<const uint8_t*>(file.data()),
             static_cast<int64_t>(file.size()), 0};
  auto* buf = static_cast<unsigned char*>(av_malloc(4096));
  AVIOContext* pb = avio_alloc_context(buf, 4096, 0, &mem, Read, nullptr, Seek);
  AVFormatContext* s = avformat_alloc_context();
  s->pb = pb;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "open_flv_ex", mode & 1 ? "1" : "0", 0);
  av_dict_set(&opts, "fix_keyframe", mode & 2 ? "1" : "0", 0);
  av_dict_set(&opts, "flv_ignore_prevtag", mode & 4 ? "1" : "0", 0);
  av_dict_set(&opts, "flv_full_metadata", mode & 8 ? "1" : "0", 0);
  if (avformat_open_input(&s, "", &mx_flv_demuxer.base, &opts) == 0) {
    AVPacket* p = av_packet_alloc();
    auto read = [&](int n) {
      for (int i = 0; i < n && av_read_frame(s, p) >= 0; ++i)
        av_packet_unref(p);
    };
    const int64_t step = (mode >> 4) * int64_t{250000};
    read((mode >> 4) * 4);
    av_seek_frame(s, -1, step, AVSEEK_FLAG_BACKWARD);
    read(50);
    av_seek_frame(s, -1, 2 * step + 100000, 0);
    read(20000);
    av_seek_frame(s, -1, step / 2, AVSEEK_FLAG_BACKWARD);
    read(100);
    av_seek_frame(s, -1, int64_t{3600} * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD);
    read(10);
    av_seek_frame(s, -1, mem.size / 2, AVSEEK_FLAG_BYTE);
    read(100);
    av_seek_frame(s, -1, mem.size + (mode >> 4) * 4096, AVSEEK_FLAG_BYTE);
    read(10);
    av_seek_frame(s, -1, step, AVSEEK_FLAG_BACKWARD);
    read(10);
    av_packet_free(&p);
    avformat_close_input(&s);
  }
  av_dict_free(&opts);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return 0;
}
