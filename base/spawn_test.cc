/*
 * Starts real programs, mainly sh, cat and sleep, and checks what Spawn and ChildProcess report
 * about them against waitpid, /proc and files or pipes the children write to. The parameterised
 * tests run once through posix_spawn and once with end_with_parent set; the others cover
 * detaching, and how a child's life is tied to its parent process but not to the starting thread.
 * Children are mostly held at a known point by a pipe or fifo, so checks on a live process do not
 * depend on timing. Several tests ask waitpid(-1) for any child and expect none, so a test has to
 * reap whatever it starts, or later tests in the same process fail.
 */
#include "base/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_util.h"
#include "base/scoped_fd.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

namespace lorvan {
namespace {

namespace fs = std::filesystem;

class SpawnTest : public ::testing::Test {
 protected:
  // With an empty path, dir_ / "out" would be a relative name in the current folder. A fatal
  // failure here keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  // Reads to end of file rather than by size, so it also works for /proc files, which report size
  // 0. A file that cannot be opened reads as "", which shows up as a mismatch in the caller's
  // comparison.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Waits (bounded) for a file the child writes; no fixed sleeps.
  static bool WaitForFile(const fs::path& p) {
    // The bound is used up only when the file never comes; a steady clock keeps it unaffected by
    // changes of the system time.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      // A shell redirection creates the file before anything is written to it, so existence alone
      // would be too early.
      if (fs::exists(p) && fs::file_size(p) > 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Must stay declared before dir_, which is initialised from its path.
  TempDir temp_{"spawn_test"};
  const fs::path dir_ = temp_.path();
};

// Both ways of starting a child: posix_spawn, and fork and exec for
// children that end with us.
class SpawnEitherWayTest : public SpawnTest,
                           public ::testing::WithParamInterface<bool> {
 protected:
  static SpawnOptions Options() {
    SpawnOptions o;
    o.end_with_parent = GetParam();
    return o;
  }
};

// The empty prefix leaves the suite name bare, giving names such as
// SpawnEitherWayTest.ReportsExitCodesAndSignals/Spawned for the parameter false.
INSTANTIATE_TEST_SUITE_P(,
                         SpawnEitherWayTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "EndingWithUs" : "Spawned";
                         });

TEST_P(SpawnEitherWayTest, ReportsExitCodesAndSignals) {
  // $$ is the shell's own pid, so in the last two rows the child itself dies by the signal instead
  // of seeing a command of its own die. With SIGTERM 15 and SIGKILL 9 the expected values are 143
  // and 137.
  const struct {
    const char* script;
    int status;
  } kCases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  SpawnOptions o = Options();
  o.wait = true;
  for (const auto& c : kCases) {
    SpawnResult r = Spawn({"sh", "-c", c.script}, o);
    EXPECT_TRUE(r.started) << c.script;
    EXPECT_GT(r.pid, 0);
    EXPECT_EQ(r.exit_status, c.status) << c.script;
  }
}

TEST_P(SpawnEitherWayTest, ProgramsThatCannotStartAreNotReportedAsStarted) {
  fs::path not_exec = dir_ / "plain.txt";
  std::ofstream(not_exec) << "#!/bin/sh\nexit 0\n";
  // Without an execute bit exec fails with EACCES even for root. The script itself is valid and
  // would exit 0 if it were run.
  chmod(not_exec.c_str(), 0644);
  auto opts = [](bool detach, bool search_path, std::string cwd) {
    SpawnOptions o = Options();
    // Detaching and ending with the parent exclude each other (EINVAL). Without this, the detached
    // rows would fail for that reason when the parameter is true, and never get to their ENOENT.
    o.end_with_parent &= !detach;
    o.wait = !detach;
    o.detach = detach;
    o.search_path = search_path;
    o.cwd = cwd;
    return o;
  };
  // Valid except for the flag added next, so EINVAL can come only from the combination.
  SpawnOptions capture_detached = opts(true, true, "");
  capture_detached.capture_output = true;
  // A detached child is meant to outlive us.
  SpawnOptions ending_detached = opts(true, true, "");
  // Set after the call because opts clears it for detached children.
  ending_detached.end_with_parent = true;
  // Each row pairs a command and its options with the errno expected. Detached rows expect the
  // same error as attached ones, so a failure behind the double fork has to be carried back to us.
  const struct {
    std::vector<std::string> argv;
    SpawnOptions options;
    int error;
  } kCases[] = {
      {{"lorvan-no-such-program-here"}, opts(false, true, ""), ENOENT},
      {{(dir_ / "missing").string()}, opts(false, true, ""), ENOENT},
      {{not_exec.string()}, opts(false, true, ""), EACCES},
      {{dir_.string()}, opts(false, true, ""), EACCES},
      {{"lorvan-no-such-program-here"}, opts(true, true, ""), ENOENT},
      // No PATH look-up: a bare name is not found in the current folder.
      {{"sh"}, opts(false, false, ""), ENOENT},
      {{"sh", "-c", "exit 0"},
       opts(false, true, (dir_ / "nope").string()),
       ENOENT},
      {{"sh", "-c", "exit 0"},
       opts(true, true, (dir_ / "nope").string()),
       ENOENT},
      {{}, {}, EINVAL},
      {{"sh", "-c", "exit 0"}, capture_detached, EINVAL},
      {{"sh", "-c", "exit 0"}, ending_detached, EINVAL},
  };
  for (const auto& c : kCases) {
    SpawnResult r = Spawn(c.argv, c.options);
    // Indexing an empty argv would be undefined, and one row has exactly that.
    std::string name = c.argv.empty() ? "(empty)" : c.argv[0];
    EXPECT_FALSE(r.started) << name;
    EXPECT_EQ(r.error, c.error) << name;
    EXPECT_EQ(r.pid, -1) << name;
  }
  // The failed children were reaped.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means there are no children whatever: a child still running would have made waitpid
  // return 0, and a zombie would have given its pid.
  EXPECT_EQ(errno, ECHILD);
}

TEST_P(SpawnEitherWayTest, ArgumentsArePassedLiterally) {
  const std::vector<std::string> kArgs = {
      "two words",      "it's",          "\"quoted\"", "a;b",
      "$(touch pwned)", "`touch pwned`", "*",          "",
      "x|y&z",          "> redirect",    "\\n"};
  // The script's own argument after -c becomes $0, here the second "sh", so kArgs start at $1 and
  // "$@" yields them unchanged, one per line.
  std::vector<std::string> argv = {
      "sh", "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > out",
      "sh"};
  argv.insert(argv.end(), kArgs.begin(), kArgs.end());
  SpawnOptions o = Options();
  o.wait = true;
  // Puts "out" in the temporary folder, and also whatever an argument would create if a shell
  // interpreted it, which is where the last two checks look.
  o.cwd = dir_.string();
  SpawnResult r = Spawn(argv, o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 0);
  // The empty argument contributes a bare newline, so dropping it would change the text.
  std::string expected;
  for (const std::string& a : kArgs)
    expected += a + "\n";
  EXPECT_EQ(Read(dir_ / "out"), expected);
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "redirect"));
}

TEST_P(SpawnEitherWayTest, EnvironmentAdditionsAndWorkingFolder) {
  ScopedEnv keep("LORVAN_SPAWN_KEEP", "kept");
  ScopedEnv replace("LORVAN_SPAWN_REPLACE", "old");
  SpawnOptions o = Options();
  o.wait = true;
  o.cwd = dir_.string();
  // The duplicated name tests that the later entry wins: the child must see "last", not "a=b".
  o.env = {"LORVAN_SPAWN_REPLACE=new value", "LORVAN_SPAWN_ADDED=a=b",
           "LORVAN_SPAWN_ADDED=last"};
  SpawnResult r = Spawn(
      {"sh", "-c",
       "printf '%s|%s|%s|%s' \"$LORVAN_SPAWN_KEEP\" \"$LORVAN_SPAWN_REPLACE\" "
       "\"$LORVAN_SPAWN_ADDED\" \"$(pwd -P)\" > out"},
      o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 0);
  // The script prints its folder with pwd -P, links resolved, so the expected path has to be
  // canonical too in case the temporary folder lies behind a link.
  EXPECT_EQ(Read(dir_ / "out"),
            "kept|new value|last|" + fs::canonical(dir_).string());
}

TEST_P(SpawnEitherWayTest, PathComesFromTheChildsEnvironment) {
  fs::path tool = dir_ / "lorvan-spawn-tool";
  std::ofstream(tool) << "#!/bin/sh\nexit 7\n";
  chmod(tool.c_str(), 0755);
  SpawnOptions o = Options();
  o.wait = true;
  // Our own PATH stays as it is and does not name dir_, so finding the tool shows that the child's
  // value was searched. The missing first entry must be passed over, not end the search.
  o.env = {"PATH=/nonexistent:" + dir_.string()};
  SpawnResult r = Spawn({"lorvan-spawn-tool"}, o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_status, 7);
}

TEST_P(SpawnEitherWayTest, WithoutWaitTheCallerReaps) {
  SpawnResult r = Spawn({"sh", "-c", "exit 5"}, Options());
  ASSERT_TRUE(r.started);
  // Still the initial value: nothing has been collected, so the status is there for the waitpid
  // below.
  EXPECT_EQ(r.exit_status, -1);
  int ws = 0;
  ASSERT_EQ(waitpid(r.pid, &ws, 0), r.pid);
  EXPECT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 5);
}

