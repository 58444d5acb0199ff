// The GTK window on Xvfb: its states, and the button installing.
#include "zorUpdater/updater_view_gtk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>

#include "base/testing/scoped_env.h"
#include "gtest/gtest.h"
#include "platform/desktop/testing/test_support.h"
#include "zorUpdater/down_loader.h"
#include "zorUpdater/testdata/bundle_fixture.h"

namespace {
namespace fs = std::filesystem;
using zor::UpdaterWin;

// Drives the GTK updater window on a virtual display through a ready package, a lock held
// elsewhere, a full disk, a bad server and a dead network. A test creates the view first, then an
// UpdaterWin that points to it, joins the two with Attach and starts the logic with awakeFromNib.
// From there the test pumps the GTK main loop itself, since timer ticks only arrive through it,
// and reads the label to learn which state was reached. The long-text test attaches no controller
// and checks layout alone.
class UpdaterViewGtkTest : public ::testing::Test {
 protected:
  // The display has to be up before gtk_init_check, which opens a connection to it. XDG_DATA_HOME
  // then points into the fixture's folder, so the updater's logs stay inside the test's own tree.
  void SetUp() override {
    LORVAN_START_OR_SKIP(display_);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    data_home_.emplace("XDG_DATA_HOME", (fixture_.root() / "data").c_str());
  }
  std::string Label(zor::GtkUpdaterView& view) {
    return gtk_label_get_text(GTK_LABEL(view.label()));
  }
  // Runs the main loop until `done`.
  template <typename F>
  void RunUntil(F done) {
    // Each pass sleeps until some event arrives. There is no time limit, so a condition that never
    // comes hangs the test; use RunUntilWithin where that can happen.
    while (!done())
      g_main_context_iteration(nullptr, TRUE);
  }
  // The same for at most `bound` (the window's timer wakes the loop);
  // false when `done` did not come.
  template <typename F>
  bool RunUntilWithin(F done, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      // The clock is read only between iterations, so the wait can overrun `bound` by as long as
      // one blocking iteration lasts. `done` is asked first, so a condition met during the last
      // iteration still counts.
      if (std::chrono::steady_clock::now() > end)
        return false;
      g_main_context_iteration(nullptr, TRUE);
    }
    return true;
  }
  // A window of the real updater logic, attached and started.
  std::unique_ptr<UpdaterWin> StartedWindow(zor::GtkUpdaterView* view,
                                            const std::string& url,
                                            const std::string& md5) {
    // The result keeps a raw pointer to `view`, so callers declare the view first and it outlives
    // the window logic.
    auto win = std::make_unique<UpdaterWin>(
        view,
        std::vector<std::string>{"p", "-url=" + url, "-md5=" + md5,
                                 "-pagecallparam=", "-forcedupdate=0"},
        (fixture_.updater_dir() / "zorUpdater.app/Contents/MacOS/zorUpdater")
            .string(),
        [](const zor::ZipDwCfg& cfg, const std::string& dir) {
          return std::make_unique<zor::DownLoader>(cfg, dir);
        });
    // Attach comes before awakeFromNib because the view drops timer ticks and button presses while
    // it has no controller.
    view->Attach(win.get());
    win->awakeFromNib();
    return win;
  }
  // Members are destroyed in reverse order: the environment override goes before the fixture whose
  // folder it names, and the display goes last.
  lorvan::desktop::testing::VirtualDisplay display_;
  zor_test::BundleFixture fixture_;
  std::optional<lorvan::ScopedEnv> data_home_;
};

