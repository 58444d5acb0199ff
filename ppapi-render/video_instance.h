// One video tile of the page: shows the live video of the user the page
// names, from that user's frame file, through a frame-pump thread that hands
// each new frame to the main thread for drawing.
#ifndef LORVAN_PPAPI_RENDER_VIDEO_INSTANCE_H_
#define LORVAN_PPAPI_RENDER_VIDEO_INSTANCE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ppapi-render/graphic_render.h"
#include "ppapi-render/share_memory.h"
#include "ppapi/cpp/completion_callback.h"
#include "ppapi/cpp/graphics_3d_client.h"
#include "ppapi/cpp/instance.h"
#include "ppapi/cpp/var.h"
#include "ppapi/cpp/view.h"

class VideoInstance : public pp::Instance, public pp::Graphics3DClient {
 public:
  explicit VideoInstance(PP_Instance instance);
  ~VideoInstance() override;

  bool Init(uint32_t argc, const char* argn[], const char* argv[]) override;
  void DidChangeView(const pp::View& view) override;
  void HandleMessage(const pp::Var& message) override;
  void Graphics3DContextLost() override;

 private:
  void OnPlayAV(const pp::VarDictionary& params);
  void OnUpdateUserInfo(const pp::VarDictionary& params);
  void OnScreenShot(const pp::VarDictionary& params);
  void PostCompletion(const char* command, bool ok, const char* error);

  void PlayAV();
  void PlayAVClose();
  void StartThread();
  void StopThread();
  void DataThread();
  // The pump's hand-off; a render already in flight only marks pending.
  void RenderPosted(int32_t result);
  void Render(int32_t result);
  void RenderFinished(int32_t result);
  // Waits up to `ms` or until the pump is stopped.
  void BackOff(int ms);

  pp::CompletionCallbackFactory<VideoInstance, pp::ThreadSafeThreadTraits>
      callback_factory_;
  std::thread pump_;
  std::atomic<bool> pump_running_{false};
  std::string user_id_;
  std::string stream_name_;
  std::string user_phone_;
  std::string user_number_;
  bool is_self_ = false;
  bool playing_ = false;
  bool first_frame_announced_ = false;
  std::atomic<bool> render_in_flight_{false};
  std::atomic<bool> render_pending_{false};
  std::atomic<bool> render_posted_{false};
  bool first_completion_logged_ = false;
  int32_t instance_id_;
  std::unique_ptr<ShareMemory> reader_;
  std::unique_ptr<GraphicRender> render_;
  // Wakes a backing-off pump when it is stopped.
  std::mutex stop_lock_;
  std::condition_variable stop_signal_;
};

#endif  // LORVAN_PPAPI_RENDER_VIDEO_INSTANCE_H_
