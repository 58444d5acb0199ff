// The windowless (off-screen) browser window is made by the group above the
// windows that draws it; the root windows ask for one through the maker
// that start-up (or a test's context) installed, so they name none of it.
#ifndef LORVAN_HOST_BROWSER_WINDOW_WINDOWLESS_WINDOW_H_
#define LORVAN_HOST_BROWSER_WINDOW_WINDOWLESS_WINDOW_H_

#include <memory>
#include <string>

#include "host/browser/window/browser_window.h"

namespace client {

using WindowlessWindowMaker =
    std::unique_ptr<BrowserWindow> (*)(BrowserWindow::Delegate* delegate,
                                       const std::string& startup_url);

void SetWindowlessWindowMaker(WindowlessWindowMaker maker);
// A windowless window for `delegate`, or null when no maker is installed.
std::unique_ptr<BrowserWindow> MakeWindowlessWindow(
    BrowserWindow::Delegate* delegate,
    const std::string& startup_url);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_WINDOW_WINDOWLESS_WINDOW_H_
