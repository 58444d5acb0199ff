/*
 * Checks the mask built from key and table, the position of the scrambled windows and the
 * independence from how a buffer is split. The fixture supplies a test table through the
 * environment. A buffer of zeros shows the mask itself, since 0 XOR m is m; with random data,
 * pieces are compared with a result made in one call.
 */
#include "media_ext/mx_qk1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "media_ext/testing/qk1_table.h"

namespace {

using media_ext_testing::TestQk1Constant;

class Qk1Test : public ::testing::Test {
 protected:
  lorvan::ScopedEnv table_{"LORVAN_QK1_TABLE",
                           media_ext_testing::TestQk1TableHex().c_str()};
};

TEST_F(Qk1Test, MaskIsTheKeysLowBytePlusTheTable) {
  uint8_t mask[kQk1MaskSize];
  // Only the low byte, 0x34, may count; the higher bytes are there to show that.
  get_qk1_decypt_mask(mask, 0x7fff1234);
  for (int i = 0; i < kQk1MaskSize; ++i)
    EXPECT_EQ(mask[i], static_cast<uint8_t>(0x34 + TestQk1Constant(i))) << i;

  // No table: every byte is the key's low byte.
  {
    lorvan::ScopedEnv no_table("LORVAN_QK1_TABLE", "");
    get_qk1_decypt_mask(mask, 0x1ab);
    for (uint8_t m : mask)
      EXPECT_EQ(m, 0xab);
  }

  // A table that is not 134 hex digits counts as none.
  uint8_t table[kQk1MaskSize];
  const std::string not_hex(134, 'g');
  // One text has the wrong length, the other the right length but no hex digits.
  for (const char* bad : {"00", not_hex.c_str()}) {
    lorvan::ScopedEnv bad_table("LORVAN_QK1_TABLE", bad);
    EXPECT_FALSE(mx_qk1_table(table));
    EXPECT_EQ(std::vector<uint8_t>(table, table + kQk1MaskSize),
              std::vector<uint8_t>(kQk1MaskSize, 0));
  }
}

TEST_F(Qk1Test, OneWindowOf67BytesPerUnit) {
  uint8_t mask[kQk1MaskSize];
  get_qk1_decypt_mask(mask, 0);  // the table itself: no zero byte
  std::vector<uint8_t> buf(35000, 0);
  decypt_block_qk1(0, buf.data(), static_cast<int>(buf.size()), mask);
  struct Window {
    int first, last;
  };
  // Units 0, 1 and 67 (67 mod 67 = 0).
  for (Window w : {Window{0, 66}, Window{513, 579}, Window{34304, 34370}}) {
    for (int x = w.first; x <= w.last; ++x)
      ASSERT_EQ(buf[x], mask[x - w.first]) << x;
    // The bytes next to a window must be untouched; the first window has none before it.
    if (w.first > 0) {
      EXPECT_EQ(buf[w.first - 1], 0) << w.first;
    }
    EXPECT_EQ(buf[w.last + 1], 0) << w.last;
  }
  // Counting nonzero bytes works because no mask byte is zero; a stray window would raise the sum.
  int changed = 0;
  for (uint8_t b : buf)
    changed += b != 0;
  // Units 0 to 68; the last window (34817..34883) ends inside the buffer.
  EXPECT_EQ(changed, 69 * kQk1MaskSize);
}

TEST_F(Qk1Test, AnySplitGivesTheWholeBufferResult) {
  uint8_t mask[kQk1MaskSize];
  get_qk1_decypt_mask(mask, 70000);
  // Fixed seed, so a failure repeats.
  std::mt19937 rng(7);
  std::vector<uint8_t> plain(70000);
  for (auto& b : plain)
    b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> whole = plain;
  decypt_block_qk1(0, whole.data(), static_cast<int>(whole.size()), mask);
  // Without a change here the comparisons below would prove nothing.
  ASSERT_NE(whole, plain);

  // Lengths just below and at the window size of 67 and the unit size of 512, plus very short
  // pieces and several units at once.
  for (int step : {1, 7, 66, 67, 511, 512, 4096}) {
    std::vector<uint8_t> split = plain;
    for (size_t at = 0; at < split.size(); at += step) {
      int n = static_cast<int>(std::min<size_t>(step, split.size() - at));
      decypt_block_qk1(static_cast<int64_t>(at), split.data() + at, n, mask);
    }
    EXPECT_EQ(split, whole) << step;
  }
  // Pieces that start and end inside windows.
  for (int i = 0; i < 200; ++i) {
    // at is below the size, so n is at least 1 and the piece ends inside the buffer.
    size_t at = rng() % plain.size();
    size_t n = std::min<size_t>(1 + rng() % 2000, plain.size() - at);
    std::vector<uint8_t> piece(plain.begin() + at, plain.begin() + at + n);
    decypt_block_qk1(static_cast<int64_t>(at), piece.data(),
                     static_cast<int>(n), mask);
    ASSERT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + at))
        << at << "+" << n;
  }
  // Twice is the input again; no length does nothing.
  decypt_block_qk1(0, whole.data(), static_cast<int>(whole.size()), mask);
  EXPECT_EQ(whole, plain);
  decypt_block_qk1(0, whole.data(), 0, mask);
  decypt_block_qk1(0, whole.data(), -5, mask);
  EXPECT_EQ(whole, plain);
}

}  // namespace
