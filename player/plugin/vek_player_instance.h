// One embedded player: applies the element's attributes, drives its player
// core from the page's actions and posts the core's notifications, reports
// and answers back to the page.
#ifndef LORVAN_PLAYER_PLUGIN_VEK_PLAYER_INSTANCE_H_
#define LORVAN_PLAYER_PLUGIN_VEK_PLAYER_INSTANCE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "player/base/app_ctx.h"
#include "player/base/next_url.h"
#include "player/base/page_message.h"
#include "player/plugin/player_attributes.h"
#include "ppapi/cpp/completion_callback.h"
#include "ppapi/cpp/graphics_3d_client.h"
#include "ppapi/cpp/instance.h"
#include "ppapi/cpp/var_dictionary.h"

struct FFPlayer;
struct FFWindow;
class VekPlayerInstance;

// Shared by the instance and its pending progress callbacks: whoever drops
// the last reference frees it; a dying instance only clears `instance`.
struct CallbackPtr {
  std::atomic<int32_t> ref{1};
  std::atomic<VekPlayerInstance*> instance{nullptr};
};

class VekPlayerInstance : public pp::Instance,
                          public pp::Graphics3DClient,
                          public player::PagePoster {
 public:
  explicit VekPlayerInstance(PP_Instance instance);
  ~VekPlayerInstance() override;
  VekPlayerInstance(const VekPlayerInstance&) = delete;
  VekPlayerInstance& operator=(const VekPlayerInstance&) = delete;

  bool Init(uint32_t argc, const char* argn[], const char* argv[]) override;
  void HandleMessage(const pp::Var& message) override;
  void DidChangeView(const pp::View& view) override;
  void DidChangeFocus(bool has_focus) override;
  bool HandleInputEvent(const pp::InputEvent& event) override;
  bool HandleDocumentLoad(const pp::URLLoader& url_loader) override;
  void Graphics3DContextLost() override;

  // Any thread: the message as a Pepper dictionary to the page.
  void PostPageMessage(const player::PageMessage& message) override;

  // The context's callbacks.
  static void* getAppValue(void* owner, int32_t key);
  static void recvMessage(void* owner, int32_t type, int32_t code, void* data);
  static void recvInfo(void* owner, int32_t code, const char* text, int32_t);
  static int32_t getNextUrlInfo(void* owner, NextUrlInfo* info);
  static void releaseAppCtx(APPCtx* ctx);

  // The 500 ms time-update timer; `user_data` is the CallbackPtr.
  static void progressCallback(void* user_data, int32_t result);

  int32_t id() const { return id_; }

 private:
  using Action = void (VekPlayerInstance::*)(const pp::Var& data);
  struct ActionEntry {
    const char* name;
    Action run;
  };
  static const ActionEntry kActions[];

  void ApplyAttribute(const char* name, const char* value);
  bool Prepare();
  void Reset();
  void OnNotice(int32_t type, int32_t code, void* data);
  // Arms the timer unless it is armed; true when this call armed it.
  bool ArmTimer();
  void PostTimeUpdate(bool force);
  void PostScreenshotFailure();
  std::string Shown(const std::string& url) const;

  void ActionStart(const pp::Var& data);
  void ActionPlay(const pp::Var& data);
  void ActionPrepare(const pp::Var& data);
  void ActionReset(const pp::Var& data);
  void ActionRelease(const pp::Var& data);
  void ActionPause(const pp::Var& data);
  void ActionResume(const pp::Var& data);
  void ActionStop(const pp::Var& data);
  void ActionSrc(const pp::Var& data);
  void ActionSeek(const pp::Var& data);
  void ActionPlaybackRate(const pp::Var& data);
  void ActionMute(const pp::Var& data);
  void ActionVolume(const pp::Var& data);
  void ActionGpu(const pp::Var& data);
  void ActionAudioDev(const pp::Var& data);
  void ActionScreenshot(const pp::Var& data);
  void ActionGpuStat(const pp::Var& data);
  void ActionSetOption(const pp::Var& data);
  void ActionPlayerInfos(const pp::Var& data);
  void ActionNextUrl(const pp::Var& data);

  // Main thread only unless atomic: the loop thread reads the atomics.
  bool started_ = false;
  std::atomic<bool> timer_armed_{false};
  std::atomic<bool> playing_{false};
  bool ready_posted_ = false;
  std::atomic<bool> muted_{false};
  std::atomic<int32_t> canplay_count_{0};
  std::atomic<bool> error_seen_{false};
  float scale_ = 1.0f;
  double volume_ = -1;
  double rate_ = 1.0;
  float watermark_alpha_ = 0.005f;
  APPCtx* ctx_ = nullptr;
  std::atomic<FFPlayer*> player_{nullptr};
  FFWindow* window_ = nullptr;
  // URL, autoplay, watermark and the device and FLV choices every new
  // player gets.
  player::PlayerSettings settings_;
  pp::CompletionCallback progress_callback_;
  CallbackPtr* holder_ = nullptr;
  int32_t id_ = 0;
  player::NextUrlAnswer next_url_;
};

#endif  // LORVAN_PLAYER_PLUGIN_VEK_PLAYER_INSTANCE_H_
