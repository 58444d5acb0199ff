// The embed element's attributes and the page actions that share their
// meaning ("gpu", "audiodev"), as plain settings. The device and FLV
// choices are kept here so that every new player gets them again.
#ifndef LORVAN_PLAYER_PLUGIN_PLAYER_ATTRIBUTES_H_
#define LORVAN_PLAYER_PLUGIN_PLAYER_ATTRIBUTES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct FFPlayer;

namespace player {

// Longest URL taken from the page, in bytes.
constexpr size_t kMaxUrlBytes = 8192;
// Longest watermark text, in characters.
constexpr size_t kMaxWatermarkChars = 7280;

struct PlayerSettings {
  std::string url;
  bool autoplay = false;
  std::optional<std::string> watermark;
  std::optional<int32_t> video_device;  // core option 14
  std::optional<int32_t> audio_device;  // core option 15
  bool fast_flv = false;
};

enum class AttributeResult {
  kUnknown,     // not an attribute of the table
  kApplied,     // taken (or accepted without effect)
  kRefused,     // the value is unusable; nothing changed
  kUrlChanged,  // "src" replaced the URL
};

// "on" -> 0 (OpenGL ES device), anything else -> 2 (2D device).
int32_t VideoDeviceFor(const char* value);
// "xaudio" -> 4 (first available audio device), anything else -> 3.
int32_t AudioDeviceFor(const char* value);

// Applies attribute `name` (the static table `player_attributes`).
AttributeResult ApplyAttribute(PlayerSettings& settings,
                               std::string_view name,
                               const char* value);

// Hands the kept device and FLV choices to `ffp`.
void ApplyDeviceChoices(const PlayerSettings& settings, FFPlayer* ffp);

}  // namespace player

#endif  // LORVAN_PLAYER_PLUGIN_PLAYER_ATTRIBUTES_H_
