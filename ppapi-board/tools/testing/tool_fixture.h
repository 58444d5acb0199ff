// Tool tests: a plain 200 x 150 page on the harness's board, recording
// sync fakes, a fake clock, mouse events and pixel probes.
#ifndef LORVAN_PPAPI_BOARD_TOOLS_TESTING_TOOL_FIXTURE_H_
#define LORVAN_PPAPI_BOARD_TOOLS_TESTING_TOOL_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ppapi-board/page/testing/page_fixture.h"
#include "ppapi-board/testing/log_lines.h"
#include "ppapi/cpp/input_event.h"

// The braces zero the remaining fields, so the event carries no modifiers and no click count.
inline pp::MouseInputEvent MouseEvent(int32_t type,
                                      int32_t x,
                                      int32_t y,
                                      int32_t button) {
  PP_InputEventData data{};
  data.type = type;
  data.mouse_button = button;
  data.mouse_position = {x, y};
  return pp::MouseInputEvent(pp::InputEvent(data));
}

// Opaque red, which a pixel probe can tell from the page's grey.
inline constexpr SkColor kInk = 0xffff0000;

class ToolFixture : public PageFixture {
 protected:
  void SetUp() override {
    PageFixture::SetUp();
    // Installed before the page is made, so that creating and initialising it already run on the
    // fake clock.
    lorvan::Clock::SetForTesting(&clock_);
    page_ = NewPage(1, 1, "room1", SkISize::Make(200, 150));
    OnMain([&](WBInstanceTestPeer&) {
      ASSERT_TRUE(page_->Init(nullptr, false, true));
    });
    // Drops whatever creating the page sent or logged, so that a test's first entry is its own.
    sync_->Clear();
    board_.TakeLog();
  }
  void TearDown() override {
    // The base tears down with the fake clock still in place; the clock must then be taken out
    // before clock_ is destroyed with the fixture.
    PageFixture::TearDown();
    lorvan::Clock::SetForTesting(nullptr);
  }

  // Mouse events to `tool` on the main thread; the results.
  bool Mouse(BaseTool& tool,
             int32_t type,
             int32_t x,
             int32_t y,
             int32_t button = PP_INPUTEVENT_MOUSEBUTTON_LEFT) {
    // Filled through the lambda's reference, so it is valid only once OnMain has run the lambda.
    bool result = false;
    OnMain([&](WBInstanceTestPeer&) {
      result =
          tool.HandleMouse(MouseEvent(type, x, y, button), page_.get(), false);
    });
    return result;
  }
  // Button 0 is Pepper's left button, the same default as in Mouse().
  bool Press(BaseTool& tool, int32_t x, int32_t y, int32_t button = 0) {
    return Mouse(tool, PP_INPUTEVENT_TYPE_MOUSEDOWN, x, y, button);
  }
  bool Move(BaseTool& tool, int32_t x, int32_t y, int32_t button = 0) {
    return Mouse(tool, PP_INPUTEVENT_TYPE_MOUSEMOVE, x, y, button);
  }
  bool Release(BaseTool& tool, int32_t x, int32_t y, int32_t button = 0) {
    return Mouse(tool, PP_INPUTEVENT_TYPE_MOUSEUP, x, y, button);
  }
  bool Touch(BaseTool& tool, TouchAction action, SkPoint at, float pressure) {
    bool result = false;
    OnMain([&](WBInstanceTestPeer&) {
      result = tool.HandleTouch(action, at, pressure, page_.get());
    });
    return result;
  }
  // Inside the fixture and its tests this name hides the PaintTool class.
  bool PaintTool(BaseTool& tool, bool full = false) {
    bool result = false;
    OnMain(
        [&](WBInstanceTestPeer&) { result = tool.Paint(page_.get(), full); });
    return result;
  }
  SkColor At(int x, int y) { return Pixel(page_, x, y); }
  // Goes row by row: pixel (x, y) is entry y * width + x, so (3, 2) is entry 403 on the
  // 200-pixel-wide page.
  std::vector<uint32_t> AllPixels() {
    std::vector<uint32_t> pixels;
    OnMain([&](WBInstanceTestPeer&) {
      const SkBitmap& bitmap = page_->GetPageBitmap();
      for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
          pixels.push_back(bitmap.getColor(x, y));
    });
    return pixels;
  }
  size_t Objects() {
    size_t count = 0;
    OnMain([&](WBInstanceTestPeer&) { count = page_->GetToolPathSize(); });
    return count;
  }
  // Empties the record too: a second call returns just what was sent in between, so keep the
  // result if it is needed twice.
  std::vector<std::string> SyncCalls() {
    std::vector<std::string> calls = sync_->calls();
    sync_->Clear();
    return calls;
  }

  lorvan::FakeClock clock_;
  std::shared_ptr<WBPage> page_;
};

#endif  // LORVAN_PPAPI_BOARD_TOOLS_TESTING_TOOL_FIXTURE_H_
