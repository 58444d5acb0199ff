#include "base/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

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

// Calls `start` (0 or an errno) on each candidate in turn, like execvp;
// 0 or the errno that counts. Allocates nothing, so a child may run it
// between fork and exec.
template <typename Start>
int TryInTurn(const std::vector<std::string>& candidates, Start start) {
  int err = ENOENT;
  bool seen_eacces = false;
  for (const std::string& c : candidates) {
    err = start(c.c_str());
    if (err == 0)
      return 0;
    if (err == EACCES) {
      seen_eacces = true;
      continue;
    }
    // Keep looking past entries that do not hold the program.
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

// How the child's descriptors are made, worked out before any process is.
class DescriptorPlan {
 public:
  struct Step {
    int from;  // ours (above every number of the child) or kSpawnDevNull
    int to;
  };

  // 0 or an errno.
  int Make(const std::vector<SpawnFd>& fds) {
    for (const SpawnFd& f : fds) {
      if (f.child < 0)
        return EBADF;
      last_target_ = std::max(last_target_, f.child);
    }
    // dup2 runs in order, so a descriptor of ours that is also one of the
    // child's numbers would be overwritten before use: those are copied
    // above every number of the child first.
    std::vector<bool> mapped(last_target_ + 1, false);
    for (const SpawnFd& f : fds) {
      mapped[f.child] = true;
      int from = f.parent;
      if (from != kSpawnDevNull && from <= last_target_) {
        ScopedFd moved(fcntl(from, F_DUPFD_CLOEXEC, last_target_ + 1));
        if (!moved)
          return errno;
        from = moved.get();
        copies_.push_back(std::move(moved));
      }
      steps_.push_back({from, f.child});
    }
    // Our sockets, pipes and files are not the program's business.
    for (int fd = 3; fd <= last_target_; ++fd) {
      if (!mapped[fd])
        closes_.push_back(fd);
    }
    return 0;
  }

  const std::vector<Step>& steps() const { return steps_; }
  const std::vector<int>& closes() const { return closes_; }
  // Everything above it is closed in the child.
  int last_target() const { return last_target_; }
  // Our copies made by Make; the child has its own once started.
  void CloseCopies() { copies_.clear(); }

 private:
  std::vector<Step> steps_;
  std::vector<int> closes_;
  int last_target_ = 2;
  std::vector<ScopedFd> copies_;
};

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
  int Prepare(const SpawnOptions& options, const DescriptorPlan& plan) {
    for (const DescriptorPlan::Step& step : plan.steps()) {
      int rc =
          step.from == kSpawnDevNull
              ? posix_spawn_file_actions_addopen(&actions_, step.to,
                                                 "/dev/null", O_RDWR, 0)
              : posix_spawn_file_actions_adddup2(&actions_, step.from, step.to);
      if (rc != 0)
        return rc;
    }
    for (int fd : plan.closes())
      posix_spawn_file_actions_addclose(&actions_, fd);
    posix_spawn_file_actions_addclosefrom_np(&actions_, plan.last_target() + 1);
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
    return TryInTurn(candidates, [&](const char* path) {
      return posix_spawn(pid, path, &actions_, &attr_, argv, envp);
    });
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// waitpid, again when interrupted.
pid_t WaitPid(pid_t pid, int* wstatus, int flags) {
  for (;;) {
    pid_t r = waitpid(pid, wstatus, flags);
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
  ExitStatus status = ChildProcess(middle).Wait();
  return status.exited() ? status.code : ECHILD;
}

// Children that end with us are forked by one thread that lives as long as
// the process: the kernel sends the parent-death signal when the thread
// that forked ends, and a caller's thread may be short-lived. Every signal
// is blocked on it, so a child starts with none delivered until exec.
class Forker {
 public:
  // The process's forker, started on first use. A process made by fork
  // has no forker thread (only the forking thread comes along), so it
  // starts its own.
  static Forker& Get() {
    static const int registered =
        pthread_atfork(LockCurrent, UnlockCurrent, ForgetCurrent);
    (void)registered;
    pthread_mutex_lock(&current_lock_);
    if (!current_)
      current_ = new Forker();  // never deleted: its thread never ends
    Forker* forker = current_;
    pthread_mutex_unlock(&current_lock_);
    return *forker;
  }

  // Runs `task` on the forker thread and waits for it.
  void Run(const std::function<void()>& task) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back([&] {
        task();
        done.set_value();
      });
    }
    wake_.notify_one();
    finished.wait();
  }

 private:
  Forker() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  static void LockCurrent() { pthread_mutex_lock(&current_lock_); }
  static void UnlockCurrent() { pthread_mutex_unlock(&current_lock_); }
  // In the new process: the old forker, whose thread did not come along
  // and whose lock may be held, is left alone.
  static void ForgetCurrent() {
    current_ = nullptr;
    pthread_mutex_unlock(&current_lock_);
  }

  static inline pthread_mutex_t current_lock_ = PTHREAD_MUTEX_INITIALIZER;
  static inline Forker* current_ = nullptr;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// What the forked child needs, all made before fork.
struct ForkPlan {
  const DescriptorPlan* descriptors;
  const std::vector<std::string>* candidates;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null: ours
  bool new_process_group;
  pid_t parent;
  int error_fd;  // close-on-exec, above every number of the child
};

[[noreturn]] void Fail(int fd, int err) {
  while (write(fd, &err, sizeof(err)) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Between fork and exec: only calls that allocate nothing and take no lock.
[[noreturn]] void RunChild(const ForkPlan& plan) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Gone before the line above: nobody would send the signal any more.
  if (getppid() != plan.parent)
    _exit(127);
  // The kernel's own call: the C library refuses its internal signals, and
  // one of those may have been ignored by whoever started us.
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } default_action = {SIG_DFL, 0, nullptr, 0};
  for (int s = 1; s < NSIG; ++s)  // fails for those it cannot set
    syscall(SYS_rt_sigaction, s, &default_action, nullptr,
            sizeof(default_action.mask));
  if (plan.new_process_group && setpgid(0, 0) != 0)
    Fail(plan.error_fd, errno);
  for (const DescriptorPlan::Step& step : plan.descriptors->steps()) {
    int from = step.from;
    if (from == kSpawnDevNull) {
      from = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (from < 0)
        Fail(plan.error_fd, errno);
      if (from == step.to) {
        fcntl(from, F_SETFD, 0);
        continue;
      }
    }
    if (dup2(from, step.to) < 0)
      Fail(plan.error_fd, errno);
    if (step.from == kSpawnDevNull)
      close(from);
  }
  for (int fd : plan.descriptors->closes())
    close(fd);
  int error_fd = plan.descriptors->last_target() + 1;
  if (plan.error_fd != error_fd &&
      dup3(plan.error_fd, error_fd, O_CLOEXEC) < 0) {
    Fail(plan.error_fd, errno);
  }
  closefrom(error_fd + 1);
  if (plan.cwd && chdir(plan.cwd) != 0)
    Fail(error_fd, errno);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  Fail(error_fd, TryInTurn(*plan.candidates, [&](const char* path) {
         execve(path, plan.argv, plan.envp);
         return errno;
       }));
}

// Starts the child from the forker; 0 or an errno, like posix_spawn.
int ForkChild(const SpawnOptions& options,
              const DescriptorPlan& descriptors,
              const std::vector<std::string>& candidates,
              char* const* argv,
              char* const* envp,
              pid_t* pid) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return errno;
  ScopedFd error_read(pipe_fds[0]), error_write(pipe_fds[1]);
  if (error_write.get() <= descriptors.last_target()) {
    int above = fcntl(error_write.get(), F_DUPFD_CLOEXEC,
                      descriptors.last_target() + 1);
    if (above < 0)
      return errno;
    error_write.reset(above);
  }
  ForkPlan plan{&descriptors,
                &candidates,
                argv,
                envp,
                options.cwd.empty() ? nullptr : options.cwd.c_str(),
                options.new_process_group,
                getpid(),
                error_write.get()};
  pid_t child = -1;
  int fork_error = 0;
  Forker::Get().Run([&] {
    child = fork();
    if (child == 0)
      RunChild(plan);
    if (child < 0)
      fork_error = errno;
  });
  if (child < 0)
    return fork_error;
  error_write.reset();
  // Nothing comes once exec has closed the child's end.
  int err = 0;
  ssize_t n;
  while ((n = read(error_read.get(), &err, sizeof(err))) < 0 &&
         errno == EINTR) {
  }
  if (n <= 0) {
    *pid = child;
    return 0;
  }
  ChildProcess(child).Wait();
  return n == sizeof(err) ? err : ECHILD;
}

}  // namespace

SpawnResult Spawn(const std::vector<std::string>& argv,
                  const SpawnOptions& options) {
  SpawnResult result;
  if (argv.empty() || argv[0].empty() ||
      (options.detach && (options.capture_output || options.end_with_parent))) {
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

  DescriptorPlan descriptors;
  if (int err = descriptors.Make(fds)) {
    result.error = err;
    return result;
  }
  pid_t pid = -1;
  if (options.end_with_parent) {
    result.error = ForkChild(options, descriptors, candidates, argp.data(),
                             envp.data(), &pid);
  } else {
    ChildSetup setup;
    if (int err = setup.Prepare(options, descriptors)) {
      result.error = err;
      return result;
    }
    if (options.detach) {
      result.error = SpawnDetached(setup, candidates, argp.data(), envp.data());
      result.started = result.error == 0;
      return result;
    }
    result.error = setup.SpawnFirst(candidates, argp.data(), envp.data(), &pid);
  }
  // Only the child's copies may keep the output pipe open now.
  descriptors.CloseCopies();
  output_write.reset();
  if (result.error != 0)
    return result;
  result.started = true;
  result.pid = pid;
  if (options.capture_output)
    result.output = ReadAll(output_read.get(), options.output_limit);
  if (options.wait || options.capture_output)
    result.exit_status = ChildProcess(pid).Wait().ShellCode();
  return result;
}

ExitStatus ExitStatus::FromWait(int wstatus) {
  ExitStatus status;
  if (WIFEXITED(wstatus))
    status.code = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    status.signal = WTERMSIG(wstatus);
  return status;
}

int ExitStatus::ShellCode() const {
  if (exited())
    return code;
  return signaled() ? 128 + signal : -1;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (running())
      Terminate(std::chrono::milliseconds(0), SIGKILL);
    pid_ = other.pid_;
    status_ = other.status_;
    reaped_.store(other.reaped_.load());
    other.pid_ = -1;
    other.status_ = {};
    other.reaped_.store(false);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (running())
    Terminate(std::chrono::milliseconds(0), SIGKILL);
}

std::optional<ExitStatus> ChildProcess::status() const {
  if (!reaped_.load())
    return std::nullopt;
  return status_;
}

void ChildProcess::Reaped(ExitStatus status) {
  status_ = status;
  reaped_.store(true);
}

ExitStatus ChildProcess::Wait() {
  if (running()) {
    int ws = 0;
    // Not ours (ECHILD): nothing to wait for, the status stays unknown.
    Reaped(WaitPid(pid_, &ws, 0) == pid_ ? ExitStatus::FromWait(ws)
                                         : ExitStatus());
  }
  return status_;
}

std::optional<ExitStatus> ChildProcess::TryWait() {
  if (running()) {
    int ws = 0;
    pid_t r = WaitPid(pid_, &ws, WNOHANG);
    if (r == 0)
      return std::nullopt;
    Reaped(r == pid_ ? ExitStatus::FromWait(ws) : ExitStatus());
  }
  return status();
}

std::optional<ExitStatus> ChildProcess::WaitFor(
    std::chrono::milliseconds bound) {
  if (!running())
    return status();
  const auto end = std::chrono::steady_clock::now() + bound;
  // A pid descriptor becomes readable when the child ends.
  ScopedFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    if (std::optional<ExitStatus> ended = TryWait())
      return ended;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    } else {
      // No pid descriptors here: look again now and then.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

ExitStatus ChildProcess::WaitUnreaped() const {
  if (!running())
    return status_;
  siginfo_t info{};
  int r;
  do {
    r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  ExitStatus status;
  if (r == 0) {
    if (info.si_code == CLD_EXITED)
      status.code = info.si_status;
    else
      status.signal = info.si_status;
  }
  return status;
}

bool ChildProcess::Signal(int signal, bool group) const {
  if (!running())
    return false;
  return kill(group ? -pid_ : pid_, signal) == 0;
}

ExitStatus ChildProcess::Terminate(std::chrono::milliseconds grace,
                                   int signal) {
  if (!running())
    return status_;
  Signal(signal);
  if (signal != SIGKILL) {
    if (std::optional<ExitStatus> ended = WaitFor(grace))
      return *ended;
    Signal(SIGKILL);
  }
  return Wait();
}

pid_t ChildProcess::Release() {
  pid_t pid = running() ? pid_ : -1;
  pid_ = -1;
  status_ = {};
  reaped_.store(false);
  return pid;
}

}  // namespace lorvan
