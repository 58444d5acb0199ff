// Hosts one plug-in library: loads it, runs its main thread, creates and
// drives instances, and keeps what they present (messages, frames, cursors,
// audio). Used by pepper_host and by tests. One PluginHost per process at a
// time: the plug-in's tables are plain C functions that find the host through
// the process, so constructing a second while one lives aborts. Methods may
// be called from any thread but the plug-in's main thread unless noted; they
// run their work on the main thread and wait for it.
#ifndef LORVAN_PLATFORM_PPAPI_HOST_PLUGIN_HOST_H_
#define LORVAN_PLATFORM_PPAPI_HOST_PLUGIN_HOST_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ppapi/c/pp_abi.h"
#include "ppapi/host/audio_sink.h"
#include "ppapi/host/frame.h"
#include "ppapi/host/main_loop.h"

namespace lorvan::ppapi {

struct PostedMessage {
  PP_Instance instance = 0;
  nlohmann::json data;  // the var_json form
};

struct CursorChange {
  PP_Instance instance = 0;
  int32_t type = 0;  // PP_MouseCursor_Type
  PP_Point hot_spot{0, 0};
  Frame image;  // custom cursors only
};

enum class FlushMode {
  kNormal,  // complete with PP_OK on the main loop
  kHold,    // keep completions until ReleaseHeldFlushes or shutdown
  kFail,    // complete with PP_ERROR_FAILED
  kRefuse,  // answer PP_ERROR_FAILED at once
};

enum class InputResult { kNotDelivered, kHandled, kNotHandled };

struct HostOptions {
  // Makes the sink of each audio stream; null gives MakeSystemAudioSink.
  std::function<std::unique_ptr<AudioSink>()> audio_sink_factory;
  // Paces streams whose sink does not; null gives a steady clock.
  std::shared_ptr<AudioClock> audio_clock;
  // Called on the posting thread for each message; the message is also
  // queued unless `queue_messages` is false.
  std::function<void(const PostedMessage&)> on_message;
  bool queue_messages = true;
  std::function<void(const CursorChange&)> on_cursor;
  // Called on the main thread after a flush or swap presents a frame.
  std::function<void(PP_Instance, bool is_3d, const Frame&)> on_frame;
  // Called at once on the presenting thread with the frame itself (shared,
  // not copied); it must not block.
  std::function<
      void(PP_Instance, bool is_3d, const std::shared_ptr<const Frame>&)>
      on_presented;
  // Asked on the flushing thread before a 2D flush presents its frame: true
  // when whoever shows the instance's frames will call FrameShown for it.
  // The flush then completes once its frame was shown (at the latest after
  // kPacedFlushMaxMs), as a browser paces a plug-in by its display, instead
  // of at once: a plug-in that flushes as fast as it may makes each frame
  // when the page can take it, not several it never shows. It must not
  // block.
  std::function<bool(PP_Instance)> paces_flushes;
};

// The longest a paced flush waits for its frame to be shown.
constexpr int64_t kPacedFlushMaxMs = 250;

class PluginHost {
 public:
  explicit PluginHost(HostOptions options = {});
  // Completes held and paced flushes with PP_ERROR_ABORTED, destroys the
  // instances, shuts the module down and unloads the library.
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Loads the library and initialises its module.
  bool Load(const std::string& path, std::string* error);
  // Initialises the module of the plug-in entries that the calling program
  // exports itself: a program that links a plug-in's objects and is linked
  // with its symbols exported (CMake's ENABLE_EXPORTS), as a plug-in's own
  // tests are, so they reach the plug-in's classes under the real host.
  bool LoadOwnEntries(std::string* error);

  // A new instance with the embed attributes, or 0 when the plug-in refused.
  PP_Instance CreateInstance(
      const std::vector<std::pair<std::string, std::string>>& attributes);
  void DestroyInstance(PP_Instance instance);
  std::vector<PP_Instance> instances();

  void ChangeView(PP_Instance instance, const PP_ViewData& view);
  // A visible view at `css_rect` with `device_scale`.
  void ChangeView(PP_Instance instance,
                  const PP_Rect& css_rect,
                  float device_scale = 1.0f);
  void ChangeFocus(PP_Instance instance, bool has_focus);
  // Delivered only for requested classes; for filtered classes the result
  // is the plug-in's, others count as handled.
  InputResult SendInputEvent(PP_Instance instance,
                             const PP_InputEventData& event);
  // A page message, given in the var_json form.
  void SendMessage(PP_Instance instance, const nlohmann::json& message);

  // Posted messages, oldest first.
  std::vector<PostedMessage> TakeMessages();
  // Removes and returns the first queued message that matches; waits for
  // one up to `timeout`.
  bool WaitForMessage(const std::function<bool(const PostedMessage&)>& match,
                      std::chrono::milliseconds timeout,
                      PostedMessage* out);

  // The last frame presented by the bound surface; false before any.
  bool GetFrame(PP_Instance instance, Frame* frame);
  // Waits until the instance presented a frame with serial >= `serial`;
  // `frame` (a copy of its pixels) and `presented` (its serial) may be null.
  bool WaitForFrame(PP_Instance instance,
                    uint64_t serial,
                    std::chrono::milliseconds timeout,
                    Frame* frame,
                    uint64_t* presented = nullptr);
  std::vector<CursorChange> cursor_changes(PP_Instance instance);

  // The instance's frames up to `serial` were shown, or will never be:
  // their paced flushes complete. Any thread.
  void FrameShown(PP_Instance instance, uint64_t serial);

  void SetFlushMode(FlushMode mode);
  // Completes held flushes with PP_OK; returns how many.
  int ReleaseHeldFlushes();
  int held_flushes();
  // While set, every 3D context creation fails (the plug-in sees a null
  // Graphics3D), so tests reach a plug-in's 2D fallback. Off by default.
  void SetRefuseGraphics3D(bool refuse);
  // Marks the instance's 3D contexts lost and tells the plug-in.
  void LoseGraphics3DContexts(PP_Instance instance);

  // Runs `task` on the main thread and waits for it.
  void RunOnMainThread(std::function<void()> task);
  // Waits until the main loop has run what is due now.
  void Sync();
  MainLoop& loop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Input events with the fields the type uses.
PP_InputEventData MakeMouseEvent(
    PP_InputEvent_Type type,
    int32_t x,
    int32_t y,
    PP_InputEvent_MouseButton button = PP_INPUTEVENT_MOUSEBUTTON_LEFT,
    int32_t click_count = 1,
    uint32_t modifiers = 0);
PP_InputEventData MakeWheelEvent(float dx, float dy);
PP_InputEventData MakeKeyEvent(PP_InputEvent_Type type,
                               uint32_t key_code,
                               const char* text = "");

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_HOST_PLUGIN_HOST_H_
