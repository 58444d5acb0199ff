/*
 * Runs real installs against a fixture bundle in its own folder, with archives made for each case,
 * and checks both the result code and what is left on disk. A test writes its package, puts that
 * package's MD5 into the shared config and calls InstallPackage; a refused install must leave the
 * old program, the package and the bundle's folder as they were. Other tests call the steps alone:
 * reading and vetting entries, telling a zip from other data, finding and stopping client
 * processes, and starting the client. The process tests launch a stub program whose behaviour is
 * steered through environment variables.
 */
#include "zorUpdater/installer.h"

#include <signal.h>
#include <sys/stat.h>

#include <optional>

#include "base/spawn.h"
#include "base/testing/scoped_env.h"
#include "gtest/gtest.h"
#include "zorUpdater/testdata/bundle_fixture.h"
#include "zorUpdater/zip_dw_cfg.h"
#include "zorUpdater/zip_entries.h"

namespace {
namespace fs = std::filesystem;
using zor::InstallResult;
using zor_test::ReadFile;

// Every test gets a fresh bundle and a config that points at it. A test that installs must set
// zipMd5 after writing its package, as Install compares the checksum before it reads any entry.
class InstallerTest : public ::testing::Test {
 protected:
  // The old program's bytes are read here, before a test can install over them;
  // ExpectOldClientKept compares with this copy.
  void SetUp() override {
    data_home_.emplace("XDG_DATA_HOME", (fixture_.root() / "data").c_str());
    cfg_.clientExePath = fixture_.bundle().string();
    cfg_.clientDic = cfg_.clientExePath + "/";
    cfg_.appName = "Lorvan";
    cfg_.zipPath = fixture_.zip().string();
    old_client_ = ReadFile(fixture_.program());
  }
  // The old bundle is untouched and no copy is left beside it.
  void ExpectOldClientKept() {
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole programs.
    EXPECT_TRUE(ReadFile(fixture_.program()) == old_client_);
    EXPECT_EQ(ReadFile(fixture_.bundle() / "Contents/Resources/old.txt"),
              "old");
    EXPECT_TRUE(fs::exists(fixture_.zip()));
    // A staging folder left behind, such as ".Lorvan.app.update" with its random ending, would
    // show up here as a second name.
    EXPECT_EQ(Beside(), std::vector<std::string>{"Lorvan.app"});
  }
  // What the bundle's folder holds besides the install lock, which stays.
  std::vector<std::string> Beside() {
    std::vector<std::string> names;
    for (const auto& e :
         fs::directory_iterator(fixture_.bundle().parent_path())) {
      // The lock file outlives the install by design, so it is no leftover. Without this exception
      // each install that got as far as the lock would fail the check.
      if (e.path().filename() != ".Lorvan.app.lock")
        names.push_back(e.path().filename());
    }
    return names;
  }
  zor_test::BundleFixture fixture_;
  zor::ZipDwCfg cfg_;
  std::string old_client_;
  // Declared after fixture_ and so destroyed before it: the old environment is back before the
  // fixture goes.
  std::optional<lorvan::ScopedEnv> data_home_;
};

TEST_F(InstallerTest, GoodPackageReplacesTheBundle) {
  cfg_.zipMd5 = fixture_.MakePackage({{"Contents/MacOS/Lorvan", ""},
                                      {"Contents/Resources/new.txt", "new"},
                                      {"Contents/Resources/old.txt", "newer"}});
  EXPECT_EQ(zor::InstallPackage(cfg_), InstallResult::kInstalled);
  EXPECT_EQ(ReadFile(fixture_.bundle() / "Contents/Resources/new.txt"), "new");
  // The old bundle has this file too, with "old" in it: unzip must overwrite what CopyTree brought
  // into the staging folder.
  EXPECT_EQ(ReadFile(fixture_.bundle() / "Contents/Resources/old.txt"),
            "newer");
  // None of the entries above is a link, so this one came over from the old bundle: CopyTree must
  // copy links as links.
  EXPECT_TRUE(fs::is_symlink(fixture_.bundle() / "Contents/Res link"));
  // CopyTree skips the updater's temp folder, and the old tree that held it is removed after the
  // swap.
  EXPECT_FALSE(fs::exists(fixture_.updater_dir()));
  EXPECT_EQ(Beside(), std::vector<std::string>{"Lorvan.app"});
}

TEST_F(InstallerTest, WrongOrUpperCaseChecksumIsRefused) {
  std::string md5 = fixture_.MakePackage({{"Contents/MacOS/Lorvan", ""}});
  std::string upper = md5;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The comparison is exact: the right digest in upper case is refused like a wrong one. The
  // refusal comes before the staging folder is made and before the client is stopped.
  for (const std::string& wrong :
       {std::string("0123456789abcdef0123456789abcdef"), upper,
        std::string()}) {
    cfg_.zipMd5 = wrong;
    EXPECT_EQ(zor::InstallPackage(cfg_), InstallResult::kBadChecksum);
    ExpectOldClientKept();
  }
}

TEST_F(InstallerTest, EscapingEntriesAreRefused) {
  using zor_test::RawEntry;
  // "Contents/../../x" climbs one level above the root, and so does a link at Contents/out to
  // "../../out". The link to "Resources" stays inside, but the entry after it would be written
  // through it. The NUL name is given its length, 12, because a plain C string would end after
  // "Contents/a".
  const struct {
    const char* name;
    std::vector<RawEntry> entries;
  } kCases[] = {
      {"../x", {{"../x", "x"}}},
      {"inner ..", {{"Contents/../../x", "x"}}},
      {"/abs", {{"/tmp/abs", "x"}}},
      {"empty", {{"", "x"}}},
      {"NUL", {{std::string("Contents/a\0b", 12), "x"}}},
      {"link to /etc", {{"Contents/etc", "/etc", true}}},
      {"link then link/x",
       {{"Contents/l", "Resources", true}, {"Contents/l/x", "x"}}},
      {"link to ../../out", {{"Contents/out", "../../out", true}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<RawEntry> entries = c.entries;
    // A sound program goes in first, so that the refusal can only come from the entry under test.
    entries.insert(entries.begin(), {"Contents/MacOS/Lorvan", old_client_});
    zor_test::WriteFile(fixture_.zip(), zor_test::MakeZip(entries));
    cfg_.zipMd5 = zor::Md5::HexOf(ReadFile(fixture_.zip()));
    EXPECT_EQ(zor::InstallPackage(cfg_), InstallResult::kBadPackage);
    ExpectOldClientKept();
  }
  // A link that stays inside is fine for the vetting.
  std::vector<zor::ZipEntry> inside = {{"Contents/a/l", true, "../b"},
                                       {"Contents/b/x", false, ""}};
  std::string why;
  // From Contents/a, "../b" is Contents/b, and x is written into that real folder, not through the
  // link.
  EXPECT_TRUE(zor::VetZipEntries(inside, &why)) << why;
}

// Links are followed as the file system follows them: each one may look
// harmless on its own and still lead out through the links before it.
TEST_F(InstallerTest, LinksThatLeadOutThroughOtherLinksAreRefused) {
  using zor_test::RawEntry;
  // In the first case s, in Contents/a/b, climbs three levels to the bundle's root, so t, as
  // "s/..", is the folder above it. Read as plain text, "s/.." would be Contents/a/b. The
  // kBadResult cases pass the vetting of entries and are caught by LinksStayInside, which walks
  // the unpacked copy.
  const struct {
    const char* name;
    std::vector<RawEntry> links;  // target as the data
    InstallResult result;
  } kCases[] = {
      {"s to the bundle, t to s/..",
       {{"Contents/a/b/s", "../../..", true}, {"Contents/a/b/t", "s/..", true}},
       InstallResult::kBadResult},
      {"absolute target",
       {{"Contents/abs", "/tmp", true}},
       InstallResult::kBadPackage},
      {"through a link to a link",
       {{"Contents/m/top", "../..", true},
        {"Contents/n", "m/top", true},
        {"Contents/o", "n/..", true}},
       InstallResult::kBadResult},
      {"through a folder link, deeper down",
       {{"Contents/a/b/s", "../../..", true},
        {"Contents/w", "a/b/s/Contents/../..", true}},
       InstallResult::kBadResult},
      {"a link to a link into the old bundle's folder link",
       {{"Contents/cur", "Res link", true},
        {"Contents/file", "cur/../Resources/old.txt", true}},
       InstallResult::kInstalled},
  };
  // The case that installs has to stay last: its swap puts its links into the bundle, and a later
  // case would no longer start from the old one.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<RawEntry> entries = c.links;
    // The program must pass the check for a plain executable, as that check also ends in
    // kBadResult and would hide what the links do.
    entries.insert(entries.begin(),
                   {"Contents/MacOS/Lorvan", old_client_, false, true});
    zor_test::WriteFile(fixture_.zip(), zor_test::MakeZip(entries));
    cfg_.zipMd5 = zor::Md5::HexOf(ReadFile(fixture_.zip()));
    EXPECT_EQ(zor::InstallPackage(cfg_), c.result);
    if (c.result != InstallResult::kInstalled) {
      ExpectOldClientKept();
      // is_symlink looks at the link itself, so even one whose target does not exist would be
      // noticed.
      for (const auto& link : c.links)
        EXPECT_FALSE(fs::is_symlink(fixture_.bundle() / link.name))
            << link.name;
    }
  }
  EXPECT_EQ(ReadFile(fixture_.bundle() / "Contents/file"), "old");
}

// The zip tool's own archive with a link is read back from the central
// directory, its target included; also as a zip64 archive (the form of a
// package of more than 65,535 entries, forced here with -fz), and with a
// stub in front (a self-extracting archive, its offsets adjusted with -A),
// each taken for a zip by the download's check, and each installs.
TEST_F(InstallerTest, ReadsEntriesOfTheZipTool) {
  for (const char* zip64 : {"", "-fz", "stub"}) {
    SCOPED_TRACE(*zip64 ? zip64 : "plain");
    const bool stub = std::string(zip64) == "stub";
    // "stub" only names the round and is no option of zip, so it must not reach the command line.
    if (stub)
      zip64 = "";
    fs::path src = fixture_.root() / "src";
    fs::remove_all(src);
    zor_test::WriteFile(src / "Contents/b/x", "x");
    fs::create_directories(src / "Contents/a");
    fs::create_symlink("../b/x", src / "Contents/a/l");
    fs::create_directories(src / "Contents/MacOS");
    fs::copy_file(ZOR_STUB_CLIENT, src / "Contents/MacOS/Lorvan");
    // zip adds to an archive that exists, so the last round's has to go first.
    fs::remove(fixture_.zip());
    lorvan::SpawnOptions options;
    options.end_with_parent = true;
    options.wait = true;
    options.cwd = src.string();
    // -y stores the link as a link; without it zip would store the content of the file it points
    // to.
    std::vector<std::string> argv = {"zip", "-q", "-r", "-y"};
    if (*zip64)
      argv.push_back(zip64);
    argv.insert(argv.end(), {fixture_.zip().string(), "Contents"});
    ASSERT_EQ(lorvan::Spawn(argv, options).exit_status, 0);
    if (stub) {
      zor_test::WriteFile(
          fixture_.zip(),
          "#!/bin/sh\necho unpacking\nexit 0\n" + ReadFile(fixture_.zip()));
      ASSERT_EQ(
          lorvan::Spawn({"zip", "-q", "-A", fixture_.zip().string()}, options)
              .exit_status,
          0);
    }
    EXPECT_EQ(zor::NotAZip(fixture_.zip().string()), "");
    std::vector<zor::ZipEntry> entries;
    std::string why;
    ASSERT_TRUE(zor::ReadZipEntries(fixture_.zip().string(), &entries, &why))
        << why;
    bool saw_link = false;
    for (const auto& e : entries) {
      if (e.name == "Contents/a/l") {
        saw_link = true;
        EXPECT_TRUE(e.is_link);
        EXPECT_EQ(e.link_target, "../b/x");
      }
    }
    EXPECT_TRUE(saw_link);
    // The folders are Contents and, in it, a, b and MacOS; zip -r gives each an entry of its own.
    EXPECT_EQ(entries.size(), 7u);  // four folders, two files, the link
    EXPECT_TRUE(zor::VetZipEntries(entries, &why)) << why;
    cfg_.zipMd5 = zor::Md5::HexOf(ReadFile(fixture_.zip()));
    // From the second round on the bundle already holds Contents/a/l, so ClearLinksInTheWay has to
    // unlink it in the copy before unzip writes there.
    EXPECT_EQ(zor::InstallPackage(cfg_, &why), InstallResult::kInstalled)
        << why;
    EXPECT_EQ(ReadFile(fixture_.bundle() / "Contents/a/l"), "x");
    // The install just done dropped the updater's folder from the bundle; the next round needs it
    // again.
    fs::create_directories(fixture_.updater_dir());
  }
}

// What is no zip, judged by its end: a page however it begins, and a file
// whose end record was cut off.
TEST_F(InstallerTest, WhatDoesNotEndAsAZipIsNone) {
  const std::string zip = zor_test::MakeZip({{"Contents/a", "a"}});
  const struct {
    const char* name;
    std::string data;
    const char* reason;  // "" for a zip
  } kCases[] = {
      {"zip", zip, ""},
      {"page", "<html><body>Sign in</body></html>",
       "the server's answer is no zip package (it begins with \"<htm\")"},
      {"cut", zip.substr(0, zip.size() - 1),
       "the server's answer is no zip package (it begins with \"PK..\")"},
      {"empty", "",
       "the server's answer is no zip package (it begins with \"\")"},
  };
  // The reason quotes at most the first four bytes, unprintable ones as dots: a zip begins with
  // "PK", 3, 4, which reads "PK..". The cut file still begins that way, so only its end gives it
  // away.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    zor_test::WriteFile(fixture_.zip(), c.data);
    EXPECT_EQ(zor::NotAZip(fixture_.zip().string()), c.reason);
  }
}

// What lies in the lock's place is never followed or waited on: a link
// (to a file or to nothing) and a FIFO fail the install before anything
// is done, with the reason; a link's target is not made.
TEST_F(InstallerTest, TheLockIsNotTakenThroughALinkOrOnAFifo) {
  // The package is good, so only the lock can stop these installs.
  cfg_.zipMd5 = fixture_.MakePackage({{"Contents/MacOS/Lorvan", ""}});
  const fs::path lock = fixture_.bundle().parent_path() / ".Lorvan.app.lock";
  const fs::path target = fixture_.root() / "target";
  const struct {
    const char* name;
    bool fifo;
    bool target_exists;
    const char* reason;
  } kCases[] = {
      {"link to nothing", false, false, "symbolic link"},
      {"link to a file", false, true, "symbolic link"},
      {"FIFO", true, false, "not a plain file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(lock);
    fs::remove(target);
    if (c.target_exists)
      zor_test::WriteFile(target, "");
    if (c.fifo)
      ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    else
      fs::create_symlink(target, lock);
    std::string why;
    // Opening a FIFO can wait for its other end; an install that did so would hang here instead of
    // failing.
    EXPECT_EQ(zor::InstallPackage(cfg_, &why), InstallResult::kCannotLock);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(fs::exists(target), c.target_exists);
    EXPECT_TRUE(ReadFile(fixture_.program()) == old_client_);
  }
}

// A package that leaves no executable client behind is not swapped in.
TEST_F(InstallerTest, UnpackedClientMustBeAPlainExecutable) {
  cfg_.zipMd5 = fixture_.MakePackage({{"Contents/MacOS/Other", "x"}});
  // Removed first, so that the new file does not keep the old one's executable mode. The package
  // brings no program, so the copy keeps this one and fails the mode check.
  fs::remove(fixture_.program());
  zor_test::WriteFile(fixture_.program(), "not executable");
  old_client_ = "not executable";
  EXPECT_EQ(zor::InstallPackage(cfg_), InstallResult::kBadResult);
  ExpectOldClientKept();
}

TEST_F(InstallerTest, StopTakesOnlyThisBundlesClient) {
  fs::path elsewhere = fixture_.root() / "other" / "Lorvan";
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(ZOR_STUB_CLIENT, elsewhere);
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.env = {"ZOR_STUB_WAIT=1"};
  lorvan::SpawnResult ours =
      lorvan::Spawn({fixture_.program().string()}, options);
  lorvan::SpawnResult other = lorvan::Spawn({elsewhere.string()}, options);
  lorvan::ChildProcess ours_child(ours.pid);
  lorvan::ChildProcess other_child(other.pid);  // killed at the end
  ASSERT_TRUE(ours.started && other.started);
  // /proc gives the resolved path of a program, so the path to compare must be canonical as well.
  EXPECT_EQ(zor::FindProcessesOf(fs::canonical(fixture_.program()).string()),
            std::vector<pid_t>{ours.pid});
  // The client is this test's child and stays a zombie until Wait() below. Its pidfd reports the
  // exit all the same, so StopClient need not wait for it to be reaped.
  EXPECT_TRUE(zor::StopClient(cfg_));
  const lorvan::ExitStatus ended = ours_child.Wait();
  ASSERT_TRUE(ended.signaled());
  EXPECT_EQ(ended.signal, SIGTERM);
  EXPECT_FALSE(other_child.TryWait());  // still running
}

// A client that ignores SIGTERM is killed after the grace time.
TEST_F(InstallerTest, StopKillsAClientThatStays) {
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.env = {"ZOR_STUB_WAIT=1", "ZOR_STUB_IGNORE_TERM=1",
                 "ZOR_STUB_RECORD=" + (fixture_.root() / "up").string()};
  lorvan::SpawnResult child =
      lorvan::Spawn({fixture_.program().string()}, options);
  lorvan::ChildProcess client(child.pid);
  ASSERT_TRUE(child.started);
  // Its disposition is set before it records.
  ASSERT_TRUE(zor_test::WaitForFile(fixture_.root() / "up"));
  // The short grace replaces the default of five seconds; SIGKILL follows once it is up.
  EXPECT_TRUE(zor::StopProcessesOf(fs::canonical(fixture_.program()).string(),
                                   std::chrono::milliseconds(200)));
  const lorvan::ExitStatus ended = client.Wait();
  ASSERT_TRUE(ended.signaled());
  EXPECT_EQ(ended.signal, SIGKILL);
}

TEST_F(InstallerTest, StartsTheClientWithItsParameter) {
  fs::path record = fixture_.root() / "argv";
  lorvan::ScopedEnv stub_record("ZOR_STUB_RECORD", record.c_str());
  for (const std::string& param : {std::string("a b=c"), std::string()}) {
    // A record left by the last round would end the wait below before the new client has written
    // its own.
    fs::remove(record);
    cfg_.pageCallParam = param;
    ASSERT_TRUE(zor::StartClient(cfg_));
    ASSERT_TRUE(zor_test::WaitForFile(record));
    // "a b=c" must arrive as one argument, not split at the space, and an empty parameter must add
    // no argument at all.
    std::vector<std::string> expected = {fixture_.program().string()};
    if (!param.empty())
      expected.push_back(param);
    EXPECT_EQ(zor_test::RecordedArgs(record), expected);
  }
}

}  // namespace
