/*
 * Converts between JSON text and framework values. Reading streams the text through the nlohmann
 * parser into a builder, which keeps a stack of open containers and hangs each finished value on
 * the one above it, leaving the root as the result. A failure is turned into a framework error
 * code and a message with line and column. Writing goes the other way: a recursive walk builds a
 * JSON tree, which is then printed compactly or indented.
 */
#include "platform/cef/runtime/cef_parser.h"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Limits how many containers may be open at once: the 200th is accepted and the 201st ends the
// parse. This also bounds the depth of a parsed value when it is later walked recursively.
constexpr int kMaxDepth = 200;

// Builds framework values straight from the parser's events.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Keeps a reference, so the text must outlive the builder. It must also be the very text being
  // parsed, since error offsets are used as indexes into it.
  explicit ValueBuilder(const std::string& text) : text_(text) {}

  CefRefPtr<CefValue> result() const { return result_; }
  cef_json_parser_error_t error_code() const { return error_code_; }
  const std::string& error_message() const { return error_message_; }

  bool null() override { return Add(CefValue::Create()); }
  bool boolean(bool v) override {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetBool(v);
    return Add(value);
  }
  bool number_integer(number_integer_t v) override {
    CefRefPtr<CefValue> value = CefValue::Create();
    // Integers outside the int range become doubles: 2147483648 is stored as a double, and values
    // beyond 2^53 may lose their low digits.
    if (v >= INT_MIN && v <= INT_MAX)
      value->SetInt(static_cast<int>(v));
    else
      value->SetDouble(static_cast<double>(v));
    return Add(value);
  }
  bool number_unsigned(number_unsigned_t v) override {
    CefRefPtr<CefValue> value = CefValue::Create();
    if (v <= static_cast<number_unsigned_t>(INT_MAX))
      value->SetInt(static_cast<int>(v));
    else
      value->SetDouble(static_cast<double>(v));
    return Add(value);
  }
  bool number_float(number_float_t v, const string_t&) override {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDouble(v);
    return Add(value);
  }
  bool string(string_t& v) override {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetString(v);
    return Add(value);
  }
  bool binary(binary_t&) override { return Fail(JSON_SYNTAX_ERROR, 0); }
  bool start_object(std::size_t) override {
    // Returning false from an event makes the parser stop.
    if (stack_.size() >= kMaxDepth)
      return Fail(JSON_TOO_MUCH_NESTING, 0);
    Frame frame;
    frame.dictionary = CefDictionaryValue::Create();
    stack_.push_back(frame);
    return true;
  }
  bool key(string_t& k) override {
    // Held in the frame until the member's value is complete. Nested containers have frames of
    // their own and cannot overwrite it.
    stack_.back().key = k;
    return true;
  }
  bool end_object() override {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(stack_.back().dictionary);
    // Popped before Add, so that the finished container goes into its parent, or becomes the root
    // when no frame is left.
    stack_.pop_back();
    return Add(value);
  }
  bool start_array(std::size_t) override {
    if (stack_.size() >= kMaxDepth)
      return Fail(JSON_TOO_MUCH_NESTING, 0);
    Frame frame;
    frame.list = CefListValue::Create();
    stack_.push_back(frame);
    return true;
  }
  bool end_array() override {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetList(stack_.back().list);
    stack_.pop_back();
    return Add(value);
  }
  bool parse_error(std::size_t position,
                   const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    // The category is recovered from the wording of the library's message, so a change of wording
    // there turns a specific code into the general syntax error. The order of the tests matters:
    // in {"a":1,} the stray bracket stands where a key is expected, and the comma test must see it
    // before the key test. For [1,] the position is 4, the byte before the bracket is the comma,
    // and the code is JSON_TRAILING_COMMA, reported at column 4.
    cef_json_parser_error_t code = JSON_SYNTAX_ERROR;
    std::string what = ex.what();
    if (what.find("invalid string: forbidden character after backslash") !=
            std::string::npos ||
        what.find("'\\u' must be followed") != std::string::npos ||
        what.find("surrogate") != std::string::npos) {
      code = JSON_INVALID_ESCAPE;
    } else if (what.find("invalid string: ill-formed UTF-8") !=
               std::string::npos) {
      code = JSON_UNSUPPORTED_ENCODING;
    } else if (what.find("; expected end of input") != std::string::npos) {
      code = JSON_UNEXPECTED_DATA_AFTER_ROOT;
    } else if (!last_token.empty() &&
               (last_token.back() == ']' || last_token.back() == '}') &&
               PreviousNonBlank(position > 0 ? position - 1 : 0) == ',') {
      code = JSON_TRAILING_COMMA;
    } else if (what.find("object key") != std::string::npos && position > 0 &&
               position <= text_.size() && text_[position - 1] != '"' &&
               text_[position - 1] != '}') {
      code = JSON_UNQUOTED_DICTIONARY_KEY;
    }
    // nlohmann counts the offending character as read.
    return Fail(code, position > 0 ? position - 1 : 0);
  }

 private:
  // An open container. One of the two references is set, which is how Add tells a dictionary from
  // a list; the key is used for dictionaries alone.
  struct Frame {
    CefRefPtr<CefDictionaryValue> dictionary;
    CefRefPtr<CefListValue> list;
    std::string key;
  };

  // The last non-blank byte before offset, or 0.
  char PreviousNonBlank(size_t offset) const {
    while (offset > 0) {
      char c = text_[--offset];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
        return c;
    }
    return 0;
  }

  bool Add(CefRefPtr<CefValue> value) {
    if (stack_.empty()) {
      result_ = value;
      return true;
    }
    Frame& top = stack_.back();
    if (top.dictionary)
      top.dictionary->SetValue(top.key, value);
    else
      top.list->SetValue(top.list->GetSize(), value);
    return true;
  }

  bool Fail(cef_json_parser_error_t code, size_t offset) {
    // The first error wins; a later call leaves its code and message as they are.
    if (error_code_ != JSON_NO_ERROR)
      return false;
    error_code_ = code;
    // Line and column (1-based) of the offending byte.
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    error_message_ = "Line: " + std::to_string(line) +
                     ", column: " + std::to_string(column) + ", " +
                     Describe(code);
    return false;
  }

  static std::string Describe(cef_json_parser_error_t code) {
    switch (code) {
      case JSON_INVALID_ESCAPE:
        return "Invalid escape sequence.";
      case JSON_UNEXPECTED_TOKEN:
        return "Unexpected token.";
      case JSON_TRAILING_COMMA:
        return "Trailing comma not allowed.";
      case JSON_TOO_MUCH_NESTING:
        return "Too much nesting.";
      case JSON_UNEXPECTED_DATA_AFTER_ROOT:
        return "Unexpected data after root element.";
      case JSON_UNSUPPORTED_ENCODING:
        return "Unsupported encoding. JSON must be UTF-8.";
      case JSON_UNQUOTED_DICTIONARY_KEY:
        return "Dictionary keys must be quoted.";
      default:
        return "Syntax error.";
    }
  }

  const std::string& text_;
  std::vector<Frame> stack_;
  CefRefPtr<CefValue> result_;
  cef_json_parser_error_t error_code_ = JSON_NO_ERROR;
  std::string error_message_;
};

