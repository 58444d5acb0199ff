/*
 * Checks the parts of pp::Var that need no host object: type tests, typed reads, equality and the
 * narrowing of doubles to 32-bit integers. Each case builds its values on the spot and shares no
 * state with another.
 */
#include "ppapi/cpp/var.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ppapi/cpp/module.h"

namespace pp {
// Defined only because the library expects the plug-in to supply it; no test here asks for a
// module.
Module* CreateModule() {
  return nullptr;
}
}  // namespace pp

namespace {

TEST(VarTest, PlainValuesAndTypeTests) {
  EXPECT_TRUE(pp::Var().is_undefined());
  EXPECT_TRUE(pp::Var(pp::Var::Null()).is_null());
  EXPECT_TRUE(pp::Var(true).AsBool());
  pp::Var i(int32_t{7});
  EXPECT_TRUE(i.is_int() && i.is_number() && !i.is_double());
  EXPECT_EQ(i.AsDouble(), 7.0);
  pp::Var d(2.5);
  EXPECT_TRUE(d.is_double() && d.is_number());
  EXPECT_EQ(pp::Var(true).AsInt(), 0);  // not a number
  EXPECT_EQ(pp::Var(int32_t{3}), pp::Var(int32_t{3}));
  // The type counts as well as the value.
  EXPECT_FALSE(pp::Var(int32_t{3}) == pp::Var(3.0));
}

TEST(VarTest, AsIntTruncatesAndWrapsDoubles) {
  struct {
    double in;
    int32_t out;
  } cases[] = {
      {100.7, 100},
      {-100.7, -100},
      {2147483647.0, 2147483647},
      {-2147483648.0, std::numeric_limits<int32_t>::min()},
      {2147483648.0, std::numeric_limits<int32_t>::min()},
      {4294901760.0, -65536},  // an opaque colour sent unsigned
      {4294967296.0 + 5, 5},
      {-4294967296.0 - 5.9, -5},
      {std::nan(""), 0},
      {INFINITY, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pp::Var(c.in).AsInt(), c.out) << c.in;
}

}  // namespace
