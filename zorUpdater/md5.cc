/*
 * Computes MD5 digests of memory and of files. Bytes enter through Update, which gathers them into
 * 64-byte blocks and hands each full one to Transform; Transform folds a block into the four state
 * words that carry the result from block to block. Final pads the rest by way of Update and writes
 * the state out, so it comes last and once per object. Compute_file_md5 runs the same path over a
 * file read in pieces.
 */
#include "zorUpdater/md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zor {
namespace {

// One constant per step, in step order. The values belong to the algorithm: a single changed entry
// gives digests no other MD5 tool agrees with.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
    0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340,
    0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8,
    0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92,
    0xffeff47d, 0x85845dd1, 0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Rotation per step: four amounts repeated four times in each round, all within 4 to 23.
constexpr int kShift[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,
                            12, 17, 22, 5,  9,  14, 20, 5,  9,  14, 20, 5,  9,
                            14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16,
                            23, 4,  11, 16, 23, 4,  11, 16, 23, 6,  10, 15, 21,
                            6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};

// Needs n from 1 to 31, since a shift by 32 is undefined; kShift keeps to that. Rotl(0x80000001,
// 4) is 0x00000018: the top bit comes back in at the bottom.
inline uint32_t Rotl(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

// The four rounds' functions, each in a form with fewer operations or a
// shorter wait on the last step's result.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
  // Where a bit of x is 1, y ^ z ^ z leaves y; where it is 0, z stays.
  return z ^ (x & (y ^ z));  // (x & y) | (~x & z)
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
  // (x & z) | (y & ~z): the two halves never overlap, so their sum; y & ~z
  // does not wait for x, the last step's result.
  return (y & ~z) + (x & z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
  return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
  return y ^ (x | ~z);
}

// Only `a` is written. The callers rotate the four variables instead of moving values: the word
// just computed is passed as `b` of the next step. The sums wrap modulo 2^32, as the algorithm
// requires.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a,
                 uint32_t b,
                 uint32_t c,
                 uint32_t d,
                 uint32_t m,
                 uint32_t k,
                 int s) {
  // The word and the constant first: they do not wait for the last step.
  a = b + Rotl(a + m + k + Fn(b, c, d), s);
}

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::Transform(const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    // Low byte first whatever the machine's byte order, and with no alignment needed, so Update
    // can pass pointers into the caller's data. The bytes 61 62 63 80 become 0x80636261.
    m[i] = uint32_t{block[i * 4]} | uint32_t{block[i * 4 + 1]} << 8 |
           uint32_t{block[i * 4 + 2]} << 16 | uint32_t{block[i * 4 + 3]} << 24;
  }
  // Worked on as copies, because the old state is still needed for the sums at the end.
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // The 64 steps written out: with constant word indices and shifts the
  // compiler keeps everything in registers (the looped form with its
  // branches costs about a third more).
  Step<F>(a, b, c, d, m[0], kSine[0], kShift[0]);
  Step<F>(d, a, b, c, m[1], kSine[1], kShift[1]);
  Step<F>(c, d, a, b, m[2], kSine[2], kShift[2]);
  Step<F>(b, c, d, a, m[3], kSine[3], kShift[3]);
  Step<F>(a, b, c, d, m[4], kSine[4], kShift[4]);
  Step<F>(d, a, b, c, m[5], kSine[5], kShift[5]);
  Step<F>(c, d, a, b, m[6], kSine[6], kShift[6]);
  Step<F>(b, c, d, a, m[7], kSine[7], kShift[7]);
  Step<F>(a, b, c, d, m[8], kSine[8], kShift[8]);
  Step<F>(d, a, b, c, m[9], kSine[9], kShift[9]);
  Step<F>(c, d, a, b, m[10], kSine[10], kShift[10]);
  Step<F>(b, c, d, a, m[11], kSine[11], kShift[11]);
  Step<F>(a, b, c, d, m[12], kSine[12], kShift[12]);
  Step<F>(d, a, b, c, m[13], kSine[13], kShift[13]);
  Step<F>(c, d, a, b, m[14], kSine[14], kShift[14]);
  Step<F>(b, c, d, a, m[15], kSine[15], kShift[15]);
  // Second round: the word index starts at 1 and goes up by 5 modulo 16 (1, 6, 11, 0, ...).
  Step<G>(a, b, c, d, m[1], kSine[16], kShift[16]);
  Step<G>(d, a, b, c, m[6], kSine[17], kShift[17]);
  Step<G>(c, d, a, b, m[11], kSine[18], kShift[18]);
  Step<G>(b, c, d, a, m[0], kSine[19], kShift[19]);
  Step<G>(a, b, c, d, m[5], kSine[20], kShift[20]);
  Step<G>(d, a, b, c, m[10], kSine[21], kShift[21]);
  Step<G>(c, d, a, b, m[15], kSine[22], kShift[22]);
  Step<G>(b, c, d, a, m[4], kSine[23], kShift[23]);
  Step<G>(a, b, c, d, m[9], kSine[24], kShift[24]);
  Step<G>(d, a, b, c, m[14], kSine[25], kShift[25]);
  Step<G>(c, d, a, b, m[3], kSine[26], kShift[26]);
  Step<G>(b, c, d, a, m[8], kSine[27], kShift[27]);
  Step<G>(a, b, c, d, m[13], kSine[28], kShift[28]);
  Step<G>(d, a, b, c, m[2], kSine[29], kShift[29]);
  Step<G>(c, d, a, b, m[7], kSine[30], kShift[30]);
  Step<G>(b, c, d, a, m[12], kSine[31], kShift[31]);
  // Third round: from 5, up by 3 modulo 16 (5, 8, 11, 14, 1, ...).
  Step<H>(a, b, c, d, m[5], kSine[32], kShift[32]);
  Step<H>(d, a, b, c, m[8], kSine[33], kShift[33]);
  Step<H>(c, d, a, b, m[11], kSine[34], kShift[34]);
  Step<H>(b, c, d, a, m[14], kSine[35], kShift[35]);
  Step<H>(a, b, c, d, m[1], kSine[36], kShift[36]);
  Step<H>(d, a, b, c, m[4], kSine[37], kShift[37]);
  Step<H>(c, d, a, b, m[7], kSine[38], kShift[38]);
  Step<H>(b, c, d, a, m[10], kSine[39], kShift[39]);
  Step<H>(a, b, c, d, m[13], kSine[40], kShift[40]);
  Step<H>(d, a, b, c, m[0], kSine[41], kShift[41]);
  Step<H>(c, d, a, b, m[3], kSine[42], kShift[42]);
  Step<H>(b, c, d, a, m[6], kSine[43], kShift[43]);
  Step<H>(a, b, c, d, m[9], kSine[44], kShift[44]);
  Step<H>(d, a, b, c, m[12], kSine[45], kShift[45]);
  Step<H>(c, d, a, b, m[15], kSine[46], kShift[46]);
  Step<H>(b, c, d, a, m[2], kSine[47], kShift[47]);
  // Fourth round: from 0, up by 7 modulo 16 (0, 7, 14, 5, ...).
  Step<I>(a, b, c, d, m[0], kSine[48], kShift[48]);
  Step<I>(d, a, b, c, m[7], kSine[49], kShift[49]);
  Step<I>(c, d, a, b, m[14], kSine[50], kShift[50]);
  Step<I>(b, c, d, a, m[5], kSine[51], kShift[51]);
  Step<I>(a, b, c, d, m[12], kSine[52], kShift[52]);
  Step<I>(d, a, b, c, m[3], kSine[53], kShift[53]);
  Step<I>(c, d, a, b, m[10], kSine[54], kShift[54]);
  Step<I>(b, c, d, a, m[1], kSine[55], kShift[55]);
  Step<I>(a, b, c, d, m[8], kSine[56], kShift[56]);
  Step<I>(d, a, b, c, m[15], kSine[57], kShift[57]);
  Step<I>(c, d, a, b, m[6], kSine[58], kShift[58]);
  Step<I>(b, c, d, a, m[13], kSine[59], kShift[59]);
  Step<I>(a, b, c, d, m[4], kSine[60], kShift[60]);
  Step<I>(d, a, b, c, m[11], kSine[61], kShift[61]);
  Step<I>(c, d, a, b, m[2], kSine[62], kShift[62]);
  Step<I>(b, c, d, a, m[9], kSine[63], kShift[63]);
  // Adding to the old state chains the blocks, so the digest depends on all of them and on their
  // order.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

// Between calls buffer_ holds the bytes that do not yet fill a block. On a new object, 70 bytes
// run one Transform and leave 6; 60 more take 58 to fill that block and leave 2.
void Md5::Update(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Read before the count goes up: it is the number of bytes held from earlier calls.
  size_t used = (bit_count_ / 8) % 64;
  bit_count_ += uint64_t{size} * 8;
  if (used) {
    size_t take = std::min(size, 64 - used);
    std::memcpy(buffer_ + used, p, take);
    p += take;
    size -= take;
    // Still short of a block: Transform must not run on it yet.
    if (used + take < 64)
      return;
    Transform(buffer_);
  }
  for (; size >= 64; p += 64, size -= 64)
    Transform(p);
  // Under 64 bytes remain and the buffer is empty here, so they go to its start.
  std::memcpy(buffer_, p, size);
}

void Md5::Final(uint8_t digest[16]) {
  uint8_t length[8];
  // Saved before padding, as Update counts the padding bytes too.
  for (int i = 0; i < 8; ++i)
    length[i] = static_cast<uint8_t>(bit_count_ >> (8 * i));
  static const uint8_t kPad[64] = {0x80};
  size_t used = (bit_count_ / 8) % 64;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 55 held one byte is
  // enough; with 56 it takes 64, into a further block. The amount is 1 to 64, so kPad always
  // covers it and its 0x80 is always written.
  Update(kPad, used < 56 ? 56 - used : 120 - used);
  Update(length, 8);
  for (int i = 0; i < 16; ++i)
    digest[i] = static_cast<uint8_t>(state_[i / 4] >> (8 * (i % 4)));
}

// High half of each byte first: 0xd4 gives "d4". It calls Final, so it too works only once per
// object.
std::string Md5::HexFinal() {
  uint8_t digest[16];
  Final(digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::string Md5::HexOf(std::string_view data) {
  Md5 md5;
  md5.Update(data.data(), data.size());
  return md5.HexFinal();
}

}  // namespace zor

int Compute_file_md5(const char* path, char* out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "open: %s\n", std::strerror(errno));
    return -1;
  }
  zor::Md5 md5;
  // The 1 KB blocks come out of a 64 KB read-ahead: a system call per
  // kilobyte cost more than a quarter of the digest's time.
  constexpr size_t kBlock = 1024;
  std::vector<char> ahead(64 * kBlock);
  for (;;) {
    ssize_t n = read(fd, ahead.data(), ahead.size());
    // A signal interrupted the read before any data came; it is simply tried again.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      // The message comes before close, which may change errno.
      std::fprintf(stderr, "read: %s\n", std::strerror(errno));
      close(fd);
      return -1;
    }
    if (n == 0)
      break;
    // A short read is fine, as Update keeps partial blocks: 2500 bytes go in as 1024, 1024 and
    // 452.
    for (size_t at = 0; at < static_cast<size_t>(n); at += kBlock)
      md5.Update(ahead.data() + at,
                 std::min(kBlock, static_cast<size_t>(n) - at));
  }
  close(fd);
  std::string hex = md5.HexFinal();
  // 32 digits and the zero that c_str ends with. `out` is written only here, so a failure leaves
  // it as it was.
  std::memcpy(out, hex.c_str(), 33);
  return 0;
}
