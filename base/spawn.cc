#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/scoped_fd.h"

extern char** environ;

namespace lorvan {

namespace {

std::string_view EnvName(std::string_view entry) {
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

std::vector<std::string> BuildEnv(const SpawnOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view name = EnvName(*e);
    bool replaced = false;
    for (const std::string& add : options.env) {
      if (EnvName(add) == name)
        replaced = true;
    }
    if (!replaced)
      env.emplace_back(*e);
  }
  for (const std::string& add : options.env) {
    if (add.find('=') == std::string::npos)
      continue;
    // A later addition of the same name wins.
    bool later = false;
    for (size_t i = &add - options.env.data() + 1; i < options.env.size();
         ++i) {
      if (EnvName(options.env[i]) == EnvName(add))
        later = true;
    }
    if (!later)
      env.push_back(add);
  }
  return env;
}

std::string PathFromEnv(const std::vector<std::string>& env) {
  for (const std::string& e : env) {
    if (e.compare(0, 5, "PATH=") == 0)
      return e.substr(5);
  }
  return "/bin:/usr/bin";
}

// The paths to try, in order: like execvp, but with the child's PATH.
std::vector<std::string> BuildCandidates(const std::string& program,
                                         const SpawnOptions& options,
                                         const std::vector<std::string>& env) {
  if (!options.search_path || program.find('/') != std::string::npos)
    return {program};
  std::vector<std::string> candidates;
  std::string path = PathFromEnv(env);
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos)
      colon = path.size();
    std::string dir = path.substr(start, colon - start);
    if (dir.empty())
      dir.push_back('.');  // an empty PATH entry means the current folder
    dir.append("/").append(program);
    candidates.push_back(std::move(dir));
    start = colon + 1;
  }
  return candidates;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings)
    pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What posix_spawn does in the child, ready before any process is made.
class ChildSetup {
 public:
  ChildSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~ChildSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  ChildSetup(const ChildSetup&) = delete;
  ChildSetup& operator=(const ChildSetup&) = delete;

  // 0 or an errno.
  int Prepare(const SpawnOptions& options, const std::vector<SpawnFd>& fds) {
    int last_target = 2;
    for (const SpawnFd& f : fds) {
      if (f.child < 0)
        return EBADF;
      last_target = std::max(last_target, f.child);
    }
    // dup2 runs in order, so a descriptor of ours that is also one of the
    // child's numbers would be overwritten before use: those are copied
    // above every number of the child first.
    std::vector<bool> mapped(last_target + 1, false);
    for (const SpawnFd& f : fds) {
      mapped[f.child] = true;
      int rc;
      if (f.parent == kSpawnDevNull) {
        rc = posix_spawn_file_actions_addopen(&actions_, f.child, "/dev/null",
                                              O_RDWR, 0);
      } else {
        int from = f.parent;
        if (from <= last_target) {
          ScopedFd moved(fcntl(from, F_DUPFD_CLOEXEC, last_target + 1));
          if (!moved)
            return errno;
          from = moved.get();
          moved_.push_back(std::move(moved));
        }
        rc = posix_spawn_file_actions_adddup2(&actions_, from, f.child);
      }
      if (rc != 0)
        return rc;
    }
    // Our sockets, pipes and files are not the program's business.
    for (int fd = 3; fd <= last_target; ++fd) {
      if (!mapped[fd])
        posix_spawn_file_actions_addclose(&actions_, fd);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions_, last_target + 1);
    if (!options.cwd.empty())
      posix_spawn_file_actions_addchdir_np(&actions_, options.cwd.c_str());

    // Signal state survives exec: give the program default handlers and an
    // empty mask. sigfillset leaves out the C library's own signals, which
    // posix_spawn would then leave ignored in the program; every bit is set.
    sigset_t none, all;
    sigemptyset(&none);
    memset(&all, 0xff, sizeof(all));
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_process_group) {
      posix_spawnattr_setpgroup(&attr_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    return posix_spawnattr_setflags(&attr_, flags);
  }

  // Tries the candidates in turn; 0 or the errno that counts. Allocates
  // nothing and takes no lock (nor does glibc's posix_spawn), so the middle
  // process of a detached start may run it after fork.
  int SpawnFirst(const std::vector<std::string>& candidates,
                 char* const* argv,
                 char* const* envp,
                 pid_t* pid) const {
    int err = ENOENT;
    bool seen_eacces = false;
    for (const std::string& c : candidates) {
      err = posix_spawn(pid, c.c_str(), &actions_, &attr_, argv, envp);
      if (err == 0)
        return 0;
      if (err == EACCES) {
        seen_eacces = true;
        continue;
      }
      // Like execvp: keep looking past entries that do not hold the program.
      if (err == ENOENT || err == ENOTDIR || err == ESTALE || err == ENODEV ||
          err == ETIMEDOUT) {
        continue;
      }
      break;
    }
    if (seen_eacces && (err == ENOENT || err == ENOTDIR))
      err = EACCES;
    return err;
  }

  // Our copies made by Prepare; the child has its own once started.
  void CloseCopies() { moved_.clear(); }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  std::vector<ScopedFd> moved_;
};

int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus))
    return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus))
    return 128 + WTERMSIG(wstatus);
  return -1;
}

