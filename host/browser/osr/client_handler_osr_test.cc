// The off-screen client handler forwards every render and accessibility
// callback to its delegate, answers safely without one, and tells its
// delegate before the host's own life-span work.
#include "host/browser/osr/client_handler_osr.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/browser/testing/fake_browser.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

using testing::FakeBrowser;
using Rects = CefRenderHandler::RectList;

// Gives "x,y,width,height", so CefRect(1, 2, 3, 4) reads "1,2,3,4" in the expected lists below.
std::string Str(const CefRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," +
         std::to_string(r.width) + "," + std::to_string(r.height);
}

// Records the host's own notices into the shared log.
class RecordingHostDelegate : public ClientHandler::Delegate {
 public:
  // The log is borrowed, not owned, so it must outlive this delegate.
  explicit RecordingHostDelegate(std::vector<std::string>* log) : log_(log) {}
  void OnBrowserCreated(CefRefPtr<CefBrowser>) override {
    log_->push_back("host created");
  }
  // Not logged, so a closing notice would not show up in the expected lists; just creation and the
  // final close do.
  void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
  void OnBrowserClosed(CefRefPtr<CefBrowser>) override {
    log_->push_back("host closed");
  }
  void OnSetAddress(const std::string&) override {}
  void OnSetTitle(const std::string&) override {}
  void OnSetFullscreen(bool) override {}
  void OnAutoResize(const CefSize&) override {}
  void OnSetLoadingState(bool, bool, bool) override {}
  void OnSetDraggableRegions(const std::vector<CefDraggableRegion>&) override {}

 private:
  std::vector<std::string>* log_;
};

// Records each call with its arguments and answers with set results.
class RecordingOsrDelegate : public ClientHandlerOsr::OsrDelegate {
 public:
  // Given the same vector as the host delegate, so the order of calls across the two delegates can
  // be compared in one list.
  explicit RecordingOsrDelegate(std::vector<std::string>* log) : log_(log) {}

  void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
    // The identifier shows that the handler passed on the browser it was given: the fixture's
    // browser 3 logs "osr created 3".
    log_->push_back("osr created " + std::to_string(b->GetIdentifier()));
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> b) override {
    log_->push_back("osr close " + std::to_string(b->GetIdentifier()));
  }
  bool GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    log_->push_back("root");
    // Written even when the answer is false, so a test can tell that the handler hands back both
    // the result and the rectangle: "0 1,2,3,4".
    rect = CefRect(1, 2, 3, 4);
    return answer;
  }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    // Logged before it is overwritten, so the entry holds what the caller passed in (7,7,0,0)
    // while the caller sees 0,0,800,600 afterwards.
    log_->push_back("view " + Str(rect));
    rect = CefRect(0, 0, 800, 600);
  }
  bool GetScreenPoint(CefRefPtr<CefBrowser>,
                      int x,
                      int y,
                      int& sx,
                      int& sy) override {
    log_->push_back("point " + std::to_string(x) + "," + std::to_string(y));
    // The two axes get different offsets, so swapped arguments would show: 5,6 must come back as
    // 105,206.
    sx = x + 100;
    sy = y + 200;
    return answer;
  }
  bool GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo& info) override {
    log_->push_back("screen");
    info.device_scale_factor = 2;
    return answer;
  }
  void OnPopupShow(CefRefPtr<CefBrowser>, bool show) override {
    log_->push_back(std::string("popup show ") + (show ? "1" : "0"));
  }
  void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) override {
    log_->push_back("popup size " + Str(rect));
  }
  void OnPaint(CefRefPtr<CefBrowser>,
               CefRenderHandler::PaintElementType type,
               const Rects& rects,
               const void* buffer,
               int width,
               int height) override {
    // Reads the first rectangle and the first int of the buffer, so a caller must pass at least
    // one of each. The pixel value proves that the buffer pointer arrived unchanged.
    log_->push_back("paint " + std::to_string(type) + " " +
                    std::to_string(rects.size()) + " " + Str(rects[0]) + " " +
                    std::to_string(*static_cast<const int*>(buffer)) + " " +
                    std::to_string(width) + "x" + std::to_string(height));
  }
  void OnAcceleratedPaint(CefRefPtr<CefBrowser>,
                          CefRenderHandler::PaintElementType type,
                          const Rects& rects,
                          void* handle) override {
    // The handle is turned into a number and not dereferenced, which lets the test pass a made-up
    // value such as 77.
    log_->push_back("accelerated " + std::to_string(type) + " " +
                    std::to_string(rects.size()) + " " +
                    std::to_string(reinterpret_cast<uintptr_t>(handle)));
  }
  void OnCursorChange(CefRefPtr<CefBrowser>,
                      CefCursorHandle cursor,
                      CefRenderHandler::CursorType type,
                      const CefCursorInfo& info) override {
    log_->push_back("cursor " + std::to_string(cursor) + " " +
                    std::to_string(type) + " " +
                    std::to_string(info.hotspot.x));
  }
  bool StartDragging(CefRefPtr<CefBrowser>,
                     CefRefPtr<CefDragData> data,
                     CefRenderHandler::DragOperationsMask ops,
                     int x,
                     int y) override {
    // The drag data is logged just as present (1) or null (0); its content is not compared.
    log_->push_back("drag " + std::to_string(data ? 1 : 0) + " " +
                    std::to_string(ops) + " " + std::to_string(x) + "," +
                    std::to_string(y));
    return answer;
  }
  void UpdateDragCursor(CefRefPtr<CefBrowser>,
                        CefRenderHandler::DragOperation op) override {
    log_->push_back("drag cursor " + std::to_string(op));
  }
  void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser>,
                                    const CefRange& range,
                                    const Rects& bounds) override {
    log_->push_back("ime " + std::to_string(range.from) + "-" +
                    std::to_string(range.to) + " " +
                    std::to_string(bounds.size()));
  }
  void UpdateAccessibilityTree(CefRefPtr<CefValue> value) override {
    // The value is read as a string, so tests must pass values made by Text.
    log_->push_back("ax tree " + value->GetString().ToString());
  }
  void UpdateAccessibilityLocation(CefRefPtr<CefValue> value) override {
    log_->push_back("ax location " + value->GetString().ToString());
  }

  // Shared by the four callbacks that return bool. Public, so a test can flip it between two
  // rounds of calls.
  bool answer = true;

 private:
  std::vector<std::string>* log_;
};

