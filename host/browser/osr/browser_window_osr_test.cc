// The windowless browser window and its GTK view under Xvfb, with a browser
// host that records what reaches it: GDK events go in through
// gtk_main_do_event, as the toolkit delivers them.
#include "host/browser/osr/browser_window_osr.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "host/browser/main_message_loop_gtk.h"
#include "host/browser/osr/browser_opengl_view.h"
#include "host/browser/osr/osr_ax_atk.h"
#include "host/browser/osr/osr_renderer.h"
#include "host/browser/osr/text_input_client_osr.h"
#include "host/browser/testing/atk_objects.h"
#include "host/browser/testing/fake_browser.h"
#include "host/browser/testing/fake_drag_data.h"
#include "host/browser/testing/gdk_events.h"
#include "host/browser/testing/test_main_context.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/runtime/cef_parser.h"
#include "platform/cef/runtime/cef_task.h"
#include "platform/desktop/file_uri.h"
#include "platform/desktop/testing/test_support.h"

namespace client {
namespace {

std::string Str(const CefMouseEvent& e) {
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
    log.push_back("wheel " + std::to_string(dx) + "," + std::to_string(dy) +
                  " at " + Str(e));
  }
  void SendTouchEvent(const CefTouchEvent& e) override {
    log.push_back("touch " + std::to_string(e.type) + " id" +
                  std::to_string(e.id) + " " + std::to_string(e.x) + "," +
                  std::to_string(e.y) + " m" + std::to_string(e.modifiers));
  }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return focused_frame; }
  void SendKeyEvent(const CefKeyEvent& e) override {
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
    std::string line =
        "compose " + text.ToString() + " r" + std::to_string(replacement.from) +
        "," + std::to_string(replacement.to) + " s" +
        std::to_string(selection.from) + "," + std::to_string(selection.to);
    for (const CefCompositionUnderline& x : u) {
      char colour[16];
      std::snprintf(colour, sizeof(colour), "%08X", x.color);
      line += " u" + std::to_string(x.range.from) + "-" +
              std::to_string(x.range.to) + ":" + colour + (x.thick ? "T" : "");
    }
    log.push_back(line);
  }
  void ImeCommitText(const CefString& text,
                     const CefRange& r,
                     int pos) override {
    log.push_back("commit " + text.ToString() + " r" + std::to_string(r.from) +
                  "," + std::to_string(r.to));
  }
  void ImeFinishComposingText(bool keep) override { log.push_back("finish"); }
  void ImeCancelComposition() override { log.push_back("cancel"); }
  void DragTargetDragEnter(CefRefPtr<CefDragData> data,
                           const CefMouseEvent& e,
                           cef_drag_operations_mask_t ops) override {
    entered.push_back(data);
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

  std::vector<CefRefPtr<CefDragData>> entered;

  std::vector<std::string> log;
  CefRefPtr<CefFrame> focused_frame;

  IMPLEMENT_REFCOUNTING(RecordingBrowser);
};

// A frame that writes the edit commands it is given into |log|.
class EditFrame : public testing::FakeFrame {
 public:
  EditFrame() : FakeFrame(1, true) {}
  void Undo() override { log.push_back("undo"); }
  void Redo() override { log.push_back("redo"); }
  void Cut() override { log.push_back("cut"); }
  void Copy() override { log.push_back("copy"); }
  void Paste() override { log.push_back("paste"); }
  void Delete() override { log.push_back("delete"); }
  void SelectAll() override { log.push_back("select-all"); }
  std::vector<std::string> log;
};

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

class BrowserWindowOsrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new lorvan::desktop::testing::VirtualDisplay();
    started_ =
        display_->Start("1024x768x24") && MainMessageLoopGtk::InitializeGtk();
    cef_runtime::StartThreads();
    loop_ = new MainMessageLoopStd();
  }
  static void TearDownTestSuite() {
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
    window_->CreateBrowser(reinterpret_cast<CefWindowHandle>(box_),
                           CefRect(0, 0, 800, 600), CefBrowserSettings(),
                           nullptr, nullptr);
    gtk_widget_show_all(toplevel_);
    Flush();
    events_ = testing::GdkEvents(widget());
    browser_ = new RecordingBrowser();
    window_->OnBrowserCreated(browser_.get());
    browser_->log.clear();
  }
  void TearDown() override {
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

  static lorvan::desktop::testing::VirtualDisplay* display_;
  static bool started_;
  static MainMessageLoopStd* loop_;
  NullDelegate delegate_;
  GtkWidget* toplevel_ = nullptr;
  GtkWidget* box_ = nullptr;
  std::unique_ptr<BrowserWindowOsr> window_;
  CefRefPtr<RecordingBrowser> browser_;
  testing::GdkEvents events_{nullptr};
};
lorvan::desktop::testing::VirtualDisplay* BrowserWindowOsrTest::display_ =
    nullptr;
bool BrowserWindowOsrTest::started_ = false;
MainMessageLoopStd* BrowserWindowOsrTest::loop_ = nullptr;

