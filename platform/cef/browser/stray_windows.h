// Internal: Chromium's own top-level windows that are no page target (its
// task manager, developer tools, dialogs of its own) are closed as soon as
// they show, as a window manager's close would. Windows held in the host's
// windows, and those of ours still on their way there (they carry this
// run's token in their class or title), are left alone; so are dialogs of
// a window (a page's file chooser), menus and other override-redirect
// windows. One XCB connection and thread of its own.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_STRAY_WINDOWS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_STRAY_WINDOWS_H_

#include <memory>
#include <string>

namespace lorvan::cef {

class StrayWindowCloser {
 public:
  // Watches the display of DISPLAY for top-levels of process |pid|; null
  // when it cannot be opened.
  static std::unique_ptr<StrayWindowCloser> Start(int pid,
                                                  const std::string& token);
  virtual ~StrayWindowCloser() = default;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_STRAY_WINDOWS_H_