CefRefPtr<CefValue> Text(const std::string& s) {
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetString(s);
  return v;
}

// Both delegates write to one log, and each test gets its own handler, browser and log. The
// framework threads and the message loop are shared by the whole suite.
class ClientHandlerOsrTest : public ::testing::Test {
 protected:
  // Runs once for the suite: the threads start before the loop is made, and the teardown undoes
  // the two steps in reverse.
  static void SetUpTestSuite() {
    cef_runtime::StartThreads();
    loop_ = new MainMessageLoopStd();
  }
  static void TearDownTestSuite() {
    delete loop_;
    cef_runtime::StopThreads();
  }

  // Calls every render and accessibility callback once; the results
  // answered, as text.
  std::vector<std::string> CallEverything() {
    std::vector<std::string> results;
    CefRefPtr<CefBrowser> b = browser_.get();
    // The starting values differ from the delegate's answers, so an output nobody wrote to is
    // visible as 9,9,9,9.
    CefRect root(9, 9, 9, 9);
    bool answered = handler_->GetRootScreenRect(b, root);
    results.push_back(std::to_string(answered) + " " + Str(root));
    // An empty size on purpose: without a delegate it must not stay empty, and comes back as 1 by
    // 1.
    CefRect view(7, 7, 0, 0);
    handler_->GetViewRect(b, view);
    results.push_back(Str(view));
    // Stays at -1,-1 if no one answers, which cannot be mistaken for the delegate's 105,206.
    int sx = -1, sy = -1;
    answered = handler_->GetScreenPoint(b, 5, 6, sx, sy);
    results.push_back(std::to_string(answered) + " " + std::to_string(sx) +
                      "," + std::to_string(sy));
    CefScreenInfo info;
    answered = handler_->GetScreenInfo(b, info);
    results.push_back(std::to_string(answered) + " " +
                      std::to_string(info.device_scale_factor));
    handler_->OnPopupShow(b, true);
    handler_->OnPopupSize(b, CefRect(10, 20, 30, 40));
    // A local is enough as the buffer, because the delegate reads it during the call and keeps no
    // pointer to it.
    int pixel = 42;
    handler_->OnPaint(b, PET_POPUP, {CefRect(1, 2, 3, 4)}, &pixel, 30, 40);
    // Two rectangles here against one in the paint above, so the logged counts tell the calls
    // apart.
    handler_->OnAcceleratedPaint(b, PET_VIEW, {CefRect(), CefRect()},
                                 reinterpret_cast<void*>(uintptr_t{77}));
    CefCursorInfo cursor;
    cursor.hotspot.x = 3;
    handler_->OnCursorChange(b, 55, CT_HAND, cursor);
    // The fifth and last result; the callbacks that return nothing are checked through the log
    // alone.
    results.push_back(std::to_string(handler_->StartDragging(
        b, CefDragData::Create(), DRAG_OPERATION_COPY, 11, 12)));
    handler_->UpdateDragCursor(b, DRAG_OPERATION_MOVE);
    handler_->OnImeCompositionRangeChanged(b, CefRange(2, 5),
                                           {CefRect(), CefRect(), CefRect()});
    // The handler's two change callbacks arrive at the delegate under other names,
    // UpdateAccessibilityTree and UpdateAccessibilityLocation.
    handler_->OnAccessibilityTreeChange(Text("t"));
    handler_->OnAccessibilityLocationChange(Text("l"));
    return results;
  }

  // Static because the suite's setup and teardown are static and run outside any single test.
  static MainMessageLoopStd* loop_;
  // Declared before the delegates, which keep its address: members are destroyed in reverse order,
  // so the log goes after them. The handler comes last and drops its reference first, while both
  // delegates still exist.
  std::vector<std::string> log_;
  RecordingHostDelegate host_delegate_{&log_};
  RecordingOsrDelegate osr_delegate_{&log_};
  CefRefPtr<FakeBrowser> browser_ = new FakeBrowser(3);
  CefRefPtr<ClientHandlerOsr> handler_ =
      new ClientHandlerOsr(&host_delegate_, &osr_delegate_, "https://a.test/");
};