TEST_F(BrowserWindowOsrTest, ViewRectStaysLogicalAtScaleTwo) {
  CefRect rect;
  window_->GetViewRect(browser_.get(), rect);
  EXPECT_EQ(CefRect(0, 0, 800, 600), rect);
  window_->SetDeviceScaleFactor(2);
  EXPECT_EQ((std::vector<std::string>{"screen", "resized"}), browser_->log);
  window_->GetViewRect(browser_.get(), rect);
  EXPECT_EQ(CefRect(0, 0, 800, 600), rect);
  CefScreenInfo info;
  ASSERT_TRUE(window_->GetScreenInfo(browser_.get(), info));
  EXPECT_EQ(2.0f, info.device_scale_factor);
  EXPECT_EQ(CefRect(0, 0, 800, 600), info.rect);
  EXPECT_EQ(CefRect(0, 0, 800, 600), info.available_rect);
  // Outside 1 to 4, or unchanged: nothing.
  browser_->log.clear();
  window_->SetDeviceScaleFactor(4.5f);
  window_->SetDeviceScaleFactor(0.5f);
  window_->SetDeviceScaleFactor(2);
  EXPECT_TRUE(browser_->log.empty());
  EXPECT_EQ(2.0f, window_->GetDeviceScaleFactor());
}

