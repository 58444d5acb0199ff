// A client started while the updater installs over its bundle would run on
// from the old tree, deleted beside the new one: at its start the client
// takes the install lock (".<bundle name>.lock" beside the bundle, held
// exclusively by the updater for the whole install, zorUpdater/install_lock.h)
// shared and without waiting, and ends when an install holds it. The updater
// starts the new client itself once the install is over.
//
// The updater renews the lock file's time every 2 s while it installs. A
// lock held but left unrenewed for kInstallStalledAfter is an updater
// stopped mid-install: it no longer keeps the client from starting (should
// the updater go on, it stops the bundle's clients before its swap).
#ifndef LORVAN_HOST_BROWSER_START_INSTALL_LOCK_CHECK_H_
#define LORVAN_HOST_BROWSER_START_INSTALL_LOCK_CHECK_H_

#include <chrono>
#include <string>

namespace client {

// The exit status of a client that ended because an install was running
// (EX_TEMPFAIL: try again later).
inline constexpr int kInstallRunningExitCode = 75;

// The bundle this program runs from (X/Lorvan.app for
// X/Lorvan.app/Contents/MacOS/Lorvan); "" when unknown.
std::string RunningBundle();

inline constexpr std::chrono::seconds kInstallStalledAfter{30};

enum class InstallState {
  kNone,     // no updater holds the install lock
  kRunning,  // one holds it and renews it
  kStalled,  // one holds it, unrenewed for kInstallStalledAfter or longer
};

// The install lock of `bundle`, and in `age` (when given) how long ago it
// was renewed. The lock file is only read: never made, never followed
// through a link, never opened when it is not a plain file. One that cannot
// be read tells nothing (kNone).
InstallState InstallLockState(const std::string& bundle,
                              std::chrono::seconds* age = nullptr);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_START_INSTALL_LOCK_CHECK_H_
