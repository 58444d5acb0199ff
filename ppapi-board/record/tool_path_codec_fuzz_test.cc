// Seeded random edits of the example lines: the reader never crashes, and
// every line it accepts is a fixed point after one write and read.
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "ppapi-board/record/fake_journaled_page.h"
#include "ppapi-board/record/tool_path_codec.h"

namespace {

const char* const kSeeds[] = {
    "0,p1,1,4294901760,0,3.000000,3.000000,10.000000,20.000000,2.500000,"
    "11.000000,21.000000",
    "8,p9,1,3338665728,0,12.000000,12.000000,5.000000,5.000000",
    "1,p2,1,4278190080,2.000000,10.000000,10.000000,100.000000,50.000000",
    "2,p3,1,4278190335,1,2.000000,10.000000,110.000000,20.000000,80.000000",
    "3,p4,1,4278190080,1,2.000000,0.000000,0.000000,50.000000,50.000000",
    "4,p5,1,4278190080,24.000000,Hello%a&B*2@v world####second line,"
    "100.000000,200.000000",
    "5,p6,1,4278190080,1,2.000000,10.000000,110.000000,20.000000,80.000000,"
    "0.000000,0.000000,0.000000",
    "6,p7,1,4278190080,1,2.000000,10.000000,110.000000,20.000000,80.000000,"
    "60.000000,20.000000,10.000000,80.000000,110.000000,80.000000",
    "7,p8,1,4278190080,2.000000,10.000000,310.000000,20.000000,220.000000,3",
};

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
  char tmpl[] = "/tmp/codec_fuzz_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto page = std::make_shared<FakeJournaledPage>(dir + "/1-1");
  // Every picture number names the same unreadable file: the reader opens
  // whatever number a mutation produced only when it exists.
  for (const char* n : {"3", "0", "1", "2", "30", "33", "13", "23"})
    std::ofstream(dir + "/1-1_img_" + n + ".png") << "x";
  std::mt19937 rng(20261219);
  int accepted = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string line = Mutate(kSeeds[rng() % std::size(kSeeds)], rng);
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
  std::filesystem::remove_all(dir);
}

}  // namespace