TEST_F(BrowserWindowOsrTest, PaintsShowInTheViewAndTinyPaintsAreIgnored) {
  std::vector<uint32_t> red(static_cast<size_t>(800) * 600, 0xFFFF0000);
  for (int y = 100; y < 200; ++y)
    for (int x = 50; x < 150; ++x)
      red[y * 800 + x] = 0xFF0000FF;  // a blue box
  window_->OnPaint(browser_.get(), PET_VIEW, {CefRect(0, 0, 800, 600)},
                   red.data(), 800, 600);
  int w = 0, h = 0;
  std::vector<uint32_t> pixels = window_->view()->ReadPixels(&w, &h);
  ASSERT_EQ(800, w);
  ASSERT_EQ(600, h);
  EXPECT_EQ(0xFF0000FFu, pixels[150 * 800 + 100]);
  EXPECT_EQ(0xFFFF0000u, pixels[300 * 800 + 400]);

  // 2x2 is ignored; 2x3 is painted.
  uint32_t green[6] = {0xFF00FF00, 0xFF00FF00, 0xFF00FF00,
                       0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
  window_->OnPaint(browser_.get(), PET_VIEW, {CefRect(0, 0, 2, 2)}, green, 2,
                   2);
  window_->view()->ReadPixels(&w, &h);
  EXPECT_EQ(800, w);
  window_->OnPaint(browser_.get(), PET_VIEW, {CefRect(0, 0, 2, 3)}, green, 2,
                   3);
  pixels = window_->view()->ReadPixels(&w, &h);
  EXPECT_EQ(2, w);
  EXPECT_EQ(3, h);
  EXPECT_EQ(0xFF00FF00u, pixels[0]);
}

TEST_F(BrowserWindowOsrTest, PressesArriveInLogicalPixelsAtScaleTwo) {
  window_->SetDeviceScaleFactor(2);
  browser_->log.clear();
  Button(GDK_BUTTON_PRESS, 1, 10.6, 20.4, GDK_SHIFT_MASK);
  Button(GDK_BUTTON_RELEASE, 1, 10.6, 20.4, GDK_SHIFT_MASK | GDK_BUTTON1_MASK);
  // Device (21, 40), logical (10, 20); shift 2 and the left button 16.
  ASSERT_GE(browser_->log.size(), 2u);
  EXPECT_EQ("down 0 10,20 m18 x1", browser_->log[browser_->log.size() - 2]);
  EXPECT_EQ("up 0 10,20 m18 x1", browser_->log.back());
}

TEST_F(BrowserWindowOsrTest,
       ReleaseOverAMovedPopupAfterAPressOutsideIsDropped) {
  // A paint gives the renderer its size; the popup placed past the right
  // edge is moved into the view.
  std::vector<uint32_t> page(static_cast<size_t>(800) * 600, 0xFFFFFFFF);
  window_->OnPaint(browser_.get(), PET_VIEW, {CefRect(0, 0, 800, 600)},
                   page.data(), 800, 600);
  window_->OnPopupShow(browser_.get(), true);
  window_->OnPopupSize(browser_.get(), CefRect(750, 100, 100, 50));
  browser_->log.clear();
  Button(GDK_BUTTON_PRESS, 1, 10, 10);
  Button(GDK_BUTTON_RELEASE, 1, 720, 120);
  EXPECT_EQ((std::vector<std::string>{"down 0 10,10 m16 x1"}), browser_->log);

  // Hiding the popup clears its rectangles and repaints the page.
  browser_->log.clear();
  window_->OnPopupShow(browser_.get(), false);
  EXPECT_EQ((std::vector<std::string>{"invalidate 0"}), browser_->log);
}

TEST_F(BrowserWindowOsrTest, ShiftRightDragSpinsAndSendsNothing) {
  Button(GDK_BUTTON_PRESS, 3, 100, 100, GDK_SHIFT_MASK);
  Motion(130, 110, GDK_SHIFT_MASK | GDK_BUTTON3_MASK);
  Button(GDK_BUTTON_RELEASE, 3, 130, 110, GDK_SHIFT_MASK | GDK_BUTTON3_MASK);
  for (const std::string& line : browser_->log)
    EXPECT_EQ(line.rfind("focus", 0), 0u) << line;
}

TEST_F(BrowserWindowOsrTest, KeysGoThroughTheInputMethod) {
  gtk_widget_grab_focus(widget());
  Key(GDK_KEY_PRESS, GDK_KEY_a);
  Key(GDK_KEY_RELEASE, GDK_KEY_a);
  std::vector<std::string> keys;
  for (const std::string& line : browser_->log)
    if (line.rfind("key", 0) == 0 || line.rfind("commit", 0) == 0)
      keys.push_back(line);
  // Key down (1) and char (3) with "a" (97), then the key-up (2); "a" is
  // X key code 38.
  EXPECT_EQ((std::vector<std::string>{"key 1 38 c97 m0", "key 3 38 c97 m0",
                                      "key 2 38 c97 m0"}),
            keys);

  // A modifier's press sends nothing; its release a key-up.
  browser_->log.clear();
  Key(GDK_KEY_PRESS, GDK_KEY_Shift_L);
  Key(GDK_KEY_RELEASE, GDK_KEY_Shift_L, GDK_SHIFT_MASK);
  EXPECT_EQ((std::vector<std::string>{"key 2 50 c0 m2"}), browser_->log);
}

TEST_F(BrowserWindowOsrTest, HideShowAndFocus) {
  window_->Hide();
  window_->Hide();
  window_->Show();
  window_->Show();
  // WasHidden once each way; the focus every time.
  EXPECT_EQ((std::vector<std::string>{"focus 0", "hidden 1", "focus 0",
                                      "hidden 0", "focus 1", "focus 1"}),
            browser_->log);
  // Even asked to drop it, the view takes the keyboard focus.
  gtk_window_set_focus(GTK_WINDOW(toplevel_), nullptr);
  window_->SetFocus(false);
  EXPECT_EQ(widget(), gtk_window_get_focus(GTK_WINDOW(toplevel_)));
}

TEST_F(BrowserWindowOsrTest, DropsAnswerCopyAtEntryThenThePagesOperation) {
  BrowserOpenGLView* view = window_->view();
  view->SetDeviceScaleFactor(2);
  browser_->log.clear();
  CefRefPtr<CefDragData> data = CefDragData::Create();
  data->SetFragmentText("dropped");
  // Shift held on the keyboard: the page gets flag 2; buttons are not the
  // keyboard's.
  EXPECT_EQ(
      static_cast<uint32_t>(DRAG_OPERATION_COPY),
      view->DragEntered(data, 50.6, 70.2, GDK_SHIFT_MASK | GDK_BUTTON1_MASK,
                        DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE));
  view->SetCurrentDragOp(DRAG_OPERATION_MOVE);
  EXPECT_EQ(static_cast<uint32_t>(DRAG_OPERATION_MOVE),
            view->DragUpdated(60, 70, 0, DRAG_OPERATION_MOVE));
  EXPECT_TRUE(view->PerformDrop(60, 70, 0));
  EXPECT_EQ(
      (std::vector<std::string>{"dragenter 50,70 m2 ops17", "dragover 50,70 m2",
                                "dragover 60,70 m0", "drop 60,70 m0"}),
      browser_->log);
  EXPECT_EQ("dropped", browser_->entered[0]->GetFragmentText().ToString());
}

// The target a GTK drag offers under |name|, or -1.
int TargetInfo(GtkTargetList* list, const char* name) {
  guint info = 0;
  return gtk_target_list_find(list, gdk_atom_intern(name, FALSE), &info)
             ? static_cast<int>(info)
             : -1;
}

TEST_F(BrowserWindowOsrTest, APagesLinkIsOfferedWithItsTitle) {
  BrowserOpenGLView* view = window_->view();
  CefRefPtr<CefDragData> link = CefDragData::Create();
  link->SetLinkURL("https://example.test/page");
  link->SetLinkTitle("Example");
  GtkTargetList* list = view->PrepareDrag(link, DRAG_OPERATION_COPY);
  int uris = TargetInfo(list, "text/uri-list");
  int netscape = TargetInfo(list, "_NETSCAPE_URL");
  EXPECT_GE(TargetInfo(list, "org.CEF.drag-dummy-type"), 0);
  EXPECT_EQ(-1, TargetInfo(list, "text/plain;charset=utf-8"));
  EXPECT_EQ(-1, TargetInfo(list, "XdndDirectSave0"));
  ASSERT_GE(uris, 0);
  ASSERT_GE(netscape, 0);
  gtk_target_list_unref(list);
  EXPECT_EQ("https://example.test/page\r\n", view->SourceData(uris, ""));
  EXPECT_EQ("https://example.test/page\nExample",
            view->SourceData(netscape, ""));

  // The end of the drag: copy and move together count as copy.
  browser_->log.clear();
  view->DragEnded(20, 30, DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE);
  EXPECT_EQ((std::vector<std::string>{"sourceended 20,30 op1", "dragended"}),
            browser_->log);
  EXPECT_EQ("", view->SourceData(uris, ""));
}

TEST_F(BrowserWindowOsrTest,
       APromisedFileGoesIntoTheFolderTheDestinationNames) {
  lorvan::TempDir folder;
  BrowserOpenGLView* view = window_->view();
  CefRefPtr<CefDragData> file =
      new testing::FakeFileDragData("../../notes.txt", "page bytes", 10);
  GtkTargetList* list = view->PrepareDrag(file, DRAG_OPERATION_COPY);
  int save = TargetInfo(list, "XdndDirectSave0");
  int contents = TargetInfo(list, "text/plain");
  gtk_target_list_unref(list);
  ASSERT_GE(save, 0);
  ASSERT_GE(contents, 0);
  EXPECT_EQ("page bytes", view->SourceData(contents, ""));
  const std::string uri = lorvan::desktop::FileUriFromPath(
      (folder.path() / "chosen-by-destination").string());
  EXPECT_EQ("S", view->SourceData(save, uri));
  EXPECT_EQ("page bytes",
            lorvan::desktop::testing::ReadFile(folder.path() / "notes.txt"));
  // Again: a new name beside it, never over it.
  EXPECT_EQ("S", view->SourceData(save, uri));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "notes (1).txt"));
  EXPECT_EQ("E", view->SourceData(save, "http://elsewhere/x"));

  // Contents of an unknown type promise nothing.
  list = view->PrepareDrag(new testing::FakeFileDragData("README", "x", 1),
                           DRAG_OPERATION_COPY);
  EXPECT_EQ(-1, TargetInfo(list, "XdndDirectSave0"));
  gtk_target_list_unref(list);
}

