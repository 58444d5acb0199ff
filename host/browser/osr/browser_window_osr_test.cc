// The windowless browser window and its GTK view under Xvfb, with a browser
// host that records what reaches it: GDK events go in through
// gtk_main_do_event, as the toolkit delivers them.
#include "host/browser/osr/browser_window_osr.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "host/browser/osr/browser_opengl_view.h"
#include "host/browser/osr/browser_window_osr_test_util.h"
#include "host/browser/testing/fake_drag_data.h"
#include "host/browser/testing/gdk_events.h"
#include "host/browser/testing/test_main_context.h"
#include "platform/desktop/file_uri.h"
#include "platform/desktop/testing/test_support.h"

namespace client {
namespace {

using osr_testing::BrowserWindowOsrTest;
using osr_testing::EditFrame;
using osr_testing::RecordingBrowser;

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

}  // namespace
}  // namespace client
