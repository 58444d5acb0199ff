// The qk1 payload descrambler: in every 512-byte unit u of a scrambled
// resource, the 67 bytes from u*512 + u%67 are XORed with a mask built from
// the resource's total length. The file and http protocols share it.
#ifndef LORVAN_MEDIA_EXT_MX_QK1_H_
#define LORVAN_MEDIA_EXT_MX_QK1_H_

#include <cstdint>

constexpr int kQk1MaskSize = 67;
constexpr int kQk1UnitSize = 512;

// mask[i] = (low byte of key + table[i]) mod 256, with the producer's table
// from the qk1_table setting.
void get_qk1_decypt_mask(uint8_t* mask, int64_t key);
// Descrambles (and scrambles: XOR is its own inverse) len bytes in place
// whose first byte lies at `offset` in the resource. len <= 0 does nothing.
void decypt_block_qk1(int64_t offset,
                      uint8_t* buf,
                      int len,
                      const uint8_t* mask);

// The table from the setting: 134 hex digits. Empty gives zeros; any other
// text gives zeros and false.
bool mx_qk1_table(uint8_t table[kQk1MaskSize]);

#endif  // LORVAN_MEDIA_EXT_MX_QK1_H_
