// MD5 (RFC 1321), our own code: the updater checks a downloaded package
// against the digest on its command line before installing anything.
#ifndef LORVAN_ZORUPDATER_MD5_H_
#define LORVAN_ZORUPDATER_MD5_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zor {

class Md5 {
 public:
  Md5();
  void Update(const void* data, size_t size);
  // Pads, appends the bit length and writes the 16-byte digest. The object
  // is spent afterwards.
  void Final(uint8_t digest[16]);
  // 32 lower-case hexadecimal digits.
  std::string HexFinal();

  static std::string HexOf(std::string_view data);

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t bit_count_ = 0;
  uint8_t buffer_[64];
};

}  // namespace zor

// Writes the 32 lower-case hexadecimal digits of the MD5 of the file at
// `path` and a terminating zero into `out` (33 characters). 0 on success; -1
// when the file cannot be opened or read ("open"/"read" and the system error
// go to stderr).
int Compute_file_md5(const char* path, char* out);

#endif  // LORVAN_ZORUPDATER_MD5_H_
