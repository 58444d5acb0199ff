// The text tool's wrapping of a text of the longest kept length (16,384
// bytes of words, one paragraph) on a 960-pixel canvas, at font sizes 24
// (many short lines) and 0.5 (few long ones), beside one measurement of
// the whole text in the same font: the cost of wrapping in measurements.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ppapi-board/record/util.h"
#include "ppapi-board/tools/text_tool.h"

namespace {

std::string LongText() {
  const std::string words[] = {"board ",           "lesson ", "a ",
                               "\xc3\xa4quation ", "W ",      "interactive "};
  std::string text;
  for (size_t i = 0; text.size() < TextTool::kMaxTextBytes; ++i)
    text += words[i % 6];
  text.resize(TextTool::kMaxTextBytes);
  return text;
}

void BM_Wrap(benchmark::State& state, float size) {
  const std::string text = LongText();
  SkFont font(nullptr, size);
  std::vector<std::string> lines;
  for (auto _ : state) {
    TextTool::WrapText(
        text, 960, size,
        [&](const std::string& s) { return GetLengthOfText(s, font); }, lines);
    benchmark::DoNotOptimize(lines.data());
  }
  state.counters["lines"] = static_cast<double>(lines.size());
}

void BM_MeasureOnce(benchmark::State& state, float size) {
  const std::string text = LongText();
  SkFont font(nullptr, size);
  for (auto _ : state)
    benchmark::DoNotOptimize(GetLengthOfText(text, font));
}

BENCHMARK_CAPTURE(BM_Wrap, size_24, 24.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeasureOnce, size_24, 24.0f)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Wrap, size_0_5, 0.5f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeasureOnce, size_0_5, 0.5f)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