TEST_F(UpdaterViewGtkTest, ReadyPackageInstallsOnTheButton) {
  // No server is started in this test, so the ready text has to come from the package made here
  // and not from a download.
  const std::string md5 = fixture_.MakePackage(
      {{"Contents/MacOS/Lorvan", ""}, {"Contents/Resources/new.txt", "new"}});
  fs::path record = fixture_.root() / "argv";
  // The stub client inherits this variable and writes its arguments to that path, so it must be
  // set before the button launches the client.
  lorvan::ScopedEnv stub_record("ZOR_STUB_RECORD", record.c_str());
  // Starts at -1, so that a later 0 proves the quit callback really ran.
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

  // The clicked signal is delivered synchronously: the install and the call to quit are over when
  // this returns, so the checks below need no main loop.
  gtk_button_clicked(GTK_BUTTON(view.button()));
  EXPECT_EQ(quit, 0);
  EXPECT_EQ(
      zor_test::ReadFile(fixture_.bundle() / "Contents/Resources/new.txt"),
      "new");
  EXPECT_FALSE(fs::exists(fixture_.updater_dir()));
  // The client is a separate process and may still be starting. It renames its finished record
  // into place, so once the file exists it is complete.
  ASSERT_TRUE(zor_test::WaitForFile(record));
  // The program path alone is expected: the client is started with no further arguments.
  EXPECT_EQ(zor_test::RecordedArgs(record),
            std::vector<std::string>{fixture_.program().string()});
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
  // flock locks belong to the open file description, so this one blocks the updater logic even
  // though both run in the same process.
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  int quit = -1;
  zor::GtkUpdaterView view([&quit](int status) { quit = status; });
  auto win = StartedWindow(&view, "http://127.0.0.1:9/u.zip", md5);
  RunUntil([&] { return Label(view) == UpdaterWin::kReadyText; });
  gtk_button_clicked(GTK_BUTTON(view.button()));
  EXPECT_EQ(Label(view), UpdaterWin::kBusyText);
  EXPECT_EQ(quit, -1);
  EXPECT_TRUE(gtk_widget_get_visible(view.button()));
  EXPECT_FALSE(fs::exists(fixture_.bundle() / "Contents/Resources/new.txt"));
  // The package must survive the refused press, because the second press installs from it.
  EXPECT_TRUE(fs::exists(fixture_.zip()));

  // Closing the only descriptor releases the lock.
  close(other);
  gtk_button_clicked(GTK_BUTTON(view.button()));
  EXPECT_EQ(quit, 0);
  EXPECT_EQ(
      zor_test::ReadFile(fixture_.bundle() / "Contents/Resources/new.txt"),
      "new");
}

// A package of 12 MiB: three segments of 4 MiB.
std::string Package() {
  std::string data = zor_test::PackageBytes(12 << 20, 13, 1021);
  return data;
}

// A full disk during the download: the window says why, with the retry
// button, at once; what was written stays, and the retry resumes it.
TEST_F(UpdaterViewGtkTest, FullDiskShowsTheReasonAndTheRetryResumes) {
  const std::string data = Package();
  const std::string md5 = zor::Md5::HexOf(data);
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  // The disk fills up once the download has begun (with room for the
  // package at first, as the download asks).
  std::shared_ptr<zor_test::Gate> gate =
      zor_test::ServeHeld(server, "/u.zip", data);
  zor_test::SmallDisk disk(fixture_.updater_dir(), 6 << 20, true, 32 << 20);
  zor::GtkUpdaterView view([](int) {});
  auto win = StartedWindow(&view, server.url("/u.zip"), md5);
  const std::string temp_path = fixture_.zip().string() + ".dltmp";
  ASSERT_TRUE(RunUntilWithin(
      [&] {
        // A failure text ends the wait too, so a download that never gets going does not use up
        // the full 30 seconds.
        return fs::exists(temp_path) ||
               Label(view).rfind(UpdaterWin::kFailedText, 0) == 0;
      },
      std::chrono::seconds(30)))
      << Label(view);
  // The disk is filled before the gate opens, so the held data meets a disk that is already full.
  disk.Fill();
  gate->Open();
  const std::string full = "磁盘空间不足，更新包无法保存";
  ASSERT_TRUE(RunUntilWithin(
      [&] { return Label(view).rfind(UpdaterWin::kFailedText, 0) == 0; },
      std::chrono::seconds(30)))
      << Label(view);
  EXPECT_NE(Label(view).find(full), std::string::npos) << Label(view);
  EXPECT_TRUE(gtk_widget_get_visible(view.button()));
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(view.button())),
               UpdaterWin::kRetryButton);
  EXPECT_FALSE(win->has_timer());
  if (disk.mounted()) {
    // Kept: the temp file and its records of what arrived.
    const std::string temp =
        zor_test::ReadFile(fixture_.zip().string() + ".dltmp");
    // The temp file is the package, then three records of 24 bytes, then 8 bytes: 12582912 + 72 +
    // 8 = 12582992.
    ASSERT_EQ(temp.size(), data.size() + 3 * 24 + 8);
    uint64_t done = 0;
    for (int i = 0; i < 3; ++i) {
      uint64_t d;
      // The bytes received sit at offset 16 of each record; for i = 1 that is 12582912 + 24 + 16 =
      // 12582952.
      std::memcpy(&d, temp.data() + data.size() + 24 * i + 16, 8);
      done += d;
    }
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, data.size());
  }

  disk.Grow();
  // Counts the requests made so far, so that only those of the retry are examined below.
  const size_t before = server.RequestsFor("/u.zip").size();
  gtk_button_clicked(GTK_BUTTON(view.button()));
  ASSERT_TRUE(
      RunUntilWithin([&] { return Label(view) == UpdaterWin::kReadyText; },
                     std::chrono::seconds(60)))
      << Label(view);
  if (disk.mounted()) {
    // Resumed: a segment asked from where it had stopped.
    bool resumed = false;
    auto requests = server.RequestsFor("/u.zip");
    for (size_t i = before; i < requests.size(); ++i) {
      const std::string range = requests[i].Header("Range");
      // These three forms are segments asked from their beginning. A start inside a segment, such
      // as bytes=5242880-, matches none of them and so shows a resume.
      if (zor_test::IsSegmentRange(range) && range != "bytes=0-4194304" &&
          range.rfind("bytes=4194304-", 0) != 0 &&
          range.rfind("bytes=8388608-", 0) != 0)
        resumed = true;
    }
    EXPECT_TRUE(resumed);
  }
  server.Stop();
}

