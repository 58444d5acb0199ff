// Starting programs by argument vector (posix_spawn, or fork and exec for
// children that end with us), never through a shell.
// The child keeps our stdin, stdout and stderr unless told otherwise and gets
// the descriptors it is given; every other descriptor is closed, whether or
// not it is close-on-exec. Its signal mask is empty and every signal has its
// default disposition, whatever we had set (SIGPIPE ignored, for example).
#ifndef LORVAN_BASE_SPAWN_H_
#define LORVAN_BASE_SPAWN_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace lorvan {

// As `parent`: /dev/null, opened for reading and writing in the child. Not
// -1, so that a descriptor that failed to open is an error (EBADF).
inline constexpr int kSpawnDevNull = -2;

// Our descriptor `parent` becomes the child's descriptor `child`.
struct SpawnFd {
  int child;
  int parent;
};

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
  // Look argv[0] up on PATH (the child's) when it holds no slash.
  bool search_path = true;
  // Descriptors of the child, in addition to (or in place of) 0, 1 and 2.
  // Our descriptors may be any numbers, the child's included.
  std::vector<SpawnFd> fds;
  // The child leads a process group of its own (its id is the child's pid).
  bool new_process_group = false;
  // The child is sent SIGTERM when this process ends, however it ends (an
  // exit, a crash, SIGKILL), and does not start at all when we are gone
  // first. For the helpers of tests. Forked by a thread of our own that
  // lives as long as the process, so the calling thread may end at any
  // time. Not with `detach`.
  bool end_with_parent = false;
  // Collect the child's standard output into SpawnResult::output, keeping at
  // most `output_limit` bytes (the rest is read and dropped so the child is
  // never stuck), then wait as with `wait`. Not with `detach`.
  bool capture_output = false;
  size_t output_limit = 1 << 20;
};

struct SpawnResult {
  bool started = false;  // the program could be started
  pid_t pid = -1;        // child pid (not for detached children)
  int exit_status = -1;  // with wait: exit code, or 128 + signal
  int error = 0;         // errno when not started
  std::string output;    // with capture_output
};

SpawnResult Spawn(const std::vector<std::string>& argv,
                  const SpawnOptions& options = {});

}  // namespace lorvan

#endif  // LORVAN_BASE_SPAWN_H_
