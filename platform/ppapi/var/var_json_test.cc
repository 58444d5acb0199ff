#include "ppapi/var/var_json.h"

#include <gtest/gtest.h>

#include "ppapi/var/var_store.h"

namespace lorvan::ppapi {
namespace {

TEST(VarJsonTest, RoundTripKeepsTypes) {
  int64_t live = LiveVarObjects();
  auto in = nlohmann::json::parse(R"({
    "i": 5, "neg": -7, "big": 4294901760, "d": 1.5, "s": "héllo",
    "b": true, "n": null, "a": [1, "x", [2]], "o": {"k": {"deep": 1}},
    "buf": {"$arraybuffer": "AAEC/w=="}
  })");
  {
    ScopedVar v(JsonToVar(in));
    ScopedVar i(DictionaryGet(v.get(), "i"));
    EXPECT_EQ(i.get().type, PP_VARTYPE_INT32);
    ScopedVar big(DictionaryGet(v.get(), "big"));
    EXPECT_EQ(big.get().type, PP_VARTYPE_DOUBLE);
    ScopedVar buf(DictionaryGet(v.get(), "buf"));
    ASSERT_EQ(buf.get().type, PP_VARTYPE_ARRAY_BUFFER);
    EXPECT_EQ(*BufferOf(buf.get()), (std::vector<uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(VarToJson(v.get()), in);
  }
  EXPECT_EQ(LiveVarObjects(), live);  // every object released
}

TEST(VarJsonTest, LossyCasesAndCycles) {
  ScopedVar undef(MakeUndefined());
  EXPECT_TRUE(VarToJson(undef.get()).is_null());
  ScopedVar nan(MakeDouble(std::nan("")));
  EXPECT_TRUE(VarToJson(nan.get()).is_null());
  // A bad Base64 text stays an ordinary dictionary.
  ScopedVar bad(JsonToVar({{"$arraybuffer", "!!"}}));
  EXPECT_EQ(bad.get().type, PP_VARTYPE_DICTIONARY);

  // A dictionary holding itself is cut off instead of recursing forever.
  PP_Var d = MakeDictionary();
  DictionarySet(d, "self", d);
  nlohmann::json j = VarToJson(d);
  int depth = 0;
  for (const nlohmann::json* p = &j; p->is_object(); p = &(*p)["self"])
    ++depth;
  EXPECT_EQ(depth, kMaxVarDepth + 1);
  DictionaryDelete(d, "self");  // break the cycle so it can be freed
  ReleaseVar(d);
}

}  // namespace
}  // namespace lorvan::ppapi
