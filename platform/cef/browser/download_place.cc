#include "platform/cef/browser/download_place.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "base/utf8.h"

namespace lorvan::cef {

namespace fs = std::filesystem;

namespace {

// The extension kept after the number: the last one, with the one before
// it when the last only compresses ("f.tar.gz").
size_t ExtensionStart(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return name.size();
  constexpr std::array<std::string_view, 6> kCompressed = {"gz", "bz2", "xz",
                                                           "z",  "zst", "lz"};
  const std::string_view last = std::string_view(name).substr(dot + 1);
  for (std::string_view c : kCompressed) {
    if (last != c)
      continue;
    const size_t before = name.rfind('.', dot - 1);
    if (before != std::string::npos && before > 0 && dot - before - 1 >= 1 &&
        dot - before - 1 <= 4)
      return before;
  }
  return dot;
}

// Copies |from| into a file that does not exist yet; false when |to| is
// there (EEXIST in errno) or cannot be written (errno says why).
bool CopyToNewFile(const fs::path& from, const fs::path& to) {
  const int out =
      open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0)
    return false;
  std::error_code ec;
  // The file exists (empty) from here on: no other download takes its name.
  const bool copied =
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  close(out);
  if (!copied) {
    const int cause = ec ? ec.value() : EIO;
    std::error_code ignored;
    fs::remove(to, ignored);
    errno = cause;
  }
  return copied;
}

}  // namespace

std::string NumberedName(const std::string& name, int n, size_t max_bytes) {
  const std::string number = n == 0 ? "" : " (" + std::to_string(n) + ")";
  size_t split = ExtensionStart(name);
  // An extension that leaves no room for a stem is part of the stem.
  if (name.size() - split + number.size() >= max_bytes)
    split = name.size();
  const std::string ext = name.substr(split);
  const size_t room = max_bytes - number.size() - ext.size();
  return Utf8Prefix(name.substr(0, split), room) + number + ext;
}

size_t MaxNameBytes(const fs::path& folder) {
  const long max = pathconf(folder.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<size_t>(max) : 255;
}

fs::path PlaceWithoutOverwriting(const fs::path& from, const fs::path& target) {
  const fs::path folder = target.parent_path();
  const std::string name = target.filename().string();
  const size_t max = MaxNameBytes(folder);
  for (int n = 0; n < 10000; ++n) {
    const fs::path to = folder / NumberedName(name, n, max);
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE) == 0)
      return to;
    if (errno == EEXIST)
      continue;
    // Another file system, or one that cannot rename without replacing.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS)
      return {};
    if (CopyToNewFile(from, to)) {
      std::error_code ec;
      fs::remove(from, ec);
      return to;
    }
    if (errno != EEXIST)
      return {};
  }
  errno = EEXIST;
  return {};
}

}  // namespace lorvan::cef
