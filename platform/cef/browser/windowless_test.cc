// Windowless browsers in real headless Chromium: screencast paints, sizes,
// input, input methods, cursor, drags and the accessibility tree, recorded
// by a render handler and by the page's own listeners (console lines).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "platform/cef/browser/cef_drag_data.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/runtime/cef_parser.h"

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

// Starts the framework once before the first test of the program and stops it after the last, so
// the tests share it and each opens only its own browser.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    CefSettings settings;
    settings.windowless_rendering_enabled = 1;
    ASSERT_TRUE(testing::StartFramework({}, settings));
  }
  void TearDown() override { testing::StopFramework(); }
};
// Registered while the program's statics are built, before main runs the tests. The test library
// takes ownership, hence no delete here.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

class RenderClient : public RecordingClient,
                     public CefRenderHandler,
                     public CefAccessibilityHandler {
 public:
  struct Paint {
    int width, height;
    CefRect dirty;
  };
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefAccessibilityHandler> GetAccessibilityHandler() override {
    return this;
  }

  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    rect = CefRect(0, 0, width, height);
  }
  // True says that info was filled in. The rectangles stay in logical pixels; at scale 2 a 200 by
  // 100 view comes as a 400 by 200 frame.
  bool GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo& info) override {
    info.device_scale_factor = scale;
    info.rect = info.available_rect = CefRect(0, 0, width, height);
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>,
               PaintElementType type,
               const RectList& dirty,
               const void* buffer,
               int w,
               int h) override {
    paints.push_back({w, h, dirty.empty() ? CefRect() : dirty[0]});
    // The buffer is good only during this call, so the frame is copied. Its bytes are B, G, R, A,
    // which a little-endian machine reads as 0xAARRGGBB.
    const auto* p = static_cast<const uint32_t*>(buffer);
    pixels.assign(p, p + static_cast<size_t>(w) * h);
  }
  void OnCursorChange(CefRefPtr<CefBrowser>,
                      CefCursorHandle,
                      CursorType type,
                      const CefCursorInfo&) override {
    cursors.push_back(type);
  }
  bool StartDragging(CefRefPtr<CefBrowser>,
                     CefRefPtr<CefDragData> data,
                     DragOperationsMask ops,
                     int x,
                     int y) override {
    drags.push_back(data);
    // Refuses the drag once its data is kept, so the test owes the browser no report of how the
    // drag ended.
    return false;
  }
  void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser>,
                                    const CefRange& range,
                                    const RectList& bounds) override {
    ime_ranges.push_back(range);
    // Replaced and not appended: the bounds go with the last entry of ime_ranges.
    ime_bounds = bounds;
  }
  void OnAccessibilityTreeChange(CefRefPtr<CefValue> value) override {
    ax_updates.push_back(CefWriteJSON(value, JSON_WRITER_DEFAULT));
  }
  void OnAccessibilityLocationChange(CefRefPtr<CefValue>) override {}

  // 0xAARRGGBB of the last paint at device pixel (x, y).
  uint32_t Pixel(int x, int y) const {
    // Rows follow each other without padding: at width 200, (30, 30) is entry 30 * 200 + 30 =
    // 6030. Needs a paint first, and a point inside the frame.
    return pixels[static_cast<size_t>(y) * paints.back().width + x];
  }
  bool Logged(const std::string& line) const {
    // Compares whole lines, so spaces count. A line stays once logged, so waiting for one that
    // came earlier succeeds at once.
    return std::find(console.begin(), console.end(), line) != console.end();
  }

  int width = 200;
  int height = 100;
  float scale = 1;
  std::vector<Paint> paints;
  std::vector<uint32_t> pixels;
  std::vector<CursorType> cursors;
  std::vector<CefRefPtr<CefDragData>> drags;
  std::vector<CefRange> ime_ranges;
  RectList ime_bounds;
  std::vector<std::string> ax_updates;

 private:
  IMPLEMENT_REFCOUNTING(RenderClient);
};

std::string DataUrl(const std::string& html) {
  // Base64 keeps the URL parser off the markup: a plain '#' as in '#fff' would begin a fragment
  // and cut the page short.
  return "data:text/html;base64," + Base64Encode(html);
}

