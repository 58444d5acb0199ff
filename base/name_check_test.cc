/*
 * Checks IsSafeName with names at the edges of its rules: dots inside a longer name pass, while
 * separators and shell characters fail.
 */
#include "base/name_check.h"

#include <string>

#include <gtest/gtest.h>

namespace lorvan {
namespace {

TEST(NameCheck, AcceptsPlainNames) {
  for (const char* n : {"a", "room-12_b.log", "..a", "a..", ".hidden", "A9"})
    EXPECT_TRUE(IsSafeName(n)) << n;
}

TEST(NameCheck, RejectsNamesThatCouldLeaveTheirFolder) {
  // Held as std::string with an explicit length, since a C string would end at the zero byte and
  // test only "a".
  const std::string kCases[] = {
      "",     ".",     "..",    "a/b", "/abs", "../up",
      "a\\b", "a b",   "a:b",   "a*",  "é",    std::string("a\0b", 3),
      "a\nb", "~user", "$HOME", "a;b",
  };
  for (const std::string& n : kCases)
    EXPECT_FALSE(IsSafeName(n)) << n;
}

TEST(NameCheck, LengthLimit) {
  EXPECT_TRUE(IsSafeName(std::string(128, 'a')));
  EXPECT_FALSE(IsSafeName(std::string(129, 'a')));
  EXPECT_TRUE(IsSafeName("abcd", 4));
  EXPECT_FALSE(IsSafeName("abcde", 4));
}

}  // namespace
}  // namespace lorvan
