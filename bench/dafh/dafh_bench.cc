// Reads every packet of a two-minute H.264 FLV (made by the ffmpeg command
// at start) served by nginx on 127.0.0.1 as the player does (open, stream
// analysis, every packet, close): through a one-representation adaptive-FLV
// manifest, straight over our http, and with the framework's own http and
// FLV demuxer, in turns; prints the median packets per second of each and
// the ratios.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/testing/nginx_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_demux.h"
#include "media_ext/testing/media_files.h"

namespace {

// One pass's packets per second, and its milliseconds to open (with the
// stream analysis) and to read.
struct Pass {
  double rate = -1, open_ms = 0, read_ms = 0;
};

// `ours`: our demuxers over our http; otherwise the framework's own.
Pass Rate(const std::string& url, long* packets, bool ours = true) {
  using Ms = std::chrono::duration<double, std::milli>;
  Pass p;
  auto start = std::chrono::steady_clock::now();
  AVFormatContext* s = nullptr;
  if (ours ? mx_avformat_open_input(&s, url.c_str(), nullptr, nullptr) < 0 ||
                 mx_avformat_find_stream_info(s, nullptr) < 0
           : avformat_open_input(&s, url.c_str(), nullptr, nullptr) < 0 ||
                 avformat_find_stream_info(s, nullptr) < 0)
    return p;
  auto opened = std::chrono::steady_clock::now();
  const long n = media_ext_testing::CountPackets(s);
  auto read = std::chrono::steady_clock::now();
  if (ours)
    mx_avformat_close_input(&s);
  else
    avformat_close_input(&s);
  *packets = n;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  p.rate = n / took.count();
  p.open_ms = Ms(opened - start).count();
  p.read_ms = Ms(read - opened).count();
  return p;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The first keyframe's position by the framework's index: the head size.
int64_t HeadSize(const std::string& path) {
  AVFormatContext* s = nullptr;
  if (avformat_open_input(&s, path.c_str(), av_find_input_format("flv"),
                          nullptr) < 0)
    return -1;
  AVPacket* p = av_packet_alloc();
  av_read_frame(s, p);
  av_packet_free(&p);
  const AVIndexEntry* e = avformat_index_get_entry(s->streams[0], 0);
  int64_t pos = e ? e->pos : -1;
  avformat_close_input(&s);
  return pos;
}

// --trace: the demuxer's own log lines of one pass, each with the
// microseconds since the pass began and the thread that wrote it, to see
// where the reader waits for the loader.
std::chrono::steady_clock::time_point g_trace_start;

void TraceLine(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_DEBUG)
    return;
  char line[1024];
  int print_prefix = 0;
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof(line), &print_prefix);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - g_trace_start)
                      .count();
  fprintf(stderr, "%8lld %6ld %s%s", static_cast<long long>(us),
          static_cast<long>(syscall(SYS_gettid)), line,
          *line && line[strlen(line) - 1] == '\n' ? "" : "\n");
}

