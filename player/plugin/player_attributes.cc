/*
 * Looks up an attribute by name in a static table and runs its function, which writes to
 * PlayerSettings and reports the outcome. Nothing reaches a player at that point:
 * ApplyDeviceChoices later copies the kept device and FLV choices into a given FFPlayer, and can
 * be repeated for each new one.
 */
#include "player/plugin/player_attributes.h"

#include <cstring>

#include "player/player/ff_options.h"

namespace player {
namespace {

// Null matches nothing, and case counts, so "ON" is not "on".
bool IsText(const char* value, const char* text) {
  return value && strcmp(value, text) == 0;
}

// The byte length of the first `chars` UTF-8 characters of `s`, and their
// count.
size_t CutAtChars(std::string_view s, size_t chars, size_t* count) {
  size_t n = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. Skipping them before
    // the limit test keeps the last character whole: with a limit of 1, a two-byte character
    // followed by "1" is cut at byte 2, not 1.
    if ((static_cast<unsigned char>(s[i]) & 0xc0) == 0x80)
      continue;
    if (n == chars)
      break;
    ++n;
  }
  *count = n;
  return i;
}

AttributeResult Src(PlayerSettings& s, const char* value) {
  if (!value || strlen(value) > kMaxUrlBytes)
    return AttributeResult::kRefused;
  // Setting the same URL again is not reported as a change, so a caller can tell a repeat from a
  // new source.
  if (s.url == value)
    return AttributeResult::kApplied;
  s.url = value;
  return AttributeResult::kUrlChanged;
}

AttributeResult Autoplay(PlayerSettings& s, const char* value) {
  s.autoplay = IsText(value, "true");
  return AttributeResult::kApplied;
}

AttributeResult Accepted(PlayerSettings&, const char*) {
  return AttributeResult::kApplied;
}

AttributeResult Gpu(PlayerSettings& s, const char* value) {
  s.video_device = VideoDeviceFor(value);
  return AttributeResult::kApplied;
}

AttributeResult AudioDev(PlayerSettings& s, const char* value) {
  s.audio_device = AudioDeviceFor(value);
  return AttributeResult::kApplied;
}

AttributeResult EncryptId(PlayerSettings& s, const char* value) {
  if (!value)
    return AttributeResult::kRefused;
  size_t chars = 0;
  std::string_view text(value);
  size_t bytes = CutAtChars(text, kMaxWatermarkChars, &chars);
  // The minimum is in characters, not bytes. A refusal returns before the assignment, so an
  // earlier watermark stays.
  if (chars < 4)
    return AttributeResult::kRefused;
  s.watermark = std::string(text.substr(0, bytes));
  return AttributeResult::kApplied;
}

AttributeResult FastFlv(PlayerSettings& s, const char* value) {
  // Unlike autoplay, another value does not reset the flag: "true" followed by "false" leaves it
  // true.
  if (IsText(value, "true"))
    s.fast_flv = true;
  return AttributeResult::kApplied;
}

struct PlayerAttribute {
  const char* name;
  AttributeResult (*apply)(PlayerSettings& settings, const char* value);
};

// Names are matched exactly, case included. Those mapped to Accepted change nothing, but being
// listed makes them kApplied instead of kUnknown.
const PlayerAttribute player_attributes[] = {
    {"src", Src},
    {"autoplay", Autoplay},
    {"loop", Accepted},
    {"gpu", Gpu},
    {"audiodev", AudioDev},
    {"encryptid", EncryptId},
    {"kStartTime", Accepted},
    {"fastflv", FastFlv},
};

}  // namespace

int32_t VideoDeviceFor(const char* value) {
  return IsText(value, "on") ? 0 : 2;
}

int32_t AudioDeviceFor(const char* value) {
  return IsText(value, "xaudio") ? 4 : 3;
}

AttributeResult ApplyAttribute(PlayerSettings& settings,
                               std::string_view name,
                               const char* value) {
  for (const PlayerAttribute& a : player_attributes) {
    if (name == a.name)
      return a.apply(settings, value);
  }
  return AttributeResult::kUnknown;
}

void ApplyDeviceChoices(const PlayerSettings& settings, FFPlayer* ffp) {
  if (!ffp)
    return;
  // Tests whether a choice was made, not its value: 0 is a real video device and must be passed
  // on, while an unset option leaves the core's default alone.
  if (settings.video_device)
    ffp_setIntOption(ffp, 14, *settings.video_device);
  if (settings.audio_device)
    ffp_setIntOption(ffp, 15, *settings.audio_device);
  if (settings.fast_flv)
    ffp_setFFOption(ffp, "open_flv_ex", "1");
}

}  // namespace player
