#include "host/browser/start/install_lock_check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/spawn.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace client {
namespace {
namespace fs = std::filesystem;

bool Running(const std::string& bundle) {
  return InstallLockState(bundle) == InstallState::kRunning;
}

class InstallLockCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle_ = temp_.path() / "My Apps" / "Lorvan.app";
    fs::create_directories(bundle_);
    lock_ = bundle_.parent_path() / ".Lorvan.app.lock";
  }
  // The lock file open as an updater has it, locked `how`.
  int Hold(int how) {
    int fd = open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, how | LOCK_NB), 0);
    return fd;
  }
  lorvan::TempDir temp_{"install-lock"};
  fs::path bundle_;
  fs::path lock_;
};

TEST_F(InstallLockCheckTest, AnInstallHoldingTheLockIsSeenAndOnlyThen) {
  // Never installed: nothing there, and the check makes nothing.
  EXPECT_FALSE(Running(bundle_.string()));
  EXPECT_FALSE(fs::exists(lock_));

  int updater = Hold(LOCK_EX);
  EXPECT_TRUE(Running(bundle_.string()));
  EXPECT_TRUE(Running(bundle_.string() + "/"));
  close(updater);
  EXPECT_FALSE(Running(bundle_.string()));

  // Another client checking at the same moment is no install.
  int client = Hold(LOCK_SH);
  EXPECT_FALSE(Running(bundle_.string()));
  close(client);
  // The check left no lock behind: an install can begin.
  int next = Hold(LOCK_EX);
  close(next);
}

// A held lock whose file the updater has not renewed for the bound, or
// whose time lies further ahead than a beat, is an install that stalled;
// renewed again, it runs.
TEST_F(InstallLockCheckTest, AHeldLockLeftUnrenewedHasStalled) {
  int updater = Hold(LOCK_EX);
  std::chrono::seconds age{-1};
  EXPECT_EQ(InstallLockState(bundle_.string(), &age), InstallState::kRunning);
  EXPECT_LT(age, std::chrono::seconds(5));
  const auto set_back = [this](long seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, lock_.c_str(), times, 0), 0);
  };
  set_back(kInstallStalledAfter.count() - 2);
  EXPECT_EQ(InstallLockState(bundle_.string()), InstallState::kRunning);
  set_back(kInstallStalledAfter.count() + 1);
  EXPECT_EQ(InstallLockState(bundle_.string(), &age), InstallState::kStalled);
  EXPECT_GE(age, kInstallStalledAfter);
  EXPECT_FALSE(Running(bundle_.string()));
  ASSERT_EQ(futimens(updater, nullptr), 0);
  EXPECT_EQ(InstallLockState(bundle_.string()), InstallState::kRunning);
  // Ahead of the clock (set back while the updater was stopped): within a
  // beat it may be a renewal just made; further ahead none set it.
  set_back(-1);
  EXPECT_EQ(InstallLockState(bundle_.string()), InstallState::kRunning);
  set_back(-3600);
  EXPECT_EQ(InstallLockState(bundle_.string(), &age), InstallState::kStalled);
  EXPECT_LE(age, -std::chrono::seconds(3590));
  close(updater);
  // Not held: old or not, no install.
  set_back(3600);
  EXPECT_EQ(InstallLockState(bundle_.string()), InstallState::kNone);
}

// What lies in the lock's place is only ever read: a link is not followed
// (its target is not made), a FIFO does not hang the start.
TEST_F(InstallLockCheckTest, ALinkOrAFifoInItsPlaceTellsNothing) {
  const fs::path target = temp_.path() / "elsewhere";
  fs::create_symlink(target, lock_);
  EXPECT_FALSE(Running(bundle_.string()));
  EXPECT_FALSE(fs::exists(target));
  fs::remove(lock_);

  ASSERT_EQ(mkfifo(lock_.c_str(), 0600), 0);
  EXPECT_FALSE(Running(bundle_.string()));
}

// After an install let its lock go: the program a client started from is
// replaced once the install swapped the bundle (another file at its path),
// and whether a client of the new one runs is seen in the processes.
TEST_F(InstallLockCheckTest, AReplacedProgramAndItsNewClientAreSeen) {
  const std::string self = RunningProgram();
  EXPECT_FALSE(ProgramReplaced(self));
  EXPECT_FALSE(ProgramReplaced((temp_.path() / "nothing").string()));
  const fs::path copy = temp_.path() / "sleeper";
  fs::copy_file("/bin/sleep", copy);
  EXPECT_TRUE(ProgramReplaced(copy.string()));
  EXPECT_FALSE(OtherProcessRuns(copy.string()));
  // This process is no other. Asked from a copy of this program that no
  // other process runs: ctest runs this program's other cases beside it.
  if (getenv("INSTALL_LOCK_SELF_CHECK")) {
    EXPECT_FALSE(OtherProcessRuns(self));
    return;
  }
  const fs::path own = temp_.path() / "lock-check-self";
  fs::copy_file(self, own);
  lorvan::SpawnOptions self_check;
  self_check.wait = true;
  self_check.env = {"INSTALL_LOCK_SELF_CHECK=1"};
  EXPECT_EQ(lorvan::Spawn({own.string(),
                           "--gtest_filter=InstallLockCheckTest."
                           "AReplacedProgramAndItsNewClientAreSeen"},
                          self_check)
                .exit_status,
            0);
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  lorvan::SpawnResult started = lorvan::Spawn({copy.string(), "30"}, options);
  ASSERT_TRUE(started.started);
  lorvan::ChildProcess sleeper(started.pid);
  EXPECT_TRUE(OtherProcessRuns(fs::canonical(copy).string()));
  sleeper.Terminate(std::chrono::milliseconds(0), SIGKILL);
  EXPECT_FALSE(OtherProcessRuns(fs::canonical(copy).string()));
}

TEST_F(InstallLockCheckTest, TheRunningBundleIsThreeLevelsAboveTheProgram) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(RunningBundle(),
            exe.parent_path().parent_path().parent_path().string());
}

}  // namespace
}  // namespace client
