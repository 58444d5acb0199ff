/*
 * Checks the JSON reader and writer together with the value classes they share. Text goes through
 * CefParseJSON into a CefValue tree, is inspected through typed getters and written back by
 * CefWriteJSON, while other cases build the tree by hand or feed in malformed text and compare the
 * error code and position. The last test leaves JSON aside and pins down the ownership, conversion
 * and comparison rules of dictionaries, lists and values. The tests share no state and can run in
 * whatever order.
 */
#include "platform/cef/runtime/cef_parser.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(JsonTest, ParsesTypesAndWritesCompactSortedText) {
  CefRefPtr<CefValue> v = CefParseJSON(
      R"({"pClient":1,"mCode":"pc","big":3000000000,"f":1.5,"whole":2.0,
          "neg":-7,"t":true,"n":null,"list":[1,"x",{"k":[]}]})",
      JSON_PARSER_RFC);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->GetType(), VTYPE_DICTIONARY);
  CefRefPtr<CefDictionaryValue> d = v->GetDictionary();
  EXPECT_EQ(d->GetType("pClient"), VTYPE_INT);
  EXPECT_EQ(d->GetInt("pClient"), 1);
  // 3000000000 is above the 32-bit maximum of 2147483647, so it arrives as a double.
  EXPECT_EQ(d->GetType("big"), VTYPE_DOUBLE);
  EXPECT_EQ(d->GetDouble("big"), 3000000000.0);
  // The decimal point decides here: 2.0 stays a double although its value is whole.
  EXPECT_EQ(d->GetType("whole"), VTYPE_DOUBLE);
  EXPECT_EQ(d->GetInt("neg"), -7);
  EXPECT_EQ(d->GetType("n"), VTYPE_NULL);
  // An absent key reports VTYPE_INVALID, which keeps it apart from a key holding JSON null.
  EXPECT_EQ(d->GetType("missing"), VTYPE_INVALID);
  EXPECT_EQ(d->GetList("list")->GetString(1), "x");
  // Whole doubles keep their ".0" in the output. Without it, "whole" would be read back as
  // VTYPE_INT and the round trip below would fail, since values of different types are unequal.
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_DEFAULT),
            R"({"big":3000000000.0,"f":1.5,"list":[1,"x",{"k":[]}],)"
            R"("mCode":"pc","n":null,"neg":-7,"pClient":1,"t":true,)"
            R"("whole":2.0})");
  CefRefPtr<CefValue> again =
      CefParseJSON(CefWriteJSON(v, JSON_WRITER_PRETTY_PRINT), JSON_PARSER_RFC);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsEqual(v));
}

TEST(JsonTest, WritesBuiltValues) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  d->SetInt("pClient", 1);
  d->SetString("mCode", "pc");
  d->SetString("hostVersion", "8.8.9.1019.2");
  d->SetString("did", "12345678");
  d->SetString("text", "line\n\"q\" \xE4\xB8\xAD");
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetDictionary(d);
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_DEFAULT),
            "{\"did\":\"12345678\",\"hostVersion\":\"8.8.9.1019.2\","
            "\"mCode\":\"pc\",\"pClient\":1,"
            "\"text\":\"line\\n\\\"q\\\" \xE4\xB8\xAD\"}");
  CefRefPtr<CefValue> whole = CefValue::Create();
  whole->SetDouble(3.0);
  EXPECT_EQ(CefWriteJSON(whole, JSON_WRITER_DEFAULT), "3.0");
  EXPECT_EQ(CefWriteJSON(whole, JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION),
            "3");
  // A freshly created value is written as "null", whereas a null pointer gives empty text, so a
  // caller can tell the two apart.
  EXPECT_EQ(CefWriteJSON(CefValue::Create(), JSON_WRITER_DEFAULT), "null");
  EXPECT_EQ(CefWriteJSON(nullptr, JSON_WRITER_DEFAULT), "");
}

TEST(JsonTest, ErrorsCarryCodeAndPosition) {
  struct Case {
    std::string text;
    cef_json_parser_error_t code;
    std::string message;
  };
  const Case cases[] = {
      {"{\"a\":1,}", JSON_TRAILING_COMMA,
       "Line: 1, column: 8, Trailing comma not allowed."},
      {"{a:1}", JSON_UNQUOTED_DICTIONARY_KEY,
       "Line: 1, column: 2, Dictionary keys must be quoted."},
      {"[1,\n 2 x]", JSON_SYNTAX_ERROR, "Line: 2, column: 4, Syntax error."},
      {"[1] [2]", JSON_UNEXPECTED_DATA_AFTER_ROOT,
       "Line: 1, column: 5, Unexpected data after root element."},
      {"", JSON_SYNTAX_ERROR, "Line: 1, column: 1, Syntax error."},
      {"\"\\q\"", JSON_INVALID_ESCAPE,
       "Line: 1, column: 3, Invalid escape sequence."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cef_json_parser_error_t code = JSON_NO_ERROR;
    CefString message;
    EXPECT_FALSE(
        CefParseJSONAndReturnError(c.text, JSON_PARSER_RFC, code, message));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(message, c.message);
  }
  // Both outputs start with leftovers of a failure, so the checks pass only if success overwrites
  // them.
  cef_json_parser_error_t code = JSON_SYNTAX_ERROR;
  CefString message = "stale";
  CefRefPtr<CefValue> ok =
      CefParseJSONAndReturnError("[]", JSON_PARSER_RFC, code, message);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->GetType(), VTYPE_LIST);
  EXPECT_EQ(code, JSON_NO_ERROR);
  EXPECT_TRUE(message.empty());
}