class WindowlessTest : public ::testing::Test {
 protected:
  // Creation only starts here and goes on while RunUntil waits. A page given to this must log
  // "ready"; by then the browser exists and host_ can be taken from it.
  void Open(const std::string& html) {
    client_ = new RenderClient();
    client_->console_handled = true;
    CefWindowInfo info;
    info.SetAsWindowless(0);
    ASSERT_TRUE(
        CefBrowserHost::CreateBrowser(info, client_.get(), DataUrl(html),
                                      CefBrowserSettings(), nullptr, nullptr));
    ASSERT_TRUE(RunUntil([this] { return client_->Logged("ready"); }));
    host_ = client_->browser->GetHost();
  }
  void TearDown() override {
    if (client_ && client_->browser)
      testing::CloseBrowser(client_);
  }
  // Paints after the ones so far.
  bool WaitForPaint(size_t after) {
    // Take the count before the action that should paint; taken later it could include the awaited
    // paint, and the wait would run out.
    return RunUntil([this, after] { return client_->paints.size() > after; });
  }
  bool WaitFor(const std::string& line) {
    return RunUntil([this, line] { return client_->Logged(line); });
  }

  CefRefPtr<RenderClient> client_;
  CefRefPtr<CefBrowserHost> host_;
};

// The red box covers x 10 to 60 and y 10 to 50 on white. Its id makes it the global b that the
// tests' scripts change.
constexpr char kBoxPage[] =
    "<body style='margin:0;background:#fff'>"
    "<div id=b style='position:absolute;left:10px;top:10px;width:50px;"
    "height:40px;background:#f00'></div>"
    "<script>onload=function(){requestAnimationFrame(function(){"
    "console.log('ready')})}</script></body>";

TEST_F(WindowlessTest, PaintsTheScreencastWholeFirstThenWhatChanged) {
  Open(kBoxPage);
  ASSERT_TRUE(WaitForPaint(0));
  const RenderClient::Paint& first = client_->paints.front();
  EXPECT_EQ(200, first.width);
  EXPECT_EQ(100, first.height);
  EXPECT_EQ(CefRect(0, 0, 200, 100), first.dirty);
  ASSERT_TRUE(RunUntil([this] { return client_->Pixel(30, 30) == 0xFFFF0000; }))
      << std::hex << client_->Pixel(30, 30);
  EXPECT_EQ(0xFFFFFFFFu, client_->Pixel(100, 80));

  // Moving the box changes only the area it left and took.
  size_t before = client_->paints.size();
  // The box goes from x 10..60 to 100..150, so (120, 30) turns red only at the new place.
  client_->browser->GetMainFrame()->ExecuteJavaScript("b.style.left='100px';",
                                                      "", 0);
  ASSERT_TRUE(
      RunUntil([this] { return client_->Pixel(120, 30) == 0xFFFF0000; }));
  ASSERT_GT(client_->paints.size(), before);
  CefRect dirty = client_->paints.back().dirty;
  // Old and new place together span 140 by 40, or 5600 of the 20000 pixels. Nothing left of 10
  // changed, and the area must reach up to the box's top at 10.
  EXPECT_LT(dirty.width * dirty.height, 200 * 100);
  EXPECT_GE(dirty.x, 10);
  EXPECT_LE(dirty.y, 10);

  // Invalidate delivers the last frame again, whole.
  before = client_->paints.size();
  host_->Invalidate(PET_VIEW);
  ASSERT_TRUE(WaitForPaint(before));
  EXPECT_EQ(CefRect(0, 0, 200, 100), client_->paints.back().dirty);
}

