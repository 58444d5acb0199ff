/*
 * Calls the beauty functions by name through the fixture's Call and checks two things for each:
 * the answer text and what the recording library saw. The first test turns the last
 * SetBeautyParams log entry back into floats and compares it with the defaults plus the changed
 * fields. A second table runs each row on a fresh engine, with the library given, absent or made
 * to answer false. The closing test calls the three number readers directly, since their rounding
 * and scaling decide the values in the record.
 */
#include <gtest/gtest.h>

#include <json/reader.h>

#include <map>
#include <string>
#include <vector>

#include "libvqe/family_test_support.h"
#include "libvqe/vqe_exports.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Calls = std::vector<std::string>;

// Keeps the two sides of the record comparison together: SentRecord decodes what went out,
// Defaults gives what an empty request should send.
class BeautyFunctionsTest : public vqe_testing::FamilyTest {
 protected:
  // The record the library received last, as 33 floats.
  std::vector<float> SentRecord() {
    // The record test sends one record per case on the same engine, so the newest entry is the one
    // that belongs to the case being checked. With no call at all the empty vector can't equal 33
    // defaults, and the comparison fails.
    Calls calls = strova_testing::CallsOf("SetBeautyParams");
    if (calls.empty())
      return {};
    // A log entry is JSON text like ["SetBeautyParams",[0.0,...]]: index 0 holds the operation
    // name and index 1 the floats.
    Json::Value entry;
    Json::Reader().parse(calls.back(), entry);
    std::vector<float> record;
    for (const Json::Value& v : entry[1])
      record.push_back(v.asFloat());
    return record;
  }
  // Fields 28 and 29 start at 80 and 100, the others at 0. These remain when the page leaves out
  // greenSmooth and greenSpill, as the "null" and "{}" rows show.
  static std::vector<float> Defaults() {
    std::vector<float> record(33, 0);
    record[28] = 80;
    record[29] = 100;
    return record;
  }
};

