// The real updater installing while the built client is started from the
// bundle: the client does not run on from the old tree, and an updater
// stopped mid-install keeps no client from starting for long.
#include "zorUpdater/testdata/program_fixture.h"

namespace zor_test {
namespace {

// A client started from the bundle while the updater unpacks: the built
// client sees the install's lock at its start and ends, saying why (with
// no display at once; on the desktop in a window of its own, which stays
// until the install is over); a client that does not look at the lock (an older
// one, or one started some other way) is stopped before the swap. Either way,
// once installed, only the new client the updater started has run: none runs on
// from the old tree beside the new one.
TEST_F(WindowProgramTest, AClientStartedDuringAnInstallDoesNotRunOn) {
  constexpr int kEntries = 3000;
  const struct {
    const char* name;
    bool real_client;
    bool on_display;
  } kCases[] = {{"the client", true, false},
                {"the client on the desktop", true, true},
                {"a client that does not look at the lock", false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::BundleFixture fixture;
    const std::string md5 = MakeSlowPackage(fixture, kEntries);
    if (c.real_client)
      PutRealClient(fixture);
    const fs::path record = fixture.root() / "argv";
    std::vector<std::string> env = SlowUnzipEnv(fixture);
    env.push_back("ZOR_STUB_RECORD=" + record.string());
    Updater u =
        StartUpdater(fixture, "u", "http://127.0.0.1:9/u.zip", md5, env);
    ASSERT_TRUE(
        PressUntilLogged(x_, u.process.pid(), u.data_home, "DoInstall"));
    ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return StagedResources(fixture) >= 100; }));

    // Started from the bundle mid-unpack.
    const fs::path err = fixture.root() / "client-stderr";
    std::vector<std::string> client_env;
    if (!c.real_client)
      client_env.push_back("ZOR_STUB_WAIT=1");
    const lorvan::SpawnResult started =
        StartClientFromBundle(fixture, c.on_display, err, client_env);
    ASSERT_TRUE(started.started);
    lorvan::ChildProcess client(started.pid);
    if (c.on_display) {
      EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
          [&] { return WindowOf(x_, started.pid) != 0; }));
      // Shown while the install runs.
      EXPECT_LT(StagedResources(fixture), kEntries);
      EXPECT_TRUE(client.running());
    } else if (c.real_client) {
      const std::optional<lorvan::ExitStatus> ended =
          client.WaitFor(std::chrono::seconds(10));
      EXPECT_TRUE(ended.has_value()) << "the client runs on";
      EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(), 75);
      EXPECT_NE(zor_test::ReadFile(err).find("an update is being installed"),
                std::string::npos)
          << zor_test::ReadFile(err);
      // Ended before the install did.
      EXPECT_LT(StagedResources(fixture), kEntries);
    }

    EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(60))
                  .value_or(lorvan::ExitStatus())
                  .ShellCode(),
              0);
    EXPECT_EQ(NewResources(fixture, kEntries), kEntries);
    const std::optional<lorvan::ExitStatus> client_ended =
        client.WaitFor(std::chrono::seconds(10));
    EXPECT_TRUE(client_ended.has_value());
    if (c.on_display) {
      EXPECT_EQ(client_ended.value_or(lorvan::ExitStatus()).ShellCode(), 75);
    }
    EXPECT_EQ(ProgramsUnder(fixture.root()), std::vector<std::string>{});
    if (!c.real_client) {
      EXPECT_NE(LogText(u.data_home)
                    .find("stopping client " + std::to_string(started.pid)),
                std::string::npos)
          << LogText(u.data_home);
    }
    // The new client, started by the updater.
    ASSERT_TRUE(zor_test::WaitForFile(record));
    EXPECT_EQ(zor_test::RecordedArgs(record),
              std::vector<std::string>{fixture.program().string()});
    client.Terminate(milliseconds(0), SIGKILL);
  }
}

// An updater stopped while it holds the install lock: the built client
// started from the desktop shows a window of its own saying that an update
// is being installed, and stays; once the lock has gone unrenewed for the
// bound, the window goes and the client starts all the same. The updater,
// let go on, still installs a whole bundle and stops that client first.
TEST_F(WindowProgramTest, AStoppedUpdaterKeepsNoClientFromStarting) {
  constexpr int kEntries = 3000;
  zor_test::BundleFixture fixture;
  const std::string md5 = MakeSlowPackage(fixture, kEntries);
  PutRealClient(fixture);
  Updater u = StartUpdater(fixture, "u", "http://127.0.0.1:9/u.zip", md5,
                           SlowUnzipEnv(fixture));
  ASSERT_TRUE(PressUntilLogged(x_, u.process.pid(), u.data_home, "DoInstall"));
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return StagedResources(fixture) >= 100; }));
  ASSERT_EQ(kill(u.process.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{u.process.pid()};

  const fs::path err = fixture.root() / "client-stderr";
  const lorvan::SpawnResult started = StartClientFromBundle(fixture, true, err);
  ASSERT_TRUE(started.started);
  lorvan::ChildProcess client(started.pid);
  // Said where a desktop user sees it, and not on standard error only.
  Window window = 0;
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    window = WindowOf(x_, started.pid);
    return window != 0;
  }));
  EXPECT_NE(zor_test::ReadFile(err).find("an update is being installed"),
            std::string::npos)
      << zor_test::ReadFile(err);
  EXPECT_TRUE(client.running());

  // The stopped updater renews nothing: its lock, as it would be after the
  // bound, no longer holds the client back.
  const fs::path lock = fixture.bundle().parent_path() / ".Lorvan.app.lock";
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 31;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    return zor_test::ReadFile(err).find("starting all the same") !=
           std::string::npos;
  })) << zor_test::ReadFile(err);
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return WindowOf(x_, started.pid) == 0 || !client.running(); }));
  const std::optional<lorvan::ExitStatus> early =
      client.WaitFor(milliseconds(0));
  EXPECT_NE(early.value_or(lorvan::ExitStatus()).ShellCode(), 75);

  // Let go on, the updater stops that client before its swap.
  kill(u.process.pid(), SIGCONT);
  EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(60))
                .value_or(lorvan::ExitStatus())
                .ShellCode(),
            0);
  EXPECT_EQ(NewResources(fixture, kEntries), kEntries);
  EXPECT_TRUE(client.WaitFor(std::chrono::seconds(10)).has_value());
  client.Terminate(milliseconds(0), SIGKILL);
  // The client the updater started at the end.
  lorvan::desktop::testing::WaitUntil(
      [&] { return ProgramsUnder(fixture.root()).empty(); },
      std::chrono::seconds(10));
  for (const std::string& p : ProgramsUnder(fixture.root()))
    kill(std::stoi(p), SIGKILL);
}

}  // namespace
}  // namespace zor_test
