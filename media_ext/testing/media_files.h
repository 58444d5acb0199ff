// Test support: media made by the ffmpeg command, and the packets and seek
// results a format context gives, to compare one route with another.
#ifndef LORVAN_MEDIA_EXT_TESTING_MEDIA_FILES_H_
#define LORVAN_MEDIA_EXT_TESTING_MEDIA_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace media_ext_testing {

struct Pkt {
  int stream;
  int64_t pts, dts;
  int size, flags;
  uint32_t sum;
  bool operator==(const Pkt&) const = default;
};

// Runs `ffmpeg -nostdin -loglevel error <args...>`; true on exit status 0.
bool RunFfmpeg(const std::vector<std::string>& args);

// A packet's fields and a checksum of its bytes.
Pkt ToPkt(const AVPacket* p);
std::vector<Pkt> ReadAll(AVFormatContext* s);
// Reads every packet, keeping none: how many.
long CountPackets(AVFormatContext* s);
// For each timestamp (AV_TIME_BASE units): av_seek_frame's answer, then the
// first packet after it (its stream, pts and position), as one line each.
std::vector<std::string> SeekResults(AVFormatContext* s,
                                     const std::vector<int64_t>& times);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace media_ext_testing

#endif  // LORVAN_MEDIA_EXT_TESTING_MEDIA_FILES_H_
