/*
 * Turns bytes into padded Base64 text and back. Encoding packs three bytes into a 24-bit value and
 * reads it as four six-bit alphabet indexes; decoding looks characters up in a reverse table built
 * from the same alphabet at compile time. Decoded bytes gather in a local string, so the caller
 * gets either the complete result or an empty string.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace lorvan {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot clash with a real entry, since those are 0 to 63.
constexpr uint8_t kBad = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t)
    v = kBad;
  for (int i = 0; i < 64; ++i)
    t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size();
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    uint32_t v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Padded input only: the length must be a positive multiple of four, with at
// most two '=' at the very end. Spare low bits of the last group are ignored,
// as the reference decoder does.
bool Base64Decode(std::string_view text, std::string* out) {
  out->clear();
  if (text.empty())
    return true;
  if (text.size() % 4 != 0)
    return false;
  size_t len = text.size();
  // A third '=' stays within `len` and then fails the table lookup, as in "Z===".
  if (text[len - 1] == '=') {
    --len;
    if (text[len - 1] == '=')
      --len;
  }
  std::string result;
  result.reserve(len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    uint8_t v = kDecode[static_cast<uint8_t>(text[i])];
    if (v == kBad)
      return false;
    // Only the low `bits` bits are still wanted, so older ones may shift out. "Zg==" gives 25 and
    // 32, so acc is 1632 with 12 bits; 1632 >> 4 is 102, 'f'.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      result += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  *out = std::move(result);
  return true;
}

}  // namespace lorvan
