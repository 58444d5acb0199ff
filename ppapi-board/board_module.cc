/*
 * Brings up process-wide singletons in a fixed order and takes them down with the module.
 * CreateModule prepares the PDF library, logger, path serializer and touch board, and only then
 * constructs WBModule, whose constructor starts capture in both pushers. The destructor begins
 * with the touch board.
 */
#include "ppapi-board/board_module.h"

#include "platform/ppapi/plugin_log/file_logger.h"
#include "platform/skia/pdf_view.h"
#include "ppapi-board/desktop/touch_board.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/record/tool_path_serialize.h"
#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/sync/data_push.h"
#include "ppapi-board/sync/data_tool_manager.h"

namespace {
constexpr const char kLogName[] = "ppapi-board";
}  // namespace

WBModule::WBModule() {
  BmpPush::Instance()->StartCapture();
  DataPush::Instance()->StartCapture();
}

// Every step before the logger's may still log.
WBModule::~WBModule() {
  // The lock belongs to the class, not the instance, so it can be held across the instance's
  // destruction.
  TouchBoard::Lock();
  TouchBoard::Destroy();
  TouchBoard::Unlock();
  BmpPush::Destroy(BmpPush::Instance());
  DataPush::Destroy(DataPush::Instance());
  DataToolManager::Destroy(DataToolManager::Instance());
  ToolPathSerialize::Destroy(ToolPathSerialize::Instance());
  FileLogger::Destroy(FileLogger::Instance());
}

pp::Instance* WBModule::CreateInstance(PP_Instance instance) {
  return new WBInstance(instance);
}

namespace pp {

Module* CreateModule() {
  FPDF_InitLibrary();
  FileLogger::Instance()->DeleteOldFiles(kLogName);
  // Comes before the first WB_LOG below, and after old files under the same name are deleted.
  FileLogger::Instance()->Init(kLogName);
  WB_LOG("ToolPathSerialize::Instance()->Start()");
  ToolPathSerialize::Instance()->Start();
  WB_LOG("TouchBoard::Lock();");
  TouchBoard::Lock();
  WB_LOG("TouchBoard::Instance();");
  TouchBoard::Instance();
  WB_LOG("TouchBoard::StartMonitorUgeeThread();");
  WB_LOG("TouchBoard::Unlock();");
  TouchBoard::Unlock();
  WB_LOG("TouchBoard::new WBModule();");
  return new WBModule;
}

}  // namespace pp
