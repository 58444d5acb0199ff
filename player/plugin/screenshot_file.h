// Screenshots the page asks for: where the PNG may go, how the request's
// page sizes become picture pixels, and reading the written file back.
#ifndef LORVAN_PLAYER_PLUGIN_SCREENSHOT_FILE_H_
#define LORVAN_PLAYER_PLUGIN_SCREENSHOT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace player {

// Most bytes a written screenshot is read back with.
constexpr size_t kMaxScreenshotBytes = size_t{64} << 20;

// Why the page's output path is refused, or null when the PNG may be
// written there: an absolute path below `home` whose components are
// neither "." nor ".." nor start with '.', with no link on the way below
// `home`, naming a new file or an existing regular PNG file.
const char* ScreenshotPathRefusal(const std::string& path,
                                  const std::filesystem::path& home);

// The written file's bytes, opened without following a link; null when it
// cannot be read, is not a regular file or is above `cap`.
std::optional<std::vector<uint8_t>> ReadScreenshotFile(
    const std::string& path,
    size_t cap = kMaxScreenshotBytes);

// The request's members that were integers.
struct ScreenshotAsk {
  std::optional<int32_t> width = {}, height = {}, x = {}, y = {};
};

struct ScreenshotArea {
  int32_t x, y, width, height;
  bool operator==(const ScreenshotArea&) const = default;
};

// The crop in picture pixels: page values scaled by the video size over
// the view size (device pixels), times the device scale. `video_width` and
// `video_height` are asked only for a given width or height. Refused
// before a view came, for an unknown (negative) video size, and when a
// result leaves int32.
std::optional<ScreenshotArea> ScreenshotAreaFor(const ScreenshotAsk& ask,
                                                int32_t view_width,
                                                int32_t view_height,
                                                float scale,
                                                int32_t video_width,
                                                int32_t video_height);

}  // namespace player

#endif  // LORVAN_PLAYER_PLUGIN_SCREENSHOT_FILE_H_
