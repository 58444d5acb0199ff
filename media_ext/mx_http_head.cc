/*
 * Turns buffered HTTP/1.x response bytes into a status and a header list, and vets the texts that
 * go into a request. ParseHead keeps no state between calls: it starts again at the first byte, so
 * after kNeedMore the caller passes the same bytes with more added. ParseHeaderLine serves both
 * directions, since IsHeaderBlock applies it to outgoing headers. Output parameters are written
 * only on success.
 */
#include "media_ext/mx_http_head.h"

#include <climits>

#include "base/string_util.h"
#include "base/url_escape.h"

namespace mx_http {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f)
    return false;
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

bool ParseDecimal(std::string_view text, int64_t* out) {
  if (text.empty())
    return false;
  int64_t v = 0;
  for (char c : text) {
    // Tested before the multiplication, because signed overflow is undefined. With v at
    // 922337203685477580 a 7 still fits and gives INT64_MAX, while an 8 is refused.
    if (!IsDigit(c) || v > (INT64_MAX - (c - '0')) / 10)
      return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

int ParseStatusLine(std::string_view line) {
  // Twelve is the length of "HTTP/1.1 200", so testing the size first keeps the indexes below in
  // range.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !IsDigit(line[7]) ||
      line[8] != ' ')
    return -1;
  std::string_view code = line.substr(9, 3);
  if (!IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2]))
    return -1;
  // Without this a fourth digit would be dropped and "2000" read as 200.
  if (line.size() > 12 && line[12] != ' ')
    return -1;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

bool ParseHeaderLine(std::string_view line,
                     std::string_view* name,
                     std::string_view* value) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
    return false;
  *name = line.substr(0, colon);
  *value = lorvan::Trim(line.substr(colon + 1));
  return true;
}

bool ParseContentRange(std::string_view value, ContentRange* out) {
  constexpr std::string_view kUnit = "bytes ";
  if (value.substr(0, kUnit.size()) != kUnit)
    return false;
  value.remove_prefix(kUnit.size());
  size_t dash = value.find('-');
  size_t slash = value.find('/');
  // A slash before the dash would make the length slash - dash - 1 wrap around.
  if (dash == std::string_view::npos || slash == std::string_view::npos ||
      slash < dash)
    return false;
  ContentRange r;
  if (!ParseDecimal(value.substr(0, dash), &r.start) ||
      !ParseDecimal(value.substr(dash + 1, slash - dash - 1), &r.end) ||
      r.end < r.start)
    return false;
  std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    // The end is inclusive, so 0-9 needs a total of at least 10.
    if (!ParseDecimal(total, &r.total) || r.total <= r.end)
      return false;
  }
  *out = r;
  return true;
}

bool ParseChunkSize(std::string_view line, int64_t* size) {
  size_t semi = line.find(';');
  std::string_view digits = lorvan::Trim(line.substr(0, semi));
  if (digits.empty())
    return false;
  int64_t v = 0;
  for (char c : digits) {
    int d = lorvan::HexDigitValue(c);
    if (d < 0 || v > (INT64_MAX - d) / 16)
      return false;
    v = v * 16 + d;
  }
  *size = v;
  return true;
}

HeadResult ParseHead(std::string_view bytes,
                     ResponseHead* head,
                     size_t* consumed) {
  ResponseHead h;
  size_t pos = 0;
  bool first = true;
  for (;;) {
    size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
      // The limits hold for an unfinished line too, or a peer that sends no LF could keep the
      // caller buffering without end.
      if (bytes.size() - pos > kMaxLine || bytes.size() > kMaxHead)
        return HeadResult::kBad;
      return HeadResult::kNeedMore;
    }
    std::string_view line = bytes.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.size() > kMaxLine || lf + 1 > kMaxHead)
      return HeadResult::kBad;
    pos = lf + 1;
    // An empty first line fails here as a status line instead of ending the head.
    if (first) {
      h.status = ParseStatusLine(line);
      if (h.status < 0)
        return HeadResult::kBad;
      first = false;
      continue;
    }
    if (line.empty())
      break;
    std::string_view name, value;
    if (!ParseHeaderLine(line, &name, &value))
      return HeadResult::kBad;
    // Copied, since the views point into the caller's bytes. A repeated name stays as separate
    // entries, in order.
    h.headers.emplace_back(std::string(name), std::string(value));
  }
  *head = std::move(h);
  *consumed = pos;
  return HeadResult::kDone;
}

bool IsToken(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (!IsTokenChar(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

bool IsSingleLine(std::string_view s) {
  // The length is given because a view built from the literal alone would stop at the NUL and miss
  // it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) ==
         std::string_view::npos;
}

bool IsHeaderBlock(std::string_view s) {
  while (!s.empty()) {
    size_t end = s.find("\r\n");
    if (end == std::string_view::npos)
      return false;
    // A lone CR or LF stays inside the line, where IsSingleLine finds it. An empty line has no
    // colon and fails, so a block cannot end the request head early.
    std::string_view line = s.substr(0, end);
    std::string_view name, value;
    if (!IsSingleLine(line) || !ParseHeaderLine(line, &name, &value))
      return false;
    s.remove_prefix(end + 2);
  }
  return true;
}

bool IsHostText(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("-._~:[]").find(c) != std::string_view::npos;
    if (!ok)
      return false;
  }
  return true;
}

std::string EncodeTarget(std::string_view target) {
  // Every printable ASCII byte but the space passes as it is.
  static constexpr std::string_view kPrintable =
      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  // The percent sign is in the list, so a target that already holds %20 is not escaped twice.
  return lorvan::EscapePercent(target, kPrintable);
}

}  // namespace mx_http
