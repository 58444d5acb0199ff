/*
 * Supplies the parts of a root window that do not depend on the toolkit: its default URL, its
 * creation, lookup by browser id and the forwarding of extensions to the delegate, each of the
 * last two doing nothing more when the context, manager or delegate it needs is null.
 */
#include "host/browser/window/root_window.h"

#include "host/browser/window/root_window_linux.h"
#include "host/browser/window/root_window_manager.h"
#include "host/shared/main_context.h"

namespace client {

RootWindowConfig::RootWindowConfig() {
  if (MainContext* context = MainContext::Get())
    url = context->GetMainURL();
}

RootWindow::RootWindow() = default;
RootWindow::~RootWindow() = default;

// The argument has no influence: each call makes a RootWindowLinux.
CefRefPtr<RootWindow> RootWindow::Create(bool use_views) {
  return new RootWindowLinux();
}

CefRefPtr<RootWindow> RootWindow::GetForBrowser(int browser_id) {
  MainContext* context = MainContext::Get();
  RootWindowManager* manager =
      context ? context->GetRootWindowManager() : nullptr;
  return manager ? manager->GetWindowForBrowser(browser_id) : nullptr;
}

void RootWindow::OnExtensionsChanged(
    const std::set<CefRefPtr<CefExtension>>& extensions) {
  if (!delegate_)
    return;
  for (const auto& extension : extensions) {
    delegate_->CreateExtensionWindow(extension, CefRect(), nullptr,
                                     base::Closure(),
                                     WithWindowlessRendering());
  }
}

}  // namespace client
