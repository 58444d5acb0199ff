// The real updater installing: two at once, killed mid-unpack, a lock or
// folder it cannot write, a zip64 package, and failures that name their
// cause.
#include "zorUpdater/testdata/program_fixture.h"

namespace zor_test {
namespace {

// The log once the window has shown the install's failure: the window logs
// it after the install's own line, which is what the press waits for.
std::string LogOnceInstallFailedShown(const fs::path& data_home) {
  const std::string shown =
      std::string("shown: ") + zor::UpdaterWin::kInstallFailedText;
  lorvan::desktop::testing::WaitUntil(
      [&] { return LogText(data_home).find(shown) != std::string::npos; },
      std::chrono::seconds(30));
  return LogText(data_home);
}

// Two updaters ready with the same package over the same bundle, the
// install pressed in one and then in the other while the first is at work:
// one installs, the other says that an update is being installed; the
// bundle is the whole new one, never a mix.
TEST_F(WindowProgramTest, TwoUpdatersInstallingAtOnceLeaveAWholeBundle) {
  constexpr int kEntries = 3000;
  // When the second is pressed: right after the first began, once the
  // first has unpacked this many resources.
  const struct {
    const char* name;
    int staged;
  } kCases[] = {{"at once", 0}, {"unpacking", 100}, {"late", 2000}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::BundleFixture fixture;
    const std::string md5 = MakeSlowPackage(fixture, kEntries);
    const std::vector<std::string> env = SlowUnzipEnv(fixture);
    const std::string url = "http://127.0.0.1:9/u.zip";
    Updater first = StartUpdater(fixture, "first", url, md5, env);
    Updater second = StartUpdater(fixture, "second", url, md5, env);
    ASSERT_TRUE(PressUntilLogged(x_, first.process.pid(), first.data_home,
                                 "DoInstall"));
    if (c.staged > 0) {
      EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
          [&] { return StagedResources(fixture) >= c.staged; }));
    }
    ASSERT_TRUE(PressUntilLogged(x_, second.process.pid(), second.data_home,
                                 "DoInstall"));
    const std::optional<lorvan::ExitStatus> ended =
        first.process.WaitFor(std::chrono::seconds(60));
    EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(), 0);
    // The second said so and stays, ready, until closed.
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
      return LogText(second.data_home).find("install: ") != std::string::npos;
    }));
    EXPECT_NE(LogText(second.data_home).find("another install is running"),
              std::string::npos);
    EXPECT_TRUE(second.process.running());
    if (Window w = WindowOf(x_, second.process.pid()))
      lorvan::desktop::testing::SendWindowDelete(x_, w);
    second.process.WaitFor(std::chrono::seconds(10));
    second.process.Terminate(milliseconds(0), SIGKILL);

    const int found = NewResources(fixture, kEntries);
    EXPECT_TRUE(found == 0 || found == kEntries) << found;
    EXPECT_EQ(found, kEntries);
    struct stat st;
    EXPECT_EQ(lstat(fixture.program().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR));
    EXPECT_EQ(StagedResources(fixture), 0);
  }
}

// One updater downloads while another installs over the same bundle: the
// install is whole, and the download finds its folder gone with the old
// bundle.
TEST_F(WindowProgramTest, ADownloadAndAnInstallOfTwoUpdatersAtOnce) {
  constexpr int kEntries = 50;
  const std::string md5 = MakeSlowPackage(fixture_, kEntries);
  const std::string package = zor_test::ReadFile(fixture_.zip());
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  auto gate = zor_test::ServeHeld(server, "/u.zip", package);
  // No package yet: it downloads, its segment held at the gate.
  fs::remove(fixture_.zip());
  Updater loading =
      StartUpdater(fixture_, "loading", server.url("/u.zip"), md5);
  const fs::path temp = fixture_.zip().string() + ".dltmp";
  ASSERT_TRUE(zor_test::WaitForFile(temp));
  zor_test::WriteFile(fixture_.zip(), package);
  Updater installing =
      StartUpdater(fixture_, "installing", "http://127.0.0.1:9/u.zip", md5);
  ASSERT_TRUE(PressUntilLogged(x_, installing.process.pid(),
                               installing.data_home, "DoInstall"));
  const std::optional<lorvan::ExitStatus> ended =
      installing.process.WaitFor(std::chrono::seconds(30));
  EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(), 0);
  EXPECT_EQ(NewResources(fixture_, kEntries), kEntries);

  gate->Open();
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    return LogText(loading.data_home).find("will be downloaded") !=
           std::string::npos;
  }));
  EXPECT_TRUE(loading.process.running());
  if (Window w = WindowOf(x_, loading.process.pid()))
    lorvan::desktop::testing::SendWindowDelete(x_, w);
  const std::optional<lorvan::ExitStatus> closed =
      loading.process.WaitFor(std::chrono::seconds(10));
  EXPECT_EQ(closed.value_or(lorvan::ExitStatus()).ShellCode(), 0);
  EXPECT_EQ(NewResources(fixture_, kEntries), kEntries);
  EXPECT_FALSE(fs::exists(fixture_.updater_dir()));
  server.Stop();
}