// Reads the hexadecimal mask `field` ("SigBlk", "SigIgn") of /proc/PID/status.
unsigned long long SignalMask(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // A match at position 0 means the line starts with the field; the colon keeps it from matching
    // a longer name. stoull skips the tab before the digits.
    if (line.rfind(field + ":", 0) == 0)
      return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << field << " missing";
  // With every bit set, the comparisons with 0 fail as well.
  return ~0ull;
}

// For a descriptor under /proc the link text identifies what is open, such as "socket:[N]" with
// the inode number, so equal texts from two processes mean the same socket.
std::string LinkOf(const std::string& path) {
  std::error_code ec;
  return fs::read_symlink(path, ec).string();
}

TEST_P(SpawnEitherWayTest, ChildHasOnlyItsDescriptorsAndDefaultSignals) {
  // Ours, not close-on-exec: one among the child's numbers, one above them.
  ScopedFd devnull(open("/dev/null", O_RDONLY));
  ASSERT_TRUE(devnull);
  // dup2 leaves close-on-exec off on the new descriptor, so 57 and 70 would pass through exec by
  // themselves; their absence in the child has to be Spawn's doing.
  ScopedFd leaked_inside(dup2(devnull.get(), 57));
  ScopedFd leaked_above(dup2(devnull.get(), 70));
  ASSERT_EQ(leaked_inside.get(), 57);
  ASSERT_EQ(leaked_above.get(), 70);
  int sv[2], in[2], out[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  ScopedFd a(sv[0]), b(sv[1]);
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ScopedFd in_read(in[0]), in_write(in[1]);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ScopedFd out_read(out[0]), out_write(out[1]);

  // An ignored signal and a blocked one both survive exec, unlike a handler, so the child would
  // inherit these two unless they were reset.
  signal(SIGPIPE, SIG_IGN);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  SpawnOptions o = Options();
  // The socket's ends change places: each one's number is the other's in
  // the child.
  o.fds = {{0, in_read.get()},
           {1, out_write.get()},
           {a.get(), b.get()},
           {b.get(), a.get()},
           {60, kSpawnDevNull}};
  SpawnResult r = Spawn({"cat"}, o);
  // Mask and disposition are put back before the first assertion that could leave the test, so
  // later tests do not run with them.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  signal(SIGPIPE, SIG_DFL);
  ASSERT_TRUE(r.started) << r.error;
  // Our copies have to go: while we held out_write, a cat that died would leave the read below
  // waiting forever instead of meeting end of file.
  in_read.reset();
  out_write.reset();

  // Once a line has come back, cat has started and waits for input.
  ASSERT_TRUE(WriteFully(in_write.get(), "ready\n"));
  std::string echoed;
  char c;
  // A pipe may hand over less than was written, so bytes are gathered until the six of "ready\n"
  // are in or the stream ends.
  while (echoed.size() < 6 && read(out_read.get(), &c, 1) == 1)
    echoed += c;
  ASSERT_EQ(echoed, "ready\n");

  std::string fd_dir = "/proc/" + std::to_string(r.pid) + "/fd";
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator(fd_dir))
    fds.insert(std::stoi(entry.path().filename().string()));
  // Compared as a whole set, so a stray descriptor fails the test as much as a missing one. Number
  // 2 is our stderr, kept because fds does not mention it.
  EXPECT_EQ(fds, (std::set<int>{0, 1, 2, a.get(), b.get(), 60}));
  // The child's number a must show our b, and the other way round. Plain dup2 calls in list order
  // would overwrite one end before it was copied, leaving both numbers on the same socket.
  EXPECT_EQ(LinkOf(fd_dir + "/" + std::to_string(a.get())),
            LinkOf("/proc/self/fd/" + std::to_string(b.get())));
  EXPECT_EQ(LinkOf(fd_dir + "/" + std::to_string(b.get())),
            LinkOf("/proc/self/fd/" + std::to_string(a.get())));
  EXPECT_EQ(LinkOf(fd_dir + "/60"), "/dev/null");
  // Signal N is bit N-1 of the mask. Where SIGUSR1 is 10 and SIGPIPE 13, inherited settings would
  // show as 0x200 here and 0x1000 below.
  EXPECT_EQ(SignalMask(r.pid, "SigBlk"), 0u);
  EXPECT_EQ(SignalMask(r.pid, "SigIgn"), 0u);

  // This was the last write end, so cat reads end of file and exits with 0.
  in_write.reset();
  int ws = 0;
  ASSERT_EQ(waitpid(r.pid, &ws, 0), r.pid);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

TEST_P(SpawnEitherWayTest, CapturesStandardOutputUpToItsLimit) {
  // Rows need at least three arguments, since the failure messages print argv[2]. The first row
  // also shows that stderr stays out of the output. The 3000000 bytes are far more than a pipe
  // holds by default, so head could not finish if reading stopped at 1000.
  const struct {
    std::vector<std::string> argv;
    size_t limit;
    std::string output;
    int status;
  } kCases[] = {
      {{"sh", "-c", "printf out; printf err >&2; exit 3"}, 100, "out", 3},
      // Reading goes on past the limit: the child is neither stuck nor
      // killed by SIGPIPE.
      {{"head", "-c", "3000000", "/dev/zero"},
       1000,
       std::string(1000, '\0'),
       0},
      {{"sh", "-c", "printf ''"}, 100, "", 0},
  };
  for (const auto& c : kCases) {
    SpawnOptions o = Options();
    // wait is left unset on purpose: capturing alone must fill in the exit status.
    o.capture_output = true;
    o.output_limit = c.limit;
    SpawnResult r = Spawn(c.argv, o);
    ASSERT_TRUE(r.started) << c.argv[2];
    EXPECT_EQ(r.output, c.output) << c.argv[2];
    EXPECT_EQ(r.exit_status, c.status) << c.argv[2];
  }
  // Reaped by Spawn.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_P(SpawnEitherWayTest, ProcessGroupOfItsOwnOnRequest) {
  for (bool own : {false, true}) {
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ScopedFd in_read(in[0]), in_write(in[1]);
    SpawnOptions o = Options();
    o.fds = {{0, in_read.get()}};
    o.new_process_group = own;
    SpawnResult r = Spawn({"cat"}, o);
    ASSERT_TRUE(r.started);
    // Set up before exec, so before Spawn returns.
    EXPECT_EQ(getpgid(r.pid), own ? r.pid : getpgrp());
    // cat ends at end of file, which it gets only because in_write is close-on-exec and so not
    // held by cat itself.
    in_write.reset();
    ASSERT_EQ(waitpid(r.pid, nullptr, 0), r.pid);
  }
}

TEST_F(SpawnTest, DetachedChildOutlivesUsInItsOwnSessionWithoutZombie) {
  fs::path fifo = dir_ / "go";
  // Opening a fifo for reading blocks until a writer comes, which keeps the child alive through
  // the checks below.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SpawnOptions o;
  o.detach = true;
  o.cwd = dir_.string();
  // The child reports its pid, then waits until we release it.
  SpawnResult r = Spawn(
      {"sh", "-c", "echo $$ > pid.tmp && mv pid.tmp pid; read x < go"}, o);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.pid, -1);
  // The file gets this name by a rename once it is written, so the pid read from it is complete.
  // The child has to report it because Spawn gives none for a detached child.
  ASSERT_TRUE(WaitForFile(dir_ / "pid"));
  pid_t child = std::stoi(Read(dir_ / "pid"));
  // Neither the middle process nor the child is ours to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Its own session (led by the middle process, so it can never regain a
  // terminal), and not our child.
  EXPECT_NE(getsid(child), getsid(0));
  std::string stat = Read("/proc/" + std::to_string(child) + "/stat");
  // The line looks like "1234 (sh) S 1 ...". The name in parentheses may itself hold spaces or
  // parentheses, so parsing starts two characters after the last ')', at the state, followed by
  // the parent's pid.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  pid_t ppid = 0;
  fields >> state >> ppid;
  // Not compared with 1, as an orphan may be adopted by a subreaper instead of init.
  EXPECT_NE(ppid, getpid());
  // Lets the child's read return, after which the script ends.
  std::ofstream(fifo) << "x\n";
}

