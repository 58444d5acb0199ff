// Starting programs by argument vector. Never through a shell. The child
// keeps stdin, stdout and stderr; every other descriptor is closed, and its
// signal mask and dispositions are reset to the defaults.
#ifndef LORVAN_BASE_SPAWN_H_
#define LORVAN_BASE_SPAWN_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace lorvan {

struct SpawnOptions {
  // Wait for the child and report its exit status.
  bool wait = false;
  // Start the child in its own session, reaped by init (a double fork), so it
  // outlives us and leaves no zombie.
  bool detach = false;
  // Extra "NAME=value" entries added to (or replacing in) our environment.
  std::vector<std::string> env;
  // Working directory of the child; empty keeps ours.
  std::string cwd;
  // Look argv[0] up on PATH when it holds no slash.
  bool search_path = true;
};

struct SpawnResult {
  bool started = false;  // the program could be started
  pid_t pid = -1;        // child pid (not for detached children)
  int exit_status = -1;  // with wait: exit code, or 128 + signal
  int error = 0;         // errno when not started
};

SpawnResult Spawn(const std::vector<std::string>& argv,
                  const SpawnOptions& options = {});

}  // namespace lorvan

#endif  // LORVAN_BASE_SPAWN_H_
