// A board made through its commands, with recording sync fakes, for the
// instance's tests: pages by "newPage", pixels and journal files read
// back, a tool that draws a red dot where the mouse presses.
#ifndef LORVAN_PPAPI_BOARD_INSTANCE_TESTING_BOARD_FIXTURE_H_
#define LORVAN_PPAPI_BOARD_INSTANCE_TESTING_BOARD_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "platform/skia/skia.h"
#include "ppapi-board/page/testing/page_fixture.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi-board/tools/base_tool.h"
#include "ppapi/cpp/input_event.h"

// Counts what reaches it; a press draws a red 9 x 9 square on the page.
class ProbeTool : public BaseTool {
 public:
  explicit ProbeTool(ToolType type = TOOL_BRUSH) : BaseTool(1.0f, 1.0f) {
    _toolType = type;
  }
  bool HandleMouse(const pp::MouseInputEvent& event,
                   WBPage* page,
                   bool) override {
    ++mouse_events;
    if (event.GetType() != PP_INPUTEVENT_TYPE_MOUSEDOWN || !page->GetCanvas())
      return false;
    const pp::Point at = event.GetPosition();
    SkPaint red;
    red.setColor(SK_ColorRED);
    page->GetCanvas()->drawRect(
        SkRect::MakeXYWH(static_cast<float>(at.x()) - 4,
                         static_cast<float>(at.y()) - 4, 9, 9),
        red);
    return true;
  }
  bool HandleTouch(TouchAction, SkPoint, float, WBPage*) override {
    return false;
  }
  bool Paint(WBPage*, bool) override { return false; }
  bool NeedRepaint() override { return false; }
  void Reset() override { ++resets; }
  void SaveState(WBPage*) override {}

  int mouse_events = 0;
  int resets = 0;
};

class BoardFixture : public ::testing::Test {
 protected:
  BoardFixture() : board_(BoardHarness::Options{sync_}) {}

  void SetUp() override {
    ASSERT_TRUE(board_.loaded()) << board_.load_error();
    id_ = board_.Create();
    ASSERT_NE(id_, 0);
  }

  // 800 x 600 at ratio 1 (`ratio` otherwise), class "room1", data channel
  // closed.
  void Init(double ratio = 1.0, int width = 800, int height = 600) {
    board_.InitBoard(id_, width, height, ratio, "room1", "7");
  }
  static nlohmann::json Buffer(const sk_sp<SkData>& data) {
    return {{"$arraybuffer", lorvan::Base64Encode(Bytes(data))}};
  }
  static nlohmann::json PageParams(int doc,
                                   int page,
                                   const sk_sp<SkData>& bytes = nullptr,
                                   const std::string& type = "image/png") {
    nlohmann::json params = {{"docId", doc}, {"page", page}};
    if (bytes)
      params["backGround"] = Buffer(bytes);
    params["dataType"] = type;
    return params;
  }
  void NewPage(int doc, int page, const sk_sp<SkData>& bytes = nullptr) {
    board_.Command(id_, "newPage", PageParams(doc, page, bytes));
  }
  void Switch(int doc, int page) {
    board_.Command(id_, "switchPage", {{"docId", doc}, {"page", page}});
  }
  void OnMain(const std::function<void(WBInstanceTestPeer&)>& task) {
    board_.OnMain(id_, task);
  }
  std::shared_ptr<WBPage> Shown() {
    std::shared_ptr<WBPage> page;
    OnMain([&](WBInstanceTestPeer& p) { page = p.current_page(); });
    return page;
  }
  // (docId, page) of every entry, and whether it holds its object.
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    OnMain([&](WBInstanceTestPeer& p) {
      for (const PageInfo& e : p.pages()) {
        out.push_back(std::to_string(e.docId) + "-" +
                      std::to_string(e.pageIndex) + (e.page ? "*" : ""));
      }
    });
    return out;
  }
  // Gives the page on show a probe tool; the board owns it.
  ProbeTool* GiveTool(ToolType type = TOOL_BRUSH) {
    ProbeTool* tool = nullptr;
    OnMain([&](WBInstanceTestPeer& p) {
      auto owned = std::make_unique<ProbeTool>(type);
      tool = owned.get();
      p.current_page()->SetTool(std::move(owned));
    });
    return tool;
  }
  // A finished two-point brush stroke handed to the page on show.
  void Stroke() {
    OnMain([&](WBInstanceTestPeer& p) {
      auto record = std::make_unique<ToolPath>(PATH_BRUSH, SkPaint());
      record->path.moveTo(10, 10);
      record->path.lineTo(20, 20);
      record->widths = {2, 2};
      p.current_page()->AddToolPath(std::move(record), false, false);
    });
  }
  SkColor ShownPixel(int x, int y) {
    SkColor color = 0;
    OnMain([&](WBInstanceTestPeer& p) {
      color = p.current_page()->GetPageBitmap().getColor(x, y);
    });
    return color;
  }
  std::filesystem::path Journal(int doc, int page) {
    return ToolPathSerialize::Instance()->GetToolPathFileName("room1", "", doc,
                                                              page);
  }
  // Waits until the journal has run what is queued so far.
  void FlushJournal() {
    std::promise<void> ran;
    ToolPathSerialize::Instance()->AddTask([&] { ran.set_value(); });
    ran.get_future().wait();
  }
  bool LogHas(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
  }
  int Count(const std::string& call) {
    std::vector<std::string> calls = sync_->calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  std::shared_ptr<SyncCallLog> sync_ = std::make_shared<SyncCallLog>();
  BoardHarness board_;
  PP_Instance id_ = 0;
};

#endif  // LORVAN_PPAPI_BOARD_INSTANCE_TESTING_BOARD_FIXTURE_H_
