/*
 * Keeps a window's state in plain fields and logs the main calls by name, so root window code runs
 * without a desktop. Minimizing, closing and key changes are passed to the observer when one is
 * set, as a real window would report them.
 */
#include "host/browser/testing/fake_native_window.h"

#include <algorithm>

namespace client {

// A local static, made on first use, so it exists before the first window registers. The pointers
// are not owned; the destructor takes its own out.
std::vector<FakeNativeWindow*>& FakeNativeWindow::Instances() {
  static std::vector<FakeNativeWindow*> instances;
  return instances;
}

FakeNativeWindow::FakeNativeWindow() {
  Instances().push_back(this);
}

FakeNativeWindow::~FakeNativeWindow() {
  auto& all = Instances();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void FakeNativeWindow::AttachBrowser(CefRefPtr<CefBrowser> b) {
  browser = b;
}

void FakeNativeWindow::MakeKeyAndOrderFront() {
  calls.push_back("front");
  visible = true;
}

void FakeNativeWindow::OrderOut() {
  calls.push_back("out");
  visible = false;
}

void FakeNativeWindow::Miniaturize() {
  calls.push_back("miniaturize");
  // Set before the observer is told, so that it already reads the new state.
  minimized = true;
  if (observer_)
    observer_->OnWindowDidMiniaturize();
}

void FakeNativeWindow::Deminiaturize() {
  calls.push_back("deminiaturize");
  minimized = false;
  if (observer_)
    observer_->OnWindowDidDeminiaturize();
}

void FakeNativeWindow::Zoom() {
  calls.push_back("zoom");
  zoomed = !zoomed;
}

void FakeNativeWindow::ToggleFullScreen() {
  calls.push_back("fullscreen");
  fullscreen = !fullscreen;
}

void FakeNativeWindow::SetFrame(const CefRect& f) {
  calls.push_back("frame");
  frame = f;
}

void FakeNativeWindow::Center() {
  calls.push_back("center");
  // Writes the frame directly, so "frame" is not logged. An 800x600 frame on the 1920x1080 screen
  // lands at 560, 240.
  frame.x = screen.x + (screen.width - frame.width) / 2;
  frame.y = screen.y + (screen.height - frame.height) / 2;
}

bool FakeNativeWindow::PerformClose() {
  calls.push_back("close?");
  // A refusal leaves the window open and visible, with "close?" logged all the same.
  if (observer_ && !observer_->OnWindowShouldClose())
    return false;
  closed = true;
  visible = false;
  return true;
}

void FakeNativeWindow::UserResize(const CefSize& size) {
  // A fixed size counts only when both sides are positive; 300x0 fixes nothing.
  if (fixed_size.width > 0 && fixed_size.height > 0) {
    frame.width = fixed_size.width;
    frame.height = fixed_size.height;
  } else {
    frame.width = size.width;
    frame.height = size.height;
  }
}

void FakeNativeWindow::BecomeKey() {
  if (observer_)
    observer_->OnWindowDidBecomeKey();
}

void FakeNativeWindow::ResignKey() {
  if (observer_)
    observer_->OnWindowDidResignKey();
}

}  // namespace client
