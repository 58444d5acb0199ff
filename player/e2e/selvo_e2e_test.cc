// The bundle's player plug-in in its own pepper_host process loads the
// plug-in from the bundle and, told "audiodev" "xaudio", plays a clip's
// sound through its device into a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/spawn.h"
#include "base/testing/temp_dir.h"
#include "media_ext/testing/media_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kClipSeconds = 4;
constexpr int kRate = 44100;

// A trailing newline adds no empty entry, and empty text gives no lines at all, so the test must
// check the log is non-empty before it calls front().
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(SelvoEndToEndTest, ThePlayerPlaysAClipThroughTheDeviceItAdded) {
  lorvan::TempDir temp("selvo_e2e");
  const fs::path dir = temp.path();
  ASSERT_FALSE(dir.empty());
  const fs::path clip = dir / "clip.mp4";
  ASSERT_TRUE(media_ext_testing::RunFfmpeg(
      {"-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=44100:duration=" +
           std::to_string(kClipSeconds),
       "-c:a", "aac", clip.string()}));
  // The wait for "ended" has to stand between create and destroy: destroying earlier would cut the
  // sound short and fail the size check on the PCM file.
  const json steps = json::array({
      {{"cmd", "create"},
       {"attrs", json::array({json::array({"src", clip.string()}),
                              json::array({"autoplay", "true"}),
                              json::array({"audiodev", "xaudio"})})}},
      {{"cmd", "waitFor"},
       {"key", "event"},
       {"value", "ended"},
       {"timeout", 30000}},
      {{"cmd", "destroy"}},
  });
  const fs::path script = dir / "script.json";
  // The temporary stream closes at the end of this statement, so the script is completely on disk
  // before the host process starts reading it.
  std::ofstream(script) << json({{"steps", steps}}).dump();
  const fs::path pcm = dir / "out.pcm";
  const fs::path calls = dir / "calls.jsonl";

  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  // The checks below read the exit status and the files the child writes, so the child must have
  // ended by then.
  options.wait = true;
  options.search_path = false;
  options.fds = {{1, lorvan::kSpawnDevNull}};
  options.env = {"HOME=" + dir.string(),
                 "XDG_DATA_HOME=" + (dir / "share").string(),
                 "LORVAN_SELVO_OUTPUT=file:" + pcm.string(),
                 "LORVAN_SELVO_CALL_LOG=" + calls.string()};
  lorvan::SpawnResult run =
      lorvan::Spawn({SELVO_PEPPER_HOST, "--plugin", SELVO_PLAYER_PLUGIN,
                     "--script", script.string()},
                    options);
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_status, 0);

  std::vector<std::string> log = Lines(media_ext_testing::ReadFileBytes(calls));
  ASSERT_FALSE(log.empty());
  // Registration has to be the very first call logged; the later checks accept their lines
  // anywhere in the log.
  EXPECT_EQ(log.front(), "[\"registerSelvo\",true]");
  auto has = [&](const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(has("[\"output\",\"file\"]"))
      << media_ext_testing::ReadFileBytes(calls);
  EXPECT_TRUE(has("[\"delete\"]")) << media_ext_testing::ReadFileBytes(calls);

  // The clip's sound, less what the ring held when the player closed.
  const std::string bytes = media_ext_testing::ReadFileBytes(pcm);
  // Bytes in a second: 44100 frames of two 16-bit samples, 176400. For the 4 s clip the file must
  // be larger than 529200 bytes and at most 882000.
  const size_t second = kRate * 4;
  EXPECT_GT(bytes.size(), (kClipSeconds - 1) * second);
  EXPECT_LE(bytes.size(), (kClipSeconds + 1) * second);
  int peak = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Samples are little-endian. Without the unsigned casts a low byte of 0x80 or more would
    // sign-extend and overwrite the high one; 0x18 0xFC gives 0xFC18, which is -1000.
    int16_t sample =
        static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                             static_cast<uint8_t>(bytes[i + 1]) << 8);
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  EXPECT_GT(peak, 1000);  // a sine, not silence
}

}  // namespace
