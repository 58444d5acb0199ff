// The windowless window tests' shared parts: a browser whose host records
// every call, a frame recording edit commands, and the fixture that shows
// a windowless window's GTK view under Xvfb.
#ifndef LORVAN_HOST_BROWSER_OSR_BROWSER_WINDOW_OSR_TEST_UTIL_H_
#define LORVAN_HOST_BROWSER_OSR_BROWSER_WINDOW_OSR_TEST_UTIL_H_

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/ci.h"
#include "host/browser/osr/browser_opengl_view.h"
#include "host/browser/osr/browser_window_osr.h"
#include "host/browser/osr/osr_renderer.h"
#include "host/browser/testing/fake_browser.h"
#include "host/browser/testing/gdk_events.h"
#include "host/browser/window/main_message_loop_gtk.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/runtime/cef_task.h"
#include "platform/desktop/testing/test_support.h"

namespace client::osr_testing {

// Writes the position and modifiers shared by the mouse and drag lines: x 10, y 20 and modifiers
// 18 become "10,20 m18". The tests compare whole lines, so a change of format here means changing
// their expected strings too.
inline std::string Str(const CefMouseEvent& e) {
  return std::to_string(e.x) + "," + std::to_string(e.y) + " m" +
         std::to_string(e.modifiers);
}

// A browser whose host writes every call into |log|.
class RecordingBrowser : public testing::FakeBrowser {
 public:
  RecordingBrowser() : FakeBrowser(1) {}
  void SendMouseClickEvent(const CefMouseEvent& e,
                           cef_mouse_button_type_t b,
                           bool up,
                           int count) override {
    log.push_back(std::string(up ? "up " : "down ") + std::to_string(b) + " " +
                  Str(e) + " x" + std::to_string(count));
  }
  void SendMouseMoveEvent(const CefMouseEvent& e, bool leave) override {
    log.push_back(std::string(leave ? "leave " : "move ") + Str(e));
  }
  void SendMouseWheelEvent(const CefMouseEvent& e, int dx, int dy) override {
    // The deltas come before the position, so the end of a scroll gesture reads "wheel 0,0 at" and
    // the pointer's place.
    log.push_back("wheel " + std::to_string(dx) + "," + std::to_string(dy) +
                  " at " + Str(e));
  }
  void SendTouchEvent(const CefTouchEvent& e) override {
    // Touch positions are floating point and std::to_string prints six decimals, so 10 is written
    // "10.000000".
    log.push_back("touch " + std::to_string(e.type) + " id" +
                  std::to_string(e.id) + " " + std::to_string(e.x) + "," +
                  std::to_string(e.y) + " m" + std::to_string(e.modifiers));
  }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return focused_frame; }
  void SendKeyEvent(const CefKeyEvent& e) override {
    // The character is written as its number: "a" is c97, no character is c0.
    log.push_back("key " + std::to_string(e.type) + " " +
                  std::to_string(e.native_key_code) + " c" +
                  std::to_string(static_cast<int>(e.character)) + " m" +
                  std::to_string(e.modifiers));
  }
  void SendFocusEvent(bool focus) override {
    log.push_back(std::string("focus ") + (focus ? "1" : "0"));
  }
  void WasHidden(bool hidden) override {
    log.push_back(std::string("hidden ") + (hidden ? "1" : "0"));
  }
  void WasResized() override { log.push_back("resized"); }
  void NotifyScreenInfoChanged() override { log.push_back("screen"); }
  void Invalidate(int type) override {
    log.push_back("invalidate " + std::to_string(type));
  }
  void ImeSetComposition(const CefString& text,
                         const std::vector<CefCompositionUnderline>& u,
                         const CefRange& replacement,
                         const CefRange& selection) override {
    // Text "ab" replacing 0 to 2 with the caret at 2 gives "compose ab r0,2 s2,2"; each underline
    // then adds a part of its own.
    std::string line =
        "compose " + text.ToString() + " r" + std::to_string(replacement.from) +
        "," + std::to_string(replacement.to) + " s" +
        std::to_string(selection.from) + "," + std::to_string(selection.to);
    for (const CefCompositionUnderline& x : u) {
      char colour[16];
      // Eight zero-padded hex digits and the terminator take 9 of the 16 bytes. A thick opaque
      // black underline over 0 to 2 adds " u0-2:FF000000T".
      std::snprintf(colour, sizeof(colour), "%08X", x.color);
      line += " u" + std::to_string(x.range.from) + "-" +
              std::to_string(x.range.to) + ":" + colour + (x.thick ? "T" : "");
    }
    log.push_back(line);
  }
  void ImeCommitText(const CefString& text,
                     const CefRange& r,
                     int pos) override {
    // |pos| is left out, so an expected line says nothing about the caret after the commit.
    log.push_back("commit " + text.ToString() + " r" + std::to_string(r.from) +
                  "," + std::to_string(r.to));
  }
  void ImeFinishComposingText(bool keep) override { log.push_back("finish"); }
  void ImeCancelComposition() override { log.push_back("cancel"); }
  void DragTargetDragEnter(CefRefPtr<CefDragData> data,
                           const CefMouseEvent& e,
                           cef_drag_operations_mask_t ops) override {
    entered.push_back(data);
    // Copy (1) and move (16) allowed together read "ops17".
    log.push_back("dragenter " + Str(e) + " ops" + std::to_string(ops));
  }
  void DragTargetDragOver(const CefMouseEvent& e,
                          cef_drag_operations_mask_t ops) override {
    log.push_back("dragover " + Str(e));
  }
  void DragTargetDragLeave() override { log.push_back("dragleave"); }
  void DragTargetDrop(const CefMouseEvent& e) override {
    log.push_back("drop " + Str(e));
  }
  void DragSourceEndedAt(int x, int y, cef_drag_operations_mask_t op) override {
    log.push_back("sourceended " + std::to_string(x) + "," + std::to_string(y) +
                  " op" + std::to_string(op));
  }
  void DragSourceSystemDragEnded() override { log.push_back("dragended"); }

