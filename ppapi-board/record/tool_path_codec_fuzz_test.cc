// Seeded random edits of the example lines: the reader never crashes, and
// every line it accepts is a fixed point after one write and read.
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "ppapi-board/record/fake_journaled_page.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/tool_path_examples.h"

namespace {

const char kAlphabet[] = "0123456789,.-+eE xXinfa#%&B*2@v\r\n";

std::string Mutate(std::string s, std::mt19937& rng) {
  int edits = 1 + rng() % 4;
  for (int i = 0; i < edits; ++i) {
    size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    char c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
    switch (rng() % 3) {
      case 0:
        s.insert(pos, 1, c);
        break;
      case 1:
        if (pos < s.size())
          s.erase(pos, 1 + rng() % 3);
        break;
      default:
        if (pos < s.size())
          s[pos] = c;
        break;
    }
  }
  return s;
}

TEST(CodecFuzzTest, AcceptedLinesAreFixedPoints) {
  const lorvan::TempDir temp("codec_fuzz");
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.str();
  auto page = std::make_shared<FakeJournaledPage>(dir + "/1-1");
  // Every picture number names the same unreadable file: the reader opens
  // whatever number a mutation produced only when it exists.
  for (const char* n : {"3", "0", "1", "2", "30", "33", "13", "23"})
    std::ofstream(dir + "/1-1_img_" + n + ".png") << "x";
  std::mt19937 rng(20261219);
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string line = Mutate(kExamples[rng() % kExampleKinds], rng);
    ToolPathList list;
    GetToolPathFromString(line, list, page);
    if (list.empty())
      continue;
    ++accepted;
    std::string once = GetStringFromToolPath(std::move(list[0]));
    if (once.empty())
      continue;  // an id holding a line break
    ToolPathList again;
    GetToolPathFromString(once, again, page);
    ASSERT_EQ(again.size(), 1u) << line << "\n" << once;
    ASSERT_EQ(GetStringFromToolPath(std::move(again[0])), once) << line;
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace
