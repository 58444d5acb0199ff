/*
 * Tells a missing package from one whose MD5 differs, hashing the file only when it exists and a
 * digest was given.
 */
#include "zorUpdater/package_check.h"

#include <unistd.h>

#include "zorUpdater/md5.h"

namespace zor {

PackageState CheckPackage(const std::string& zip, const std::string& md5) {
  if (access(zip.c_str(), F_OK) != 0)
    return PackageState::kMissing;
  char sum[33] = {0};
  if (md5.empty() || Compute_file_md5(zip.c_str(), sum) != 0 || md5 != sum)
    return PackageState::kMismatch;
  return PackageState::kMatch;
}

}  // namespace zor