  // One entry for each drag enter, held by reference so that a test can read the data after the
  // drop. Clearing |log| leaves it alone.
  std::vector<CefRefPtr<CefDragData>> entered;

  // Calls of different kinds share one list, so a test can check their order, such as "screen"
  // before "resized".
  std::vector<std::string> log;
  CefRefPtr<CefFrame> focused_frame;

  IMPLEMENT_REFCOUNTING(RecordingBrowser);
};

// A frame that writes the edit commands it is given into |log|.
class EditFrame : public testing::FakeFrame {
 public:
  EditFrame() : FakeFrame(1, true) {}
  // The words equal the names of the GTK "edit" actions, so a test can compare |log| with the
  // names it activated.
  void Undo() override { log.push_back("undo"); }
  void Redo() override { log.push_back("redo"); }
  void Cut() override { log.push_back("cut"); }
  void Copy() override { log.push_back("copy"); }
  void Paste() override { log.push_back("paste"); }
  void Delete() override { log.push_back("delete"); }
  void SelectAll() override { log.push_back("select-all"); }
  std::vector<std::string> log;
};

// Ignores what the window tells its owner; the tests look only at what reaches the browser and the
// view.
class NullDelegate : public BrowserWindow::Delegate {
 public:
  void OnBrowserCreated(CefRefPtr<CefBrowser>) override {}
  void OnBrowserWindowDestroyed() override {}
  void OnSetAddress(const std::string&) override {}
  void OnSetTitle(const std::string&) override {}
  void OnSetFullscreen(bool) override {}
  void OnAutoResize(const CefSize&) override {}
  void OnSetLoadingState(bool, bool, bool) override {}
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}
};

// The X server, GTK and the threads are started once for the suite; each test gets its own
// top-level, window and recording browser. Events sent through the helpers pass the real GTK view
// and end as lines in |browser_->log|.
class BrowserWindowOsrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new lorvan::desktop::testing::VirtualDisplay();
    // GTK needs the server to connect to, so a failed start skips its initialization and leaves
    // |started_| false, which SetUp checks before it makes any widget.
    started_ =
        display_->Start("1024x768x24") && MainMessageLoopGtk::InitializeGtk();
    cef_runtime::StartThreads();
    loop_ = new MainMessageLoopStd();
  }
  static void TearDownTestSuite() {
    // The reverse of the set-up: the loop was made after the threads started and goes before they
    // stop.
    delete loop_;
    cef_runtime::StopThreads();
    // GTK keeps its connection: the server stays for the program's life,
    // and ends with the program.
  }

  void SetUp() override {
    LORVAN_REQUIRE_OR_SKIP(started_, "Xvfb and GTK could not start");
    toplevel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(toplevel_), box_);
    window_ = std::make_unique<BrowserWindowOsr>(&delegate_, "about:blank",
                                                 OsrRendererSettings());
    // The parent handle carries the GtkBox pointer itself, not an X window id. The 800x600
    // rectangle is the size the tests expect from the view.
    window_->CreateBrowser(reinterpret_cast<CefWindowHandle>(box_),
                           CefRect(0, 0, 800, 600), CefBrowserSettings(),
                           nullptr, nullptr);
    gtk_widget_show_all(toplevel_);
    // Lets GTK realize the view and give it its size before events are aimed at it.
    Flush();
    events_ = testing::GdkEvents(widget());
    browser_ = new RecordingBrowser();
    // Hands the window the recorder as its browser. The calls this causes are cleared below, so
    // each test starts with an empty log.
    window_->OnBrowserCreated(browser_.get());
    browser_->log.clear();
  }
  void TearDown() override {
    // The window goes while its parent widgets still exist; destroying the top-level first would
    // destroy the view's widget under it.
    window_.reset();
    if (toplevel_)
      gtk_widget_destroy(toplevel_);
    Flush();
  }
  // Runs GTK's pending work (realize, allocation, drawing).
  static void Flush() {
    while (gtk_events_pending())
      gtk_main_iteration_do(FALSE);
  }

  GtkWidget* widget() const { return window_->view()->widget(); }
  GdkWindow* gdk_window() const { return gtk_widget_get_window(widget()); }

  // |state| holds the modifiers from before the event, as in GDK: a press doesn't include its own
  // button, its release does.
  void Button(GdkEventType type,
              unsigned button,
              double x,
              double y,
              unsigned state = 0) {
    events_.Button(type, button, x, y, state);
  }
  void Motion(double x, double y, unsigned state = 0) {
    events_.Motion(x, y, state);
  }
  void Key(GdkEventType type, unsigned keyval, unsigned state = 0) {
    events_.Key(type, keyval, state);
  }

  static inline lorvan::desktop::testing::VirtualDisplay* display_ = nullptr;
  static inline bool started_ = false;
  static inline MainMessageLoopStd* loop_ = nullptr;
  // Declared before |window_|, which keeps its address, and so destroyed after it.
  NullDelegate delegate_;
  GtkWidget* toplevel_ = nullptr;
  GtkWidget* box_ = nullptr;
  std::unique_ptr<BrowserWindowOsr> window_;
  CefRefPtr<RecordingBrowser> browser_;
  // Of no use until SetUp replaces it with one made for the realized view.
  testing::GdkEvents events_{nullptr};
};

}  // namespace client::osr_testing

#endif  // LORVAN_HOST_BROWSER_OSR_BROWSER_WINDOW_OSR_TEST_UTIL_H_
