// The real updater started by BeginUpdate: copied into the bundle's
// Contents/Frameworks/temp and run from there, on Xvfb, downloading a
// package from a server on 127.0.0.1 over http.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "base/testing/scoped_env.h"
#include "host/browser/update/update_check.h"
#include "platform/desktop/testing/test_support.h"
#include "zorUpdater/md5.h"
#include "zorUpdater/testdata/bundle_fixture.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// The pid of our process running `program`, or -1.
pid_t FindProcess(const fs::path& program) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == program)
      return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// Our fd 1, which a started program inherits, goes to `path` while alive.
class StdoutToFile {
 public:
  explicit StdoutToFile(const fs::path& path) {
    std::fflush(stdout);
    saved_ = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(UpdateLaunchUpdaterTest, BeginUpdateStartsTheUpdaterWhichDownloads) {
  lorvan::desktop::testing::VirtualDisplay display;
  LORVAN_START_OR_SKIP(display);
  zor_test::BundleFixture fixture;  // "My Apps/Lorvan.app"
  const fs::path installed = fixture.bundle() / "Contents" / "Frameworks" /
                             "zorUpdater.app" / "Contents" / "MacOS" /
                             "zorUpdater";
  fs::create_directories(installed.parent_path());
  fs::copy_file(ZOR_UPDATER_PROGRAM, installed);
  const fs::path started = fixture.updater_dir() / "zorUpdater.app" /
                           "Contents" / "MacOS" / "zorUpdater";
  lorvan::ScopedEnv data_home("XDG_DATA_HOME",
                              (fixture.root() / "data").c_str());
  std::optional<lorvan::ScopedEnv> scheme;
  scheme.emplace("LORVAN_UPDATE_SCHEME", "http");
  SetAppDirForTesting(fixture.bundle().parent_path().string());

  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  // The updater refuses a download whose first bytes are no zip's.
  const std::string data = zor_test::PackageBytes(2 << 20, 7, 4099);
  const std::string md5 = zor::Md5::HexOf(data);
  auto gate = zor_test::ServeHeld(server, "/u.zip", data);

  const fs::path out = fixture.root() / "stdout";
  bool began;
  {
    StdoutToFile redirect(out);
    began = BeginUpdate(server.url("/u.zip"), md5, false);
  }
  SetAppDirForTesting("");
  scheme.reset();
  ASSERT_TRUE(began);
  // Progress is printed while the package is held back.
  zor_test::ExpectHeldDownload(out, *gate, fixture.zip(), md5, server,
                               "/u.zip");
  ASSERT_FALSE(HasFatalFailure());

  // Detached, the updater is init's child: found by its program, waited
  // for on a pidfd.
  const pid_t pid = FindProcess(started);
  ASSERT_GT(pid, 0);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(pidfd, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  pollfd p{pidfd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 30000), 1);
  close(pidfd);
  server.Stop();
  std::string lines = zor_test::ReadFile(out);
  EXPECT_EQ(lines.rfind(std::to_string(data.size()) + "/", 0), 0u) << lines;
}

}  // namespace
}  // namespace client
