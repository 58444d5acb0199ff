/*
 * Runs the plug-in through Bench and prints each figure beside references from the same run: libav
 * in this process, ffplay and ffmpeg as children. Every measurement starts its instances, reads
 * what Bench gathered from the host's callbacks and stops them before it returns. Bench follows
 * one current instance at a time, the last one started, so its results have to be read before the
 * next start or stop. Runs that fail are left out of the lists or turned into NAN, and the
 * printing goes on. Drift also switches the shared audio capture on and off around each playback.
 */
#include "bench/player/player_bench_cases.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/player/player_bench_libav.h"
#include "bench/player/player_bench_util.h"

namespace player_bench {

namespace {

namespace fs = std::filesystem;

// The "gpu" attribute given (or not), and the device the plug-in announced, in
// a column of one width.
std::string DeviceLabel(const char* gpu, const std::string& gpustatus) {
  // Bench::Stop writes the device only when a "gpustatus" message came, so a string still empty
  // gets the last label.
  const char* device = gpustatus == "on"    ? "OpenGL ES device"
                       : gpustatus == "off" ? "2D device"
                                            : "no device announced";
  // With the empty string Bench::Start sends no "gpu" attribute at all, which is a different case
  // from sending "off".
  std::string given = *gpu ? "\"" + std::string(gpu) + "\"" : "not given";
  char label[80];
  std::snprintf(label, sizeof label, "\"gpu\" %-9s (%s)", given.c_str(),
                device);
  return label;
}

// Rounded to 0.1, no minus sign on zero.
double Tenths(double v) {
  // Adding 0.0 turns a negative zero positive: -0.04 rounds to -0.0 and would otherwise print as
  // "-0.0".
  return std::round(v * 10) / 10 + 0.0;
}

// Takes one drift in ms per matched beep. With a beep each media second, ten entries stand for
// about ten seconds of media, which at rate 2.0 pass in five. A beep without a flash has no entry,
// so positions shift after a missed one.
void PrintDrifts(const char* label,
                 const std::vector<double>& d,
                 bool verbose) {
  // Below ten pairs both windows hold the whole list; with 15 pairs they share five.
  size_t n = d.size(), k = std::min<size_t>(10, n);
  std::vector<double> first(d.begin(), d.begin() + k);
  std::vector<double> last(d.end() - k, d.end());
  // The min keeps the start within an empty list, where begin() + 1 would be past the end.
  std::vector<double> later(d.begin() + std::min<size_t>(1, n), d.end());
  std::printf(
      "  %-24s median %+6.1f  worst %+6.1f (%+6.1f after 1 s)  "
      "first 10 s %+6.1f  last 10 s %+6.1f  (%zu pairs)\n",
      label, Tenths(Median(d)), Tenths(WorstAbs(d)), Tenths(WorstAbs(later)),
      Tenths(Median(first)), Tenths(Median(last)), n);
  if (verbose) {
    for (size_t j = 0; j < n; ++j)
      std::printf("%s%+.1f", j % 15 ? " " : "\n    ", Tenths(d[j]));
    std::printf("\n");
  }
}

}  // namespace

// Each round runs the plug-in with both "gpu" choices, then libav, then ffplay, so a change in the
// machine's load during the runs is spread over all four instead of falling on one.
void TimeToFirstFrame(Bench* bench, const std::string& clip, const Options& o) {
  std::printf("\n== Time to first frame (%s, median of %d runs, ms)\n",
              fs::path(clip).filename().c_str(), o.runs);
  std::vector<double> plugin[2], libav, ffplay;
  std::string device[2];
  const char* gpu[2] = {"", "off"};
  // Per device: each page event's times after create, in first-seen order.
  std::vector<std::pair<std::string, std::vector<double>>> trace[2];
  for (int r = 0; r < o.runs; ++r) {
    for (int g = 0; g < 2; ++g) {
      // Taken before Start, so creating the instance counts in the time.
      int64_t t0 = NowMicros();
      PP_Instance i = bench->Start(clip, 1280, 720, gpu[g]);
      // A refused instance (0) presents nothing, so the wait of up to 20 s is skipped and it
      // counts as no frame.
      int64_t first = i ? bench->WaitFirstFrame(std::chrono::seconds(20)) : -1;
      // Must come before Stop, which sets the current instance to 0; EventsSince returns events of
      // the current instance only.
      for (const auto& [name, ms] : bench->EventsSince(t0)) {
        auto it = std::find_if(trace[g].begin(), trace[g].end(),
                               [&](const auto& e) { return e.first == name; });
        if (it == trace[g].end())
          it = trace[g].insert(trace[g].end(), {name, {}});
        it->second.push_back(ms);
      }
      // The first frame is no page event, so it is added by hand to take its place among them in
      // the sorted trace.
      if (first >= 0) {
        auto it =
            std::find_if(trace[g].begin(), trace[g].end(),
                         [](const auto& e) { return e.first == "frame"; });
        if (it == trace[g].end())
          it = trace[g].insert(trace[g].end(), {"frame", {}});
        it->second.push_back((first - t0) / 1e3);
      }
      std::string log;
      bench->Stop(i, &device[g], &log);
      // Only runs with a frame enter the median, so it may rest on fewer than o.runs values. A
      // refused instance prints nothing here, since it has no log.
      if (first >= 0)
        plugin[g].push_back((first - t0) / 1e3);
      else if (i)
        std::printf("  plug-in run %d: no frame\n%s", r, log.c_str());
    }
    double l = LibavFirstFrame(clip);
    if (!std::isnan(l))
      libav.push_back(l * 1e3);
    ChildResult c = RunChild({"ffplay", "-nodisp", "-autoexit", "-loglevel",
                              "quiet", "-t", "0.04", clip});
    if (c.ok)
      ffplay.push_back(c.wall_s * 1e3);
  }
  double l = Median(libav), f = Median(ffplay);
  std::printf(
      "  plug-in in PluginHost: create (src, autoplay), view 1280x720, until\n"
      "  the first presented frame; ratios against libav and ffplay:\n");
  for (int g = 0; g < 2; ++g) {
    double p = Median(plugin[g]);
    std::printf("    %-40s %8.1f  %5.1fx  %5.2fx\n",
                DeviceLabel(gpu[g], device[g]).c_str(), p, p / l, p / f);
  }
  std::printf(
      "  libav loop in this process: open, stream info, first decoded\n"
      "  picture (one decoder thread); ffplay: wall time of the whole\n"
      "  process, its start included (SDL_AUDIODRIVER=dummy):\n");
  std::printf("    %-40s %8.1f\n", "libav loop", l);
  std::printf("    %-40s %8.1f\n", "ffplay -nodisp -autoexit -t 0.04", f);
  std::printf(
      "  page events on the way (\"event code\", first arrival, median ms\n"
      "  after create; \"frame\": the first presented frame):\n");
  for (int g = 0; g < 2; ++g) {
    // Puts the events in order of their typical arrival. A list is given a value as soon as it is
    // made, so no median here is taken of an empty one.
    std::sort(trace[g].begin(), trace[g].end(),
              [](const auto& a, const auto& b) {
                return Median(a.second) < Median(b.second);
              });
    std::printf("    %s:", DeviceLabel(gpu[g], device[g]).c_str());
    int n = 0;
    for (const auto& [name, times] : trace[g])
      std::printf("%s %s %.1f", n++ % 4 ? "," : "\n     ", name.c_str(),
                  Median(times));
    std::printf("\n");
  }
}

// Divides CPU time by the clip's length, not by wall time, so the figure stays per media second at
// any rate: 3 s of CPU on a 30 s clip gives 100 ms, whether it played in 30 s or 15 s.
void CpuPerMediaSecond(Bench* bench,
                       const std::string& clip,
                       const Options& o) {
  std::printf(
      "\n== CPU per decoded media second (%s, %d s 1280x720 30 fps)\n"
      "  plug-in: process CPU (getrusage) from create to \"ended\", playing\n"
      "  at rate %.1f (\"playbackRate\"), silent sink, view %dx%d; host\n"
      "  and bench threads included (GL here is the host's EGL)\n",
      fs::path(clip).filename().c_str(), kClipSeconds, o.cpu_rate, o.cpu_w,
      o.cpu_h);
  ChildResult ff = RunChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                             clip, "-f", "null", "-"});
  // Decoding and the same scaling to the view's size, into 32-bit pixels.
  const std::string scale = "scale=" + std::to_string(o.cpu_w) + ":" +
                            std::to_string(o.cpu_h) + ",format=bgra";
  ChildResult ffs = RunChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                              clip, "-vf", scale, "-f", "null", "-"});
  // A failed child gives NAN, which carries on into the ratios instead of printing a believable
  // number.
  const double f = ff.ok ? ff.cpu_s / kClipSeconds : NAN;
  const double sc = ffs.ok ? ffs.cpu_s / kClipSeconds : NAN;
  for (const char* gpu : {"", "off"}) {
    // The empty choice goes by the name "default" on the command line, so it is translated before
    // comparing.
    if (!o.cpu_gpu.empty() && o.cpu_gpu != (*gpu ? gpu : "default"))
      continue;
    double cpu0 = SelfCpuSeconds();
    auto wall0 = Clock::now();
    Bench::Played played = bench->Play(clip, o.cpu_w, o.cpu_h, gpu, o.cpu_rate);
    double cpu = SelfCpuSeconds() - cpu0;
    double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    // Without "ended" an unknown part of the clip was decoded, so dividing by its full length
    // would give too low a figure.
    double p = played.ended ? cpu / kClipSeconds : NAN;
    std::printf(
        "    %-40s %7.1f ms CPU per media s, ffmpeg %.2fx, scaled %.2fx\n"
        "      (wall %.1f s, %llu presentations)\n",
        DeviceLabel(gpu, played.device).c_str(), p * 1e3, p / f, p / sc, wall,
        static_cast<unsigned long long>(played.frames));
  }
  std::printf(
      "  ffmpeg -i clip -f null - (child rusage, wall %.1f s)\n"
      "    %-40s %7.1f ms CPU per media s\n"
      "  ffmpeg -i clip -vf %s -f null - (\"scaled\", wall %.1f s)\n"
      "    %-40s %7.1f ms CPU per media s\n",
      ff.wall_s, "", f * 1e3, scale.c_str(), ffs.wall_s, "", sc * 1e3);
}

