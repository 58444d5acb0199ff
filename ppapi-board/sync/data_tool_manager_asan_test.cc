// The pusher's passes against boards that come and go on the main thread,
// built with the address sanitizer: a pass that used a board after its
// EmptyInstance would read freed memory and end the program.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/sync/testing/fake_sync_board.h"

namespace {

TEST(DataToolManagerThreadsTest, PassesNeverOutliveTheirBoard) {
  DataToolManager* manager = DataToolManager::Instance();
  std::atomic<bool> stop{false};
  std::atomic<int> passes{0};
  std::atomic<size_t> text_bytes{0};
  std::thread pusher([&] {
    while (!stop) {
      text_bytes += manager->GetDataJson().size();
      ++passes;
    }
  });
  auto page = std::make_shared<FakeSyncPage>(1, 1);
  SkPath stroke;
  stroke.moveTo(1, 1);
  stroke.lineTo(2, 2);
  for (int i = 0; i < 2000; ++i) {
    auto board = std::make_unique<FakeSyncBoard>();
    FakeSyncBoard::Values values;
    values.cursor = {static_cast<float>(i), 3};
    values.tool = i % 18;
    board->Set(values);
    manager->SetWbInstance(board.get());
    manager->AddCommonToolContent({1, 1}, 1, PATH_LINE, 0, page.get(), true,
                                  "");
    std::string id = manager->AddBrushToolContent(PATH_BRUSH, stroke, {1, 2}, 0,
                                                  page.get(), false, "", 1, 1);
    manager->AppendToolContent(PATH_BRUSH, {3, 3}, 1, false, page.get(), id);
    manager->RemoveToolContents({id}, page.get(), false);
    // Let at least one pass start with this board before it goes.
    int seen = passes;
    while (passes == seen)
      std::this_thread::yield();
    manager->EmptyInstance(board.get());
    board.reset();
  }
  stop = true;
  pusher.join();
  EXPECT_GT(text_bytes.load(), 0u);
  DataToolManager::Destroy(manager);
}

}  // namespace