// Blanks out commas that stand (blanks aside) before a closing bracket,
// outside strings, so the strict parser accepts them.
std::string DropTrailingCommas(const std::string& text) {
  std::string out = text;
  bool in_string = false;
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ',') {
      // The comma is overwritten and not erased, which keeps the length and therefore the reported
      // columns: [1,2,] becomes [1,2 ]. In [1,,] only the second comma goes, and the parser still
      // rejects the rest.
      size_t j = out.find_first_not_of(" \t\r\n", i + 1);
      if (j != std::string::npos && (out[j] == ']' || out[j] == '}'))
        out[i] = ' ';
    }
  }
  return out;
}

nlohmann::json ToJson(const CefValue& value, int options) {
  switch (value.GetType()) {
    case VTYPE_BOOL:
      return value.GetBool();
    case VTYPE_INT:
      return value.GetInt();
    case VTYPE_DOUBLE: {
      double d = value.GetDouble();
      // With this option 3.0 is written as 3, otherwise as 3.0. The bound lies just under 2^53,
      // where each whole double converts to int64_t exactly; infinities and NaN are kept away from
      // the cast.
      if ((options & JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION) &&
          std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) {
        return static_cast<int64_t>(d);
      }
      return d;
    }
    case VTYPE_STRING:
      return value.GetString().ToString();
    case VTYPE_DICTIONARY: {
      nlohmann::json object = nlohmann::json::object();
      CefRefPtr<CefDictionaryValue> dict = value.GetDictionary();
      CefDictionaryValue::KeyList keys;
      dict->GetKeys(keys);
      for (const CefString& key : keys) {
        CefRefPtr<CefValue> child = dict->GetValue(key);
        // The option removes binary members from dictionaries only. In a list a binary value
        // becomes null, so the elements after it keep their index.
        if (child->GetType() == VTYPE_BINARY &&
            (options & JSON_WRITER_OMIT_BINARY_VALUES)) {
          continue;
        }
        // The library's default object type sorts its keys, so members are written in key order
        // whatever order GetKeys returns.
        object[key.ToString()] = ToJson(*child, options);
      }
      return object;
    }
    case VTYPE_LIST: {
      nlohmann::json array = nlohmann::json::array();
      CefRefPtr<CefListValue> list = value.GetList();
      for (size_t i = 0; i < list->GetSize(); ++i)
        array.push_back(ToJson(*list->GetValue(i), options));
      return array;
    }
    default:
      // Null values and types without a JSON form, such as binary, end here and are written as
      // null.
      return nullptr;
  }
}

}  // namespace

