// Installs a verified package over the client bundle without ever leaving a
// half-new client: the bundle is copied to a hidden sibling of this install's
// own, the package is
// unpacked into the copy and checked, and only then are the two swapped.
#ifndef LORVAN_ZORUPDATER_INSTALLER_H_
#define LORVAN_ZORUPDATER_INSTALLER_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zor {

struct ZipDwCfg;

enum class InstallResult {
  kInstalled,
  kBadChecksum,  // the package does not match its MD5 (or is missing)
  kBadPackage,   // unreadable or refused entries
  kCopyFailed,
  kUnpackFailed,
  kBadResult,  // the unpacked client is not a plain executable, or a link
               // leads out
  kSwapFailed,
  kBusy,  // another updater is installing over the same bundle: nothing done
  kCannotLock,   // the lock beside the bundle cannot be had
  kNotWritable,  // the folder that holds the bundle cannot be written
  // A client runs that started past the install while its lock was stale:
  // nothing swapped, the package kept.
  kClientStarted,
};
const char* InstallResultName(InstallResult result);

// Processes of our user whose executable is `exe` (a canonical path).
std::vector<pid_t> FindProcessesOf(const std::string& exe);
// SIGTERM to each of them, up to `grace` for them to end, then SIGKILL.
// True when none is left.
bool StopProcessesOf(const std::string& exe,
                     std::chrono::milliseconds grace = std::chrono::seconds(5));
// The client's program inside its bundle.
std::string ClientProgram(const ZipDwCfg& cfg);
// Stops this bundle's client (only it, not a same-named program elsewhere).
bool StopClient(const ZipDwCfg& cfg);
// Whether this bundle's client runs.
bool ClientRuns(const ZipDwCfg& cfg);

// Steps 1 to 4: stop the client, then copy, unpack, check, stop the client
// again (one started meanwhile) and swap. A failure before the swap removes
// the copy and keeps the old client; `why` (when given) says what failed.
// A client that started past the lock while it was stale (this updater held
// up) is never stopped: the swap is given up (kClientStarted).
// One install at a time per bundle (install_lock.h): while another updater
// installs, kBusy at once, with nothing checked, stopped or changed; a lock
// that cannot be had, or a folder that cannot be written, fails before the
// client is stopped.
InstallResult InstallPackage(const ZipDwCfg& cfg, std::string* why = nullptr);
// The client of the bundle, detached, with `pageCallParam` as its one
// argument unless it is empty. True when it started.
bool StartClient(const ZipDwCfg& cfg);

// Every symbolic link under `root` stays inside it: its target, resolved as
// the file system resolves it (through the links it passes, with lstat, never
// leaving `root` to look), ends under `root`. An absolute target, or a chain
// of more than 40 links, counts as leading out.
bool LinksStayInside(const std::string& root, std::string* why);

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_INSTALLER_H_
