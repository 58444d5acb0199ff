// What the sync manager's tests share: a fresh manager over a fake board in
// a private folder (push_test_env.h), and journal files there.
#ifndef LORVAN_PPAPI_BOARD_SYNC_TESTING_SYNC_TEST_ENV_H_
#define LORVAN_PPAPI_BOARD_SYNC_TESTING_SYNC_TEST_ENV_H_

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/sync/data_tool_manager.h"
#include "ppapi-board/sync/testing/fake_sync_board.h"
#include "ppapi-board/sync/testing/push_test_env.h"
#include "ppapi-board/testing/log_lines.h"

class SyncTest : public SyncFolderTest {
 protected:
  SyncTest() {
    manager_ = DataToolManager::Instance();
    manager_->SetWbInstance(&board_);
    page_ = MakePage(7, 2);
  }
  ~SyncTest() override {
    DataToolManager::Destroy(DataToolManager::Instance());
  }

  // A page whose journal lies in the test's folder.
  std::shared_ptr<FakeSyncPage> MakePage(int32_t doc, int32_t no) {
    std::string journal = (std::filesystem::path(folder_) /
                           (std::to_string(doc) + "-" + std::to_string(no)))
                              .string();
    return std::make_shared<FakeSyncPage>(doc, no, journal);
  }
  void SetBoard(const std::function<void(FakeSyncBoard::Values&)>& change) {
    FakeSyncBoard::Values values = board_.Get();
    change(values);
    board_.Set(values);
  }
  std::string Json() { return manager_->GetDataJson(); }
  // "Action Path" of every record of the next pass.
  std::vector<std::string> Records() {
    std::vector<std::string> out;
    nlohmann::json records = nlohmann::json::parse(Json());
    for (const auto& record : records) {
      out.push_back(record.value("Action", std::string("-")) + " " +
                    record.value("Path", std::string()));
    }
    return out;
  }

  FakeSyncBoard board_;
  DataToolManager* manager_ = nullptr;
  std::shared_ptr<FakeSyncPage> page_;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_TESTING_SYNC_TEST_ENV_H_