void Drift(Bench* bench, const std::string& clip, const Options& o) {
  std::printf(
      "\n== A/V drift (%s: white flash and 1 kHz beep each second, %d s)\n"
      "  flash presented (on_frame) minus beep onset on the sink's clock,\n"
      "  ms, positive = picture late; worst also without the first pair\n"
      "  (start-up); first/last 10 s are medians\n",
      fs::path(clip).filename().c_str(), kClipSeconds);
  PrintDrifts("file timestamps (libav)", FileDrifts(clip), o.verbose);
  for (double rate : {1.0, 2.0}) {
    // Must precede Play: the host's sink factory reads this flag when it makes a sink, and hands
    // out a silent one while it is off.
    bench->capture().Clear(true);
    Bench::Played played = bench->Play(clip, 320, 240, o.drift_gpu, rate);
    // The 0.25 s of quiet is shorter than the silence between beeps even at rate 2.0, where 0.9 s
    // of media passes in 0.45 s.
    std::vector<double> beeps = bench->capture().Onsets(0.25, false);
    std::vector<double> written = bench->capture().Onsets(0.25, true);
    // Empties the capture, so the onsets have to be taken first; later instances get silent sinks
    // again.
    bench->capture().Clear(false);
    char label[64];
    std::snprintf(label, sizeof label, "plug-in at rate %.1f", rate);
    // Flashes come 1 / rate seconds apart, and the window stays under half of that (0.4 of 1 s,
    // 0.2 of 0.5 s), so a beep is not paired with its neighbour's flash.
    PrintDrifts(label, Drifts(played.flashes, beeps, 0.4 / rate), o.verbose);
    // The same flashes against the times the Write calls came, to tell an offset in the sink's
    // clock from one in the delivery of samples.
    PrintDrifts("  beep by write time",
                Drifts(played.flashes, written, 0.4 / rate), o.verbose);
    std::printf("  %-24s %s, %zu flashes, %zu beeps\n", "",
                DeviceLabel(o.drift_gpu.c_str(), played.device).c_str(),
                played.flashes.size(), beeps.size());
  }
}

}  // namespace player_bench