void Usage() {
  fprintf(stderr,
          "dafh_bench [--passes N] [--only dafh|http|framework] "
          "[--trace dafh|http]\n");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 31;
  std::string only, trace;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a == "--passes") {
      rounds = std::max(1, atoi(argv[++i]));
    } else if (i + 1 < argc && a == "--only") {
      only = argv[++i];
    } else if (i + 1 < argc && a == "--trace") {
      trace = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }
  if ((!only.empty() && only != "dafh" && only != "http" &&
       only != "framework") ||
      (!trace.empty() && trace != "dafh" && trace != "http")) {
    Usage();
    return 2;
  }
  av_log_set_level(AV_LOG_QUIET);
  if (!lorvan::NginxServer::Available()) {
    fprintf(stderr, "needs nginx (scripts/install-deps)\n");
    return 1;
  }
  lorvan::TempDir temp("dafh_bench");
  const std::string dir = temp.str();
  std::string path = dir + "/two_minutes.flv";
  if (!media_ext_testing::RunFfmpeg(
          {"-f",
           "lavfi",
           "-i",
           "testsrc=size=320x240:rate=25:duration=120",
           "-c:v",
           "libx264",
           "-preset",
           "ultrafast",
           "-b:v",
           "600k",
           "-g",
           "25",
           "-keyint_min",
           "25",
           "-sc_threshold",
           "0",
           "-flvflags",
           "add_keyframe_index",
           "-y",
           path})) {
    fprintf(stderr, "ffmpeg could not make the file\n");
    return 1;
  }
  const int64_t head = HeadSize(path);
  const auto size = std::filesystem::file_size(path);
  media_ext_testing::WriteFileBytes(
      dir + "/one.fmpd",
      "<dafh><Media><MultipleBaseUrl/><AdaptationSet><Representation "
      "type=\"video\" bitrate=\"600\" url=\"/two_minutes.flv\" filesize=\"" +
          std::to_string(size) + "\" headsize=\"" + std::to_string(head) +
          "\"/></AdaptationSet></Media></dafh>");
  lorvan::NginxServer nginx;
  if (!nginx.Start(dir)) {
    fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
    return 1;
  }
  const std::string flv = nginx.url("/two_minutes.flv"),
                    manifest = nginx.url("/one.fmpd");
  if (!trace.empty()) {
    long n = 0;
    Rate(flv, &n);  // warms nginx's cache
    av_log_set_callback(TraceLine);
    av_log_set_level(AV_LOG_TRACE);
    g_trace_start = std::chrono::steady_clock::now();
    const Pass p = Rate(trace == "http" ? flv : manifest, &n);
    av_log_set_level(AV_LOG_QUIET);
    printf("%s pass: %ld packets, open %.2f ms, read %.2f ms\n", trace.c_str(),
           n, p.open_ms, p.read_ms);
    return 0;
  }
  std::vector<Pass> dafh, http, framework;
  long n_dafh = 0, n_http = 0, n_framework = 0;
  // Each round starts at another route, so that none always follows the
  // same neighbour.
  for (int i = 0; i < rounds; ++i) {
    for (int k = 0; k < 3; ++k) {
      const int route = (i + k) % 3;
      if (route == 0 && (only.empty() || only == "http"))
        http.push_back(Rate(flv, &n_http));
      if (route == 1 && (only.empty() || only == "dafh"))
        dafh.push_back(Rate(manifest, &n_dafh));
      if (route == 2 && (only.empty() || only == "framework"))
        framework.push_back(Rate(flv, &n_framework, false));
    }
  }
  auto median = [](const std::vector<Pass>& passes, double Pass::*field) {
    std::vector<double> v;
    for (const Pass& p : passes)
      v.push_back(p.*field);
    return Median(v);
  };
  nginx.Stop();
  if (!only.empty()) {
    const std::vector<Pass>& passes = only == "dafh"   ? dafh
                                      : only == "http" ? http
                                                       : framework;
    printf("%s: %d passes, %.0f packets/s, open %.2f ms, read %.2f ms\n",
           only.c_str(), rounds, median(passes, &Pass::rate),
           median(passes, &Pass::open_ms), median(passes, &Pass::read_ms));
    return 0;
  }
  for (const auto* passes : {&dafh, &http, &framework}) {
    for (const Pass& p : *passes) {
      if (p.rate < 0) {
        fprintf(stderr, "a pass failed to open\n");
        return 1;
      }
    }
  }
  if (n_dafh != n_http || n_http != n_framework || n_dafh <= 0) {
    fprintf(stderr, "packet counts differ: dafh %ld, http %ld, framework %ld\n",
            n_dafh, n_http, n_framework);
    return 1;
  }
  const double d = median(dafh, &Pass::rate), h = median(http, &Pass::rate),
               f = median(framework, &Pass::rate);
  printf("packets per pass: %ld (%d passes each, nginx on 127.0.0.1)\n", n_dafh,
         rounds);
  printf("%-28s %10s %9s %9s\n", "route (medians)", "packets/s", "open ms",
         "read ms");
  const struct {
    const char* name;
    const std::vector<Pass>* passes;
  } rows[] = {{"dafh, one representation", &dafh},
              {"flv over our http", &http},
              {"framework's http and flv", &framework}};
  for (const auto& r : rows)
    printf("%-28s %10.0f %9.2f %9.2f\n", r.name, median(*r.passes, &Pass::rate),
           median(*r.passes, &Pass::open_ms),
           median(*r.passes, &Pass::read_ms));
  printf("ratio dafh/our http: %.3f, dafh/framework: %.3f\n", d / h, d / f);
  // A round's passes ran within some 40 ms of each other, under the same
  // load: their ratios scatter less than the medians of passes spread over
  // the whole run.
  std::vector<double> per_round;
  for (int i = 0; i < rounds; ++i)
    per_round.push_back(dafh[i].rate / http[i].rate);
  std::sort(per_round.begin(), per_round.end());
  printf("per-round dafh/our http: median %.3f, quartiles %.3f - %.3f\n",
         per_round[rounds / 2], per_round[rounds / 4],
         per_round[(3 * rounds) / 4]);
  return 0;
}
