// The bundle carries the pages and sounds the client asks its resource
// folder for.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/build_paths.h"

namespace {

std::filesystem::path Resources() {
  return std::filesystem::path(lorvan::BuildDir(".")) / "Lorvan.app" /
         "Contents" / "Resources";
}

// A file that cannot be opened gives an empty string, so a missing resource fails the checks on
// its content.
std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BundleResourcesTest, InternalPagesAreThere) {
  for (const char* page : {"LorvanError", "SystemTimeError"}) {
    SCOPED_TRACE(page);
    std::string html = Read(Resources() / (std::string(page) + ".html"));
    EXPECT_NE(html.find("<html"), std::string::npos);
  }
}

TEST(BundleResourcesTest, SpeakerTestSoundIsAPcmWave) {
  std::string wav = Read(Resources() / "SpeakerTest.wav");
  // A plain PCM wave header takes 44 bytes, so a longer file has room for samples. ASSERT stops
  // the test before the fixed offsets below are read from a short file.
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  EXPECT_EQ(wav.substr(12, 4), "fmt ");
  // Low byte of the little-endian format tag.
  EXPECT_EQ(wav[20], 1);  // PCM
}

}  // namespace
