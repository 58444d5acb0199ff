/*
 * Checks where a page may have a PNG written, reads the written file back, and converts a page
 * rectangle to picture pixels. The path check first compares text components with the home folder,
 * then walks the disk below it; it creates nothing itself. Reading back does not rely on that
 * check but tests file type and size again on the opened descriptor.
 */
#include "player/plugin/screenshot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace player {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P',  'N',  'G',
                                      '\r', '\n', 0x1a, '\n'};

// The path's components below its root.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  // The root is dropped, and a trailing slash yields an empty last part that is skipped, so
  // "/a/b/" and "/a/b" both give "a", "b".
  for (const std::filesystem::path& part :
       std::filesystem::path(path).relative_path()) {
    if (!part.empty())
      out.push_back(part.string());
  }
  return out;
}

bool HasPngSignature(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting when the name
  // is a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return false;
  uint8_t head[sizeof(kPngSignature)];
  ssize_t n = read(fd, head, sizeof(head));
  close(fd);
  // A file shorter than the 8 signature bytes gives a short read and counts as no PNG.
  return n == static_cast<ssize_t>(sizeof(head)) &&
         memcmp(head, kPngSignature, sizeof(head)) == 0;
}

std::optional<int32_t> Scaled(int64_t value,
                              int64_t size,
                              int64_t view,
                              float scale) {
  // The product of two int32 values fits int64. The integer division drops its remainder before
  // the scale is applied: 1 * 3 / 2 * 2 gives 2, not 3. `view` must not be zero, which
  // ScreenshotAreaFor ensures.
  double v = static_cast<double>(value * size / view) * scale;
  if (!std::isfinite(v) || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

const char* ScreenshotPathRefusal(const std::string& path,
                                  const std::filesystem::path& home) {
  // The system calls below stop at a NUL, so with one inside they would examine a shorter path
  // than the text checks did.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
    return "not an absolute path";
  const std::vector<std::string> parts = Components(path);
  // Runs on the path as written, without normalising it, so ".." is refused even where it would
  // lead back below home.
  for (const std::string& part : parts) {
    if (part[0] == '.')
      return "a component is \".\", \"..\" or starts with \".\"";
  }
  // Whole components are compared, not a string prefix, so /home/ux does not pass for /home/u. The
  // <= also refuses the home folder itself.
  const std::vector<std::string> root =
      Components(home.lexically_normal().string());
  if (home.empty() || !home.is_absolute() || parts.size() <= root.size())
    return "outside the home folder";
  for (size_t i = 0; i < root.size(); ++i) {
    if (parts[i] != root[i])
      return "outside the home folder";
  }
  std::string at = home.lexically_normal().string();
  if (at.empty() || at.back() != '/')
    at += '/';
  // Starts below home, whose own components are not examined. For home /home/u and path
  // /home/u/a/b.png it looks at /home/u/a, then at /home/u/a/b.png.
  for (size_t i = root.size(); i < parts.size(); ++i) {
    at += parts[i];
    struct stat st;
    // lstat describes a link itself; stat would follow it and the link test below would never
    // match.
    if (lstat(at.c_str(), &st) != 0) {
      // Below a missing component nothing can exist, so the walk may end here. Other errors leave
      // the state unknown and refuse the path.
      if (errno == ENOENT)
        return nullptr;  // made new from here on
      return "the path cannot be examined";
    }
    const bool last = i + 1 == parts.size();
    if (S_ISLNK(st.st_mode))
      return "a link on the path";
    if (!last && !S_ISDIR(st.st_mode))
      return "a component is not a folder";
    if (last && !S_ISREG(st.st_mode))
      return "the target is not a regular file";
    if (last && !HasPngSignature(at))
      return "the target is not a PNG file";
    at += '/';
  }
  return nullptr;
}

std::optional<std::vector<uint8_t>> ReadScreenshotFile(const std::string& path,
                                                       size_t cap) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  struct stat st;
  // The sign is tested before the cast, which would turn a negative size into a huge one.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) > cap) {
    close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    // The cap is checked again while reading because the file may grow after fstat. Testing n < 0
    // first keeps a failed read out of the unsigned sum.
    if (n < 0 || bytes.size() + static_cast<size_t>(n) > cap) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0)
      break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return bytes;
}

std::optional<ScreenshotArea> ScreenshotAreaFor(const ScreenshotAsk& ask,
                                                int32_t view_width,
                                                int32_t view_height,
                                                float scale,
                                                int32_t video_width,
                                                int32_t video_height) {
  if (view_width <= 0 || view_height <= 0)
    return std::nullopt;
  // Without a width the video width is not used and w is 0, so a lone x becomes 0 and an unknown
  // video size (-1) does not matter. Height and y behave alike.
  const int64_t w = ask.width ? video_width : 0;
  const int64_t h = ask.height ? video_height : 0;
  if (w < 0 || h < 0)
    return std::nullopt;
  // A member not asked for becomes a plain 0, while null here means that scaling failed and
  // refuses the whole area.
  std::optional<int32_t> parts[4] = {
      ask.x ? Scaled(*ask.x, w, view_width, scale) : 0,
      ask.y ? Scaled(*ask.y, h, view_height, scale) : 0,
      ask.width ? Scaled(*ask.width, w, view_width, scale) : 0,
      ask.height ? Scaled(*ask.height, h, view_height, scale) : 0,
  };
  for (const auto& p : parts) {
    if (!p)
      return std::nullopt;
  }
  return ScreenshotArea{*parts[0], *parts[1], *parts[2], *parts[3]};
}

}  // namespace player
