/*
 * Checks the push-channel commands and accessors of a board from the outside. Commands go in as
 * JSON under a board's id, and their effect is read back through the test peer on the main thread,
 * the log, the recorded calls of the pushers or the public accessors. Log and call record build up
 * as commands run, so tests empty them before a step whose output they check. The last test calls
 * the accessors from a second thread while pages come and go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ppapi-board/instance/testing/board_fixture.h"

namespace {

using nlohmann::json;

class ChannelTest : public BoardFixture {
 protected:
  // The lambda fills a local through a reference, so this relies on OnMain having run it before
  // returning. The raw pointer lets a test call accessors from its own thread.
  WBInstance* Board(PP_Instance id) {
    WBInstance* board = nullptr;
    board_.OnMain(id, [&](WBInstanceTestPeer& p) { board = p.board(); });
    return board;
  }
};

TEST_F(ChannelTest, SetCapturePosScalesByTheRatioAndMakesHeightEven) {
  // A height of 301 gives 602 at ratio 2, already even, and 451.5 at ratio 1.5, which ends as 450.
  // Tops are 10 times the ratio.
  const struct {
    double ratio;
    int top, height;
  } rows[] = {{2.0, 20, 602}, {1.5, 15, 450}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ratio);
    Init(row.ratio);
    NewPage(1, 0);
    // Emptied for each row, so the count of 1 below belongs to this row's command alone.
    sync_->Clear();
    board_.Command(id_, "setCapturePos", {{"topDist", 10}, {"capHeight", 301}});
    OnMain([&](WBInstanceTestPeer& p) {
      EXPECT_EQ(p.capture_top(), row.top);
      EXPECT_EQ(p.capture_height(), row.height);
      EXPECT_EQ(p.current_page()->GetShowRect().top(), row.top);
      EXPECT_EQ(p.current_page()->GetShowRect().height(), row.height);
    });
    EXPECT_EQ(Count("BmpPush::SetCapturePos(" + std::to_string(row.top) + "," +
                    std::to_string(row.height) + ")"),
              1);
  }
  sync_->Clear();
  board_.TakeLog();
  // A height of 0 is refused by the parser, and no call may reach the pusher.
  board_.Command(id_, "setCapturePos", {{"topDist", 10}, {"capHeight", 0}});
  std::string log = board_.TakeLog();
  EXPECT_TRUE(LogHas(log, "capHeight:0 less 0")) << log;
  EXPECT_TRUE(LogHas(log, "GetCapturePosParams failed")) << log;
  EXPECT_TRUE(sync_->calls().empty()) << "the pusher keeps its window";
}

TEST_F(ChannelTest, LockPushTab) {
  PP_Instance other = board_.Create();
  WBInstance* a = Board(id_);
  WBInstance* b = Board(other);
  auto lock = [&](PP_Instance id, bool value) {
    board_.Command(id, "lockPushTab", {{"lock", value}});
    return WBInstance::_lockPushInstance.load();
  };
  EXPECT_EQ(lock(id_, true), a);
  EXPECT_EQ(lock(other, false), a) << "not held by it: unchanged";
  EXPECT_EQ(lock(other, true), b) << "moves";
  EXPECT_EQ(lock(id_, false), b);
  // A dictionary without "lock" is only logged: b stays the holder.
  board_.Command(other, "lockPushTab", {{"open", true}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "cannot found lock key"));
  EXPECT_EQ(WBInstance::_lockPushInstance.load(), b);
  EXPECT_EQ(lock(other, false), nullptr);
}

TEST_F(ChannelTest, ResetAllContentsNeedsAPage) {
  Init();
  board_.TakeLog();
  board_.Command(id_, "resetAllContents", json::object());
  EXPECT_TRUE(LogHas(board_.TakeLog(),
                     "ResetAllContents failed, _currentPage is null"));
  EXPECT_EQ(Count("DataPush::Reset"), 0);
  NewPage(1, 0);
  board_.Command(id_, "resetAllContents", json::object());
  EXPECT_EQ(Count("DataPush::Reset"), 1);
}

TEST_F(ChannelTest, AccessorsWithoutAndWithAPage) {
  WBInstance* board = Board(id_);
  EXPECT_EQ(board->GetCurPageCanvasSize(), SkISize::Make(-1, -1));
  EXPECT_EQ(board->GetPageSyncId(false), 0);
  Init(2.0);
  NewPage(1, 0);
  EXPECT_EQ(board->GetCurPageCanvasSize(), SkISize::Make(1600, 1200));
  // The 2 x 2 bitmap and the 'x' are markers: both must survive the call without take.
  SkBitmap out;
  out.allocN32Pixels(2, 2);
  std::vector<char> buffer = {'x'};
  bool a = false, b = false;
  EXPECT_FALSE(board->GetBitMap(out, buffer, a, b, false));
  EXPECT_EQ(out.width(), 2) << "untouched";
  EXPECT_EQ(buffer, std::vector<char>{'x'});
  EXPECT_TRUE(board->GetBitMap(out, buffer, a, b, true));
  EXPECT_EQ(out.width(), 1600);
}

TEST_F(ChannelTest, PushThreadWhileThePagesChange) {
  Init(2.0);
  WBInstance* board = Board(id_);
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::atomic<int> bad{0};
  std::thread pusher([&] {
    SkBitmap out;
    std::vector<char> buffer;
    bool a = false, b = false;
    while (!stop.load()) {
      // Pages come and go meanwhile, so having none is a valid answer. Any size besides these two
      // counts as bad.
      SkISize size = board->GetCurPageCanvasSize();
      if (size != SkISize::Make(-1, -1) && size != SkISize::Make(1600, 1200))
        ++bad;
      if (board->GetBitMap(out, buffer, a, b, true) &&
          (out.width() != 1600 || out.height() != 1200))
        ++bad;
      board->GetPageSyncId(true);
      board->CurrentToolType();
      board->CursorPoint();
      board->DataChannelOpen();
      board->DataChannelFactor();
      board->ScaleFactor();
      board->ViewScale();
      std::vector<char> data;
      bool changed = false;
      board->UpdateDynamicBackground(data, changed);
      board->GetDataJson();
      board->SendAllDocPageInfo();
      ++calls;
    }
  });
  for (int round = 0; round < 5; ++round) {
    NewPage(1, 0);
    NewPage(1, 1);
    Switch(1, 0);
    board_.Command(id_, "deletePage", {{"docId", 1}});
  }
  // The page changes may be over before the pusher has done much, so wait for ten full passes.
  while (calls.load() < 10) {
    std::this_thread::yield();
  }
  // Must precede join(), as the pusher loops until it sees the flag.
  stop = true;
  pusher.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
