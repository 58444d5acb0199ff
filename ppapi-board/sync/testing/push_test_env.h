// What the sync services' tests share: a private folder for the log, the
// frame files and the pipe sockets, the tool pictures, and reading the log.
#ifndef LORVAN_PPAPI_BOARD_SYNC_TESTING_PUSH_TEST_ENV_H_
#define LORVAN_PPAPI_BOARD_SYNC_TESTING_PUSH_TEST_ENV_H_

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "name_pipe/pipe_names.h"
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/testing/log_lines.h"

class SyncFolderTest : public testing::Test {
 protected:
  SyncFolderTest() {
    folder_ = temp_.str();
    data_home_.emplace("XDG_DATA_HOME", folder_.c_str());
    FileLogger::Instance()->Init("ppapi-board");
    log_path_ = FileLogger::Instance()->core().CurrentPath();
    TakeLog();  // an earlier test of this second may have written there
    SetPipeFolderForTesting(folder_);
    BmpPush::SetFileFolderForTesting(folder_);
#ifdef LORVAN_BOARD_PLUGIN
    SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);
#endif
  }
  ~SyncFolderTest() override {
    FileLogger::Instance()->core().WaitIdle(std::chrono::seconds(30));
    SetPipeFolderForTesting("/tmp");
    BmpPush::SetFileFolderForTesting("/tmp");
  }

  // The log lines written since the last call.
  std::string TakeLog() {
    return TakeLogFrom(log_path_, log_offset_);
  }
  // Reads the log until a line's message is `message` (the lines read go
  // to `seen`); false when none came within the bound.
  bool WaitForLogMessage(const std::string& message,
                         std::string* seen = nullptr) {
    std::string log;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!HasLogMessage(log, message)) {
      if (std::chrono::steady_clock::now() > end)
        return false;
      std::this_thread::yield();
      log += TakeLog();
    }
    if (seen)
      *seen = log;
    return true;
  }

  lorvan::TempDir temp_{"board_push"};
  std::string folder_;
  std::optional<lorvan::ScopedEnv> data_home_;
  std::filesystem::path log_path_;
  size_t log_offset_ = 0;
};

#endif  // LORVAN_PPAPI_BOARD_SYNC_TESTING_PUSH_TEST_ENV_H_
