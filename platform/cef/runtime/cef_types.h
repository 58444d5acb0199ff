// Plain value types and enumerations of the framework API.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_TYPES_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_TYPES_H_

#include <cstdint>

// 32-bit ARGB colour, alpha in the top byte.
typedef uint32_t cef_color_t;

constexpr cef_color_t CefColorSetARGB(uint32_t a,
                                      uint32_t r,
                                      uint32_t g,
                                      uint32_t b) {
  return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) |
         (b & 0xFF);
}
constexpr uint8_t CefColorGetA(cef_color_t c) {
  return (c >> 24) & 0xFF;
}
constexpr uint8_t CefColorGetR(cef_color_t c) {
  return (c >> 16) & 0xFF;
}
constexpr uint8_t CefColorGetG(cef_color_t c) {
  return (c >> 8) & 0xFF;
}
constexpr uint8_t CefColorGetB(cef_color_t c) {
  return c & 0xFF;
}

struct CefPoint {
  int x = 0;
  int y = 0;

  CefPoint() = default;
  CefPoint(int x, int y) : x(x), y(y) {}
  void Set(int x_val, int y_val) { x = x_val, y = y_val; }
  bool operator==(const CefPoint& o) const = default;
};

struct CefSize {
  int width = 0;
  int height = 0;

  CefSize() = default;
  CefSize(int w, int h) : width(w), height(h) {}
  void Set(int w, int h) { width = w, height = h; }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool operator==(const CefSize& o) const = default;
};

struct CefRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  CefRect() = default;
  CefRect(int x, int y, int w, int h) : x(x), y(y), width(w), height(h) {}
  void Set(int x_val, int y_val, int w, int h) {
    x = x_val, y = y_val, width = w, height = h;
  }
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  bool Contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool Contains(const CefPoint& p) const { return Contains(p.x, p.y); }
  bool operator==(const CefRect& o) const = default;
};

// Named framework threads of the browser process. UI is the main thread
// (whichever thread runs the UI loop); FILE and IO are task loops.
typedef enum {
  TID_UI,
  TID_FILE,
  TID_IO,
} cef_thread_id_t;
typedef cef_thread_id_t CefThreadId;

typedef enum {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
} cef_value_type_t;
typedef cef_value_type_t CefValueType;

typedef enum {
  // Strict RFC 8259 JSON.
  JSON_PARSER_RFC = 0,
  // Also accept a comma before a closing ']' or '}'.
  JSON_PARSER_ALLOW_TRAILING_COMMAS = 1 << 0,
} cef_json_parser_options_t;

typedef enum {
  JSON_NO_ERROR = 0,
  JSON_INVALID_ESCAPE,
  JSON_SYNTAX_ERROR,
  JSON_UNEXPECTED_TOKEN,
  JSON_TRAILING_COMMA,
  JSON_TOO_MUCH_NESTING,
  JSON_UNEXPECTED_DATA_AFTER_ROOT,
  JSON_UNSUPPORTED_ENCODING,
  JSON_UNQUOTED_DICTIONARY_KEY,
  JSON_PARSE_ERROR_COUNT
} cef_json_parser_error_t;

typedef enum {
  // Compact output.
  JSON_WRITER_DEFAULT = 0,
  JSON_WRITER_OMIT_BINARY_VALUES = 1 << 0,
  // Doubles with an integral value are written without a fraction.
  JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION = 1 << 1,
  JSON_WRITER_PRETTY_PRINT = 1 << 2,
} cef_json_writer_options_t;

typedef enum {
  STATE_DEFAULT = 0,
  STATE_ENABLED,
  STATE_DISABLED,
} cef_state_t;

typedef enum {
  LOGSEVERITY_DEFAULT,
  LOGSEVERITY_VERBOSE,
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO,
  LOGSEVERITY_WARNING,
  LOGSEVERITY_ERROR,
  LOGSEVERITY_DISABLE = 99
} cef_log_severity_t;

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_TYPES_H_
