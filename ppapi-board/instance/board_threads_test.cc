// The pushers' frame copies on a thread of their own while the main thread
// turns the view between scaled and unscaled, sets the clip flag and
// changes the page on show, and the banded full repaint of a page of many
// objects. Run in the ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/testing/page_fixture.h"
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

// A full repaint of 64 objects or more draws them in bands of rows on up
// to 8 threads at once (as many as the machine has): strokes, highlighter
// strokes, a picture and a text across the bands' edges, while a pusher
// copies frames. Each repaint draws the same pixels.
TEST(BoardThreadsTest, BandedRepaintsWhileFramesAreCopied) {
  BoardHarness board;
  ASSERT_TRUE(board.loaded()) << board.load_error();
  const PP_Instance id = board.CreateWithPage(1200, 900, 1.0, "bands");
  SyncBoard* pushed = nullptr;
  std::shared_ptr<WBPage> page;
  board.OnMain(id, [&](WBInstanceTestPeer& p) {
    pushed = p.board();
    page = p.current_page();
  });
  ASSERT_NE(pushed, nullptr);
  ASSERT_NE(page, nullptr);
  board.OnMain(id, [&](WBInstanceTestPeer&) {
    DrawManyObjects(page.get());
    ASSERT_GE(page->GetToolPathSize(), 64u);
  });

  std::atomic<bool> done{false};
  std::thread pusher([&] {
    SkBitmap frame;
    std::vector<char> buffer;
    bool a = false, b = false;
    while (!done.load())
      pushed->GetBitMap(frame, buffer, a, b, true);
  });
  SkBitmap first;
  for (int i = 0; i < 6; ++i) {
    board.OnMain(id, [&](WBInstanceTestPeer&) {
      page->RepaintAll(true);
      page->SwapBuffer(0);
      const SkBitmap& pixels = page->GetPageBitmap();
      if (i == 0) {
        ASSERT_TRUE(first.tryAllocPixels(pixels.info()));
        memcpy(first.getPixels(), pixels.getPixels(), pixels.computeByteSize());
        EXPECT_NE(first.getColor(600, 300), kPageGrey) << "the picture";
        return;
      }
      EXPECT_EQ(memcmp(first.getPixels(), pixels.getPixels(),
                       pixels.computeByteSize()),
                0)
          << "repaint " << i;
    });
  }
  done = true;
  pusher.join();
}

}  // namespace
