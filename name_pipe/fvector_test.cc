/*
 * Takes one buffer through its operations in turn; each step starts from the state the last one
 * left, so their order matters.
 */
#include "name_pipe/fvector.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string Held(const fvector<char>& buffer) {
  return std::string(buffer.data(), buffer.size());
}

TEST(FvectorTest, ResizeEnlargeAndConsumeKeepTheHeldBytes) {
  fvector<char> buffer;
  ASSERT_TRUE(buffer.resize(8, 'x'));
  EXPECT_EQ(buffer.capacity(), 8u);
  EXPECT_EQ(buffer.size(), 0u);
  // The fill covers the whole capacity although no element is held yet.
  EXPECT_EQ(std::string(buffer.data(), 8), "xxxxxxxx");

  // A resize to 0 keeps the storage as it is.
  const char* storage = buffer.data();
  ASSERT_TRUE(buffer.resize(0, 'y'));
  EXPECT_EQ(buffer.data(), storage);
  EXPECT_EQ(buffer.capacity(), 8u);

  std::memcpy(buffer.tail(), "abcdef", 6);
  buffer.grow_size(6);
  ASSERT_TRUE(buffer.enlarge_size(16));
  EXPECT_EQ(buffer.capacity(), 24u);
  EXPECT_EQ(Held(buffer), "abcdef");

  buffer.consume(2);
  EXPECT_EQ(Held(buffer), "cdef");
  // Asking for 10 with 4 held empties the buffer but keeps its storage.
  buffer.consume(10);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(buffer.capacity(), 24u);
}

}  // namespace
