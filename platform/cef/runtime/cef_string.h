// The framework's text type: UTF-8 held in a std::string. It converts
// implicitly from const char* (null gives the empty text) and std::string,
// and back to std::string.
#ifndef LORVAN_PLATFORM_CEF_RUNTIME_CEF_STRING_H_
#define LORVAN_PLATFORM_CEF_RUNTIME_CEF_STRING_H_

#include <string>
#include <string_view>
#include <utility>

class CefString : public std::string {
 public:
  CefString() = default;
  CefString(const char* s) : std::string(s ? s : "") {}
  CefString(const char* s, size_t n) : std::string(s ? s : "", s ? n : 0) {}
  CefString(const std::string& s) : std::string(s) {}
  CefString(std::string&& s) : std::string(std::move(s)) {}
  explicit CefString(std::string_view s) : std::string(s) {}

  CefString& operator=(const char* s) {
    assign(s ? s : "");
    return *this;
  }
  CefString& operator=(const std::string& s) {
    assign(s);
    return *this;
  }
  CefString& operator=(std::string&& s) {
    std::string::operator=(std::move(s));
    return *this;
  }

  std::string ToString() const { return *this; }
  void FromString(const std::string& s) { assign(s); }
  void FromASCII(const char* s) { assign(s ? s : ""); }
};

#endif  // LORVAN_PLATFORM_CEF_RUNTIME_CEF_STRING_H_