// Waits (bounded) until `fd` reads end of file: every write end is closed.
bool ReadsEndOfFile(int fd) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // Worked out anew in each round, so interrupted polls and stray data do not extend the bound.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd, POLLIN, 0};
    // Covers both a timeout and an interruption; the check at the top of the loop tells them
    // apart. A pipe whose writers are gone counts as ready, so read gets to return 0.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n == 0)
      return true;
    if (n < 0 && errno != EINTR)
      return false;
  }
}

// The child holds the write end of a pipe as its fd 3 and nothing else
// does, so the read end ends once the child has.
TEST_F(SpawnTest, ChildEndsWithItsParentHoweverTheParentEnds) {
  // The parent's own forker thread, already running, does not come along
  // into the process made by fork below. ThreadSanitizer does not let a
  // process forked from a threaded one start threads.
#if !defined(__SANITIZE_THREAD__)
  SpawnOptions first;
  first.end_with_parent = true;
  first.wait = true;
  ASSERT_EQ(Spawn({"true"}, first).exit_status, 0);
#endif

  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "exited");
    int life[2], report[2];
    ASSERT_EQ(pipe2(life, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    ScopedFd life_read(life[0]), life_write(life[1]);
    ScopedFd report_read(report[0]), report_write(report[1]);
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    // The forked copy must never return into the test framework, so both its paths stay in this
    // block. _exit also skips exit handlers and the flushing of copied stdio buffers.
    if (parent == 0) {
      SpawnOptions o;
      o.end_with_parent = true;
      o.fds = {{3, life_write.get()}};
      SpawnResult r = Spawn({"sleep", "60"}, o);
      // A failed start is sent as -1, which the check for a positive pid catches.
      pid_t child = r.started ? r.pid : -1;
      (void)!write(report_write.get(), &child, sizeof(child));
      if (!killed)
        _exit(0);
      for (;;)
        pause();
    }
    // While we held this write end, the read end could never reach end of file. Closing
    // report_write likewise makes an early death of the forked process show at once as a short
    // read.
    life_write.reset();
    report_write.reset();
    pollfd reported{report_read.get(), POLLIN, 0};
    pid_t child = -1;
    if (poll(&reported, 1, 20000) != 1 ||
        read(report_read.get(), &child, sizeof(child)) != sizeof(child)) {
      // Killed and reaped before FAIL leaves the function, so that no child remains for later
      // tests to find.
      kill(parent, SIGKILL);
      waitpid(parent, nullptr, 0);
      FAIL() << "the forked process could not start its child";
    }
    ASSERT_GT(child, 0);
    // The pid has arrived by now, so sleep is already running when its parent is killed.
    if (killed) {
      ASSERT_EQ(kill(parent, SIGKILL), 0);
    }
    ASSERT_EQ(waitpid(parent, nullptr, 0), parent);
    // With the parent reaped, sleep alone can hold the write end. It would run for 60 seconds and
    // the wait is bounded by 20, so end of file cannot come from sleep finishing normally.
    bool ended = ReadsEndOfFile(life_read.get());
    EXPECT_TRUE(ended) << "sleep " << child << " outlived its parent";
    // sleep is a grandchild, which we can kill but not reap.
    if (!ended)
      kill(child, SIGKILL);
  }
}