TEST_F(WindowlessTest, ScaleTwoDoublesTheFrameAndShowingAgainPaintsWhole) {
  Open(kBoxPage);
  ASSERT_TRUE(WaitForPaint(0));
  client_->scale = 2;
  // The new scale is not seen until this makes the browser ask GetScreenInfo again.
  host_->NotifyScreenInfoChanged();
  ASSERT_TRUE(RunUntil([this] {
    return client_->paints.back().width == 400 &&
           client_->paints.back().height == 200;
  })) << client_->paints.back().width
      << "x" << client_->paints.back().height;
  EXPECT_EQ(CefRect(0, 0, 400, 200), client_->paints.back().dirty);
  // The box at (10, 10) logical is at (20, 20) in device pixels.
  ASSERT_TRUE(
      RunUntil([this] { return client_->Pixel(25, 25) == 0xFFFF0000; }));
  // (18, 18) is 9 logical pixels in, just outside the box; were the page drawn unscaled, it would
  // be red.
  EXPECT_EQ(0xFFFFFFFFu, client_->Pixel(18, 18));

  host_->WasHidden(true);
  host_->WasHidden(false);
  // Counted after the view is shown again, so paints[before] is the first paint from then on. The
  // new colour alone would dirty just the box, 100 by 80 device pixels; the whole frame comes from
  // hiding and showing.
  size_t before = client_->paints.size();
  client_->browser->GetMainFrame()->ExecuteJavaScript(
      "b.style.background='#00f';", "", 0);
  ASSERT_TRUE(RunUntil([this, before] {
    return client_->paints.size() > before &&
           client_->Pixel(25, 25) == 0xFF0000FF;
  }));
  EXPECT_EQ(CefRect(0, 0, 400, 200), client_->paints[before].dirty);
}

// The listeners log the event's values as text for the tests to compare. The tall block gives the
// wheel something to scroll.
constexpr char kInputPage[] =
    "<body style='margin:0'>"
    "<a id=l href='#x' style='position:absolute;left:0;top:0;width:50px;"
    "height:20px;display:block;cursor:pointer'>link</a>"
    "<div style='height:2000px'></div>"
    "<script>"
    "function log(s){console.log(s)}"
    "addEventListener('mousedown',function(e){log('mousedown '+e.clientX+' '+"
    "e.clientY+' '+e.button+' '+e.shiftKey)});"
    "addEventListener('keydown',function(e){log('keydown '+e.key+' '+e.code+"
    "' '+e.keyCode)});"
    "addEventListener('keypress',function(e){log('keypress '+e.key)});"
    "addEventListener('keyup',function(e){log('keyup '+e.key+' '+e.code)});"
    "addEventListener('wheel',function(e){log('wheel '+(e.deltaY>0))});"
    "addEventListener('touchstart',function(e){log('touchstart '+"
    "e.touches.length)});"
    "addEventListener('touchend',function(e){log('touchend '+"
    "e.touches.length)});"
    "addEventListener('focus',function(){log('focus')});"
    "onload=function(){log('ready')}</script></body>";

TEST_F(WindowlessTest, MouseKeysWheelAndTouchReachThePage) {
  Open(kInputPage);
  CefMouseEvent e;
  e.x = 100;
  e.y = 60;
  e.modifiers = EVENTFLAG_SHIFT_DOWN;
  // The third argument is false for the press and true for the release. (100, 60) is off the link,
  // so the click follows nothing.
  host_->SendMouseClickEvent(e, MBT_LEFT, false, 1);
  host_->SendMouseClickEvent(e, MBT_LEFT, true, 1);
  EXPECT_TRUE(WaitFor("mousedown 100 60 0 true"));

  // The key, its code and the Windows key code come from the native key
  // code ("a" is X key code 38).
  CefKeyEvent key;
  key.type = KEYEVENT_KEYDOWN;
  key.native_key_code = 38;
  key.character = key.unmodified_character = 'a';
  host_->SendKeyEvent(key);
  key.type = KEYEVENT_CHAR;
  host_->SendKeyEvent(key);
  key.type = KEYEVENT_KEYUP;
  host_->SendKeyEvent(key);
  // The release is sent last, so once it is logged the two lines before it must be there and need
  // no wait.
  EXPECT_TRUE(WaitFor("keyup a KeyA"));
  EXPECT_TRUE(client_->Logged("keydown a KeyA 65"));
  EXPECT_TRUE(client_->Logged("keypress a"));

  CefKeyEvent shift;
  shift.type = KEYEVENT_KEYUP;
  shift.native_key_code = 50;
  host_->SendKeyEvent(shift);
  EXPECT_TRUE(WaitFor("keyup Shift ShiftLeft"));

  // A negative framework delta scrolls down.
  CefMouseEvent at;
  at.x = at.y = 50;
  host_->SendMouseWheelEvent(at, 0, -120);
  EXPECT_TRUE(WaitFor("wheel true"));

  // The same id ties the release to the press. The touches list counts fingers still down: 1 at
  // the start, 0 at the end.
  CefTouchEvent touch;
  touch.id = 7;
  touch.x = touch.y = 40;
  touch.type = CEF_TET_PRESSED;
  host_->SendTouchEvent(touch);
  touch.type = CEF_TET_RELEASED;
  host_->SendTouchEvent(touch);
  EXPECT_TRUE(WaitFor("touchstart 1"));
  EXPECT_TRUE(WaitFor("touchend 0"));
}