TEST_F(BrowserWindowOsrTest, AScrollGesturesEndReachesThePageOnceAnywhere) {
  // The pointer leaves the view during the gesture: its end comes to the
  // top-level's own window, below the view, and reaches the page there.
  events_.Scroll(100, 100, 0, 1);
  events_.Scroll(5, 650, 0, 0, /*stop=*/true, toplevel_);
  // The gesture is over: another end elsewhere is not the view's.
  events_.Scroll(5, 650, 0, 0, true, toplevel_);
  // An end over the view is sent once.
  events_.Scroll(100, 100, 0, 1);
  events_.Scroll(110, 100, 0, 0, true);
  events_.Scroll(5, 650, 0, 0, true, toplevel_);
  EXPECT_EQ((std::vector<std::string>{
                "wheel 0,-40 at 100,100 m0", "wheel 0,0 at 5,650 m0",
                "wheel 0,-40 at 100,100 m0", "wheel 0,0 at 110,100 m0"}),
            browser_->log);
}

TEST_F(BrowserWindowOsrTest, CapsLockSwitchesTouchEventsTheContextEnables) {
  testing::TestMainContext context;
  context.touch_events = true;
  gtk_widget_grab_focus(widget());
  window_->SetDeviceScaleFactor(2);
  auto touches = [this] {
    std::vector<std::string> lines;
    for (const std::string& line : browser_->log)
      if (line.rfind("touch", 0) == 0)
        lines.push_back(line);
    browser_->log.clear();
    return lines;
  };
  auto touch_mask = [this] {
    return (gdk_window_get_events(gdk_window()) & GDK_TOUCH_MASK) != 0;
  };
  events_.Touch(GDK_TOUCH_BEGIN, 1, 10, 20);
  EXPECT_TRUE(touches().empty());

  // Caps lock on: touches reach the page, in logical pixels.
  Key(GDK_KEY_PRESS, GDK_KEY_Caps_Lock);
  Key(GDK_KEY_RELEASE, GDK_KEY_Caps_Lock, GDK_LOCK_MASK);
  EXPECT_TRUE(window_->view()->accepts_touch_events());
  EXPECT_TRUE(touch_mask());
  events_.Touch(GDK_TOUCH_BEGIN, 1, 10.6, 20.4);
  events_.Touch(GDK_TOUCH_UPDATE, 1, 12, 22);
  events_.Touch(GDK_TOUCH_END, 1, 12, 22);
  events_.Touch(GDK_TOUCH_CANCEL, 2, 30, 30);
  EXPECT_EQ((std::vector<std::string>{"touch 1 id1 10.000000,20.000000 m0",
                                      "touch 2 id1 12.000000,22.000000 m0",
                                      "touch 0 id1 12.000000,22.000000 m0",
                                      "touch 3 id2 30.000000,30.000000 m0"}),
            touches());

  // Caps lock off: no more.
  Key(GDK_KEY_PRESS, GDK_KEY_Caps_Lock, GDK_LOCK_MASK);
  Key(GDK_KEY_RELEASE, GDK_KEY_Caps_Lock, GDK_LOCK_MASK);
  EXPECT_FALSE(window_->view()->accepts_touch_events());
  EXPECT_FALSE(touch_mask());
  events_.Touch(GDK_TOUCH_BEGIN, 1, 10, 20);
  EXPECT_TRUE(touches().empty());

  // Without touch events in the context caps lock changes nothing.
  context.touch_events = false;
  Key(GDK_KEY_PRESS, GDK_KEY_Caps_Lock);
  EXPECT_FALSE(window_->view()->accepts_touch_events());
}

