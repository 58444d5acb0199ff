// The GTK window on Xvfb: its states, and the button installing.
#include "zorUpdater/updater_view_gtk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"
#include "zorUpdater/down_loader.h"
#include "zorUpdater/testdata/bundle_fixture.h"

namespace {
namespace fs = std::filesystem;
using zor::UpdaterWin;

class UpdaterViewGtkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LORVAN_START_OR_SKIP(display_);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    setenv("XDG_DATA_HOME", (fixture_.root() / "data").c_str(), 1);
  }
  std::string Label(zor::GtkUpdaterView& view) {
    return gtk_label_get_text(GTK_LABEL(view.label()));
  }
  // Runs the main loop until `done`.
  template <typename F>
  void RunUntil(F done) {
    while (!done())
      g_main_context_iteration(nullptr, TRUE);
  }
  lorvan::desktop::testing::VirtualDisplay display_;
  zor_test::BundleFixture fixture_;
};

TEST_F(UpdaterViewGtkTest, ReadyPackageInstallsOnTheButton) {
  const std::string md5 = fixture_.MakePackage(
      {{"Contents/MacOS/Lorvan", ""}, {"Contents/Resources/new.txt", "new"}});
  fs::path record = fixture_.root() / "argv";
  setenv("ZOR_STUB_RECORD", record.c_str(), 1);
  int quit = -1;
  zor::GtkUpdaterView view([&quit](int status) { quit = status; });
  UpdaterWin win(
      &view,
      {"p", "-url=http://127.0.0.1:9/u.zip", "-md5=" + md5,
       "-pagecallparam=", "-forcedupdate=0"},
      (fixture_.updater_dir() / "zorUpdater.app/Contents/MacOS/zorUpdater")
          .string(),
      [](const zor::ZipDwCfg& cfg, const std::string& dir) {
        return std::make_unique<zor::DownLoader>(cfg, dir);
      });
  view.Attach(&win);
  EXPECT_FALSE(gtk_widget_get_visible(view.button()));
  win.awakeFromNib();
  RunUntil([&] { return Label(view) == UpdaterWin::kReadyText; });
  EXPECT_TRUE(gtk_widget_get_visible(view.button()));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(view.button())), "使用新版本");
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(view.bar())),
                   1.0);
  EXPECT_FALSE(win.has_timer());

  gtk_button_clicked(GTK_BUTTON(view.button()));
  EXPECT_EQ(quit, 0);
  EXPECT_EQ(
      zor_test::ReadFile(fixture_.bundle() / "Contents/Resources/new.txt"),
      "new");
  EXPECT_FALSE(fs::exists(fixture_.updater_dir()));
  ASSERT_TRUE(zor_test::WaitForFile(record));
  EXPECT_EQ(zor_test::RecordedArgs(record),
            std::vector<std::string>{fixture_.program().string()});
  unsetenv("ZOR_STUB_RECORD");
}

// While another updater installs over the bundle (it holds the lock beside
// it), the button says so and changes nothing; once it is done, the button
// installs.
TEST_F(UpdaterViewGtkTest, InstallWhileAnotherInstallsSaysSo) {
  const std::string md5 = fixture_.MakePackage(
      {{"Contents/MacOS/Lorvan", ""}, {"Contents/Resources/new.txt", "new"}});
  const fs::path lock_file =
      fixture_.bundle().parent_path() / ".Lorvan.app.lock";
  int other = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  int quit = -1;
  zor::GtkUpdaterView view([&quit](int status) { quit = status; });
  UpdaterWin win(
      &view,
      {"p", "-url=http://127.0.0.1:9/u.zip", "-md5=" + md5,
       "-pagecallparam=", "-forcedupdate=0"},
      (fixture_.updater_dir() / "zorUpdater.app/Contents/MacOS/zorUpdater")
          .string(),
      [](const zor::ZipDwCfg& cfg, const std::string& dir) {
        return std::make_unique<zor::DownLoader>(cfg, dir);
      });
  view.Attach(&win);
  win.awakeFromNib();
  RunUntil([&] { return Label(view) == UpdaterWin::kReadyText; });
  gtk_button_clicked(GTK_BUTTON(view.button()));
  EXPECT_EQ(Label(view), UpdaterWin::kBusyText);
  EXPECT_EQ(quit, -1);
  EXPECT_TRUE(gtk_widget_get_visible(view.button()));
  EXPECT_FALSE(fs::exists(fixture_.bundle() / "Contents/Resources/new.txt"));
  EXPECT_TRUE(fs::exists(fixture_.zip()));

  close(other);
  gtk_button_clicked(GTK_BUTTON(view.button()));
  EXPECT_EQ(quit, 0);
  EXPECT_EQ(
      zor_test::ReadFile(fixture_.bundle() / "Contents/Resources/new.txt"),
      "new");
}

struct StuckAttempt : zor::DownloadAttempt {
  bool StartThread() override { return true; }
  void GetDownloadInfo(uint64_t* t, uint64_t* r) override {
    *t = 200;
    *r = 50;
  }
  bool IsDownComplete() override { return false; }
  int ConnectFailCount() override { return fails; }
  bool DoInstall() override { return true; }
  int fails = 0;
};

TEST_F(UpdaterViewGtkTest, ShowsProgressThenNetworkFailure) {
  zor::GtkUpdaterView view([](int) {});
  StuckAttempt* attempt = nullptr;
  UpdaterWin win(
      &view, {"p", "-url=u", "-md5=m", "-pagecallparam=", "-forcedupdate=0"},
      "/nowhere/zorUpdater.app/Contents/MacOS/zorUpdater",
      [&](const zor::ZipDwCfg&, const std::string&) {
        auto a = std::make_unique<StuckAttempt>();
        attempt = a.get();
        return a;
      });
  view.Attach(&win);
  win.awakeFromNib();
  RunUntil([&] { return Label(view) == "下载进度:25%"; });
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(view.bar())),
                   0.25);
  attempt->fails = 10;
  RunUntil([&] { return Label(view) == UpdaterWin::kNetworkText; });
  EXPECT_FALSE(win.has_timer());
  EXPECT_FALSE(gtk_widget_get_visible(view.button()));
}

}  // namespace