TEST(JsonTest, TrailingCommasOnlyWhenAllowed) {
  // The string "x,]" looks like a trailing comma but is data, so it must survive when the option
  // is on. The lists and dictionaries each carry a real one.
  const char* text = R"({"a":[1,2,],"s":"x,]",})";
  EXPECT_FALSE(CefParseJSON(text, JSON_PARSER_RFC));
  CefRefPtr<CefValue> v = CefParseJSON(text, JSON_PARSER_ALLOW_TRAILING_COMMAS);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetDictionary()->GetList("a")->GetSize(), 2u);
  EXPECT_EQ(v->GetDictionary()->GetString("s"), "x,]");
}

TEST(JsonTest, DeepNestingIsRefused) {
  std::string ok(200, '['), deep(201, '[');
  ok += std::string(200, ']');
  deep += std::string(201, ']');
  EXPECT_TRUE(CefParseJSON(ok, JSON_PARSER_RFC));
  cef_json_parser_error_t code;
  CefString message;
  EXPECT_FALSE(
      CefParseJSONAndReturnError(deep, JSON_PARSER_RFC, code, message));
  EXPECT_EQ(code, JSON_TOO_MUCH_NESTING);
  // A million unclosed brackets must end in an ordinary failure; the nesting limit keeps such
  // input from driving the parser ever deeper.
  std::string huge(1000000, '[');
  EXPECT_FALSE(CefParseJSON(huge, JSON_PARSER_RFC));
}

TEST(ValuesTest, GettersAreLiveSettersCopy) {
  CefRefPtr<CefDictionaryValue> root = CefDictionaryValue::Create();
  CefRefPtr<CefDictionaryValue> child = CefDictionaryValue::Create();
  child->SetString("k", "v");
  // Setting stores a copy, so the later change to child doesn't reach root.
  root->SetDictionary("child", child);
  child->SetString("k", "changed later");
  EXPECT_EQ(root->GetDictionary("child")->GetString("k"), "v");
  // Getting returns a view onto the stored dictionary, so a write through a temporary result is
  // seen by the next getter.
  root->GetDictionary("child")->SetInt("n", 3);
  EXPECT_EQ(root->GetDictionary("child")->GetInt("n"), 3);
  // The copy is taken before "self" is added, so it holds just "child" and has size 1. Storing a
  // reference instead would make root contain itself.
  root->SetDictionary("self", root);
  EXPECT_EQ(root->GetDictionary("self")->GetSize(), 1u);

  CefRefPtr<CefListValue> list = CefListValue::Create();
  // Writing past the end grows the list: index 2 on an empty list gives size 3, with null in the
  // gap. After Remove(0), "third" moves down to index 1.
  list->SetString(2, "third");
  EXPECT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  EXPECT_EQ(list->GetType(9), VTYPE_INVALID);
  EXPECT_TRUE(list->Remove(0));
  EXPECT_FALSE(list->Remove(5));
  EXPECT_EQ(list->GetString(1), "third");

  CefRefPtr<CefValue> a = CefValue::Create();
  a->SetInt(4);
  // An int can be read as a double, but there is no conversion to text or bool: 4 gives "" and
  // false.
  EXPECT_EQ(a->GetDouble(), 4.0);
  EXPECT_EQ(a->GetString(), "");
  EXPECT_FALSE(a->GetBool());
  CefRefPtr<CefValue> b = a->Copy();
  EXPECT_TRUE(a->IsEqual(b));
  EXPECT_FALSE(a->IsSame(b));
  // Equality includes the type, so int 4 and double 4.0 differ.
  b->SetDouble(4.0);
  EXPECT_FALSE(a->IsEqual(b));

  CefRefPtr<CefDictionaryValue> sparse = CefDictionaryValue::Create();
  sparse->SetDictionary("empty", CefDictionaryValue::Create());
  sparse->SetList("none", CefListValue::Create());
  sparse->SetBool("kept", true);
  // Passing true leaves out empty child containers, so of three entries only "kept" remains.
  EXPECT_EQ(sparse->Copy(true)->GetSize(), 1u);
  EXPECT_EQ(sparse->Copy(false)->GetSize(), 3u);
}

}  // namespace
