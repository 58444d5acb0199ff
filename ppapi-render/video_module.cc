/*
 * Ties the log's life to the module's: old files are cleared and the log is opened before the
 * module exists, and the module's destructor ends it.
 */
#include "ppapi-render/video_module.h"

#include "ppapi-render/render_log.h"
#include "ppapi-render/video_instance.h"

namespace {
constexpr const char kLogName[] = "ppapi-render";
}  // namespace

VideoModule::~VideoModule() {
  FileLogger::Destroy(FileLogger::Instance());
}

pp::Instance* VideoModule::CreateInstance(PP_Instance instance) {
  return new VideoInstance(instance);
}

namespace pp {

Module* CreateModule() {
  FileLogger::Instance()->DeleteOldFiles(kLogName);
  FileLogger::Instance()->Init(kLogName);
  return new VideoModule;
}

}  // namespace pp
