// Message round trips page -> plug-in -> page, and Graphics2D flushes of a
// 1920 x 1080 surface next to memcpy of the same 8 MB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ppapi/host/plugin_host.h"

namespace {

using lorvan::ppapi::PluginHost;
using lorvan::ppapi::PostedMessage;
using nlohmann::json;

// Set-up shared by the two plug-in benchmarks. A failed load returns early and leaves instance at
// 0, so callers test instance before use and skip with an error.
struct Loaded {
  Loaded() {
    std::string error;
    if (!host.Load(LORVAN_EXAMPLE_PLUGIN, &error))
      return;
    instance = host.CreateInstance({});
  }
  PluginHost host;
  PP_Instance instance = 0;
};

// Each message goes out only after the previous reply has arrived, so the figure is the latency of
// one trip, not the throughput of a full queue.
void BM_MessageRoundTrip(benchmark::State& state) {
  Loaded p;
  if (!p.instance) {
    state.SkipWithError("plug-in did not load");
    return;
  }
  json message = {{"n", 1}, {"text", "hello"}, {"list", {1, 2, 3}}};
  for (auto _ : state) {
    p.host.SendMessage(p.instance, message);
    PostedMessage reply;
    if (!p.host.WaitForMessage(nullptr, std::chrono::seconds(10), &reply)) {
      state.SkipWithError("no reply");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageRoundTrip)->UseRealTime();

void BM_Flush1080p(benchmark::State& state) {
  Loaded p;
  if (!p.instance) {
    state.SkipWithError("plug-in did not load");
    return;
  }
  p.host.ChangeView(p.instance, PP_Rect{{0, 0}, {1920, 1080}}, 1.0f);
  const int kBatch = 20;
  // Ends the wait only on a message that carries flushLoopDone, so other messages do not pass for
  // the end of a batch.
  auto done = [](const PostedMessage& m) {
    return m.data.is_object() && m.data.contains("flushLoopDone");
  };
  for (auto _ : state) {
    // One command asks for 20 flushes, which spreads the cost of the message trip over the whole
    // batch.
    p.host.SendMessage(p.instance, {{"cmd", "flushLoop"}, {"count", kBatch}});
    if (!p.host.WaitForMessage(done, std::chrono::seconds(60), nullptr)) {
      state.SkipWithError("flushes did not complete");
      return;
    }
    p.host.TakeMessages();
  }
  // Counted per flush, not per batch: one iteration adds 20 items and 20 x 8,294,400 = 165,888,000
  // bytes.
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * 1920LL * 1080 * 4);
}
BENCHMARK(BM_Flush1080p)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Memcpy1080p(benchmark::State& state) {
  const size_t n = 1920ull * 1080 * 4;
  // Both vectors are written when built, so first-touch page faults stay out of the timed loop.
  std::vector<uint8_t> a(n, 1), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
