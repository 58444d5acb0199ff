// The real zorUpdater program, started the way the client starts it: from
// its copy in Contents/Frameworks/temp with the four entries.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "base/testing/http_test_server.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"
#include "zorUpdater/md5.h"
#include "zorUpdater/testdata/bundle_fixture.h"

namespace {
namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (fixture_.root() / "data").c_str(), 1);
    updater_ =
        fixture_.updater_dir() / "zorUpdater.app/Contents/MacOS/zorUpdater";
    fs::remove(updater_);
    fs::copy_file(ZOR_UPDATER_PROGRAM, updater_);
  }
  std::vector<std::string> Args(const std::string& url,
                                const std::string& md5) {
    return {updater_.string(), "-url=" + url, "-md5=" + md5,
            "-pagecallparam=", "-forcedupdate=0"};
  }
  zor_test::BundleFixture fixture_;
  fs::path updater_;
};

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndEnds) {
  fs::path err = fixture_.root() / "stderr";
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.wait = true;
  options.env = {"DISPLAY=", "WAYLAND_DISPLAY="};
  options.fds = {{2, open(err.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)}};
  lorvan::SpawnResult r =
      lorvan::Spawn(Args("http://127.0.0.1:9/u", "m"), options);
  close(options.fds[0].parent);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(zor_test::ReadFile(err), "zorUpdater: cannot open the display\n");
}

TEST_F(ProgramTest, DownloadsThePackageWithProgressOnStdout) {
  lorvan::desktop::testing::VirtualDisplay display;
  LORVAN_START_OR_SKIP(display);
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  const std::string data = zor_test::ReadFile(ZOR_UPDATER_PROGRAM);
  const std::string md5 = zor::Md5::HexOf(data);
  auto gate = zor_test::ServeHeld(server, "/u.zip", data);
  fs::path out = fixture_.root() / "stdout";
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  options.fds = {{1, fd}};
  lorvan::SpawnResult r =
      lorvan::Spawn(Args(server.url("/u.zip"), md5), options);
  close(fd);
  ASSERT_TRUE(r.started);
  // Progress is printed while the package is held back.
  zor_test::ExpectHeldDownload(out, *gate, fixture_.zip(), md5, server,
                               "/u.zip");
  ASSERT_FALSE(HasFatalFailure());
  kill(r.pid, SIGTERM);
  int status;
  waitpid(r.pid, &status, 0);
  server.Stop();
  std::string lines = zor_test::ReadFile(out);
  EXPECT_EQ(lines.rfind(std::to_string(data.size()) + "/", 0), 0u) << lines;
}

}  // namespace