TEST_F(SpawnTest, ChildOutlivesTheThreadThatStartedIt) {
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ScopedFd in_read(in[0]), in_write(in[1]);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ScopedFd out_read(out[0]), out_write(out[1]);
  pid_t tid = 0;
  SpawnResult r;
  // On Linux a parent-death signal follows the thread that forked, not the whole process, so a
  // child forked directly on this short-lived thread would be signalled when it ends.
  std::thread([&] {
    tid = gettid();
    SpawnOptions o;
    o.end_with_parent = true;
    o.fds = {{0, in_read.get()}, {1, out_write.get()}};
    r = Spawn({"cat"}, o);
  }).join();
  ASSERT_TRUE(r.started) << r.error;
  in_read.reset();
  out_write.reset();
  // Once the thread is gone from the process it has been ended for good:
  // a parent-death signal on its account would have been sent by then.
  fs::path task = "/proc/self/task/" + std::to_string(tid);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(task) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(fs::exists(task));

  ASSERT_TRUE(WriteFully(in_write.get(), "alive\n"))
      << "cat ended with the thread that started it";
  std::string echoed;
  char c;
  while (echoed.size() < 6 && read(out_read.get(), &c, 1) == 1)
    echoed += c;
  EXPECT_EQ(echoed, "alive\n");
  in_write.reset();
  int ws = 0;
  ASSERT_EQ(waitpid(r.pid, &ws, 0), r.pid);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
}

