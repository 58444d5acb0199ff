// Reads a zip file's central directory and vets every entry before anything
// is unpacked: an entry that could land outside the destination is refused.
#ifndef LORVAN_ZORUPDATER_ZIP_ENTRIES_H_
#define LORVAN_ZORUPDATER_ZIP_ENTRIES_H_

#include <string>
#include <vector>

namespace zor {

struct ZipEntry {
  std::string name;         // as stored ("Contents/MacOS/Lorvan")
  bool is_link = false;     // a symbolic link (Unix mode in the attributes)
  std::string link_target;  // its target, for links
};

// The entries of `zip` from its central directory; false (with `why`) when
// the file is not a readable zip.
bool ReadZipEntries(const std::string& zip,
                    std::vector<ZipEntry>* entries,
                    std::string* why);

// False (with `why`) when any entry is empty, absolute, holds a NUL, a
// backslash or a ".." component, is a link whose target is absolute or
// leads out of the destination, or lies under a link of the archive.
bool VetZipEntries(const std::vector<ZipEntry>& entries, std::string* why);

// Why the file at `path` is no zip, or "" when it is one: judged as unzip
// does, by the end of central directory record that ends it (a stub in
// front, as a self-extracting archive has, is no matter). The reason shows
// the file's first bytes (an error page's "<htm").
std::string NotAZip(const std::string& path);

// `path` (relative, '/'-separated) with "." and ".." resolved lexically;
// false when it climbs above its start.
bool NormalizeRelative(const std::string& path, std::string* out);

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_ZIP_ENTRIES_H_