MainMessageLoopStd* ClientHandlerOsrTest::loop_ = nullptr;

TEST_F(ClientHandlerOsrTest, EveryCallbackReachesTheDelegateWithItsArguments) {
  // The handler serves as its own render and accessibility handler, so both getters must return
  // the same object.
  EXPECT_EQ(handler_->GetRenderHandler().get(),
            static_cast<CefRenderHandler*>(handler_.get()));
  EXPECT_EQ(handler_->GetAccessibilityHandler().get(),
            static_cast<CefAccessibilityHandler*>(handler_.get()));
  EXPECT_TRUE(handler_->is_osr());

  // Each entry starts with the bool as 1 or 0, except the view rectangle, which has no result. The
  // float scale factor 2 prints as "2.000000".
  EXPECT_EQ(CallEverything(),
            (std::vector<std::string>{"1 1,2,3,4", "0,0,800,600", "1 105,206",
                                      "1 2.000000", "1"}));
  // Same order as the calls in CallEverything. The enums are logged as numbers, so PET_POPUP reads
  // 1 and PET_VIEW reads 0.
  EXPECT_EQ(log_,
            (std::vector<std::string>{
                "root", "view 7,7,0,0", "point 5,6", "screen", "popup show 1",
                "popup size 10,20,30,40", "paint 1 1 1,2,3,4 42 30x40",
                "accelerated 0 2 77", "cursor 55 2 3", "drag 1 1 11,12",
                "drag cursor 16", "ime 2-5 3", "ax tree t", "ax location l"}));

  // False answers pass through as they are.
  osr_delegate_.answer = false;
  std::vector<std::string> results = CallEverything();
  // Index 1 is skipped, since GetViewRect returns nothing that could be false. The outputs still
  // carry the delegate's values beside the 0.
  EXPECT_EQ(results[0], "0 1,2,3,4");
  EXPECT_EQ(results[2], "0 105,206");
  EXPECT_EQ(results[3], "0 2.000000");
  EXPECT_EQ(results[4], "0");
}

TEST_F(ClientHandlerOsrTest, DetachedAnswersKeepTheBrowserGoingWithoutAView) {
  // Called on the test's own thread, so it takes effect before the next line runs.
  handler_->DetachOsrDelegate();
  // The outputs keep their starting values, except that the empty view 7,7,0,0 is raised to
  // 7,7,1,1 and the scale factor reads 1.
  EXPECT_EQ(CallEverything(),
            (std::vector<std::string>{"0 9,9,9,9", "7,7,1,1", "0 -1,-1",
                                      "0 1.000000", "0"}));
  EXPECT_TRUE(log_.empty());
}

TEST_F(ClientHandlerOsrTest, DelegateIsToldBeforeTheHostsOwnWork) {
  handler_->OnAfterCreated(browser_.get());
  handler_->OnBeforeClose(browser_.get());
  // One log for both delegates makes the order itself part of the comparison, for creation and for
  // closing.
  EXPECT_EQ(log_, (std::vector<std::string>{"osr created 3", "host created",
                                            "osr close 3", "host closed"}));

  // The second half shows that detaching silences one delegate only: the host still gets both of
  // its notices.
  log_.clear();
  handler_->DetachOsrDelegate();
  handler_->OnAfterCreated(browser_.get());
  handler_->OnBeforeClose(browser_.get());
  EXPECT_EQ(log_, (std::vector<std::string>{"host created", "host closed"}));
}

TEST_F(ClientHandlerOsrTest, DetachFromAWorkerRunsOnUI) {
  // The rest depends on this: the posted task can run in CefDoMessageLoopWork below only if the
  // test thread is the UI thread.
  ASSERT_TRUE(CefCurrentlyOn(TID_UI));
  // Joined before anything is checked, so the task is already queued by then and the captured
  // fixture is not used by two threads at once.
  std::thread worker([this] { handler_->DetachOsrDelegate(); });
  worker.join();

  // Posted, not done: the delegate still answers, and the task holds the
  // handler.
  int pixel = 1;
  handler_->OnPaint(browser_.get(), PET_VIEW, {CefRect(0, 0, 1, 1)}, &pixel, 1,
                    1);
  EXPECT_EQ(log_.size(), 1u);
  // One reference is the fixture's own; the extra one belongs to the queued task.
  EXPECT_FALSE(handler_->HasOneRef());

  // Runs the queued detach here and releases the task, which leaves the fixture's reference as the
  // last one.
  CefDoMessageLoopWork();
  EXPECT_TRUE(handler_->HasOneRef());
  handler_->OnPaint(browser_.get(), PET_VIEW, {CefRect(0, 0, 1, 1)}, &pixel, 1,
                    1);
  // Still the single entry from the first paint: the second one found no delegate.
  EXPECT_EQ(log_.size(), 1u);
}

}  // namespace
}  // namespace client