TEST_F(WindowlessTest, CursorFollowsTheElementUnderThePointer) {
  Open(kInputPage);
  CefMouseEvent e;
  e.x = 10;
  e.y = 10;
  host_->SendMouseMoveEvent(e, false);
  ASSERT_TRUE(RunUntil([this] {
    return !client_->cursors.empty() && client_->cursors.back() == CT_HAND;
  }));
  e.y = 80;
  host_->SendMouseMoveEvent(e, false);
  ASSERT_TRUE(
      RunUntil([this] { return client_->cursors.back() == CT_POINTER; }));
  // Leaving the view and coming back to the same place asks nothing new.
  EXPECT_EQ(2u, client_->cursors.size());
}

// The field is focused before ready is logged, so a composition started after Open lands in it.
// The end line holds the event's data and then the field's value.
constexpr char kFieldPage[] =
    "<body style='margin:0'><input id=f style='position:absolute;left:20px;"
    "top:30px;width:150px;font:16px monospace'>"
    "<script>"
    "f.addEventListener('compositionupdate',function(e){console.log("
    "'update '+e.data)});"
    "f.addEventListener('compositionend',function(e){console.log("
    "'end '+e.data+' '+f.value)});"
    "f.addEventListener('input',function(){console.log('value '+f.value)});"
    "onload=function(){f.focus();console.log('ready')}</script></body>";

TEST_F(WindowlessTest, CompositionUpdatesReportTheirRangeAndFinishInserts) {
  Open(kFieldPage);
  // The script's focus() picks the field within the page; this tells the view itself that it has
  // the keyboard.
  host_->SendFocusEvent(true);
  // (-1, -1) names no text to replace, and (2, 2) sets the caret behind the two characters.
  host_->ImeSetComposition("ab", {}, CefRange(-1, -1), CefRange(2, 2));
  EXPECT_TRUE(WaitFor("update ab"));
  ASSERT_TRUE(RunUntil([this] { return !client_->ime_ranges.empty(); }));
  EXPECT_EQ(CefRange(0, 2), client_->ime_ranges.back());
  ASSERT_EQ(2u, client_->ime_bounds.size());
  // The characters sit in the field, the second right of the first.
  EXPECT_GE(client_->ime_bounds[0].x, 20);
  EXPECT_GT(client_->ime_bounds[1].x, client_->ime_bounds[0].x);
  EXPECT_GE(client_->ime_bounds[0].y, 28);
  EXPECT_LT(client_->ime_bounds[0].y, 60);

  host_->ImeFinishComposingText(false);
  EXPECT_TRUE(WaitFor("end ab ab"));

  // A cancelled composition leaves nothing; a commit inserts its text.
  host_->ImeSetComposition("zz", {}, CefRange(-1, -1), CefRange(2, 2));
  EXPECT_TRUE(WaitFor("update zz"));
  host_->ImeCancelComposition();
  // Two spaces, for the data between them is empty; the value is still the earlier ab.
  EXPECT_TRUE(WaitFor("end  ab"));
  host_->ImeCommitText("c", CefRange(-1, -1), 0);
  EXPECT_TRUE(WaitFor("value abc"));
}

