// Reads every packet of a two-minute H.264+AAC FLV (made by the ffmpeg
// command at start) through our demuxer and through the framework's "flv",
// in turns, and prints the median packets per second of each and their
// ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_demux.h"
#include "media_ext/testing/media_files.h"

namespace {

// The clock covers opening, reading and closing. A failed open returns -1 and leaves *packets as
// it was.
double Rate(const std::string& path, bool ours, long* packets) {
  auto start = std::chrono::steady_clock::now();
  AVFormatContext* s = nullptr;
  // Naming the format spares the framework the probing it would otherwise do to recognise the
  // file.
  int ret = ours ? mx_avformat_open_input(&s, path.c_str(), nullptr, nullptr)
                 : avformat_open_input(&s, path.c_str(),
                                       av_find_input_format("flv"), nullptr);
  if (ret < 0)
    return -1;
  *packets = media_ext_testing::CountPackets(s);
  if (ours)
    mx_avformat_close_input(&s);
  else
    avformat_close_input(&s);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return *packets / took.count();
}

// Takes a copy, so the caller's passes keep their order. The list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_QUIET);
  lorvan::TempDir temp("flv_bench");
  const std::string dir = temp.str();
  std::string path = dir + "/two_minutes.flv";
  // 120 seconds at 25 frames per second make 3000 video frames, with a keyframe at least every 50
  // frames, or two seconds. The AAC track adds its packets between them.
  if (!media_ext_testing::RunFfmpeg(
          {"-f",        "lavfi",
           "-i",        "testsrc=size=320x240:rate=25:duration=120",
           "-f",        "lavfi",
           "-i",        "sine=frequency=440:duration=120",
           "-c:v",      "libx264",
           "-preset",   "ultrafast",
           "-g",        "50",
           "-c:a",      "aac",
           "-flvflags", "add_keyframe_index",
           "-y",        path})) {
    fprintf(stderr, "ffmpeg could not make the file\n");
    return 1;
  }
  // An odd count gives a true middle value: of 9 sorted rates, index 4.
  constexpr int kRounds = 9;
  std::vector<double> ours, theirs;
  long n_ours = 0, n_theirs = 0;
  // Alternating the two demuxers lets a slow change in machine load fall on both alike.
  for (int i = 0; i < kRounds; ++i) {
    theirs.push_back(Rate(path, false, &n_theirs));
    ours.push_back(Rate(path, true, &n_ours));
  }
  // The rates compare only if both sides delivered the same number of packets. These counts are
  // overwritten by later passes, not summed.
  if (n_ours != n_theirs) {
    fprintf(stderr, "packet counts differ: ours %ld, framework %ld\n", n_ours,
            n_theirs);
    return 1;
  }
  double o = Median(ours), t = Median(theirs);
  printf("packets per pass: %ld (%d passes each)\n", n_ours, kRounds);
  printf("ours:      %12.0f packets/s (median)\n", o);
  printf("framework: %12.0f packets/s (median)\n", t);
  // Above 1 ours is faster: 1200000 against 1000000 packets/s prints 1.200.
  printf("ratio ours/framework: %.3f\n", o / t);
  return 0;
}