// A server that takes ranges in its probes but answers every segment with
// the whole file: a failure shown, not retries for ever at 0%.
TEST_F(UpdaterViewGtkTest, ServerIgnoringRangesShowsAFailure) {
  const std::string data = Package();
  lorvan::HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetHandler("/u.zip", [&data](const lorvan::HttpTestRequest& r) {
    lorvan::HttpTestResponse answer = lorvan::HttpTestResponse::Make(200, data);
    // Probes are answered with range support, while segment requests get the full body.
    answer.ranges = !zor_test::IsSegmentRange(r.Header("Range"));
    return answer;
  });
  zor::GtkUpdaterView view([](int) {});
  auto win = StartedWindow(&view, server.url("/u.zip"), zor::Md5::HexOf(data));
  ASSERT_TRUE(RunUntilWithin(
      [&] { return Label(view).rfind(UpdaterWin::kFailedText, 0) == 0; },
      std::chrono::seconds(30)))
      << Label(view);
  EXPECT_EQ(Label(view),
            std::string(UpdaterWin::kFailedText) + "服务器返回的数据不对");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(view.button())),
               UpdaterWin::kRetryButton);
  server.Stop();
}

// A download frozen at 50 of 200 bytes, which gives the 25% the test waits for. It never
// completes, and the test raises `fails` by hand.
struct StuckAttempt : zor::DownloadAttempt {
  bool StartThread() override { return true; }
  void GetDownloadInfo(uint64_t* t, uint64_t* r) override {
    *t = 200;
    *r = 50;
  }
  bool IsDownComplete() override { return false; }
  int ConnectFailCount() override { return fails; }
  zor::InstallOutcome DoInstall() override { return {}; }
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
        // The window logic owns the attempt; this pointer is borrowed to change `fails` while the
        // logic is polling.
        attempt = a.get();
        return a;
      });
  view.Attach(&win);
  win.awakeFromNib();
  RunUntil([&] { return Label(view) == "下载进度:25%"; });
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(view.bar())),
                   0.25);
  // The next timer tick picks this up through ConnectFailCount.
  attempt->fails = 10;
  RunUntil([&] { return Label(view) == UpdaterWin::kNetworkText; });
  EXPECT_FALSE(win.has_timer());
  // Unlike a failed download, this state offers no retry button.
  EXPECT_FALSE(gtk_widget_get_visible(view.button()));
}

// A failure text naming a long path wraps and is cut after a few lines:
// the window stays as wide as with a short text, the label keeping the
// whole text.
TEST_F(UpdaterViewGtkTest, ALongFailureTextKeepsTheWindowNarrow) {
  zor::GtkUpdaterView view([](int) {});
  // With no controller the window is still shown, and the timer and button handlers do nothing.
  view.Attach(nullptr);
  auto width = [&] {
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(view.window(), &minimum, &natural);
    return natural;
  };
  view.SetText(UpdaterWin::kNetworkText);
  const int narrow = width();
  std::string path = "/tmp";
  // Each round adds 51 characters to the initial 4, so the loop stops after twelve, at 616.
  while (path.size() < 600)
    path += "/.Lorvan.app.update.Xy12Ab/Contents/Frameworks/temp";
  const std::string text = UpdaterWin::kInstallFailedText +
                           ("cannot write into " + path + ": Read-only");
  view.SetText(text);
  EXPECT_LE(width(), std::max(narrow, 420)) << "narrow: " << narrow;
  // GTK reports a width of 1 until a widget gets its first allocation, so a larger value means the
  // label has been laid out.
  RunUntilWithin(
      [&] { return gtk_widget_get_allocated_width(view.label()) > 1; },
      std::chrono::seconds(10));
  // Handles what is still queued without blocking, so the size read next is the settled one.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(view.window()), &w, &h);
  EXPECT_LE(w, std::max(narrow, 420));
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(view.label()));
  EXPECT_LE(pango_layout_get_line_count(layout),
            zor::GtkUpdaterView::kTextLines);
  // Ellipsizing affects only what is drawn; the label still returns the full string.
  EXPECT_EQ(Label(view), text);
}

}  // namespace
