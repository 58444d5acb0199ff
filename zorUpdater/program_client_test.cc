// The real updater installing while the built client is started from the
// bundle: the client does not run on from the old tree, and an updater
// stopped mid-install keeps no client from starting for long.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "zorUpdater/testdata/program_fixture.h"

namespace zor_test {
namespace {

// Not ended (reaped when it has).
bool Alive(lorvan::ChildProcess& process) {
  return !process.TryWait().has_value();
}

// The real updater installing the package of kInstallEntries resources over
// `fixture`'s bundle, which holds the built client, its unzip pausing
// `pause` seconds every hundred entries: true once it unpacks.
constexpr int kInstallEntries = 3000;
bool StartSlowInstall(Display* x,
                      zor_test::BundleFixture& fixture,
                      const std::string& pause,
                      Updater* u) {
  const std::string md5 = MakeSlowPackage(fixture, kInstallEntries);
  PutRealClient(fixture);
  *u = StartUpdater(fixture, "u", "http://127.0.0.1:9/u.zip", md5,
                    SlowUnzipEnv(fixture, pause));
  return PressUntilLogged(x, u->process.pid(), u->data_home, "DoInstall") &&
         lorvan::desktop::testing::WaitUntil(
             [&] { return StagedResources(fixture) >= 100; });
}

// As the client counts a lock left unrenewed (install_lock.h).
constexpr std::chrono::seconds kInstallStalledAfter =
    zor::InstallLock::kStaleAfter;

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
// is being installed, and stays; once the lock is stale (left unrenewed
// for the bound, or its time set an hour ahead, as a clock set back leaves
// it), the window goes and the client really starts. The updater, let go
// on, does not stop that client, which may be in class: it gives up its
// swap and says so, keeping the package; the bundle stays the old one.
TEST_F(WindowProgramTest, AStoppedUpdaterKeepsNoClientFromStarting) {
  constexpr int kEntries = kInstallEntries;
  const struct {
    const char* name;
    long shift;  // seconds the lock's time is moved by
  } kCases[] = {{"unrenewed for the bound", -31}, {"an hour ahead", 3600}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::BundleFixture fixture;
    Updater u;
    ASSERT_TRUE(StartSlowInstall(x_, fixture, "0.1", &u));
    ASSERT_EQ(kill(u.process.pid(), SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { kill(pid, SIGCONT); }
    } resume{u.process.pid()};

    const fs::path err = fixture.root() / "client-stderr";
    const lorvan::SpawnResult started =
        StartClientFromBundle(fixture, true, err);
    ASSERT_TRUE(started.started);
    lorvan::ChildProcess client(started.pid);
    // Said where a desktop user sees it, and not on standard error only.
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return WindowOf(x_, started.pid) != 0; }));
    EXPECT_NE(zor_test::ReadFile(err).find("an update is being installed"),
              std::string::npos)
        << zor_test::ReadFile(err);
    EXPECT_TRUE(Alive(client));

    // The stopped updater renews nothing.
    const fs::path lock = fixture.bundle().parent_path() / ".Lorvan.app.lock";
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += c.shift;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      return zor_test::ReadFile(err).find("starting all the same") !=
             std::string::npos;
    })) << zor_test::ReadFile(err);
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return fs::exists(LaunchSocket(fixture)) || !Alive(client); },
        std::chrono::seconds(60)));
    EXPECT_TRUE(Alive(client)) << zor_test::ReadFile(err);
    EXPECT_TRUE(fs::exists(LaunchSocket(fixture)));

    // Let go on, the updater gives up its swap and says so; the client
    // runs on.
    kill(u.process.pid(), SIGCONT);
    const std::string shown =
        std::string("shown: ") + zor::UpdaterWin::kClientStartedText;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return LogText(u.data_home).find(shown) != std::string::npos; },
        std::chrono::seconds(30)))
        << LogText(u.data_home);
    EXPECT_EQ(LogText(u.data_home).find("stopping client"), std::string::npos)
        << LogText(u.data_home);
    // Its button ends it, and starts no second client.
    std::optional<lorvan::ExitStatus> quit;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      if (Window w = WindowOf(x_, u.process.pid()))
        PressButton(x_, w);
      quit = u.process.WaitFor(milliseconds(400));
      return quit.has_value();
    }));
    EXPECT_EQ(quit.value_or(lorvan::ExitStatus()).ShellCode(),
              zor::UpdaterWin::kInstallFailedStatus);
    EXPECT_TRUE(Alive(client));
    EXPECT_EQ(NewResources(fixture, kEntries), 0);
    EXPECT_TRUE(fs::exists(fixture.zip()));
    u.process.Terminate(milliseconds(0), SIGKILL);
    client.Terminate(std::chrono::seconds(10));
    EndProgramsUnder(fixture.root());
  }
}

