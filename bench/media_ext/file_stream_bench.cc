// Reads one 64 MiB file whole, in 32 KiB reads, through our file stream
// (plain, and with a ".qk1" name, so descrambled) and through the
// framework's own file protocol.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"

namespace {

constexpr size_t kFileSize = 64 << 20;

// Members are initialised in the order they are declared, so temp must stay ahead of dir, which
// reads its path.
struct Files {
  lorvan::TempDir temp{"media_ext_bench"};
  std::string dir = temp.str(), plain, scrambled;
  Files() {
    plain = dir + "/clip.flv";
    scrambled = dir + "/clip.qk1.flv";
    std::vector<char> bytes(kFileSize);
    // The fixed seed gives the same bytes on every run. Both files receive identical contents and
    // differ in name only, so the descrambled output is meaningless, but its length still holds.
    std::mt19937 rng(1);
    for (char& c : bytes)
      c = static_cast<char>(rng());
    for (const std::string& p : {plain, scrambled}) {
      FILE* f = fopen(p.c_str(), "wb");
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
};

// Made on first use, removed at exit.
Files& TheFiles() {
  // A local static is built by the first call. The two benchmarks of our stream make that call
  // while passing the path, before their timed loop starts.
  static Files files;
  return files;
}

// Reads until the end or an error. An error part-way shows up as a short total, so one comparison
// covers both; a whole file takes at least 2048 reads of 32 KiB.
void Drain(benchmark::State& state, AVIOContext* pb) {
  std::vector<unsigned char> buf(32768);
  int64_t total = 0;
  int n;
  while ((n = avio_read(pb, buf.data(), static_cast<int>(buf.size()))) > 0)
    total += n;
  if (total != static_cast<int64_t>(kFileSize))
    state.SkipWithError("short read");
}

// Opening and closing are inside the timed loop, so each iteration is one complete use of the
// file.
void Ours(benchmark::State& state, const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  for (auto _ : state) {
    AVIOContext* pb = nullptr;
    if (ffio_open_whitelist(&pb, path.c_str(), AVIO_FLAG_READ, nullptr, nullptr,
                            nullptr, nullptr) < 0) {
      state.SkipWithError("open failed");
      return;
    }
    Drain(state, pb);
    mx_avio_closep(&pb);
  }
  // Bytes over all iterations let the library print a throughput next to the time.
  state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_OurFileStream(benchmark::State& state) {
  Ours(state, TheFiles().plain);
}
BENCHMARK(BM_OurFileStream)->Unit(benchmark::kMillisecond);

void BM_OurFileStreamQk1(benchmark::State& state) {
  Ours(state, TheFiles().scrambled);
}
BENCHMARK(BM_OurFileStreamQk1)->Unit(benchmark::kMillisecond);

void BM_FrameworkFileProtocol(benchmark::State& state) {
  for (auto _ : state) {
    AVIOContext* pb = nullptr;
    if (avio_open(&pb, TheFiles().plain.c_str(), AVIO_FLAG_READ) < 0) {
      state.SkipWithError("open failed");
      return;
    }
    Drain(state, pb);
    avio_closep(&pb);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_FrameworkFileProtocol)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
