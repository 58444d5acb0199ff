// The pushers' frame copies on a thread of their own while the main thread
// turns the view between scaled and unscaled, sets the clip flag and
// changes the page on show, and the banded full repaint of a page of many
// objects, and a long journal read on several threads. Run in the
// ThreadSanitizer build too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/testing/page_fixture.h"
#include "ppapi-board/record/tool_path_codec.h"
#include "ppapi-board/record/util.h"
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
      // A pusher copies at a frame rate; a copy in a spin holds the board's
      // lock so often that the main thread's page changes starve (minutes
      // under ThreadSanitizer).
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

class JournalThreadsTest : public PageFixture {};

// A journal long enough to be read on several threads: strokes, rectangles
// and lines, some taken away by a later deleting line, some of those added
// again and some listed ones given a second adding line (both go), with
// unreadable lines between. The page lists what is in force in journal
// order, and its records hold each listed object's line, as one thread
// makes them.
TEST_F(JournalThreadsTest, ALongJournalIsListedInItsOrder) {
  constexpr int kObjects = 3000;
  auto adding = [](int i, int action) {
    const std::string id = "j" + std::to_string(i);
    const std::string head = "," + id + "," + std::to_string(action) + ",";
    switch (i % 3) {
      case 0: {
        std::string line = "0" + head + "4278190080,0,3.000000";
        for (int p = 0; p < 12; ++p) {
          line += ",3.000000," + std::to_string(p * 2 + i % 50) + ".500000," +
                  std::to_string(i % 600) + ".250000";
        }
        return line;
      }
      case 1:
        return "2" + head + "4278190335,1,2.000000," + std::to_string(i % 400) +
               ".000000,110.000000,20.000000," + "80.000000";
      default:
        return "3" + head + "4278190080,0,2.000000,0.000000," +
               std::to_string(i % 500) + ".000000,50.000000,50.000000";
    }
  };
  std::shared_ptr<WBPage> page = NewPage(5, 1);
  std::vector<std::string> expected;
  {
    std::ofstream out(page->GetToolPathFileName());
    for (int i = 0; i < kObjects; ++i) {
      out << adding(i, 1) << "\n";
      if (i % 97 == 0)
        out << "9,x,1\n";
      if (i >= 7 && i % 5 == 0)
        out << adding(i - 7, 2) << "\n";
      if (i >= 14 && i % 10 == 0)
        out << adding(i - 14, 1) << "\n";  // anew, or a second line
    }
  }
  {
    // The order of listing: a line of an id not listed lists it at the end.
    std::ifstream in(page->GetToolPathFileName());
    std::string line;
    std::vector<std::string> order;
    while (std::getline(in, line)) {
      const auto fields = StrSplit(line, ",");
      if (fields.size() < 3 || fields[1] == "x")
        continue;
      // A second line of a listed id takes both away.
      if (!std::erase(order, fields[1]))
        order.push_back(fields[1]);
    }
    expected = order;
  }
  ASSERT_GT(expected.size(), 2000u);
  OnMain([&](WBInstanceTestPeer&) {
    ToolPathSerialize::Instance()->RestorePage(page, true);
    std::vector<std::string> ids;
    for (const ToolPathPtr& object : page->GetToolPaths())
      ids.push_back(object->id);
    EXPECT_EQ(ids, expected);
    const PageRecord* records = page->GetPageRecord(-1);
    ASSERT_EQ(records->records.size(), page->GetToolPathSize());
    size_t differing = 0;
    for (size_t i = 0; i < records->records.size(); ++i) {
      if (records->records[i].line != LineOfToolPath(*page->GetToolPaths()[i]))
        ++differing;
      EXPECT_TRUE(page->GetToolPaths()[i]->recordLine.empty());
    }
    EXPECT_EQ(differing, 0u);
  });
  FlushJournal();
}

}  // namespace
