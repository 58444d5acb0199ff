// The window a client shows when it finds an install under way: started
// from the desktop, a line on standard error would be seen by nobody.
#ifndef LORVAN_HOST_BROWSER_START_INSTALL_RUNNING_WINDOW_H_
#define LORVAN_HOST_BROWSER_START_INSTALL_RUNNING_WINDOW_H_

#include <string>

#include "host/browser/start/install_lock_check.h"

namespace client {

inline constexpr const char* kInstallWindowText =
    "正在安装更新，安装完成后客户端将自动启动";
inline constexpr const char* kInstallWindowButton = "确定";

// Says that an update is being installed over `bundle` where a desktop user
// sees it: a small window of its own, kept above the others, until the user
// closes it (or presses its button), the install is over, it stalls, or the
// client is asked to end. Returns the install lock's state then; without a
// display (none, one that cannot be reached, or one that has not answered
// within the start's bound), at once.
InstallState ShowInstallRunning(const std::string& bundle);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_START_INSTALL_RUNNING_WINDOW_H_
