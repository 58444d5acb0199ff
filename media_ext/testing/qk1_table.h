// Test support: a qk1 table of the tests' own (the producer's is a secret
// setting), for LORVAN_QK1_TABLE.
#ifndef LORVAN_MEDIA_EXT_TESTING_QK1_TABLE_H_
#define LORVAN_MEDIA_EXT_TESTING_QK1_TABLE_H_

#include <stdio.h>

#include <cstdint>
#include <string>

#include "media_ext/mx_qk1.h"

namespace media_ext_testing {

// Nonzero for every index, so every window byte changes under key 0.
inline uint8_t TestQk1Constant(int i) {
  return static_cast<uint8_t>(i * 37 + 200);
}

// The table as LORVAN_QK1_TABLE holds it: hex digits.
inline std::string TestQk1TableHex() {
  std::string hex;
  for (int i = 0; i < kQk1MaskSize; ++i) {
    char b[3];
    snprintf(b, sizeof(b), "%02X", TestQk1Constant(i));
    hex += b;
  }
  return hex;
}

// The bytes a producer would store for `plain` (the scheme is symmetric).
inline std::string Qk1Scramble(std::string plain) {
  uint8_t mask[kQk1MaskSize];
  get_qk1_decypt_mask(mask, static_cast<int64_t>(plain.size()));
  decypt_block_qk1(0, reinterpret_cast<uint8_t*>(plain.data()),
                   static_cast<int>(plain.size()), mask);
  return plain;
}

}  // namespace media_ext_testing

#endif  // LORVAN_MEDIA_EXT_TESTING_QK1_TABLE_H_