// An install that outlasts the stall bound, its lock renewed all along:
// two clients started then from the desktop both wait, each in its window.
// The updater killed, the lock goes with it and no new client will come:
// the bundle was never swapped, so the waiting clients go on, and one of
// them (the other sees it running) is the client.
TEST_F(WindowProgramTest, ClientsWaitingForAnInstallStartWhenItsUpdaterDies) {
  constexpr int kEntries = kInstallEntries;
  zor_test::BundleFixture fixture;
  // Thirty batches of a hundred entries, 1.5 s apart: some 45 s.
  Updater u;
  ASSERT_TRUE(StartSlowInstall(x_, fixture, "1.5", &u));
  const auto install_began = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(install_began + kInstallStalledAfter +
                                std::chrono::seconds(2));
  ASSERT_LT(StagedResources(fixture), kEntries);

  std::vector<lorvan::ChildProcess> clients;
  std::vector<fs::path> errs;
  for (int i = 0; i < 2; ++i) {
    errs.push_back(fixture.root() / ("client-stderr-" + std::to_string(i)));
    const lorvan::SpawnResult started =
        StartClientFromBundle(fixture, true, errs.back());
    ASSERT_TRUE(started.started);
    clients.emplace_back(started.pid);
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] { return WindowOf(x_, clients[i].pid()) != 0; }));
    EXPECT_TRUE(Alive(clients[i]));
    EXPECT_EQ(zor_test::ReadFile(errs[i]).find("starting all the same"),
              std::string::npos)
        << zor_test::ReadFile(errs[i]);
  }

  u.process.Terminate(milliseconds(0), SIGKILL);
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
      [&] { return fs::exists(LaunchSocket(fixture)); },
      std::chrono::seconds(60)));
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_NE(zor_test::ReadFile(errs[i]).find("left the bundle as it was"),
              std::string::npos)
        << zor_test::ReadFile(errs[i]);
  }
  // The other sees it running and ends.
  std::optional<lorvan::ExitStatus> ended[2];
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    for (int i = 0; i < 2; ++i) {
      if (!ended[i])
        ended[i] = clients[i].TryWait();
    }
    return ended[0] || ended[1];
  }));
  EXPECT_NE(ended[0].has_value(), ended[1].has_value());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    if (ended[i]) {
      EXPECT_EQ(ended[i]->ShellCode(), 0) << zor_test::ReadFile(errs[i]);
    }
  }
  EXPECT_EQ(NewResources(fixture, kEntries), 0);
  for (auto& client : clients)
    client.Terminate(std::chrono::seconds(10));
  EndProgramsUnder(fixture.root());
}

// A display that accepts and never answers, while an install runs: the
// client waits for it no longer than the rest of its start does, then ends
// as without a display (the install still running); and a signal ends one
// at once while it waits.
TEST_F(WindowProgramTest, AClientOnADisplayThatNeverAnswersEndsInTime) {
  constexpr int kEntries = kInstallEntries;
  zor_test::BundleFixture fixture;
  // A listening socket that is never accepted from, at an X display's port.
  int mute = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(mute, 0);
  int number = -1;
  for (int n = 100; n < 1000 && number < 0; ++n) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(6000 + n));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(mute, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
      number = n;
  }
  ASSERT_GE(number, 0);
  ASSERT_EQ(listen(mute, 8), 0);
  const std::string mute_display = "127.0.0.1:" + std::to_string(number);
  // Thirty batches, 0.8 s apart: some 24 s, past the display's bound.
  Updater u;
  ASSERT_TRUE(StartSlowInstall(x_, fixture, "0.8", &u));

  std::vector<lorvan::ChildProcess> clients;
  std::vector<fs::path> errs;
  for (int i = 0; i < 2; ++i) {
    errs.push_back(fixture.root() / ("client-stderr-" + std::to_string(i)));
    const lorvan::SpawnResult started = StartClientFromBundle(
        fixture, false, errs.back(), {"DISPLAY=" + mute_display});
    ASSERT_TRUE(started.started);
    clients.emplace_back(started.pid);
  }
  const auto started = std::chrono::steady_clock::now();
  for (const fs::path& err : errs) {
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      return zor_test::ReadFile(err).find("an update is being installed") !=
             std::string::npos;
    })) << zor_test::ReadFile(err);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(clients[0].pid(), SIGTERM);
  EXPECT_TRUE(clients[0].WaitFor(std::chrono::seconds(3)).has_value())
      << "a signal does not end the client";
  // The other, after the display's 15 s bound.
  const std::optional<lorvan::ExitStatus> ended =
      clients[1].WaitFor(std::chrono::seconds(25));
  EXPECT_TRUE(ended.has_value()) << "the client waits for the display";
  EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(), 75);
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(14));
  EXPECT_NE(zor_test::ReadFile(errs[1]).find("did not answer"),
            std::string::npos)
      << zor_test::ReadFile(errs[1]);
  EXPECT_LT(StagedResources(fixture), kEntries);
  for (auto& client : clients)
    client.Terminate(milliseconds(0), SIGKILL);
  close(mute);

  EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(60))
                .value_or(lorvan::ExitStatus())
                .ShellCode(),
            0);
  EXPECT_EQ(NewResources(fixture, kEntries), kEntries);
  EndProgramsUnder(fixture.root());
}

}  // namespace
}  // namespace zor_test
