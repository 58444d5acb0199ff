/*
 * Checks the MD5 code against published digests and against the system's md5sum, both in memory
 * and through files. Each test writes its input into a temporary folder of its own, hashes it and
 * compares the text. The md5sum program must be installed for the random-data test.
 */
#include "zorUpdater/md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/spawn.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace {
namespace fs = std::filesystem;

class Md5FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }
  std::string Write(const std::string& name, const std::string& data) {
    std::string path = (dir_ / name).string();
    // The unnamed stream closes at the end of the statement, so the data is on file before the
    // path is returned. An existing file of that name is replaced.
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  lorvan::TempDir temp_{"zor-md5"};
  // Initialized from temp_, so it must stay declared after it.
  const fs::path dir_ = temp_.path();
};

// The suite of RFC 1321, through a file each (the empty one included).
TEST_F(Md5FileTest, AgreesWithTheRfcSuite) {
  const struct {
    const char* text;
    const char* digest;
  } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890"
       "1234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) {
    char out[33];
    ASSERT_EQ(Compute_file_md5(Write("f", c.text).c_str(), out), 0);
    EXPECT_STREQ(out, c.digest) << '"' << c.text << '"';
    EXPECT_EQ(zor::Md5::HexOf(c.text), c.digest);
  }
}

// Lengths around the 55/56/64-byte padding edges, fed in odd pieces, agree
// with md5sum.
TEST_F(Md5FileTest, RandomFileMatchesMd5sum) {
  // A fixed seed: each run hashes the same bytes.
  std::mt19937 rng(7);
  // 46875 full blocks and 57 bytes, so the padding needs an extra block.
  std::string data(3 * 1000 * 1000 + 57, '\0');
  for (char& c : data)
    c = static_cast<char>(rng());
  std::string path = Write("big", data);
  char out[33];
  ASSERT_EQ(Compute_file_md5(path.c_str(), out), 0);
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.capture_output = true;
  lorvan::SpawnResult sum = lorvan::Spawn({"md5sum", path}, options);
  ASSERT_EQ(sum.exit_status, 0);
  // md5sum prints the digest first, then the file name; the first 32 characters are the digest.
  EXPECT_EQ(sum.output.substr(0, 32), out);

  for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    std::string piece = data.substr(0, length);
    zor::Md5 md5;
    // Pieces of 7 do not divide 64, so blocks are filled across calls: 64 bytes go in as nine
    // pieces of 7 and one of 1.
    for (size_t at = 0; at < length; at += 7)
      md5.Update(piece.data() + at, std::min<size_t>(7, length - at));
    EXPECT_EQ(md5.HexFinal(), zor::Md5::HexOf(piece)) << length;
    std::string p = Write("piece", piece);
    sum = lorvan::Spawn({"md5sum", p}, options);
    EXPECT_EQ(sum.output.substr(0, 32), zor::Md5::HexOf(piece)) << length;
  }
}

TEST_F(Md5FileTest, MissingOrUnreadableFileFails) {
  // Filled beforehand to show that neither failure touches the buffer.
  char out[33] = "unchanged";
  EXPECT_EQ(Compute_file_md5((dir_ / "none").c_str(), out), -1);
  EXPECT_EQ(Compute_file_md5(dir_.c_str(), out), -1);  // a folder: read fails
  EXPECT_STREQ(out, "unchanged");
}

}  // namespace