// Most keys lose their fraction and are divided by 100: sharpen 45.9 becomes 45, then 0.45. Five
// green keys go through unscaled, so greenSmooth 12.5 stays 12.5, but greenThreshold 40 becomes
// 0.4. Text, booleans and arrays leave their field alone. bigEye and enlargeEye share field 4: 30
// and 60 give 0.6, while 30 and "60" give 0.3 because the text is skipped.
TEST_F(BeautyFunctionsTest, SetBeautyBaseBuildsTheWholeRecord) {
  GiveLibrary();
  struct Case {
    const char* params;
    std::map<int, float> changed;  // field index (from 0) -> value
  } cases[] = {
      {"null", {}},
      {"{}", {}},
      {"{\"smooth\":50,\"whiten\":\"80\"}", {{0, 0.5f}}},
      {"{\"bigEye\":30,\"enlargeEye\":60}", {{4, 0.6f}}},
      {"{\"bigEye\":30,\"enlargeEye\":\"60\"}", {{4, 0.3f}}},
      {"{\"greenSmooth\":12.5}", {{28, 12.5f}}},
      {"{\"sharpen\":45.9,\"glow\":true,\"mouth\":[1],\"eyeDist\":-20}",
       {{3, 0.45f}, {14, -0.2f}}},
      {"{\"makeupBluhher\":10,\"3DWhithTeethRatio\":20,\"greenConstrast\":3,"
       "\"greenGama\":0.5,\"greenSpill\":7,\"greenThreshold\":40}",
       {{16, 0.1f}, {26, 0.2f}, {30, 3}, {32, 0.5f}, {29, 7}, {27, 0.4f}}},
      {"{\"saturate\":1,\"slimFace\":2,\"slimBody\":3,\"smallface\":4,"
       "\"narrownose\":5,\"strTop\":6,\"strBottom\":7,\"makeupLips\":8,"
       "\"makeupFacial\":9,\"makeupEye\":11,\"makeupBrow\":12,"
       "\"makeupTypeEyeliner\":13,\"makeupTypeEyeLash\":14,"
       "\"3DEyeAngleRatio\":15,\"ReddenStrength\":16,\"contrastStrength\":17,"
       "\"saturationStrength\":18,\"sharpFace\":19,\"greenBrightness\":-4}",
       {{2, 0.01f},
        {8, 0.03f},
        {7, 0.02f},
        {9, 0.04f},
        {10, 0.05f},
        {12, 0.06f},
        {13, 0.07f},
        {15, 0.08f},
        {17, 0.09f},
        {18, 0.11f},
        {19, 0.12f},
        {20, 0.13f},
        {21, 0.14f},
        {22, 0.15f},
        {23, 0.16f},
        {24, 0.17f},
        {25, 0.18f},
        {5, 0.19f},
        {31, -4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(Call("SetBeautyBase", c.params), kOk);
    std::vector<float> expected = Defaults();
    // Only the differing fields are listed per case, which leaves the rest of the record to be
    // checked against its default.
    for (const auto& [index, value] : c.changed)
      expected[index] = value;
    // Compares all 33 floats exactly. As the cases share one engine, a value carried over from an
    // earlier request would show up here.
    EXPECT_EQ(SentRecord(), expected);
  }
}

// The functions differ in how they treat a refusal: a false from SetBeautyParam or SetBeautyParams
// fails the call, while a false from EnableBeauty still answers kOk. CloseBeauty succeeds even
// without a library. SwitchBeauty takes any non-zero number as on, so state 2 sends true, but the
// boolean true is rejected. The logged 0.30000001192092896 is 0.3 after passing through a float.
TEST_F(BeautyFunctionsTest, LibraryAnswersAndParameterErrors) {
  struct Case {
    bool library;
    const char* library_answer;  // operation answering false, or null
    const char* name;
    const char* params;
    const char* answer;
    // The complete log for the row, in order. An empty list demands that a rejected request never
    // reached the library.
    Calls library_calls;
  } cases[] = {
      {true,
       nullptr,
       "UpdateBeautyBase",
       "{\"key\":\"smooth\",\"value\":0.3}",
       kOk,
       {R"(["SetBeautyParam","smooth",0.30000001192092896])"}},
      {true,
       nullptr,
       "UpdateBeautyBase",
       "{\"key\":\"anyKey\",\"value\":7}",
       kOk,
       {R"(["SetBeautyParam","anyKey",7.0])"}},
      {true,
       nullptr,
       "UpdateBeautyBase",
       "{\"key\":\"smooth\",\"value\":\"0.3\"}",
       kFailed,
       {}},
      {true,
       nullptr,
       "UpdateBeautyBase",
       "{\"key\":1,\"value\":0.3}",
       kFailed,
       {}},
      {true, nullptr, "UpdateBeautyBase", "null", kFailed, {}},
      {true,
       "SetBeautyParam",
       "UpdateBeautyBase",
       "{\"key\":\"smooth\",\"value\":1}",
       kFailed,
       {R"(["SetBeautyParam","smooth",1.0])"}},
      {true,
       "SetBeautyParams",
       "SetBeautyBase",
       "{}",
       kFailed,
       {R"(["SetBeautyParams",[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,)"
        R"(0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,)"
        R"(0.0,80.0,100.0,0.0,0.0,0.0]])"}},
      {true, nullptr, "SetBeautyBase", "[1]", kFailed, {}},
      {true,
       nullptr,
       "SwitchBeauty",
       "{\"state\":2}",
       kOk,
       {R"(["EnableBeauty",true])"}},
      {true,
       nullptr,
       "SwitchBeauty",
       "{\"state\":0}",
       kOk,
       {R"(["EnableBeauty",false])"}},
      {true,
       "EnableBeauty",
       "SwitchBeauty",
       "{\"state\":1}",
       kOk,
       {R"(["EnableBeauty",true])"}},
      {true, nullptr, "SwitchBeauty", "{\"state\":true}", kFailed, {}},
      {true, nullptr, "SwitchBeauty", "null", kFailed, {}},
      {true,
       nullptr,
       "CloseBeauty",
       "null",
       kOk,
       {R"(["CloseBeautyFilters"])"}},
      {false, nullptr, "CloseBeauty", "null", kOk, {}},
      {false, nullptr, "SetBeautyBase", "{}", kFailed, {}},
      {false,
       nullptr,
       "UpdateBeautyBase",
       "{\"key\":\"smooth\",\"value\":1}",
       kFailed,
       {}},
      {false, nullptr, "SwitchBeauty", "{\"state\":1}", kFailed, {}},
      {true, nullptr, "SetBeautyFilter", "{}", kFailed, {}},
      {true, nullptr, "SetMakeupFilters", "{}", kFailed, {}},
      {true, nullptr, "SetBeautyVirtual", "{}", kFailed, {}},
      {true, nullptr, "DownloadBeautyRc", "{}", kFailed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.params);
    // The whole log is compared below, so a row must start with nothing left from the one before,
    // neither calls nor a forced answer.
    FreshEngine();
    if (c.library)
      GiveLibrary();
    // The forced false comes from the library itself, which is why such rows still expect the call
    // in the log.
    if (c.library_answer)
      strova_testing::SetAnswer(c.library_answer, false);
    EXPECT_EQ(Call(c.name, c.params), c.answer);
    EXPECT_EQ(strova_testing::CallLog(), c.library_calls);
  }
}

TEST_F(BeautyFunctionsTest, TheThreeQueriesAnswerTheEmptyText) {
  GiveLibrary();
  for (const char* name :
       {"GetBeautyBaseInfo", "GetBeautyFilterInfo", "GetBeautyVirtualInfo"}) {
    SCOPED_TRACE(name);
    // Without an earlier result, a query that wrongly returned the previous text could pass
    // unnoticed.
    Call("ChangeTitleColor", "null");  // leaves a result text behind
    // The expected text is entirely empty, without the code and data wrapper other functions
    // answer with.
    EXPECT_EQ(Call(name, "{\"x\":1}"), "");
  }
  EXPECT_TRUE(strova_testing::CallLog().empty());
}

// Shows the three readers side by side. For -7.9, ParseBase drops the fraction towards zero and
// divides by 100, giving -0.07; ParseGreenBase keeps -7.9; ParseVender gives -7. Text, booleans,
// arrays, null and missing keys write nothing.
TEST_F(BeautyFunctionsTest, NumberReaders) {
  Json::Value params;
  Json::Reader().parse(
      R"({"i":45,"r":45.9,"n":-7.9,"t":"45","b":true,"a":[1],"z":null})",
      params);
  struct Case {
    const char* key;
    float base, green;
    int vender;
  } cases[] = {
      {"i", 0.45f, 45, 45}, {"r", 0.45f, 45.9f, 45}, {"n", -0.07f, -7.9f, -7},
      {"t", 9, 9, 9},       {"b", 9, 9, 9},          {"a", 9, 9, 9},
      {"z", 9, 9, 9},       {"missing", 9, 9, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // No numeric row yields 9, so a 9 afterwards proves that the reader left the variable
    // untouched.
    float base = 9, green = 9;
    int vender = 9;
    ParseBase(params, c.key, base);
    ParseGreenBase(params, c.key, green);
    ParseVender(params, c.key, vender);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(green, c.green);
    EXPECT_EQ(vender, c.vender);
  }
  // A null value in place of the parameter object must also leave the target as it was.
  Json::Value none;
  float kept = 3;
  ParseBase(none, "smooth", kept);
  EXPECT_EQ(kept, 3);
}

}  // namespace
