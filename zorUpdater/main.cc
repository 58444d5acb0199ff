// zorUpdater: started by the client from Contents/Frameworks/temp with
// "-url=", "-md5=", "-pagecallparam=" and "-forcedupdate=" entries.
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "zorUpdater/down_loader.h"
#include "zorUpdater/file_logger.h"
#include "zorUpdater/updater_view_gtk.h"
#include "zorUpdater/updater_win.h"

int main(int argc, char** argv) {
  // Taken before GTK removes the options it knows.
  std::vector<std::string> args(argv, argv + argc);
  // A write past a file size limit fails with EFBIG, shown as any write
  // error, rather than ending the updater.
  signal(SIGXFSZ, SIG_IGN);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "zorUpdater: cannot open the display\n");
    return 1;
  }
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  int status = 0;
  {
    zor::GtkUpdaterView view([&status](int code) {
      status = code;
      gtk_main_quit();
    });
    zor::UpdaterWin win(&view, args, exe,
                        [](const zor::ZipDwCfg& cfg, const std::string& dir) {
                          return std::make_unique<zor::DownLoader>(cfg, dir);
                        });
    view.Attach(&win);
    // Before either path: a package already there is installed without any
    // download worker.
    zor::StartUpdaterLog();
    win.awakeFromNib();
    gtk_main();
    view.StopTimer();
    // Gone from the screen at once; the attempts' threads are stopped and
    // joined on the way out.
    gtk_widget_hide(view.window());
    gdk_display_flush(gdk_display_get_default());
  }
  zor::FileLogger::Instance()->Terminate();
  return status;
}
