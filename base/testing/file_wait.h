// Test support: waiting for what another process writes, woken by inotify
// instead of polling on a timer.
#ifndef LORVAN_BASE_TESTING_FILE_WAIT_H_
#define LORVAN_BASE_TESTING_FILE_WAIT_H_

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

// Asks `done` first and again after each change of `watched` (a file or a
// folder) of the kinds in `mask`, until it answers true (then true) or
// `bound` passes (then false).
inline bool WaitForChange(const std::filesystem::path& watched,
                          uint32_t mask,
                          const std::function<bool()>& done,
                          std::chrono::milliseconds bound) {
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0)
    return false;
  if (inotify_add_watch(watch, watched.c_str(), mask) < 0) {
    close(watch);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool found = false;
  while (!(found = done()) && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {watch, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0)
      break;
    char events[4096];
    while (read(watch, events, sizeof(events)) > 0) {
    }
  }
  close(watch);
  return found;
}

#endif  // LORVAN_BASE_TESTING_FILE_WAIT_H_
