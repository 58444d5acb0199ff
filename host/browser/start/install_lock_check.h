// A client started while the updater installs over its bundle would run on
// from the old tree, deleted beside the new one: at its start the client
// takes the install lock (".<bundle name>.lock" beside the bundle, held
// exclusively by the updater for the whole install, zorUpdater/install_lock.h)
// shared and without waiting, and ends when an install holds it. The updater
// starts the new client itself once the install is over.
//
// The updater renews the lock file's time every kInstallLockBeat while it
// installs. A lock held but left unrenewed for kInstallStalledAfter is an
// updater stopped mid-install: it no longer keeps the client from starting
// (should the updater go on, it gives up its swap while a client runs).
#ifndef LORVAN_HOST_BROWSER_START_INSTALL_LOCK_CHECK_H_
#define LORVAN_HOST_BROWSER_START_INSTALL_LOCK_CHECK_H_

#include <chrono>
#include <string>

namespace client {

// The exit status of a client that ended because an install was running
// (EX_TEMPFAIL: try again later).
inline constexpr int kInstallRunningExitCode = 75;

// The program this process runs (X/Lorvan.app/Contents/MacOS/Lorvan) and
// the bundle it lies in (X/Lorvan.app), as they were at its start; "" when
// unknown.
std::string RunningProgram();
std::string RunningBundle();

inline constexpr std::chrono::seconds kInstallLockBeat{2};
inline constexpr std::chrono::seconds kInstallStalledAfter{30};

enum class InstallState {
  kNone,     // no updater holds the install lock
  kRunning,  // one holds it and renews it
  kStalled,  // one holds it, unrenewed for kInstallStalledAfter or longer,
             // or its time lies further ahead than a beat (a clock set back
             // while the updater was stopped: no renewal set it)
};

// The install lock of `bundle`, and in `age` (when given) how long ago it
// was renewed (negative: its time lies ahead of the clock). The lock file
// is only read: never made, never followed through a link, never opened
// when it is not a plain file. One that cannot be read tells nothing
// (kNone).
InstallState InstallLockState(const std::string& bundle,
                              std::chrono::seconds* age = nullptr);

// Once the lock was let go while this client waited: whether the install
// swapped the bundle, so that `program` (RunningProgram() at the start) is
// no longer the file this process runs. A program that is not there tells
// nothing (false).
bool ProgramReplaced(const std::string& program);
// Another process runs `program`.
bool OtherProcessRuns(const std::string& program);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_START_INSTALL_LOCK_CHECK_H_