TEST_F(BrowserWindowOsrTest, EditActionsReachTheFocusedFrame) {
  GActionGroup* edit = gtk_widget_get_action_group(widget(), "edit");
  ASSERT_TRUE(edit);
  const std::vector<std::string> names = {
      "undo", "redo", "cut", "copy", "paste", "delete", "select-all"};
  CefRefPtr<EditFrame> frame = new EditFrame();
  browser_->focused_frame = frame.get();
  for (const std::string& name : names)
    g_action_group_activate_action(edit, name.c_str(), nullptr);
  EXPECT_EQ(names, frame->log);
  // Without a focused frame nothing happens.
  browser_->focused_frame = nullptr;
  g_action_group_activate_action(edit, "copy", nullptr);
  EXPECT_EQ(names.size(), frame->log.size());
}

// ---- The page's tree as ATK objects

// A tree update event of tree 1.
CefRefPtr<CefValue> TreeEvent(const std::string& updates) {
  std::string text = R"({"ax_tree_id": 1, "updates": [)" + updates + "]}";
  CefRefPtr<CefValue> value = CefParseJSON(text, JSON_PARSER_RFC);
  EXPECT_TRUE(value) << text;
  return value;
}

// Document 1 with a button 2 and a list 3 holding the item 4.
constexpr char kAXPage[] = R"({
  "nodes": [
    {"id": 1, "role": "rootWebArea", "child_ids": [2, 3],
     "location": {"x": 0, "y": 0, "width": 800, "height": 600},
     "attributes": {"name": "Class room", "description": "room 4"}},
    {"id": 2, "role": "button",
     "location": {"x": 100, "y": 50, "width": 40, "height": 20},
     "attributes": {"name": "Join", "description": "join the class"}},
    {"id": 3, "role": "list", "child_ids": [4],
     "location": {"x": 10, "y": 200, "width": 300, "height": 100}},
    {"id": 4, "role": "listItem",
     "location": {"x": 30, "y": 215, "width": 280, "height": 20},
     "attributes": {"name": "first"}}],
  "tree_data": {}, "has_tree_data": true, "root_id": 1})";

AtkObject* Child(AtkObject* parent, int index) {
  AtkObject* child = atk_object_ref_accessible_child(parent, index);
  if (child)
    g_object_unref(child);  // the bridge keeps it
  return child;
}

std::string XmlRoles(AtkObject* object) {
  AtkAttributeSet* set = atk_object_get_attributes(object);
  std::string roles = "-";
  for (GSList* l = set; l; l = l->next) {
    auto* a = static_cast<AtkAttribute*>(l->data);
    if (std::string(a->name) == "xml-roles")
      roles = a->value;
  }
  atk_attribute_set_free(set);
  return roles;
}

bool HasState(AtkObject* object, AtkStateType type) {
  AtkStateSet* set = atk_object_ref_state_set(object);
  bool has = atk_state_set_contains_state(set, type);
  g_object_unref(set);
  return has;
}

// Signals of ATK objects, as lines.
struct AtkSignals {
  ~AtkSignals() {
    for (auto& [object, name] : names) {
      g_object_weak_unref(G_OBJECT(object), Gone, this);
      g_signal_handlers_disconnect_by_data(object, this);
    }
  }
  static void Gone(gpointer self, GObject* object) {
    static_cast<AtkSignals*>(self)->names.erase(ATK_OBJECT(object));
  }
  void Watch(AtkObject* object, const std::string& who) {
    names[object] = who;
    g_object_weak_ref(G_OBJECT(object), Gone, this);
    g_signal_connect(
        object, "children-changed",
        G_CALLBACK(+[](AtkObject* o, guint index, gpointer child,
                       AtkSignals* self) {
          GSignalInvocationHint* hint = g_signal_get_invocation_hint(o);
          self->lines.push_back(
              self->names[o] + " " + g_quark_to_string(hint->detail) + " " +
              std::to_string(index) + " " +
              (child ? atk_role_get_name(atk_object_get_role(ATK_OBJECT(child)))
                     : "null"));
        }),
        this);
    g_signal_connect(object, "state-change",
                     G_CALLBACK(+[](AtkObject* o, const gchar* state,
                                    gboolean on, AtkSignals* self) {
                       self->lines.push_back(self->names[o] + " " + state +
                                             (on ? " on" : " off"));
                     }),
                     this);
  }
  std::map<AtkObject*, std::string> names;
  std::vector<std::string> lines;
};