// A package already there is installed with no download worker: the
// install is logged all the same, the stopped client included.
TEST_F(WindowProgramTest, InstallingAPackageThatWasThereIsLogged) {
  const std::string md5 = MakeSlowPackage(fixture_, 3);
  lorvan::SpawnOptions options;
  options.env = {"ZOR_STUB_WAIT=1"};
  lorvan::SpawnResult client = lorvan::Spawn({fixture_.program()}, options);
  ASSERT_TRUE(client.started);
  lorvan::ChildProcess running_client(client.pid);
  Updater u = StartUpdater(fixture_, "u", "http://127.0.0.1:9/u.zip", md5);
  EXPECT_TRUE(PressUntilLogged(x_, u.process.pid(), u.data_home, "DoInstall"));
  EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(30))
                .value_or(lorvan::ExitStatus())
                .ShellCode(),
            0);
  EXPECT_TRUE(running_client.WaitFor(std::chrono::seconds(10)).has_value());
  const std::string log = LogText(u.data_home);
  EXPECT_NE(log.find("stopping client " + std::to_string(client.pid)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("install: installed"), std::string::npos) << log;
}

// The updater killed while unzip unpacks: unzip ends with it. The next
// install clears what was left and installs.
TEST_F(WindowProgramTest, KillingTheUpdaterMidUnpackEndsTheUnzip) {
  constexpr int kEntries = 3000;
  const std::string md5 = MakeSlowPackage(fixture_, kEntries);
  const std::vector<std::string> env = SlowUnzipEnv(fixture_);
  Updater u =
      StartUpdater(fixture_, "killed", "http://127.0.0.1:9/u.zip", md5, env);
  ASSERT_TRUE(PressUntilLogged(x_, u.process.pid(), u.data_home, "DoInstall"));
  pid_t unzip = 0;
  ASSERT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    unzip = ChildNamed(u.process.pid(), "unzip");
    return unzip != 0 && StagedResources(fixture_) > 0;
  }));
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, unzip, 0));
  ASSERT_GE(pidfd, 0);
  u.process.Terminate(milliseconds(0), SIGKILL);
  pollfd p{pidfd, POLLIN, 0};
  // Left alone it would go on for seconds.
  EXPECT_EQ(poll(&p, 1, 1000), 1) << "unzip still runs";
  close(pidfd);
  EXPECT_LT(StagedResources(fixture_), kEntries);
  EXPECT_EQ(NewResources(fixture_, kEntries), 0);

  Updater next =
      StartUpdater(fixture_, "next", "http://127.0.0.1:9/u.zip", md5);
  ASSERT_TRUE(
      PressUntilLogged(x_, next.process.pid(), next.data_home, "DoInstall"));
  EXPECT_EQ(next.process.WaitFor(std::chrono::seconds(30))
                .value_or(lorvan::ExitStatus())
                .ShellCode(),
            0);
  EXPECT_EQ(NewResources(fixture_, kEntries), kEntries);
  EXPECT_EQ(StagedResources(fixture_), 0);
}

