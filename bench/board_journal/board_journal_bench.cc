// RestorePage of a 10,000-object journal against the floor of that work:
// reading the same file line by line and splitting each line into fields.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ppapi-board/record/fake_journaled_page.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/record/util.h"

namespace {

constexpr int kObjects = 10000;

const std::string& JournalPath() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/journal_bench_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string file = dir + "/1-1";
    std::ofstream out(file);
    for (int i = 0; i < kObjects; ++i) {
      switch (i % 3) {
        case 0:
          out << "0,b" << i << ",1,4278190080,0,3.000000";
          for (int p = 0; p < 20; ++p)
            out << ",3.000000," << p * 1.5 << ".000000," << i % 700
                << ".250000";
          break;
        case 1:
          out << "2,r" << i << ",1,4278190335,1,2.000000,10.000000,"
              << "110.000000,20.000000,80.000000";
          break;
        default:
          out << "3,l" << i << ",1,4278190080,0,2.000000,0.000000,0.000000,"
              << "50.000000,50.000000";
      }
      out << "\n";
    }
    return file;
  }();
  return path;
}

void BM_RestorePage(benchmark::State& state) {
  ToolPathSerialize journal;
  for (auto _ : state) {
    auto page = std::make_shared<FakeJournaledPage>(JournalPath());
    journal.RestorePage(page, false);
    if (page->added.size() != kObjects)
      state.SkipWithError("objects lost");
  }
}
BENCHMARK(BM_RestorePage)->Unit(benchmark::kMillisecond);

void BM_ReadAndSplit(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(JournalPath());
    std::string line;
    size_t fields = 0;
    while (std::getline(in, line))
      fields += StrSplit(line, ",").size();
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_ReadAndSplit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
