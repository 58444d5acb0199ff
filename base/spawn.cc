#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace lorvan {

namespace {

// Everything the child needs is prepared before fork: after fork in a
// threaded process only async-signal-safe calls are allowed.
struct Prepared {
  std::vector<std::string> candidates;  // paths to try with execve
  std::vector<char*> argv;
  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  const char* cwd = nullptr;
  int max_fd = 0;
};

std::string_view EnvName(std::string_view entry) {
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

void BuildEnv(const SpawnOptions& options, Prepared* p) {
  for (char** e = environ; e && *e; ++e) {
    std::string_view name = EnvName(*e);
    bool replaced = false;
    for (const std::string& add : options.env) {
      if (EnvName(add) == name)
        replaced = true;
    }
    if (!replaced)
      p->env_storage.emplace_back(*e);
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
      p->env_storage.push_back(add);
  }
  for (std::string& s : p->env_storage)
    p->envp.push_back(s.data());
  p->envp.push_back(nullptr);
}

std::string PathFromEnv(const Prepared& p) {
  for (const std::string& e : p.env_storage) {
    if (e.compare(0, 5, "PATH=") == 0)
      return e.substr(5);
  }
  return "/bin:/usr/bin";
}

void BuildCandidates(const std::string& program,
                     const SpawnOptions& options,
                     Prepared* p) {
  if (!options.search_path || program.find('/') != std::string::npos) {
    p->candidates.push_back(program);
    return;
  }
  std::string path = PathFromEnv(*p);
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos)
      colon = path.size();
    std::string dir = path.substr(start, colon - start);
    if (dir.empty())
      dir.push_back('.');  // an empty PATH entry means the current folder
    dir.append("/").append(program);
    p->candidates.push_back(std::move(dir));
    start = colon + 1;
  }
}

void WriteAll(int fd, const void* data, size_t len) {
  const char* c = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, c, len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    c += n;
    len -= static_cast<size_t>(n);
  }
}

void CloseFrom(int first, int last_excl) {
  if (first >= last_excl)
    return;
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, last_excl - 1, 0) == 0)
    return;
#endif
  for (int fd = first; fd < last_excl; ++fd)
    close(fd);
}

// Runs in the child after fork; never returns. Reports errno on `err_fd`.
[[noreturn]] void ExecChild(const Prepared& p, int err_fd) {
  // Signal state survives exec: give the program default handlers and an
  // empty mask whatever we had set (SIGPIPE ignored, for example).
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    sigaction(sig, &dfl, nullptr);

  // Our sockets, pipes and files are not the program's business.
  CloseFrom(3, err_fd);
  CloseFrom(err_fd + 1, p.max_fd);

  if (p.cwd && chdir(p.cwd) != 0) {
    int e = errno;
    WriteAll(err_fd, &e, sizeof(e));
    _exit(127);
  }
  int err = ENOENT;
  bool seen_eacces = false;
  for (const std::string& c : p.candidates) {
    execve(c.c_str(), p.argv.data(), p.envp.data());
    err = errno;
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
  WriteAll(err_fd, &err, sizeof(err));
  _exit(127);
}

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

// Reads the child's errno report; 0 when exec succeeded (the pipe closed on
// exec without data).
int ReadError(int fd) {
  int e = 0;
  size_t got = 0;
  char* c = reinterpret_cast<char*>(&e);
  while (got < sizeof(e)) {
    ssize_t n = read(fd, c + got, sizeof(e) - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof(e) ? e : 0;
}

}  // namespace

SpawnResult Spawn(const std::vector<std::string>& argv,
                  const SpawnOptions& options) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = EINVAL;
    return result;
  }

  Prepared p;
  BuildEnv(options, &p);
  BuildCandidates(argv[0], options, &p);
  for (const std::string& a : argv)
    p.argv.push_back(const_cast<char*>(a.c_str()));
  p.argv.push_back(nullptr);
  if (!options.cwd.empty())
    p.cwd = options.cwd.c_str();
  long open_max = sysconf(_SC_OPEN_MAX);
  p.max_fd =
      open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 65536;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }

  pid_t pid = fork();
  if (pid < 0) {
    result.error = errno;
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    if (options.detach) {
      if (setsid() < 0) {
        int e = errno;
        WriteAll(fds[1], &e, sizeof(e));
        _exit(127);
      }
      pid_t grandchild = fork();
      if (grandchild < 0) {
        int e = errno;
        WriteAll(fds[1], &e, sizeof(e));
        _exit(127);
      }
      if (grandchild > 0)
        _exit(0);  // the grandchild is now init's to reap
    }
    ExecChild(p, fds[1]);
  }

  close(fds[1]);
  int err = ReadError(fds[0]);
  close(fds[0]);

  if (options.detach) {
    int ws;
    WaitFor(pid, &ws);  // the short-lived middle process
    if (err) {
      result.error = err;
      return result;
    }
    result.started = true;
    return result;
  }

  if (err) {
    int ws;
    WaitFor(pid, &ws);
    result.error = err;
    return result;
  }
  result.started = true;
  result.pid = pid;
  if (options.wait) {
    int ws = 0;
    if (WaitFor(pid, &ws) == pid)
      result.exit_status = StatusOf(ws);
  }
  return result;
}

}  // namespace lorvan