TEST(OsrAXAtkRolesTest, RoleNamesAsAtkRolesAndXmlRoles) {
  struct Case {
    const char* name;
    AtkRole role;
    const char* xml_roles;  // "-" for none
  } cases[] = {
      {"button", ATK_ROLE_PUSH_BUTTON, "-"},
      {"buttonDropDown", ATK_ROLE_PUSH_BUTTON, "-"},
      {"menuButton", ATK_ROLE_PUSH_BUTTON, "-"},
      {"genericContainer", ATK_ROLE_PANEL, "-"},
      {"staticText", ATK_ROLE_STATIC, "-"},
      {"textField", ATK_ROLE_ENTRY, "-"},
      {"searchBox", ATK_ROLE_ENTRY, "-"},
      {"link", ATK_ROLE_LINK, "-"},
      {"checkBox", ATK_ROLE_CHECK_BOX, "-"},
      {"tab", ATK_ROLE_RADIO_BUTTON, "-"},
      {"tabList", ATK_ROLE_PAGE_TAB_LIST, "-"},
      {"treeItem", ATK_ROLE_TABLE_ROW, "-"},
      {"spinButton", ATK_ROLE_SPIN_BUTTON, "-"},
      {"window", ATK_ROLE_WINDOW, "-"},
      // Known to the page, without an ATK role.
      {"column", ATK_ROLE_UNKNOWN, "column"},
      {"unknown", ATK_ROLE_UNKNOWN, "unknown"},
      // Names outside the table, letter case counting.
      {"rootWebArea", ATK_ROLE_UNKNOWN, "rootWebArea"},
      {"Button", ATK_ROLE_UNKNOWN, "Button"},
      {"", ATK_ROLE_UNKNOWN, "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.role, OsrAXAtkRoleForName(c.name)) << c.name;
    EXPECT_EQ(c.xml_roles, OsrAXAtkXmlRoles(c.name).value_or("-")) << c.name;
  }
}

TEST_F(BrowserWindowOsrTest, ThePagesTreeAsAtkObjects) {
  AtkObject* view = gtk_widget_get_accessible(widget());
  EXPECT_EQ(ATK_ROLE_PANEL, atk_object_get_role(view));
  EXPECT_EQ(0, atk_object_get_n_accessible_children(view));
  AtkSignals signals;
  signals.Watch(view, "view");

  window_->UpdateAccessibilityTree(TreeEvent(kAXPage));
  EXPECT_EQ((std::vector<std::string>{"view add 0 unknown"}), signals.lines);
  EXPECT_STREQ("room 4", atk_object_get_description(view));
  ASSERT_EQ(1, atk_object_get_n_accessible_children(view));
  AtkObject* root = Child(view, 0);
  EXPECT_EQ(ATK_ROLE_UNKNOWN, atk_object_get_role(root));
  EXPECT_EQ("rootWebArea", XmlRoles(root));
  EXPECT_STREQ("Class room", atk_object_get_name(root));
  EXPECT_EQ(view, atk_object_get_parent(root));
  EXPECT_EQ(0, atk_object_get_index_in_parent(root));
  ASSERT_EQ(2, atk_object_get_n_accessible_children(root));

  AtkObject* button = Child(root, 0);
  EXPECT_EQ(ATK_ROLE_PUSH_BUTTON, atk_object_get_role(button));
  EXPECT_EQ("-", XmlRoles(button));
  EXPECT_STREQ("Join", atk_object_get_name(button));
  EXPECT_STREQ("join the class", atk_object_get_description(button));
  EXPECT_EQ(root, atk_object_get_parent(button));
  EXPECT_EQ(0, atk_object_get_index_in_parent(button));
  EXPECT_TRUE(HasState(button, ATK_STATE_SHOWING));
  EXPECT_FALSE(HasState(button, ATK_STATE_FOCUSED));
  // Asked again, the same object.
  EXPECT_EQ(button, Child(root, 0));

  // Extents: the view's place plus the node's, on the screen, in the
  // window and in the parent.
  std::vector<int> view_at = testing::WindowOrigin(gdk_window());
  std::vector<int> top_at =
      testing::WindowOrigin(gdk_window_get_toplevel(gdk_window()));
  EXPECT_EQ((std::vector<int>{view_at[0] + 100, view_at[1] + 50, 40, 20}),
            testing::AtkExtents(button, ATK_XY_SCREEN));
  EXPECT_EQ((std::vector<int>{view_at[0] - top_at[0] + 100,
                              view_at[1] - top_at[1] + 50, 40, 20}),
            testing::AtkExtents(button, ATK_XY_WINDOW));
  AtkObject* list = Child(root, 1);
  EXPECT_EQ(ATK_ROLE_LIST, atk_object_get_role(list));
  AtkObject* item = Child(list, 0);
  EXPECT_EQ(ATK_ROLE_PANEL, atk_object_get_role(item));
  EXPECT_EQ((std::vector<int>{20, 15, 280, 20}),
            testing::AtkExtents(item, ATK_XY_PARENT));

  // "press" clicks the centre with the left button, down then up.
  ASSERT_EQ(1, atk_action_get_n_actions(ATK_ACTION(button)));
  EXPECT_STREQ("press", atk_action_get_name(ATK_ACTION(button), 0));
  browser_->log.clear();
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(button), 0));
  EXPECT_EQ(
      (std::vector<std::string>{"down 0 120,60 m0 x1", "up 0 120,60 m0 x1"}),
      browser_->log);
}