pid_t WaitFor(pid_t pid, int* wstatus) {
  for (;;) {
    pid_t r = waitpid(pid, wstatus, 0);
    if (r >= 0 || errno != EINTR)
      return r;
  }
}

// Reads `fd` to its end, keeping at most `limit` bytes.
std::string ReadAll(int fd, size_t limit) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    out.append(buffer, std::min(limit - out.size(), static_cast<size_t>(n)));
  }
  return out;
}

// The detached child is started by a short-lived middle process, which makes
// it init's to reap. The middle leads a session of its own, so the child,
// not a session leader, can never gain a controlling terminal. The middle
// reports posix_spawn's answer as its exit code.
int SpawnDetached(const ChildSetup& setup,
                  const std::vector<std::string>& candidates,
                  char* const* argv,
                  char* const* envp) {
  pid_t middle = fork();
  if (middle < 0)
    return errno;
  if (middle == 0) {
    // Everything was allocated before fork: a child of a threaded process
    // may only make calls that allocate nothing and take no lock.
    if (setsid() < 0)
      _exit(errno);
    pid_t child;
    _exit(setup.SpawnFirst(candidates, argv, envp, &child));
  }
  int ws = 0;
  if (WaitFor(middle, &ws) != middle)
    return errno;
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : ECHILD;
}

}  // namespace

SpawnResult Spawn(const std::vector<std::string>& argv,
                  const SpawnOptions& options) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty() ||
      (options.detach && options.capture_output)) {
    result.error = EINVAL;
    return result;
  }

  std::vector<std::string> env = BuildEnv(options);
  std::vector<std::string> candidates = BuildCandidates(argv[0], options, env);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(env);

  std::vector<SpawnFd> fds = options.fds;
  ScopedFd output_read, output_write;
  if (options.capture_output) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
      result.error = errno;
      return result;
    }
    output_read.reset(pipe_fds[0]);
    output_write.reset(pipe_fds[1]);
    fds.push_back({1, output_write.get()});
  }

  ChildSetup setup;
  if (int err = setup.Prepare(options, fds)) {
    result.error = err;
    return result;
  }

  if (options.detach) {
    result.error = SpawnDetached(setup, candidates, argp.data(), envp.data());
    result.started = result.error == 0;
    return result;
  }

  pid_t pid = -1;
  result.error = setup.SpawnFirst(candidates, argp.data(), envp.data(), &pid);
  // Only the child's copies may keep the output pipe open now.
  setup.CloseCopies();
  output_write.reset();
  if (result.error != 0)
    return result;
  result.started = true;
  result.pid = pid;
  if (options.capture_output)
    result.output = ReadAll(output_read.get(), options.output_limit);
  if (options.wait || options.capture_output) {
    int ws = 0;
    if (WaitFor(pid, &ws) == pid)
      result.exit_status = StatusOf(ws);
  }
  return result;
}

}  // namespace lorvan
