// 1920x1080 frames as pepper_host sends them to the page, beside memcpy of
// the same 8,294,400 bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ppapi/tools/page_socket.h"

namespace {

using lorvan::ppapi::Frame;

// Every pixel translucent (alpha 128 to 255), the conversion's worst case;
// `opaque` gives the board's frames (alpha 255 everywhere).
Frame MakeFrame(uint8_t seed, bool opaque = false) {
  Frame f;
  f.width = 1920;
  f.height = 1080;
  f.stride = f.width * 4;
  f.bgra.resize(static_cast<size_t>(f.stride) * f.height);
  for (size_t i = 0; i < f.bgra.size(); i += 4) {
    uint8_t a = opaque ? 255 : static_cast<uint8_t>(128 + (i / 4 + seed) % 128);
    f.bgra[i] = f.bgra[i + 1] = f.bgra[i + 2] = static_cast<uint8_t>(a / 2);
    f.bgra[i + 3] = a;
  }
  return f;
}

void BM_Memcpy(benchmark::State& state) {
  Frame f = MakeFrame(0);
  std::vector<uint8_t> out(f.bgra.size());
  for (auto _ : state) {
    std::memcpy(out.data(), f.bgra.data(), f.bgra.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * f.bgra.size());
}
BENCHMARK(BM_Memcpy);

void BM_StraightRgba(benchmark::State& state) {
  Frame f = MakeFrame(0, state.range(0) != 0);
  std::vector<uint8_t> out;
  out.reserve(f.bgra.size());
  for (auto _ : state) {
    out.clear();
    lorvan::ppapi::AppendStraightRgba(f, 0, 0, f.width, f.height, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * f.bgra.size());
}
BENCHMARK(BM_StraightRgba)->ArgName("opaque")->Arg(0)->Arg(1);

// A frame changing everywhere: the search ends on every row at once.
void BM_ChangedRectEverywhere(benchmark::State& state) {
  Frame a = MakeFrame(0), b = MakeFrame(1);
  int32_t rect[4];
  for (auto _ : state)
    benchmark::DoNotOptimize(lorvan::ppapi::ChangedRect(a, b, rect));
  state.SetBytesProcessed(state.iterations() * a.bgra.size());
}
BENCHMARK(BM_ChangedRectEverywhere);

}  // namespace
