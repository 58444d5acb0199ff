// One install at a time per bundle: an advisory lock on
// ".<bundle name>.lock" beside the bundle (it stays put while the bundle is
// swapped), held exclusively by the updater for the whole install. The
// client takes it shared at its start (host/browser/start/install_lock_check.h)
// and ends when an install holds it. A lock left by an updater that died
// goes with its descriptor. While held, the lock file's time is renewed
// every kBeat: a client finds one left unrenewed for kStaleAfter (an
// updater stopped mid-install), or one whose time lies further ahead than
// a beat, no bar to its start.
#ifndef LORVAN_ZORUPDATER_INSTALL_LOCK_H_
#define LORVAN_ZORUPDATER_INSTALL_LOCK_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/stoppable_thread.h"

namespace zor {

// The lock file of `bundle` (no trailing '/').
std::filesystem::path InstallLockPath(const std::filesystem::path& bundle);

class InstallLock {
 public:
  // Opens the lock file for writing, creating it, or for reading when it
  // is there but may not be written (left by a run of another user, or in
  // a folder that is read-only): flock works on either. Never through a
  // link, and never on anything but a plain file. Then tries the exclusive
  // lock without waiting.
  static constexpr std::chrono::seconds kBeat{2};
  // As the client counts it (host/browser/start/install_lock_check.h).
  static constexpr std::chrono::seconds kStaleAfter{30};

  explicit InstallLock(const std::filesystem::path& bundle);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

  bool held() const { return fd_ >= 0; }
  // Another updater holds it.
  bool busy() const { return busy_; }
  // Why it is not held: "cannot lock <file>: <reason>".
  const std::string& why() const { return why_; }

  // Renews the file's time now: a client starting from here on waits.
  void Renew();
  // Whether a client may have found the lock stale since it was taken (a
  // renewal came late, as after the updater was stopped, or found the time
  // set back or far ahead): such a client started past the install. Seen
  // at each renewal; Renew() first for the latest.
  bool WentStale() const;

 private:
  void Beat();  // under beat_mu_

  int fd_ = -1;
  bool busy_ = false;
  mutable std::mutex beat_mu_;
  bool went_stale_ = false;   // under beat_mu_
  int64_t last_beat_ms_ = 0;  // under beat_mu_; 0 before the first
  // Renews the file's time; a lock opened read-only cannot be renewed.
  lorvan::StoppableThread beat_;
  std::string why_;
};

}  // namespace zor

#endif  // LORVAN_ZORUPDATER_INSTALL_LOCK_H_
