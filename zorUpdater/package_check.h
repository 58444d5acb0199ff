// Where the updater decides that a downloaded package is whole: the window
// before it offers the install, and the install before it unpacks.
#ifndef LORVAN_ZORUPDATER_PACKAGE_CHECK_H_
#define LORVAN_ZORUPDATER_PACKAGE_CHECK_H_

#include <string>

namespace zor {

enum class PackageState { kMissing, kMismatch, kMatch };

// The package at `zip` against the digest `md5` from the command line:
// missing, or there and whole only when its MD5 (lower-case hexadecimal)
// equals `md5` as text. An empty or upper-case digest never matches; a file
// that cannot be read does not.
PackageState CheckPackage(const std::string& zip, const std::string& md5);

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_PACKAGE_CHECK_H_