namespace player_bench {

namespace {

// The process's resident set in MiB, from /proc; -1 when unreadable.
double ResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives this value in kB: "VmRSS: 204800 kB" becomes 200. atof skips the blanks
    // after the six-character prefix and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0)
      return std::atof(line.c_str() + 6) / 1024.0;
  }
  return -1;
}

}  // namespace

// Compare the rounds with each other rather than with "before", which lacks what the first players
// load once. Growth from round to round is the sign of memory that outlives its instances.
void Memory(Bench* bench, const std::string& clip, const Options& o) {
  constexpr int kPlayers = 8;
  std::printf("\n== Resident memory, %d rounds of %d players (MiB)\n",
              o.rss_rounds, kPlayers);
  std::printf("  before: %.0f\n", ResidentMiB());
  for (int round = 1; round <= o.rss_rounds; ++round) {
    std::vector<PP_Instance> players;
    for (int i = 0; i < kPlayers; ++i)
      players.push_back(bench->Start(clip, 320, 180, "off"));
    // Follows only the last player, since each Start makes its instance the current one; the
    // second of sleep after it gives the others time to play too.
    bench->WaitFirstFrame(std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (PP_Instance i : players)
      bench->Stop(i, nullptr, nullptr);
    std::printf("  round %2d: %.0f\n", round, ResidentMiB());
  }
}

}  // namespace player_bench