TEST_F(BrowserWindowOsrTest, TreeUpdatesReachAtkAsSignalsAndStates) {
  AtkObject* view = gtk_widget_get_accessible(widget());
  window_->UpdateAccessibilityTree(TreeEvent(kAXPage));
  AtkObject* root = Child(view, 0);
  AtkObject* button = Child(root, 0);
  AtkObject* list = Child(root, 1);
  // A client's own reference outlives the node.
  g_object_ref(button);
  AtkSignals signals;
  signals.Watch(view, "view");
  signals.Watch(root, "root");
  signals.Watch(button, "button");
  signals.Watch(list, "list");

  // A link joins the document.
  window_->UpdateAccessibilityTree(TreeEvent(R"({"nodes": [
      {"id": 1, "child_ids": [2, 3, 5]},
      {"id": 5, "role": "link", "attributes": {"name": "Help"}}]})"));
  EXPECT_EQ((std::vector<std::string>{"root add 2 link"}), signals.lines);
  ASSERT_EQ(3, atk_object_get_n_accessible_children(root));
  EXPECT_STREQ("Help", atk_object_get_name(Child(root, 2)));

  // The page's focus: on the button, then on the list's item, which no
  // client reached yet; its object comes with its parent.
  signals.lines.clear();
  window_->UpdateAccessibilityTree(TreeEvent(
      R"({"tree_data": {"focus_id": 2, "focused_tree_id": 1},
          "has_tree_data": true})"));
  EXPECT_EQ((std::vector<std::string>{"button focused on"}), signals.lines);
  EXPECT_TRUE(HasState(button, ATK_STATE_FOCUSED));
  window_->UpdateAccessibilityTree(TreeEvent(
      R"({"tree_data": {"focus_id": 4, "focused_tree_id": 1},
          "has_tree_data": true})"));
  EXPECT_EQ("button focused off", signals.lines.at(1));
  EXPECT_FALSE(HasState(button, ATK_STATE_FOCUSED));
  AtkObject* item = Child(list, 0);
  EXPECT_TRUE(HasState(item, ATK_STATE_FOCUSED));
  EXPECT_EQ(list, atk_object_get_parent(item));

  // The button goes: defunct, and its parent says so.
  signals.lines.clear();
  window_->UpdateAccessibilityTree(TreeEvent(
      R"({"node_id_to_clear": 2}, {"nodes": [{"id": 1, "child_ids": [3, 5]}]})"));
  EXPECT_EQ(
      (std::vector<std::string>{"button defunct on", "root remove 0 unknown"}),
      signals.lines);
  EXPECT_TRUE(HasState(button, ATK_STATE_DEFUNCT));
  EXPECT_STREQ("", atk_object_get_name(button));
  EXPECT_EQ(nullptr, atk_object_get_parent(button));
  EXPECT_EQ(0, atk_object_get_n_accessible_children(button));
  browser_->log.clear();
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(button), 0));
  EXPECT_TRUE(browser_->log.empty());
  ASSERT_EQ(2, atk_object_get_n_accessible_children(root));
  EXPECT_EQ(list, Child(root, 0));
  g_object_unref(button);

  // The document goes: the view is left without children.
  signals.lines.clear();
  window_->UpdateAccessibilityTree(TreeEvent(R"({"node_id_to_clear": 1})"));
  EXPECT_EQ((std::vector<std::string>{"list defunct on", "root defunct on",
                                      "view remove 0 unknown"}),
            signals.lines);
  EXPECT_EQ(0, atk_object_get_n_accessible_children(view));
}

// The bracket of a key press, driven as the input method drives it.
class TextInputClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = new RecordingBrowser();
    client_ = std::make_unique<CefTextInputClientOSR>(browser_.get());
  }
  CefKeyEvent KeyA() {
    CefKeyEvent e;
    e.native_key_code = 38;
    e.character = 'a';
    return e;
  }
  TextRange Range(uint64_t location, uint64_t length) {
    TextRange r;
    r.location = location;
    r.length = length;
    return r;
  }

  CefRefPtr<RecordingBrowser> browser_;
  std::unique_ptr<CefTextInputClientOSR> client_;
};

