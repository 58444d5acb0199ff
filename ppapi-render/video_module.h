// The video plug-in's module: one per process; it owns the logger's life.
#ifndef LORVAN_PPAPI_RENDER_VIDEO_MODULE_H_
#define LORVAN_PPAPI_RENDER_VIDEO_MODULE_H_

#include "ppapi/cpp/module.h"

class VideoModule : public pp::Module {
 public:
  VideoModule() = default;
  ~VideoModule() override;
  pp::Instance* CreateInstance(PP_Instance instance) override;
};

#endif  // LORVAN_PPAPI_RENDER_VIDEO_MODULE_H_