// A child of `script` whose first line on standard output has been read, so
// whatever the script set up before printing it is in place.
ChildProcess StartReady(const std::string& script, bool end_with_parent) {
  // Failures return an empty ChildProcess, whose running() is false; callers assert on that.
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    return ChildProcess();
  ScopedFd out_read(out[0]), out_write(out[1]);
  SpawnOptions o;
  o.end_with_parent = end_with_parent;
  o.fds = {{1, out_write.get()}};
  SpawnResult r = Spawn({"sh", "-c", script}, o);
  if (!r.started)
    return ChildProcess();
  // Without this the loop below would hang if the script died before printing its line.
  out_write.reset();
  char c;
  // The read end closes on return, so a script should print nothing after this line: it would have
  // no reader.
  while (read(out_read.get(), &c, 1) == 1 && c != '\n') {
  }
  return ChildProcess(r.pid);
}

TEST_P(SpawnEitherWayTest, ChildProcessReportsHowItEnded) {
  using std::chrono::milliseconds;
  // Traps are set before the echo, so they are in place when Terminate signals. exec makes sleep
  // the child itself, and an ignored TERM stays ignored across it, so that row needs SIGKILL. The
  // last row sleeps in short steps because a shell runs its trap only after the current command
  // ends.
  const struct {
    const char* what;
    const char* script;
    // How it is ended: 0 waits, else Terminate with this grace.
    milliseconds grace;
    int code;
    int signal;
  } kCases[] = {
      {"exit 0", "echo; exit 0", milliseconds(0), 0, 0},
      {"exit 3", "echo; exit 3", milliseconds(0), 3, 0},
      {"killed by a signal", "echo; kill -TERM $$", milliseconds(0), -1,
       SIGTERM},
      {"ends when asked", "echo; exec sleep 30", milliseconds(20000), -1,
       SIGTERM},
      {"grace runs out", "trap '' TERM; echo; exec sleep 30", milliseconds(200),
       -1, SIGKILL},
      {"exits when asked",
       "trap 'exit 7' TERM; echo; while :; do sleep 0.01; done",
       milliseconds(20000), 7, 0},
  };
  for (const auto& c : kCases) {
    ChildProcess child = StartReady(c.script, GetParam());
    ASSERT_TRUE(child.running()) << c.what;
    auto start = std::chrono::steady_clock::now();
    ExitStatus status =
        c.grace.count() ? child.Terminate(c.grace) : child.Wait();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status.code, c.code) << c.what;
    EXPECT_EQ(status.signal, c.signal) << c.what;
    EXPECT_EQ(status.exited(), c.code >= 0) << c.what;
    EXPECT_EQ(status.ShellCode(), c.signal ? 128 + c.signal : c.code) << c.what;
    EXPECT_FALSE(child.running()) << c.what;
    ASSERT_TRUE(child.status()) << c.what;
    EXPECT_EQ(child.status()->ShellCode(), status.ShellCode()) << c.what;
    // The 200 ms row must take at least its grace. Rows that end when asked must stay below 20
    // seconds, which tells them from a child that was killed after the full grace.
    if (c.signal == SIGKILL) {
      EXPECT_GE(took, c.grace) << c.what << ": killed before its grace";
    } else if (c.grace.count()) {
      EXPECT_LT(took, c.grace) << c.what << ": its grace was waited out";
    }
    // Reaped once: waiting again gives the same answer and reaps nothing.
    EXPECT_EQ(child.Wait().ShellCode(), status.ShellCode()) << c.what;
    // Refused once reaped, as the pid may by then belong to another process.
    EXPECT_FALSE(child.Signal(SIGKILL)) << c.what;
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_P(SpawnEitherWayTest, ChildProcessTryWaitBeforeAndAfterTheEnd) {
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ScopedFd in_read(in[0]), in_write(in[1]);
  SpawnOptions o = Options();
  o.fds = {{0, in_read.get()}};
  SpawnResult r = Spawn({"sh", "-c", "read line; exit 4"}, o);
  ASSERT_TRUE(r.started);
  in_read.reset();
  ChildProcess child(r.pid);
  EXPECT_FALSE(child.TryWait());
  EXPECT_FALSE(child.WaitFor(std::chrono::milliseconds(20)));
  EXPECT_TRUE(child.running());
  // The shell's read fails at end of file and the script goes on to exit 4.
  in_write.reset();
  // Ended but not reaped: the pid stays ours, and TryWait then reaps it.
  ExitStatus seen = child.WaitUnreaped();
  EXPECT_EQ(seen.code, 4);
  EXPECT_TRUE(child.running());
  // Signal 0 only tests that the pid exists, and a zombie still counts. running() is true for the
  // same reason: it speaks of reaping, not of execution.
  EXPECT_EQ(kill(r.pid, 0), 0) << "the zombie was reaped";
  std::optional<ExitStatus> reaped = child.TryWait();
  ASSERT_TRUE(reaped);
  EXPECT_EQ(reaped->code, 4);
  EXPECT_FALSE(child.running());
  // Answered from the stored status, since the kernel no longer has one to give.
  EXPECT_EQ(child.TryWait()->code, 4);
  EXPECT_EQ(waitpid(r.pid, nullptr, WNOHANG), -1);
}

TEST_P(SpawnEitherWayTest, ChildProcessLeavesNothingBehind) {
  SpawnResult r = Spawn({"sleep", "30"}, Options());
  ASSERT_TRUE(r.started);
  { ChildProcess child(r.pid); }
  // Killed and reaped: no such process any more, not even a zombie.
  EXPECT_EQ(kill(r.pid, 0), -1);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

  r = Spawn({"sh", "-c", "exit 9"}, Options());
  ASSERT_TRUE(r.started);
  pid_t released;
  {
    ChildProcess child(r.pid);
    // After this the destructor must leave the pid alone; had it reaped the child, the waitpid
    // below would return -1.
    released = child.Release();
    EXPECT_FALSE(child.running());
  }
  EXPECT_EQ(released, r.pid);
  int ws = 0;
  ASSERT_EQ(waitpid(r.pid, &ws, 0), r.pid);
  EXPECT_EQ(ExitStatus::FromWait(ws).code, 9);
}

}  // namespace
}  // namespace lorvan