// The install lock and the bundle's folder as a sysadmin may leave them,
// with the updater run as the user (as nobody where the test runs as
// root): a lock of another user that may be read is taken read-only and
// the install goes in; where no lock can be had or the folder cannot be
// written, the window shows that the update cannot be installed and why,
// and nothing is started until the user presses its button, which ends
// the updater and starts the old client again.
TEST_F(WindowProgramTest, ALockOrFolderThatCannotBeWrittenShowsWhy) {
  LORVAN_REQUIRE_OR_SKIP(!AsRoot() || access("/usr/bin/setpriv", X_OK) == 0,
                         "setpriv missing (util-linux)");
  enum class Lock { kReadOnly, kUnreadable, kLink, kNone };
  const struct {
    const char* name;
    Lock lock;
    bool read_only_folder;
    const char* result;  // as logged after "install: "
    const char* reason;  // in the text shown
  } kCases[] = {
      {"another user's lock, readable", Lock::kReadOnly, false, "installed",
       ""},
      {"another user's lock, 0600", Lock::kUnreadable, false, "cannot lock",
       "Permission denied"},
      {"a link in the lock's place", Lock::kLink, false, "cannot lock",
       "symbolic link"},
      {"read-only folder", Lock::kNone, true, "cannot lock",
       "Permission denied"},
      {"read-only folder with a lock", Lock::kReadOnly, true,
       "folder not writable", "cannot write into"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::BundleFixture fixture;
    const std::string md5 = MakeSlowPackage(fixture, 3);
    const fs::path record = fixture.root() / "argv";
    Updater u = StartUpdater(fixture, "u", "http://127.0.0.1:9/u.zip", md5,
                             {"ZOR_STUB_RECORD=" + record.string()},
                             /*as_user=*/true);
    // Made after the tree became the user's: as root, the lock is root's.
    const fs::path folder = fixture.bundle().parent_path();
    const fs::path lock = folder / ".Lorvan.app.lock";
    const fs::path target = fixture.root() / "lock-target";
    if (c.lock == Lock::kLink) {
      fs::create_symlink(target, lock);
    } else if (c.lock != Lock::kNone) {
      zor_test::WriteFile(lock, "");
      // Where we are not root the user is us: a mode that shuts out its
      // owner stands in for another user's file.
      const mode_t mode = c.lock == Lock::kReadOnly ? (AsRoot() ? 0644 : 0444)
                                                    : (AsRoot() ? 0600 : 0);
      ASSERT_EQ(chmod(lock.c_str(), mode), 0);
    }
    if (c.read_only_folder) {
      ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    struct Writable {
      fs::path folder;
      ~Writable() { chmod(folder.c_str(), 0755); }
    } writable{folder};

    ASSERT_TRUE(
        PressUntilLogged(x_, u.process.pid(), u.data_home, "install: "));
    const std::string log = LogText(u.data_home);
    EXPECT_NE(log.find(std::string("install: ") + c.result), std::string::npos)
        << log;
    if (std::string(c.result) == "installed") {
      EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(30))
                    .value_or(lorvan::ExitStatus())
                    .ShellCode(),
                0);
      EXPECT_EQ(NewResources(fixture, 3), 3);
      EXPECT_TRUE(zor_test::WaitForFile(record));
      continue;
    }
    const std::string shown_log = LogOnceInstallFailedShown(u.data_home);
    EXPECT_NE(shown_log.find(std::string("shown: ") +
                             zor::UpdaterWin::kInstallFailedText),
              std::string::npos)
        << shown_log;
    EXPECT_NE(shown_log.find(c.reason), std::string::npos) << shown_log;
    EXPECT_FALSE(fs::exists(target));
    // The failure stays shown; nothing was started, nothing changed.
    EXPECT_FALSE(u.process.WaitFor(milliseconds(500)).has_value());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(NewResources(fixture, 3), 0);
    EXPECT_TRUE(fs::exists(fixture.program()));
    // The button ends it, with the old client started again.
    std::optional<lorvan::ExitStatus> ended;
    EXPECT_TRUE(lorvan::desktop::testing::WaitUntil(
        [&] {
          if (Window w = WindowOf(x_, u.process.pid()))
            PressButton(x_, w);
          ended = u.process.WaitFor(milliseconds(400));
          return ended.has_value();
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(ended.value_or(lorvan::ExitStatus()).ShellCode(),
              zor::UpdaterWin::kInstallFailedStatus);
    ASSERT_TRUE(zor_test::WaitForFile(record));
    EXPECT_EQ(zor_test::RecordedArgs(record),
              std::vector<std::string>{fixture.program().string()});
  }
}

// A package of more than 65,535 entries is a zip64 archive: it installs.
TEST_F(WindowProgramTest, APackageOfMoreThan65535EntriesInstalls) {
  constexpr int kEntries = 70'000;
  // Written by hand and zipped as a folder: 70,000 names would not fit on
  // a command line.
  const fs::path src = fixture_.root() / "src";
  fs::create_directories(src / "Contents/MacOS");
  fs::create_directories(src / "Contents/Resources/n");
  fs::copy_file(ZOR_STUB_CLIENT, src / "Contents/MacOS/Lorvan");
  for (int i = 0; i < kEntries; ++i) {
    std::ofstream(src / "Contents/Resources/n" / (std::to_string(i) + ".txt"))
        << "new " << i;
  }
  fs::remove(fixture_.zip());
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.wait = true;
  options.cwd = src.string();
  ASSERT_EQ(lorvan::Spawn(
                {"zip", "-q", "-r", "-y", fixture_.zip().string(), "Contents"},
                options)
                .exit_status,
            0);
  const std::string md5 = zor::Md5::HexOf(zor_test::ReadFile(fixture_.zip()));
  Updater u = StartUpdater(fixture_, "u", "http://127.0.0.1:9/u.zip", md5);
  ASSERT_TRUE(PressUntilLogged(x_, u.process.pid(), u.data_home, "install: "));
  EXPECT_EQ(u.process.WaitFor(std::chrono::seconds(120))
                .value_or(lorvan::ExitStatus())
                .ShellCode(),
            0);
  const std::string log = LogText(u.data_home);
  EXPECT_NE(log.find("install: installed"), std::string::npos) << log;
  EXPECT_EQ(NewResources(fixture_, kEntries), kEntries);
}

// Installs that fail for a cause the window names: the disk filling up
// while the bundle is copied or the package unpacked ("no space left on"
// the bundle's folder, where a small file system can be mounted), and a
// link entry marked as made on another system than Unix, refused before
// anything is unpacked as a Unix one is.
TEST_F(WindowProgramTest, InstallFailuresNameTheirCause) {
  const struct {
    const char* name;
    bool big_resource;  // 4 MiB in the bundle, else in the package
    bool fat_link;
    const char* result;  // as logged after "install: "
  } kCases[] = {
      {"full disk while copying", true, false, "copy failed"},
      {"full disk while unpacking", false, false, "unpack failed"},
      {"a link made on FAT", false, true, "refused package"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::BundleFixture fixture;
    const std::string big(4 << 20, '\0');
    std::string md5;
    if (c.fat_link) {
      zor_test::WriteFile(
          fixture.zip(),
          zor_test::MakeZip({{"Contents/MacOS/Lorvan",
                              zor_test::ReadFile(ZOR_STUB_CLIENT), false, true},
                             {"Contents/Resources/away",
                              "../../../../../outside", true, false, 0}}));
      md5 = zor::Md5::HexOf(zor_test::ReadFile(fixture.zip()));
    } else if (c.big_resource) {
      zor_test::WriteFile(fixture.bundle() / "Contents/Resources/big.bin", big);
      md5 = MakeSlowPackage(fixture, 3);
    } else {
      md5 = fixture.MakePackage(
          {{"Contents/MacOS/Lorvan", ""}, {"Contents/Resources/big.bin", big}});
    }
    const fs::path program =
        fixture.updater_dir() / "zorUpdater.app/Contents/MacOS/zorUpdater";
    fs::remove(program);
    fs::copy_file(ZOR_UPDATER_PROGRAM, program);
    // The bundle's folder on a file system with 2 MiB to spare: less than
    // the copy or the unpacked package needs.
    std::optional<zor_test::SmallDisk> disk;
    const fs::path apps = fixture.bundle().parent_path();
    if (!c.fat_link) {
      uintmax_t used = 0;
      for (const auto& e : fs::recursive_directory_iterator(apps)) {
        if (e.is_regular_file() && !e.is_symlink())
          used += (e.file_size() + 4095) / 4096 * 4096 + 4096;
      }
      const fs::path stash = fixture.root() / "stash";
      fs::rename(apps, stash);
      fs::create_directory(apps);
      disk.emplace(apps, used + (2 << 20), /*with_updater=*/false);
      if (disk->mounted()) {
        fs::copy(stash, apps,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(stash);
      } else {
        fs::remove(apps);
        fs::rename(stash, apps);
      }
    }
    Updater u = StartUpdater(fixture, "u", "http://127.0.0.1:9/u.zip", md5);
    ASSERT_TRUE(
        PressUntilLogged(x_, u.process.pid(), u.data_home, "install: "));
    const std::string log = LogText(u.data_home);
    EXPECT_NE(log.find(std::string("install: ") + c.result), std::string::npos)
        << log;
    std::string reason = "refused link";
    if (!c.fat_link) {
      reason = disk->mounted()  ? "no space left on " + apps.string()
               : c.big_resource ? "File too large"
                                : "unzip ended with";
    }
    const std::string shown_log = LogOnceInstallFailedShown(u.data_home);
    EXPECT_NE(shown_log.find(std::string("shown: ") +
                             zor::UpdaterWin::kInstallFailedText),
              std::string::npos)
        << shown_log;
    EXPECT_NE(shown_log.find(reason), std::string::npos) << shown_log;
    EXPECT_FALSE(fs::exists(fixture.root() / "outside"));
    EXPECT_EQ(StagedResources(fixture), 0);
    if (Window w = WindowOf(x_, u.process.pid()))
      lorvan::desktop::testing::SendWindowDelete(x_, w);
    u.process.WaitFor(std::chrono::seconds(10));
    u.process.Terminate(milliseconds(0), SIGKILL);
  }
}

}  // namespace
}  // namespace zor_test
