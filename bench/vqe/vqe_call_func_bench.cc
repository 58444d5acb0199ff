// CallFunc throughput on one thread: a cheap function, the performance
// query, and, as the floor, jsoncpp parsing the same request and writing a
// result the same way.
#include <benchmark/benchmark.h>
#include <json/reader.h>
#include <json/writer.h>

#include <cstring>
#include <memory>

#include "libvqe/vqe_impl.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

void CallFuncLoop(benchmark::State& state, const char* request) {
  auto engine = std::make_unique<VQEImple>(nullptr);
  size_t bytes = 0;
  for (auto _ : state) {
    const char* answer = engine->CallFunc(request);
    bytes += std::strlen(answer);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["answer_bytes"] =
      benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}

void BM_CallFuncInitVQE(benchmark::State& state) {
  CallFuncLoop(state, "{\"funcName\":\"InitVQE\",\"params\":{}}");
}
BENCHMARK(BM_CallFuncInitVQE);

void BM_CallFuncGetCurrentPerform(benchmark::State& state) {
  CallFuncLoop(state, "{\"funcName\":\"GetCurrentPerform\",\"params\":{}}");
}
BENCHMARK(BM_CallFuncGetCurrentPerform);

void BM_CallFuncUnknownName(benchmark::State& state) {
  CallFuncLoop(state, "{\"funcName\":\"NoSuchFunction\",\"params\":{}}");
}
BENCHMARK(BM_CallFuncUnknownName);

// The reference: what any dispatch over jsoncpp pays at least.
void BM_JsonRoundTripReference(benchmark::State& state) {
  const char* request = "{\"funcName\":\"InitVQE\",\"params\":{}}";
  for (auto _ : state) {
    Json::Value root;
    Json::Reader reader;
    reader.parse(request, request + std::strlen(request), root, false);
    Json::Value result;
    result["code"] = 0;
    result["data"]["initVQE"] = 1;
    Json::FastWriter writer;
    std::string text = writer.write(result);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonRoundTripReference);

}  // namespace

BENCHMARK_MAIN();
