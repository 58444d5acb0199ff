/*
 * Pins down how handlers read page params: which JSON values pass each type test, how a member
 * lookup treats missing keys and wrong containers, and which jsoncpp conversions succeed or throw.
 * Inputs are mostly parsed from JSON text, so the tests see the number types the parser picks.
 */
#include "libvqe/vqe_params.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>

namespace {

// A parse failure is recorded without stopping the test, since a fatal ASSERT cannot be used in a
// function that returns a value.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(Json::Reader().parse(text, v)) << text;
  return v;
}

TEST(VqeParamsTest, TypeTests) {
  struct Case {
    const char* json;
    bool text, flag, number, int32;
  } cases[] = {
      {"\"5\"", true, false, false, false},
      {"true", false, true, false, false},
      {"false", false, true, false, false},
      {"5", false, false, true, true},
      {"-2147483648", false, false, true, true},
      {"2147483647", false, false, true, true},
      {"2147483648", false, false, true, false},
      {"-2147483649", false, false, true, false},
      {"18446744073709551615", false, false, true, false},
      {"1500.0", false, false, true, true},
      {"1500.5", false, false, true, false},
      {"null", false, false, false, false},
      {"[]", false, false, false, false},
      {"{}", false, false, false, false},
  };
  for (const Case& c : cases) {
    // Copies the element out, because the parsed array is a temporary that ends with this
    // statement.
    Json::Value v = Parse(std::string("[") + c.json + "]")[0];
    SCOPED_TRACE(c.json);
    EXPECT_EQ(vqe_params::IsText(v), c.text);
    EXPECT_EQ(vqe_params::IsFlag(v), c.flag);
    EXPECT_EQ(vqe_params::IsNumber(v), c.number);
    // The value decides, not the spelling: 1500.0 passes, while 1500.5 and 2147483648, one past
    // the maximum, do not.
    EXPECT_EQ(vqe_params::IsInt32(v), c.int32);
  }
}

TEST(VqeParamsTest, MemberLookupTreatsAbsentAndNullAlikeAndThrowsOnNonObjects) {
  Json::Value params = Parse(R"({"a":1,"n":null})");
  EXPECT_EQ(vqe_params::Member(params, "a").asInt(), 1);
  EXPECT_TRUE(vqe_params::Member(params, "n").isNull());
  EXPECT_TRUE(vqe_params::Member(params, "absent").isNull());
  EXPECT_TRUE(vqe_params::Member(Json::Value(), "a").isNull());
  EXPECT_THROW(vqe_params::Member(Parse("[1]"), "a"), std::exception);
  EXPECT_THROW(vqe_params::Member(Json::Value(5), "a"), std::exception);
  EXPECT_THROW(vqe_params::Member(Json::Value("t"), "a"), std::exception);
  // The conversions jsoncpp refuses throw too; CallFunc catches them.
  EXPECT_THROW(Json::Value("text").asInt(), std::exception);
  EXPECT_THROW(Json::Value(-1).asUInt(), std::exception);
  EXPECT_THROW(Parse("[1]").asString(), std::exception);
  // Conversion drops the fraction silently, so only IsInt32 can reject 2.7.
  EXPECT_EQ(Json::Value(2.7).asInt(), 2);
  EXPECT_EQ(Json::Value(true).asInt(), 1);
  EXPECT_EQ(Json::Value().asString(), "");
}

}  // namespace
