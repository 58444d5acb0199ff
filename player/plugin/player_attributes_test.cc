/*
 * Drives ApplyAttribute with names and values as the page would give them and compares the
 * complete settings afterwards, so a change to an unrelated field also fails a case. A second test
 * feeds one settings object repeatedly to check limits and replacement. The last one creates real
 * FFPlayer objects and reads their options back, to show that kept choices arrive there.
 */
#include "player/plugin/player_attributes.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/dict.h>
}

#include <string>
#include <vector>

#include "media_ext/testing/recording_app_ctx.h"
#include "player/player/ff_options.h"
#include "player/player/ff_player.h"

namespace player {
namespace {

// One row of the table; `want` is the state expected after starting from default settings, so {}
// means that nothing was changed.
struct AttrCase {
  const char* name;
  const char* value;
  AttributeResult result;
  PlayerSettings want;
};

// Lets a row name just the field that differs from the defaults. It takes a plain function
// pointer, so the lambdas passed in cannot capture.
PlayerSettings With(void (*set)(PlayerSettings&)) {
  PlayerSettings s;
  set(s);
  return s;
}

// PlayerSettings has no equality operator, so the fields are listed by hand. A new field must be
// added here too, or the table will not notice changes to it.
bool Same(const PlayerSettings& a, const PlayerSettings& b) {
  return a.url == b.url && a.autoplay == b.autoplay &&
         a.watermark == b.watermark && a.video_device == b.video_device &&
         a.audio_device == b.audio_device && a.fast_flv == b.fast_flv;
}

TEST(PlayerAttributesTest, Table) {
  using R = AttributeResult;
  const std::vector<AttrCase> cases = {
      {"gpu", "on", R::kApplied,
       With([](PlayerSettings& s) { s.video_device = 0; })},
      {"gpu", "off", R::kApplied,
       With([](PlayerSettings& s) { s.video_device = 2; })},
      {"gpu", "ON", R::kApplied,
       With([](PlayerSettings& s) { s.video_device = 2; })},
      {"audiodev", "xaudio", R::kApplied,
       With([](PlayerSettings& s) { s.audio_device = 4; })},
      {"audiodev", "pepper", R::kApplied,
       With([](PlayerSettings& s) { s.audio_device = 3; })},
      {"encryptid", "abcd", R::kApplied,
       With([](PlayerSettings& s) { s.watermark = "abcd"; })},
      {"encryptid", "abc", R::kRefused, {}},
      // Four characters in more than four bytes.
      {"encryptid", "\xe5\xad\xa6\xe7\x94\x9f\x31\x32", R::kApplied,
       With([](PlayerSettings& s) {
         // Two three-byte characters and two one-byte ones: 8 bytes but 4 characters, exactly the
         // minimum. The next row drops one byte and is refused with 3 characters, although its 7
         // bytes would pass a count in bytes.
         s.watermark = "\xe5\xad\xa6\xe7\x94\x9f\x31\x32";
       })},
      {"encryptid", "\xe5\xad\xa6\xe7\x94\x9f\x31", R::kRefused, {}},
      {"fastflv", "true", R::kApplied,
       With([](PlayerSettings& s) { s.fast_flv = true; })},
      {"fastflv", "yes", R::kApplied, {}},
      {"autoplay", "true", R::kApplied,
       With([](PlayerSettings& s) { s.autoplay = true; })},
      {"autoplay", "1", R::kApplied, {}},
      {"src", "http://127.0.0.1/a.flv", R::kUrlChanged,
       With([](PlayerSettings& s) { s.url = "http://127.0.0.1/a.flv"; })},
      {"loop", "true", R::kApplied, {}},
      {"kStartTime", "12", R::kApplied, {}},
      {"width", "320", R::kUnknown, {}},
  };
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Fresh settings for each row keep the rows independent of their order.
    PlayerSettings s;
    EXPECT_EQ(ApplyAttribute(s, c.name, c.value), c.result);
    EXPECT_TRUE(Same(s, c.want));
  }
}

TEST(PlayerAttributesTest, LimitsAndRepeats) {
  PlayerSettings s;
  EXPECT_EQ(ApplyAttribute(s, "src", "file:///a.mp4"),
            AttributeResult::kUrlChanged);
  EXPECT_EQ(ApplyAttribute(s, "src", "file:///a.mp4"),
            AttributeResult::kApplied);
  // The URL limit is inclusive: 8192 bytes are taken and 8193 refused, with the earlier URL still
  // in place afterwards.
  const std::string longest(kMaxUrlBytes, 'u');
  EXPECT_EQ(ApplyAttribute(s, "src", longest.c_str()),
            AttributeResult::kUrlChanged);
  const std::string too_long(kMaxUrlBytes + 1, 'u');
  EXPECT_EQ(ApplyAttribute(s, "src", too_long.c_str()),
            AttributeResult::kRefused);
  EXPECT_EQ(s.url, longest);

  // A later watermark replaces the earlier; a long one is cut.
  ApplyAttribute(s, "encryptid", "first");
  std::string mark;
  // Each round adds one character of two bytes, 7285 in total. The cut keeps 7280 characters,
  // which is 14560 bytes; a cut at 7280 bytes would keep only half of them.
  for (size_t i = 0; i < kMaxWatermarkChars + 5; ++i)
    mark += "\xc3\xa9";
  ApplyAttribute(s, "encryptid", mark.c_str());
  ASSERT_TRUE(s.watermark);
  EXPECT_EQ(*s.watermark, mark.substr(0, 2 * kMaxWatermarkChars));

  // The device choice follows the latest value.
  ApplyAttribute(s, "gpu", "on");
  ApplyAttribute(s, "gpu", "off");
  EXPECT_EQ(s.video_device, 2);
  // A null value is not an error for "gpu", where it counts as anything but "on" and selects 2,
  // whereas "encryptid" needs a text.
  EXPECT_EQ(ApplyAttribute(s, "gpu", nullptr), AttributeResult::kApplied);
  EXPECT_EQ(ApplyAttribute(s, "encryptid", nullptr), AttributeResult::kRefused);
}

// A new player starts with the core's defaults; the page's device and FLV
// choices must reach every player the instance makes.
TEST(PlayerAttributesTest, ChoicesReachEachNewPlayer) {
  media_ext_testing::RecordingAppCtx app;
  PlayerSettings s;
  ApplyAttribute(s, "gpu", "off");
  ApplyAttribute(s, "audiodev", "xaudio");
  ApplyAttribute(s, "fastflv", "true");
  // The second round stands for a replaced player: the same settings are applied again without
  // repeating the attributes.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    FFPlayer* ffp = ffp_create(app.ctx());
    ASSERT_NE(ffp, nullptr);
    // Read before the choices are applied, so the 2 seen below must come from ApplyDeviceChoices
    // and not from the previous round.
    EXPECT_EQ(ffp_getIntOption(ffp, 14), -1);  // the core's default
    ApplyDeviceChoices(s, ffp);
    EXPECT_EQ(ffp_getIntOption(ffp, 14), 2);
    EXPECT_EQ(ffp_getIntOption(ffp, 15), 4);
    // The entry belongs to the player's dictionary, so it has to be checked before ffp_release.
    const AVDictionaryEntry* e =
        av_dict_get(ffp->opt.format_opts, "open_flv_ex", nullptr, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->value, "1");
    ffp_release(ffp);
  }
  // Nothing chosen: the core keeps its defaults.
  FFPlayer* ffp = ffp_create(app.ctx());
  ApplyDeviceChoices(PlayerSettings(), ffp);
  EXPECT_EQ(ffp_getIntOption(ffp, 14), -1);
  EXPECT_EQ(av_dict_get(ffp->opt.format_opts, "open_flv_ex", nullptr, 0),
            nullptr);
  ffp_release(ffp);
}

}  // namespace
}  // namespace player
