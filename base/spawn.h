// Starting programs by argument vector (posix_spawn, or fork and exec for
// children that end with us), never through a shell.
// The child keeps our stdin, stdout and stderr unless told otherwise and gets
// the descriptors it is given; every other descriptor is closed, whether or
// not it is close-on-exec. Its signal mask is empty and every signal has its
// default disposition, whatever we had set (SIGPIPE ignored, for example).
#ifndef LORVAN_BASE_SPAWN_H_
#define LORVAN_BASE_SPAWN_H_

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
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
  // first. For the helpers of tests, and for tools whose work is of no use
  // once we are gone (an unpack into a folder only we would swap in).
  // Forked by a thread of our own that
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

// How a child ended.
struct ExitStatus {
  int code = -1;   // its exit code when it exited, else -1
  int signal = 0;  // the signal that ended it, else 0

  // From a status filled in by waitpid.
  static ExitStatus FromWait(int wstatus);
  bool exited() const { return code >= 0; }
  bool signaled() const { return signal > 0; }
  // The exit code, or 128 + the signal, as a shell reports it; -1 when
  // unknown (the child was not ours to wait for).
  int ShellCode() const;
};

// A started child of ours, reaped once. Going out of scope, a child not yet
// reaped is killed (SIGKILL) and reaped, so none is left behind running or as
// a zombie; Release() hands the pid on instead. Signal may be called from
// another thread while one waits.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // There is a child not yet reaped.
  bool running() const { return pid_ > 0 && !reaped_.load(); }
  // Its status once reaped.
  std::optional<ExitStatus> status() const;

  // Waits for the child to end and reaps it (at once when reaped before).
  ExitStatus Wait();
  // Reaps the child if it has ended; nothing while it runs.
  std::optional<ExitStatus> TryWait();
  // Waits at most `bound` for the child to end, reaping it if it does.
  std::optional<ExitStatus> WaitFor(std::chrono::milliseconds bound);
  // Waits for the child to end but leaves it unreaped, so its pid (and
  // process group id) cannot be reused until Wait: signals sent meanwhile
  // reach nothing else.
  ExitStatus WaitUnreaped() const;
  // Sends `signal` to the child (to its process group with `group`) while
  // it is not reaped; false when there was none to send it to.
  bool Signal(int signal, bool group = false) const;
  // Asks the child to end with `signal`, gives it `grace` to do so, then
  // kills it (SIGKILL); reaps it either way.
  ExitStatus Terminate(std::chrono::milliseconds grace, int signal = SIGTERM);
  // Gives up the child without waiting: the caller reaps the pid.
  pid_t Release();

 private:
  void Reaped(ExitStatus status);

  pid_t pid_ = -1;
  ExitStatus status_;
  // Set (after status_) once reaped.
  std::atomic<bool> reaped_{false};
};

}  // namespace lorvan

#endif  // LORVAN_BASE_SPAWN_H_
