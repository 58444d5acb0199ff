// The player plug-in under pepper_host on recordings whose timestamps jump
// (parts joined, a recorder restarting at 0) or whose sound has a gap or
// starts after the pictures: the picture on screen at each "timeupdate"
// against the time it tells.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media_ext/testing/flv_writer.h"
#include "media_ext/testing/media_files.h"
#include "player/e2e/player_script_run.h"

namespace player_e2e {
namespace {

namespace fs = std::filesystem;
using media_ext_testing::FlvTag;
using nlohmann::json;

// Frame n of the clips here has the grey level 16 + n.
constexpr double kStep = 1.0;

class PlayerTimelineScriptTest : public PlayerScriptTest {
 protected:
  // `seconds` of pictures whose frame n has the level 16 + `first` + n,
  // without B-frames (a tag's time is then its picture's), and as much
  // sound, in `format`.
  fs::path MakeRamp(const std::string& name,
                    int first,
                    int seconds,
                    const std::vector<std::string>& format) {
    const fs::path dir = home_ / "media";
    fs::create_directories(dir);
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        "color=c=black:s=320x240:r=" + std::to_string(kRampRate) + ":d=" + d +
            ",geq=lum='" + std::to_string(16 + first) + "+N':cb=128:cr=128",
        "-f",
        "lavfi",
        "-i",
        "sine=frequency=440:sample_rate=44100:duration=" + d,
        "-c:v",
        "libx264",
        "-pix_fmt",
        "yuv420p",
        "-bf",
        "0",
        "-g",
        "25",
        "-c:a",
        "aac"};
    args.insert(args.end(), format.begin(), format.end());
    args.push_back((dir / name).string());
    EXPECT_TRUE(media_ext_testing::RunFfmpeg(args));
    return dir / name;
  }

  // The FLV `from` with each tag's time passed through `edit` (nullopt
  // drops the tag), written at `to`.
  static void EditFlv(
      const fs::path& from,
      const fs::path& to,
      const std::function<std::optional<uint32_t>(const FlvTag&)>& edit) {
    std::vector<FlvTag> tags;
    for (FlvTag& tag : media_ext_testing::ParseFlvTags(
             media_ext_testing::ReadFileBytes(from))) {
      if (tag.type == 18) {
        tags.push_back(tag);  // the metadata
        continue;
      }
      std::optional<uint32_t> ts = edit(tag);
      if (!ts)
        continue;
      tag.ts = *ts;
      tags.push_back(tag);
    }
    media_ext_testing::WriteFileBytes(to, media_ext_testing::BuildFlv(tags));
  }
};

// Every timeupdate pairs with the picture of its time: frame n of the clip
// plays at n / 25 s, less `back_s` once the told time went back (a jump
// back of the timestamps). At most one pairing per jump, the one caught
// between the sound's crossing and the picture's, may be off. Nearly all
// of the clip's `frames` pictures are shown: none races past.
void ExpectPicturesOfTheToldTime(const ScriptRun& run,
                                 double back_s,
                                 int frames) {
  const std::vector<Pairing> pairs =
      PairTimesWithPictures(run, "play", 0, 0, kStep);
  ASSERT_GE(pairs.size(), 6u) << run.output;
  int jumps = 0;
  std::string off;
  int offs = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Pairing& p = pairs[i];
    ASSERT_FALSE(std::isnan(p.shown)) << i << "\n" << run.output;
    if (i > 0 && p.told < pairs[i - 1].told - 0.5)
      ++jumps;
    const double due = p.told + (jumps ? back_s : 0);
    if (std::fabs(p.shown - due) > 0.2) {
      ++offs;
      off += "told " + std::to_string(p.told) + " shown " +
             std::to_string(p.shown) + "\n";
    }
  }
  EXPECT_EQ(jumps, back_s > 0 ? 1 : 0) << run.output;
  EXPECT_LE(offs, jumps) << off << run.output;
  std::set<long> levels;
  for (const json& f : run.frames)
    levels.insert(FrameNumber(f, kStep));
  EXPECT_GE(static_cast<int>(levels.size()), frames * 9 / 10) << run.output;
}

// Timestamps that jump back: two MPEG-TS parts joined, the second's 3 s
// before the first's end, and an FLV whose recorder restarted at 0 after
// 4 s. After the jump the picture is the one of the told time, and the
// pictures after it all show.
TEST_F(PlayerTimelineScriptTest, AJumpBackPlaysThePicturesAfterIt) {
  const fs::path dir = home_ / "media";
  const fs::path a = MakeRamp("a.ts", 0, 4, {"-f", "mpegts"});
  const fs::path b =
      MakeRamp("b.ts", 100, 3, {"-output_ts_offset", "1", "-f", "mpegts"});
  const fs::path joined = dir / "joined.ts";
  media_ext_testing::WriteFileBytes(joined,
                                    media_ext_testing::ReadFileBytes(a) +
                                        media_ext_testing::ReadFileBytes(b));
  const fs::path whole = MakeRamp("whole.flv", 0, 7, {});
  const fs::path restarted = dir / "restarted.flv";
  EditFlv(whole, restarted, [](const FlvTag& tag) -> std::optional<uint32_t> {
    return tag.ts >= 4000 ? tag.ts - 4000 : tag.ts;
  });
  struct Case {
    fs::path clip;
    double back_s;
  } cases[] = {{joined, 3}, {restarted, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip.filename().string());
    ScriptRun run = Run({Create(c.clip.string(), {{"gpu", "off"}}),
                         View(320, 240),
                         WaitForEvent("ended"),
                         {{"cmd", "destroy"}}});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    ExpectPicturesOfTheToldTime(run, c.back_s, 7 * kRampRate);
  }
}

// Sound with a gap (none from 1.5 to 4.5 s) and sound that starts after
// the pictures (at 2 s): the pictures keep their own pace meanwhile, the
// told time follows them, and the sound takes over again where it is.
TEST_F(PlayerTimelineScriptTest, PicturesKeepTheTimeWhereTheSoundIsMissing) {
  const fs::path dir = home_ / "media";
  const fs::path whole = MakeRamp("whole.flv", 0, 6, {});
  struct Case {
    const char* name;
    uint32_t from_ms, to_ms;  // no sound between
  } cases[] = {{"gap.flv", 1500, 4500}, {"late.flv", 0, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = dir / c.name;
    EditFlv(whole, clip, [&](const FlvTag& tag) -> std::optional<uint32_t> {
      if (tag.type == 8 && tag.ts >= c.from_ms && tag.ts < c.to_ms &&
          !(tag.body.size() > 1 && tag.body[1] == 0))  // the sequence header
        return std::nullopt;
      return tag.ts;
    });
    ScriptRun run = Run({Create(clip.string(), {{"gpu", "off"}}),
                         View(320, 240),
                         WaitForEvent("ended"),
                         {{"cmd", "destroy"}}});
    ASSERT_EQ(run.exit_status, 0) << run.output;
    ExpectPicturesOfTheToldTime(run, 0, 6 * kRampRate);
  }
}

}  // namespace
}  // namespace player_e2e
