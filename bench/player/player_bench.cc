// The player plug-in as a page runs it, hosted by PluginHost, against
// references measured in the same run on the same files:
//   1. time to first frame against a minimal libav loop and ffplay;
//   2. CPU per decoded media second against `ffmpeg -i clip -f null -` and
//      against ffmpeg decoding and scaling to the view's size and BGRA;
//   3. A/V drift: flash presentation against beep onset in the captured
//      audio, at rates 1.0 and 2.0, against the file's own offset.
// The media is made with the ffmpeg command in a temp folder, which is also
// HOME for the plug-in's log; the plug-in's console lines go to a file there.
// Prints its figures; run by hand (a few
// minutes), never by the tests.
//
//   player_bench [--runs N] [--cpu-rate R] [--cpu-view WxH]
//                [--cpu-gpu default|off] [--drift-gpu on|off]
//                [--skip-ttff] [--skip-cpu] [--skip-drift] [--verbose]
//                [--rss-rounds N] [--keep] [--plugin PATH]
// --plugin runs another build of the plug-in (an earlier one, to compare)
// against the same references.
//
// This file makes the media and runs the parts: player_bench_host.h (the
// plug-in under PluginHost), player_bench_libav (the references from libav)
// and player_bench_cases (the three measurements and their figures).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "base/testing/temp_dir.h"
#include "bench/player/player_bench_cases.h"
#include "bench/player/player_bench_host.h"
#include "bench/player/player_bench_util.h"

namespace {

namespace fs = std::filesystem;
using player_bench::Bench;
using player_bench::Clock;
using player_bench::Ffmpeg;
using player_bench::kClipSeconds;
using player_bench::Options;

// The load averages, as uptime shows them, read straight from the kernel.
std::string Uptime() {
  double one = 0, five = 0, fifteen = 0;
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f)
    return std::string();
  int n = std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(f);
  if (n != 3)
    return std::string();
  char text[96];
  std::snprintf(text, sizeof text, "load average: %.2f, %.2f, %.2f", one, five,
                fifteen);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool ttff = true, cpu = true, drift = true, keep = false;
  std::string plugin = LORVAN_PLAYER_PLUGIN;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    if (arg == "--runs" && a + 1 < argc)
      o.runs = std::max(1, std::atoi(argv[++a]));
    else if (arg == "--cpu-rate" && a + 1 < argc)
      o.cpu_rate = std::atof(argv[++a]);
    else if (arg == "--cpu-view" && a + 1 < argc &&
             std::sscanf(argv[a + 1], "%dx%d", &o.cpu_w, &o.cpu_h) == 2 &&
             o.cpu_w > 0 && o.cpu_h > 0 && o.cpu_w <= 4096 && o.cpu_h <= 4096)
      ++a;
    else if (arg == "--cpu-gpu" && a + 1 < argc)
      o.cpu_gpu = argv[++a];
    else if (arg == "--drift-gpu" && a + 1 < argc)
      o.drift_gpu = argv[++a];
    else if (arg == "--skip-ttff")
      ttff = false;
    else if (arg == "--skip-cpu")
      cpu = false;
    else if (arg == "--skip-drift")
      drift = false;
    else if (arg == "--verbose")
      o.verbose = true;
    else if (arg == "--rss-rounds" && a + 1 < argc)
      o.rss_rounds = std::max(0, std::atoi(argv[++a]));
    else if (arg == "--keep")
      keep = true;
    else if (arg == "--plugin" && a + 1 < argc)
      plugin = argv[++a];
    else {
      std::fprintf(stderr,
                   "usage: %s [--runs N] [--cpu-rate R] [--cpu-view WxH] "
                   "[--cpu-gpu default|off] [--drift-gpu on|off] "
                   "[--skip-ttff] [--skip-cpu] [--skip-drift] [--verbose] "
                   "[--rss-rounds N] [--keep] [--plugin PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!(o.cpu_rate > 0)) {
    std::fprintf(stderr, "--cpu-rate must be above 0\n");
    return 2;
  }

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto temp = std::make_unique<lorvan::TempDir>("player_bench");
  if (temp->path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = temp->path();
  // The plug-in's log and folders go to the temp folder; ffplay never
  // opens a sound device.
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The plug-in's console lines go to a file, so the figures stand alone.
  const std::string console = (dir / "console.log").string();
  int console_fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (console_fd >= 0) {
    dup2(console_fd, STDERR_FILENO);
    close(console_fd);
  }
  av_log_set_level(AV_LOG_ERROR);

  std::printf("player_bench, load at start: %s\n", Uptime().c_str());
  const std::string clip = (dir / "clip720.mp4").string();
  const std::string flash = (dir / "flash.mp4").string();
  const std::string secs = std::to_string(kClipSeconds);
  auto t0 = Clock::now();
  bool made =
      Ffmpeg(
          {"-f",        "lavfi",
           "-i",        "testsrc2=size=1280x720:rate=30:duration=" + secs,
           "-f",        "lavfi",
           "-i",        "sine=frequency=440:sample_rate=48000:duration=" + secs,
           "-c:v",      "libx264",
           "-preset",   "veryfast",
           "-pix_fmt",  "yuv420p",
           "-g",        "60",
           "-c:a",      "aac",
           "-b:a",      "128k",
           "-shortest", clip}) &&
      Ffmpeg({"-f",
              "lavfi",
              "-i",
              "color=c=black:size=320x240:rate=30:duration=" + secs +
                  ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                  "enable='lt(mod(t,1),0.1)'",
              "-f",
              "lavfi",
              "-i",
              "aevalsrc='if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)':"
              "s=48000:d=" +
                  secs,
              "-c:v",
              "libx264",
              "-preset",
              "veryfast",
              "-pix_fmt",
              "yuv420p",
              "-g",
              "30",
              "-c:a",
              "aac",
              "-b:a",
              "128k",
              "-shortest",
              flash});
  if (!made) {
    std::printf("ffmpeg could not make the media in %s\n", dir.c_str());
    temp.release();  // kept for a look
    return 1;
  }
  std::printf(
      "media (%.1f s to make): clip720.mp4 %d s 1280x720 30 fps H.264 + AAC "
      "48 kHz;\n  flash.mp4 %d s 320x240 30 fps, white 0.1 s and 1 kHz 0.1 s "
      "each second\n",
      std::chrono::duration<double>(Clock::now() - t0).count(), kClipSeconds,
      kClipSeconds);

  int rc = 0;
  {
    // Without the plug-in the references are still measured.
    std::printf("plug-in: %s\n", plugin.c_str());
    Bench bench(plugin);
    if (!bench.loaded()) {
      std::fprintf(stderr, "plug-in did not load: %s\n", bench.error().c_str());
      rc = 1;
    }
    if (ttff)
      player_bench::TimeToFirstFrame(&bench, clip, o);
    if (cpu)
      player_bench::CpuPerMediaSecond(&bench, clip, o);
    if (drift)
      player_bench::Drift(&bench, flash, o);
    if (o.rss_rounds > 0)
      player_bench::Memory(&bench, clip, o);
  }
  std::printf("\nload at end: %s\n", Uptime().c_str());
  if (keep) {
    std::printf("media and the plug-in's console (console.log) kept in %s\n",
                dir.c_str());
    // Never deleted, so the folder stays.
    temp.release();
  }
  return rc;
}
