// Helpers of the media-file and recording functions that tests reach: the
// folder part of a recording path and the free space beside it.
#ifndef LORVAN_LIBVQE_VQE_MEDIA_H_
#define LORVAN_LIBVQE_VQE_MEDIA_H_

#include <sys/statvfs.h>

#include <string>

namespace vqe_media {

// Recordings are refused below this much free space, in MB.
inline constexpr double kMinFreeSpaceMB = 500;

// The path without its last component: trailing slashes are dropped first,
// "/" stays "/", a name without a slash gives "".
std::string FolderPart(const std::string& path);

// Free space in MB (1,048,576 bytes) for an unprivileged writer on the
// volume that holds `folder`; 0 when it cannot be measured.
double FreeSpaceMB(const std::string& folder);

using StatvfsFunction = int (*)(const char* path, struct statvfs* out);
// Replaces the free-space query (null: the system's statvfs).
void SetStatvfsForTesting(StatvfsFunction function);

}  // namespace vqe_media

#endif  // LORVAN_LIBVQE_VQE_MEDIA_H_