// A page must cancel dragover, or the browser refuses the drop and no drop event comes.
constexpr char kDragPage[] =
    "<body style='margin:0'>"
    "<a id=l href='https://example.test/page' draggable=true "
    "style='position:absolute;left:0;top:0;width:80px;height:20px;"
    "display:block'>Example title</a>"
    "<div id=t style='position:absolute;left:0;top:50px;width:200px;"
    "height:50px'></div><script>"
    "t.addEventListener('dragover',function(e){e.preventDefault()});"
    "t.addEventListener('drop',function(e){e.preventDefault();console.log("
    "'drop '+e.dataTransfer.getData('text/plain')+' '+e.shiftKey)});"
    "onload=function(){console.log('ready')}</script></body>";

TEST_F(WindowlessTest, DropsReachThePageAndThePagesDragsReachTheHost) {
  Open(kDragPage);
  CefRefPtr<CefDragData> data = CefDragData::Create();
  data->SetFragmentText("hello");
  CefMouseEvent e;
  e.x = 50;
  e.y = 70;
  e.modifiers = EVENTFLAG_SHIFT_DOWN;
  // Enter hands over the data, over lets the page accept it, and the drop ends it; the order
  // matters, as the later calls carry no data.
  host_->DragTargetDragEnter(data, e, DRAG_OPERATION_COPY);
  host_->DragTargetDragOver(e, DRAG_OPERATION_COPY);
  host_->DragTargetDrop(e);
  EXPECT_TRUE(WaitFor("drop hello true"));

  // Pressing on the link and moving away drags it.
  CefMouseEvent m;
  m.x = 10;
  m.y = 10;
  host_->SendMouseClickEvent(m, MBT_LEFT, false, 1);
  // Without this flag the moves would say that no button is held, and no drag would start.
  m.modifiers = EVENTFLAG_LEFT_MOUSE_BUTTON;
  // From (10, 10) in steps to (60, 35), far enough to count as a drag and not as a click.
  for (int i = 0; i < 5; ++i) {
    m.x += 10;
    m.y += 5;
    host_->SendMouseMoveEvent(m, false);
  }
  ASSERT_TRUE(RunUntil([this] { return !client_->drags.empty(); }));
  CefRefPtr<CefDragData> dragged = client_->drags.front();
  EXPECT_TRUE(dragged->IsLink());
  EXPECT_EQ("https://example.test/page", dragged->GetLinkURL().ToString());
  EXPECT_EQ("Example title", dragged->GetLinkTitle().ToString());
  host_->SendMouseClickEvent(m, MBT_LEFT, true, 1);
}

TEST_F(WindowlessTest, AccessibilityTreeCarriesRolesNamesAndBounds) {
  Open(
      "<body style='margin:0'><button style='position:absolute;left:10px;"
      "top:20px;width:80px;height:30px'>Press me</button>"
      "<p>Some text</p>"
      "<script>onload=function(){console.log('ready')}</script></body>");
  ASSERT_TRUE(RunUntil([this] {
    for (const std::string& u : client_->ax_updates)
      if (u.find("Press me") != std::string::npos)
        return true;
    return false;
  }));
  const std::string& first = client_->ax_updates.front();
  EXPECT_NE(std::string::npos, first.find("\"has_tree_data\":true"));
  EXPECT_NE(std::string::npos, first.find("\"root_id\""));
  // Joined because the roles and bounds may be spread over the updates.
  std::string full;
  for (const std::string& u : client_->ax_updates)
    full += u;
  EXPECT_NE(std::string::npos, full.find("\"role\":\"button\""));
  EXPECT_NE(std::string::npos, full.find("\"role\":\"staticText\""));
  EXPECT_NE(std::string::npos, full.find("\"role\":\"rootWebArea\""));
  // The button's style, left 10, top 20, 80 by 30, as the writer puts it: keys in alphabetical
  // order, no spaces.
  EXPECT_NE(std::string::npos,
            full.find("{\"height\":30,\"width\":80,\"x\":10,\"y\":20}"))
      << full;
}

}  // namespace
}  // namespace lorvan::cef
