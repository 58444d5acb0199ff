// The pushers' frame copies on a thread of their own while the main thread
// turns the view between scaled and unscaled, sets the clip flag and
// changes the page on show. Run in the ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/testing/board_harness.h"

namespace {

using nlohmann::json;

TEST(BoardThreadsTest, FramesCopiedWhileTheViewAndThePageChange) {
  BoardHarness board;
  ASSERT_TRUE(board.loaded()) << board.load_error();
  const PP_Instance id = board.CreateWithPage(320, 240, 1.0, "threads");
  SyncBoard* pushed = nullptr;
  board.OnMain(id, [&](WBInstanceTestPeer& p) { pushed = p.board(); });
  ASSERT_NE(pushed, nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread pusher([&] {
    SkBitmap frame;
    std::vector<char> buffer;
    bool a = false, b = false;
    while (!done.load()) {
      if (pushed->GetBitMap(frame, buffer, a, b, true))
        frames.fetch_add(1);
      pushed->GetPageSyncId(false);
    }
  });
  for (int i = 0; i < 30; ++i) {
    // Twice the declared width scales the view; the declared one does not.
    const int width = i % 2 ? 640 : 320;
    board.host().ChangeView(id, PP_Rect{{0, 0}, {width, width * 3 / 4}}, 1.0f);
    board.Command(id, "initInstance",
                  {{"xPos", 0},
                   {"yPos", 0},
                   {"width", 320},
                   {"height", 240},
                   {"classId", "threads"},
                   {"userId", "1"},
                   {"clientName", "web"},
                   {"clipFitDoc", i % 3 == 0},
                   {"openDataChannel", false}});
    board.Command(id, "newPage", {{"docId", 1}, {"page", i % 3}});
    board.host().Sync();
  }
  // Frames keep coming after the last change.
  const int before = frames.load();
  const auto limit =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (frames.load() < before + 5 && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  done = true;
  pusher.join();
  EXPECT_GE(frames.load(), before + 5);
  board.OnMain(id, [](WBInstanceTestPeer& p) {
    EXPECT_EQ(p.status(), WBInstance::kScaled);
  });
}

}  // namespace
