/*
 * Runs the board plug-in inside the test program: a private data folder is set up, a plug-in host
 * loads the program's own entries, and tests then create instances and drive them with JSON
 * messages. Command wraps a name and parameters into the message form, and Send passes it to the
 * host and then syncs. OnMain reaches the board object itself. Everything but TakeLog needs the
 * host, so it must come before Unload.
 */
#include "ppapi-board/testing/board_harness.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/testing/log_lines.h"
#include "ppapi/cpp/module.h"

BoardHarness::BoardHarness() : BoardHarness(Options()) {}

BoardHarness::BoardHarness(Options options) {
  data_home_ = temp_.path();
  // Set before the host loads the module, so code that reads the variable during start-up already
  // gets the private folder.
  data_home_env_.emplace("XDG_DATA_HOME", data_home_.c_str());
  // Resources and the snipping program as the bundled plug-in finds them.
  SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);
  // The frame files of "initInstance" and "updateUserId" stay private.
  BmpPush::SetFileFolderForTesting(data_home_.string());
  // Without a log in the options the real sync services stay in place.
  if (options.sync_log)
    InstallSyncFakes(options.sync_log);
  host_ = std::make_unique<lorvan::ppapi::PluginHost>();
  // This program links the board and exports its entries.
  loaded_ = host_->LoadOwnEntries(&load_error_);
  log_path_ = FileLogger::Instance()->core().CurrentPath();
}

BoardHarness::~BoardHarness() {
  // The module goes first, while the environment and frame folder still point to the private
  // place; restoring them earlier would let teardown work on the shared ones.
  Unload();
  data_home_env_.reset();
  SetPluginPathForTesting("");
  BmpPush::SetFileFolderForTesting("/tmp");
}

void BoardHarness::Unload() {
  // Leaves the pointer null, so the destructor's own call after an explicit Unload does nothing.
  host_.reset();
}

PP_Instance BoardHarness::Create(
    const std::vector<std::pair<std::string, std::string>>& attributes) {
  return host_->CreateInstance(attributes);
}

void BoardHarness::Destroy(PP_Instance instance) {
  host_->DestroyInstance(instance);
}

void BoardHarness::Send(PP_Instance instance, const nlohmann::json& message) {
  host_->SendMessage(instance, message);
  host_->Sync();
}

void BoardHarness::Command(PP_Instance instance,
                           const std::string& name,
                           const nlohmann::json& params) {
  Send(instance, {{"funcName", name}, {"params", params}});
}

PP_Instance BoardHarness::CreateWithPage(int width,
                                         int height,
                                         double ratio,
                                         const std::string& classId) {
  const PP_Instance instance = Create();
  // The board is set up before the page is asked for; user id "1", document 1 and page 0 are
  // fixed.
  InitBoard(instance, width, height, ratio, classId, "1");
  Command(instance, "newPage", {{"docId", 1}, {"page", 0}});
  host().Sync();
  return instance;
}

void BoardHarness::InitBoard(PP_Instance instance,
                             int width,
                             int height,
                             double ratio,
                             const std::string& classId,
                             const std::string& userId) {
  Command(instance, "initInstance",
          {{"xPos", 0},
           {"yPos", 0},
           {"width", width},
           {"height", height},
           {"classId", classId},
           {"userId", userId},
           {"clientName", "web"},
           {"devicePixelRatio", ratio},
           {"openDataChannel", false}});
}

void BoardHarness::OnMain(
    PP_Instance instance,
    const std::function<void(WBInstanceTestPeer&)>& task) {
  // The lambda holds references to this call's arguments, so it relies on the task having run
  // before RunOnMainThread returns.
  host_->RunOnMainThread([&] {
    auto* board = static_cast<WBInstance*>(
        pp::Module::Get()->InstanceForPPInstance(instance));
    WBInstanceTestPeer peer(board);
    task(peer);
  });
}

std::string BoardHarness::TakeLog() {
  return TakeLogFrom(log_path_, log_offset_);
}
