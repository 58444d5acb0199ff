/*
 * Builds a mask from the table setting and a key, and XORs it over the windows that fall inside a
 * buffer. The windows follow from resource offsets alone, so a resource can be processed in pieces
 * of any size and order.
 */
#include "media_ext/mx_qk1.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "base/url_escape.h"
#include "media_ext/mx_report.h"

bool mx_qk1_table(uint8_t table[kQk1MaskSize]) {
  memset(table, 0, kQk1MaskSize);
  std::string text = lorvan::settings::Get("qk1_table");
  if (text.empty())
    return true;
  if (text.size() != 2 * kQk1MaskSize)
    return false;
  // Parsed aside first, so a bad digit halfway leaves the zeros from above and not half a table.
  uint8_t parsed[kQk1MaskSize];
  for (int i = 0; i < kQk1MaskSize; ++i) {
    int hi = lorvan::HexDigitValue(text[2 * i]);
    int lo = lorvan::HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    parsed[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  memcpy(table, parsed, kQk1MaskSize);
  return true;
}

void get_qk1_decypt_mask(uint8_t* mask, int64_t key) {
  uint8_t table[kQk1MaskSize];
  if (!mx_qk1_table(table))
    MX_LOG(nullptr, AV_LOG_ERROR,
           "qk1_table is not %d hex digits; scrambled media stay scrambled",
           2 * kQk1MaskSize);
  auto k = static_cast<uint8_t>(key & 0xff);
  for (int i = 0; i < kQk1MaskSize; ++i)
    mask[i] = static_cast<uint8_t>(k + table[i]);
}

void decypt_block_qk1(int64_t offset,
                      uint8_t* buf,
                      int len,
                      const uint8_t* mask) {
  if (len <= 0 || !buf)
    return;
  int64_t end = offset + len;
  // Bytes before the resource's start belong to no window.
  int64_t pos = std::max<int64_t>(offset, 0);
  for (int64_t u = pos / kQk1UnitSize;; ++u) {
    // Windows rise with u, so the first one past the end stops the loop. For offset 570 and len
    // 20, u = 1 gives win 513, and buf[0..9] meet mask[57..66]; u = 2 gives 1026 and ends it.
    int64_t win = u * kQk1UnitSize + u % kQk1MaskSize;
    if (win >= end)
      break;
    int64_t from = std::max(win, pos);
    int64_t to = std::min(win + kQk1MaskSize, end);
    for (int64_t x = from; x < to; ++x)
      buf[x - offset] ^= mask[x - win];
  }
}