CefRefPtr<CefValue> CefParseJSONAndReturnError(
    const CefString& json_string,
    cef_json_parser_options_t options,
    cef_json_parser_error_t& error_code_out,
    CefString& error_msg_out) {
  std::string text = json_string;
  if (options & JSON_PARSER_ALLOW_TRAILING_COMMAS)
    text = DropTrailingCommas(text);
  ValueBuilder builder(text);
  bool ok = nlohmann::json::sax_parse(text, &builder,
                                      nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!ok || !builder.result()) {
    // The fallbacks make sure that a failed parse does not report JSON_NO_ERROR or an empty
    // message, even when the builder recorded nothing.
    error_code_out = builder.error_code() == JSON_NO_ERROR
                         ? JSON_SYNTAX_ERROR
                         : builder.error_code();
    error_msg_out = builder.error_message().empty()
                        ? std::string("Line: 1, column: 1, Syntax error.")
                        : builder.error_message();
    return nullptr;
  }
  error_code_out = JSON_NO_ERROR;
  error_msg_out.clear();
  return builder.result();
}

CefRefPtr<CefValue> CefParseJSON(const CefString& json_string,
                                 cef_json_parser_options_t options) {
  cef_json_parser_error_t code;
  CefString message;
  return CefParseJSONAndReturnError(json_string, options, code, message);
}

CefString CefWriteJSON(CefRefPtr<CefValue> node,
                       cef_json_writer_options_t options) {
  // A missing or invalid node gives an empty string, unlike a null value, which gives the text
  // "null".
  if (!node || node->GetType() == VTYPE_INVALID)
    return CefString();
  nlohmann::json json = ToJson(*node, options);
  const bool pretty = options & JSON_WRITER_PRETTY_PRINT;
  // An indent of -1 means one compact line. Non-ASCII text stays as UTF-8, and malformed bytes are
  // replaced, where the library's default handler would throw.
  std::string out = json.dump(pretty ? 3 : -1, ' ', false,
                              nlohmann::json::error_handler_t::replace);
  if (pretty)
    out += "\n";
  return out;
}