TEST_F(TextInputClientTest, KeyPressBracketCases) {
  struct Case {
    const char* name;
    std::function<void(CefTextInputClientOSR*)> inside;
    bool took;
    bool composing_before;
    std::vector<std::string> sent;
  };
  std::vector<Case> cases = {
      {"plain letter",
       [](CefTextInputClientOSR* c) { c->InsertText("a", TextRange()); },
       true,
       false,
       {"key 1 38 c97 m0", "key 3 38 c97 m0"}},
      {"two-byte character, no composition",
       [](CefTextInputClientOSR* c) { c->InsertText("é", TextRange()); },
       true,
       false,
       {"commit é r-1,-1"}},
      {"composition ended by inserting its text",
       [](CefTextInputClientOSR* c) { c->InsertText("か", TextRange()); },
       true,
       true,
       {"commit か r-1,-1", "cancel"}},
      {"composition ended by unmarking",
       [](CefTextInputClientOSR* c) { c->UnmarkText(); },
       true,
       true,
       {"finish"}},
      {"asynchronous input method took the key",
       [](CefTextInputClientOSR*) {},
       true,
       false,
       {}},
      {"key the context left alone",
       [](CefTextInputClientOSR*) {},
       false,
       false,
       {"key 1 38 c97 m0", "key 3 38 c97 m0"}},
  };
  for (Case& c : cases) {
    SetUp();
    if (c.composing_before)
      client_->SetMarkedText("か", Range(1, 0), TextRange(), {});
    browser_->log.clear();
    client_->HandleKeyEventBeforeTextInputClient();
    c.inside(client_.get());
    client_->HandleKeyEventAfterTextInputClient(KeyA(), c.took);
    EXPECT_EQ(c.sent, browser_->log) << c.name;
  }

  // The keypad's clear key: key down only.
  SetUp();
  CefKeyEvent clear;
  clear.native_key_code = 71;
  clear.modifiers = EVENTFLAG_IS_KEY_PAD;
  client_->HandleKeyEventBeforeTextInputClient();
  client_->HandleKeyEventAfterTextInputClient(clear, false);
  EXPECT_EQ((std::vector<std::string>{"key 1 71 c0 m512"}), browser_->log);
}

TEST_F(TextInputClientTest, OutsideAKeyPressSignalsReachTheBrowserAtOnce) {
  client_->SetMarkedText("ab", Range(2, 0), TextRange(), {});
  client_->InsertText("ab", Range(3, 2));
  client_->InsertText("c", TextRange());
  EXPECT_EQ((std::vector<std::string>{"compose ab r-1,-1 s2,2 u0-2:FF000000",
                                      "commit ab r3,5", "commit c r-1,-1"}),
            browser_->log);
}

TEST_F(TextInputClientTest, PangoUnderlinesColoursAndThickness) {
  EXPECT_EQ(0xFF800000u, UnderlineColor(0x8000, 0, 0));
  EXPECT_EQ(0xFF000000u, UnderlineColor(0, 0, 0));
  // Five characters, the last two double-underlined in red.
  PangoAttrList* list = pango_attr_list_new();
  PangoAttribute* style = pango_attr_underline_new(PANGO_UNDERLINE_DOUBLE);
  style->start_index = 3;
  style->end_index = 5;
  pango_attr_list_insert(list, style);
  PangoAttribute* colour = pango_attr_underline_color_new(0xFFFF, 0, 0);
  colour->start_index = 3;
  colour->end_index = 5;
  pango_attr_list_insert(list, colour);
  std::vector<CefCompositionUnderline> u =
      CefTextInputClientOSR::UnderlinesFromPango("abcde", list);
  pango_attr_list_unref(list);
  ASSERT_EQ(1u, u.size());
  EXPECT_EQ(CefRange(3, 5), u[0].range);
  EXPECT_TRUE(u[0].thick);
  EXPECT_EQ(0xFFFF0000u, u[0].color);
}

TEST_F(TextInputClientTest, CharacterRectanglesInAndOutsideTheComposition) {
  client_->ChangeCompositionRange(CefRange(10, 14),
                                  {CefRect(0, 0, 5, 9), CefRect(5, 0, 5, 9),
                                   CefRect(10, 0, 6, 9), CefRect(16, 0, 5, 9)});
  TextRange actual;
  EXPECT_EQ(CefRect(10, 0, 6, 9),
            client_->FirstViewRectForCharacterRange(Range(12, 1), &actual));
  EXPECT_EQ(2u, actual.location);
  EXPECT_EQ(1u, actual.length);
  // Past the boxes: the last one's right edge, zero wide.
  EXPECT_EQ(CefRect(21, 0, 0, 9),
            client_->FirstViewRectForCharacterRange(Range(30, 0), nullptr));
  client_->ChangeCompositionRange(CefRange(0, 0), {});
  EXPECT_EQ(CefRect(),
            client_->FirstViewRectForCharacterRange(Range(3, 0), nullptr));
  EXPECT_EQ(TextRange::kNotFound, client_->SelectedRange().location);
}

}  // namespace
}  // namespace client
