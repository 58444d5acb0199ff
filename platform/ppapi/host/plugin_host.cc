/*
 * Loads one plug-in, from a library or from the program itself, and drives its instances. Calls
 * into the plug-in's table run on the main loop's thread through Invoke, so callers block until
 * the plug-in has answered. State shared with other threads, such as instances, resources,
 * messages and frames, is guarded by one mutex, which is released before plug-in code runs. Tests
 * and embedders read results back through the waiting and taking methods. Load or LoadOwnEntries
 * has to succeed before instances can be made, and the destructor undoes it all in a fixed order.
 */
#include "ppapi/host/plugin_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <type_traits>

#include "ppapi/host/host_internal.h"
#include "ppapi/var/var_json.h"
#include "ppapi/var/var_store.h"

namespace lorvan::ppapi {
namespace {

// The result is a bit to test against the classes an instance asked for. An unknown type gives 0,
// which SendInputEvent answers as not delivered.
uint32_t ClassOf(int32_t type) {
  switch (type) {
    case PP_INPUTEVENT_TYPE_MOUSEDOWN:
    case PP_INPUTEVENT_TYPE_MOUSEUP:
    case PP_INPUTEVENT_TYPE_MOUSEMOVE:
    case PP_INPUTEVENT_TYPE_MOUSEENTER:
    case PP_INPUTEVENT_TYPE_MOUSELEAVE:
    case PP_INPUTEVENT_TYPE_CONTEXTMENU:
      return PP_INPUTEVENT_CLASS_MOUSE;
    case PP_INPUTEVENT_TYPE_WHEEL:
      return PP_INPUTEVENT_CLASS_WHEEL;
    case PP_INPUTEVENT_TYPE_RAWKEYDOWN:
    case PP_INPUTEVENT_TYPE_KEYDOWN:
    case PP_INPUTEVENT_TYPE_KEYUP:
    case PP_INPUTEVENT_TYPE_CHAR:
      return PP_INPUTEVENT_CLASS_KEYBOARD;
    default:
      return 0;
  }
}

// Runs `call` on the plug-in's thread when a plug-in is loaded and
// `instance` is one of its live instances, else answers `otherwise`: the
// plug-in is never called for an instance it does not have. Known is
// decided on that thread, after the calls queued before this one (a destroy
// among them).
template <typename Call>
auto OnKnownInstance(PluginHost::State* s,
                     PP_Instance instance,
                     std::invoke_result_t<Call> otherwise,
                     Call call) {
  if (!s->ppp)
    return otherwise;
  return s->loop->Invoke([&] {
    {
      // The lock ends before `call` runs. The mutex is not recursive, and calls such as the one in
      // DestroyInstance take it again.
      std::lock_guard<std::mutex> lock(s->mutex);
      if (!FindInstance(s, instance))
        return otherwise;
    }
    return call();
  });
}

}  // namespace

PluginHost::PluginHost(HostOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
  AttachHost(state_.get());
}

// The order matters: pending flushes are aborted, instances destroyed and the module shut down,
// all on the plug-in's thread. Then resources go, then the loop, and the library is closed last.
PluginHost::~PluginHost() {
  State* s = state_.get();
  if (s->ppp) {
    s->loop->Invoke([s] {
      // Held and paced flushes end as a closing page ends them: aborted,
      // oldest first, while their instances still live. Flushes made
      // meanwhile are neither held nor paced.
      std::vector<std::function<void(int32_t)>> held;
      {
        // The callbacks are moved out under the lock and run after it is released, so one that
        // needs the mutex does not block itself.
        std::lock_guard<std::mutex> lock(s->mutex);
        held.swap(s->held_flushes);
        s->flush_mode = FlushMode::kNormal;
        for (auto& paced : s->paced_flushes)
          held.push_back(std::move(paced.complete));
        s->paced_flushes.clear();
        s->pacing_closed = true;
      }
      for (auto& complete : held)
        complete(PP_ERROR_ABORTED);
      // The ids are copied so that did_destroy runs without the lock and outside any walk over the
      // map, which its callbacks could change.
      std::vector<PP_Instance> ids;
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        for (auto& [id, st] : s->instances)
          ids.push_back(id);
      }
      for (PP_Instance id : ids)
        s->ppp->did_destroy(id);
      if (s->shutdown)
        s->shutdown();
      s->shut_down = true;
      return 0;
    });
  }
  // Set here as well for a host that never loaded a plug-in and so skipped the block above.
  s->shut_down = true;
  std::map<PP_Resource, std::pair<std::shared_ptr<HostResource>, int>> left;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Swapping empties the shared map under the lock, while the resources themselves are released
    // later without it.
    left.swap(s->resources);
    s->instances.clear();
  }
  // Streams are told to stop before their threads are joined below; a join on a stream still
  // playing could wait without end.
  for (auto& [id, r] : left) {
    if (r.first->kind == HostResource::kAudio)
      AudioStop(r.first.get());
  }
  left.clear();
  AudioJoinStoppedThreads();
  // Kept in a local because state_ is gone by the time the library is closed. Closing comes last
  // since tasks and callbacks destroyed with the loop and the state may still refer to code in the
  // library.
  void* library = s->library;
  s->loop.reset();
  DetachHost(s);
  state_.reset();
  if (library)
    dlclose(library);
}

namespace {

// Initialises the module whose entries `lib` holds; `lib` is closed on
// failure. `name` names it in errors.
bool InitModule(PluginHost::State* s,
                void* lib,
                const std::string& name,
                std::string* error) {
  // The host's fields are set only at the end of InitModule, so after a failure the host is still
  // empty and another load can be tried.
  auto fail = [&](const std::string& why) {
    dlclose(lib);
    if (error)
      *error = why;
    return false;
  };
  auto init = reinterpret_cast<LorvanPPP_InitializeModuleFunc>(
      dlsym(lib, LORVAN_PPP_INITIALIZE_MODULE));
  auto get = reinterpret_cast<LorvanPPP_GetInterfaceFunc>(
      dlsym(lib, LORVAN_PPP_GET_INTERFACE));
  auto shutdown = reinterpret_cast<LorvanPPP_ShutdownModuleFunc>(
      dlsym(lib, LORVAN_PPP_SHUTDOWN_MODULE));
  // The shutdown entry is optional; the other two are required.
  if (!init || !get)
    return fail(name + " is not a plug-in library");
  // Initialisation runs on the plug-in's main thread, as do the later calls for its instances. The
  // 1 is the module id the plug-in receives.
  int32_t result = s->loop->Invoke([&] { return init(1, &GetInterface); });
  const LorvanPPP* ppp =
      result == PP_OK ? static_cast<const LorvanPPP*>(get(LORVAN_PPP_INTERFACE))
                      : nullptr;
  if (!ppp) {
    // The module did initialise but offers no usable table, so it is shut down before its library
    // is closed. After a failed initialisation there is nothing to shut down.
    if (result == PP_OK && shutdown)
      s->loop->Invoke([&] {
        shutdown();
        return 0;
      });
    return fail(name + ": module initialisation failed");
  }
  s->library = lib;
  s->ppp = ppp;
  s->shutdown = shutdown;
  return true;
}

}  // namespace

bool PluginHost::Load(const std::string& path, std::string* error) {
  State* s = state_.get();
  if (s->library) {
    if (error)
      *error = "a plug-in is already loaded";
    return false;
  }
  // An empty path would name this program: that is LoadOwnEntries.
  void* lib =
      path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    // Read at once, because dlerror reports the latest failure and a later dl call could replace
    // it.
    const char* e = path.empty() ? nullptr : dlerror();
    if (error)
      *error = e ? e : "cannot load " + path;
    return false;
  }
  return InitModule(s, lib, path, error);
}

bool PluginHost::LoadOwnEntries(std::string* error) {
  State* s = state_.get();
  if (s->library) {
    if (error)
      *error = "a plug-in is already loaded";
    return false;
  }
  // A null path opens the program itself, so the entries are found only if the program exports
  // them. The handle is closed like that of a library.
  void* self = dlopen(nullptr, RTLD_NOW);
  if (!self) {
    if (error)
      *error = "cannot open this program's symbols";
    return false;
  }
  return InitModule(s, self, "this program", error);
}

PP_Instance PluginHost::CreateInstance(
    const std::vector<std::pair<std::string, std::string>>& attributes) {
  State* s = state_.get();
  if (!s->ppp)
    return 0;
  return s->loop->Invoke([&]() -> PP_Instance {
    PP_Instance id;
    {
      // The instance is registered before did_create so that calls the plug-in makes from inside
      // it, such as asking for input events, find the instance. If the plug-in refuses, the entry
      // is removed again, but the counter has moved on: after a refused 5 the next id is 6.
      std::lock_guard<std::mutex> lock(s->mutex);
      id = s->next_instance++;
      s->instances[id];
    }
    // These point into the caller's strings, which stay alive because Invoke waits. The plug-in
    // has to copy what it wants to keep after did_create.
    std::vector<const char*> names, values;
    for (const auto& [n, v] : attributes) {
      names.push_back(n.c_str());
      values.push_back(v.c_str());
    }
    bool ok = s->ppp->did_create(id, static_cast<uint32_t>(names.size()),
                                 names.data(), values.data());
    if (!ok) {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->instances.erase(id);
      return 0;
    }
    return id;
  });
}

void PluginHost::DestroyInstance(PP_Instance instance) {
  State* s = state_.get();
  OnKnownInstance(s, instance, 0, [&] {
    // The plug-in is told first, while the instance is still registered, so its cleanup can still
    // use it.
    s->ppp->did_destroy(instance);
    // Shared pointers keep the streams alive between the release of the lock and AudioStop.
    std::vector<std::shared_ptr<HostResource>> audio;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->instances.erase(instance);
      for (auto& [id, r] : s->resources)
        if (r.first->instance == instance &&
            r.first->kind == HostResource::kAudio)
          audio.push_back(r.first);
    }
    // A stream the plug-in forgot must not call into a gone instance.
    for (auto& a : audio)
      AudioStop(a.get());
    return 0;
  });
}

std::vector<PP_Instance> PluginHost::instances() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<PP_Instance> ids;
  for (auto& [id, st] : state_->instances)
    ids.push_back(id);
  return ids;
}

void PluginHost::ChangeView(PP_Instance instance, const PP_ViewData& view) {
  State* s = state_.get();
  OnKnownInstance(s, instance, 0, [&] {
    s->ppp->did_change_view(instance, &view);
    return 0;
  });
}

void PluginHost::ChangeView(PP_Instance instance,
                            const PP_Rect& css_rect,
                            float device_scale) {
  PP_ViewData view{};
  view.rect = css_rect;
  // The clip is relative to the view's own corner, so the whole view is visible: a rect at 20,30
  // of size 100x50 gets a clip at 0,0 of size 100x50.
  view.clip_rect = {{0, 0}, css_rect.size};
  view.device_scale = device_scale;
  view.css_scale = 1.0f;
  view.is_visible = true;
  view.is_page_visible = true;
  ChangeView(instance, view);
}

void PluginHost::ChangeFocus(PP_Instance instance, bool has_focus) {
  State* s = state_.get();
  OnKnownInstance(s, instance, 0, [&] {
    s->ppp->did_change_focus(instance, has_focus);
    return 0;
  });
}

// An event reaches the plug-in only if its class was requested, plainly or with filtering. The
// plug-in's answer counts only for a filtering request: if it returns false, the result is
// kNotHandled there but kHandled for a plain one. When a class has both, filtering decides.
InputResult PluginHost::SendInputEvent(PP_Instance instance,
                                       const PP_InputEventData& event) {
  State* s = state_.get();
  return OnKnownInstance(s, instance, InputResult::kNotDelivered, [&] {
    uint32_t cls = ClassOf(event.type);
    bool filtered, requested;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      // Looked up again because OnKnownInstance released the lock after its own check.
      InstanceState* known = FindInstance(s, instance);
      if (!known || cls == 0)
        return InputResult::kNotDelivered;
      filtered = (known->filtering & cls) != 0;
      requested = (known->requested & cls) != 0;
    }
    if (!filtered && !requested)
      return InputResult::kNotDelivered;
    bool handled = s->ppp->handle_input_event(instance, &event);
    if (filtered && !handled)
      return InputResult::kNotHandled;
    return InputResult::kHandled;
  });
}

void PluginHost::SendMessage(PP_Instance instance,
                             const nlohmann::json& message) {
  State* s = state_.get();
  OnKnownInstance(s, instance, 0, [&] {
    // The var is made on the plug-in's thread and held until handle_message has returned.
    ScopedVar var(JsonToVar(message));
    s->ppp->handle_message(instance, var.get());
    return 0;
  });
}

std::vector<PostedMessage> PluginHost::TakeMessages() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::vector<PostedMessage> out(state_->messages.begin(),
                                 state_->messages.end());
  state_->messages.clear();
  return out;
}

bool PluginHost::WaitForMessage(
    const std::function<bool(const PostedMessage&)>& match,
    std::chrono::milliseconds timeout,
    PostedMessage* out) {
  State* s = state_.get();
  // As the lock is held while `match` runs, `match` must not call a host method that takes the
  // same mutex. An empty `match` accepts the first message.
  std::unique_lock<std::mutex> lock(s->mutex);
  // Fixed once, so wake-ups for other changes do not lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    for (auto it = s->messages.begin(); it != s->messages.end(); ++it) {
      if (!match || match(*it)) {
        if (out)
          *out = std::move(*it);
        s->messages.erase(it);
        return true;
      }
    }
    if (s->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look happens on the next turn only if something changed.
      for (auto it = s->messages.begin(); it != s->messages.end(); ++it) {
        if (!match || match(*it)) {
          if (out)
            *out = std::move(*it);
          s->messages.erase(it);
          return true;
        }
      }
      return false;
    }
  }
}

bool PluginHost::GetFrame(PP_Instance instance, Frame* frame) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  InstanceState* known = FindInstance(state_.get(), instance);
  if (!known || !known->frame)
    return false;
  if (frame)
    *frame = *known->frame;
  return true;
}

bool PluginHost::WaitForFrame(PP_Instance instance,
                              uint64_t serial,
                              std::chrono::milliseconds timeout,
                              Frame* frame,
                              uint64_t* presented) {
  State* s = state_.get();
  std::unique_lock<std::mutex> lock(s->mutex);
  InstanceState* known = nullptr;
  // The lookup is repeated on each wake-up, since the instance may have gone meanwhile. A later
  // frame also counts: waiting for serial 5 succeeds when 7 is there, and `presented` then says 7.
  // The lock is still held afterwards, so `known` stays valid for the copies below.
  bool ok = s->changed.wait_for(lock, timeout, [&] {
    known = FindInstance(s, instance);
    return known && known->frame && known->frame->serial >= serial;
  });
  if (ok && frame)
    *frame = *known->frame;
  if (ok && presented)
    *presented = known->frame->serial;
  return ok;
}

std::vector<CursorChange> PluginHost::cursor_changes(PP_Instance instance) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  InstanceState* known = FindInstance(state_.get(), instance);
  return known ? known->cursors : std::vector<CursorChange>();
}

// The full qualification reaches the free function; the bare name would find this method and call
// it again.
void PluginHost::FrameShown(PP_Instance instance, uint64_t serial) {
  ::lorvan::ppapi::FrameShown(state_.get(), instance, serial);
}

void PluginHost::SetFlushMode(FlushMode mode) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->flush_mode = mode;
}

void PluginHost::SetRefuseGraphics3D(bool refuse) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->refuse_graphics_3d = refuse;
}

int PluginHost::ReleaseHeldFlushes() {
  std::vector<std::function<void(int32_t)>> held;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    held.swap(state_->held_flushes);
  }
  // Completions are posted, not called, so they run on the plug-in's thread and may still be
  // pending on return. Each task takes a copy, and the count is that of flushes released.
  for (auto& complete : held)
    state_->loop->PostTask([complete] { complete(PP_OK); });
  return static_cast<int>(held.size());
}

int PluginHost::held_flushes() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<int>(state_->held_flushes.size());
}

void PluginHost::LoseGraphics3DContexts(PP_Instance instance) {
  State* s = state_.get();
  std::vector<std::shared_ptr<HostResource>> contexts;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    for (auto& [id, r] : s->resources)
      if (r.first->instance == instance &&
          r.first->kind == HostResource::kGraphics3D)
        contexts.push_back(r.first);
  }
  for (auto& c : contexts)
    Graphics3DMarkLost(c.get());
  if (!contexts.empty() && s->ppp) {
    // One notice goes out per call, however many contexts the instance had. The task may run late,
    // so it checks for shutdown first, and the plug-in may leave this entry null.
    s->loop->PostTask([s, instance] {
      if (!s->shut_down.load() && s->ppp->graphics3d_context_lost)
        s->ppp->graphics3d_context_lost(instance);
    });
  }
}

// Blocks until the task has run; called on the loop's own thread, it runs the task at once.
void PluginHost::RunOnMainThread(std::function<void()> task) {
  state_->loop->Invoke([&] {
    task();
    return 0;
  });
}

void PluginHost::Sync() {
  state_->loop->Sync();
}

MainLoop& PluginHost::loop() {
  return *state_->loop;
}

PP_InputEventData MakeMouseEvent(PP_InputEvent_Type type,
                                 int32_t x,
                                 int32_t y,
                                 PP_InputEvent_MouseButton button,
                                 int32_t click_count,
                                 uint32_t modifiers) {
  PP_InputEventData e{};
  e.type = type;
  e.time_stamp = CoreGetTimeTicks();
  e.mouse_button = button;
  e.mouse_position = {x, y};
  e.click_count = click_count;
  e.modifiers = modifiers;
  return e;
}

PP_InputEventData MakeWheelEvent(float dx, float dy) {
  PP_InputEventData e{};
  e.type = PP_INPUTEVENT_TYPE_WHEEL;
  e.time_stamp = CoreGetTimeTicks();
  e.mouse_button = PP_INPUTEVENT_MOUSEBUTTON_NONE;
  e.wheel_delta = {dx, dy};
  // One tick is 40 units of delta: a dy of 40 gives 1 tick and -20 gives -0.5.
  e.wheel_ticks = {dx / 40.0f, dy / 40.0f};
  return e;
}

PP_InputEventData MakeKeyEvent(PP_InputEvent_Type type,
                               uint32_t key_code,
                               const char* text) {
  PP_InputEventData e{};
  e.type = type;
  e.time_stamp = CoreGetTimeTicks();
  e.mouse_button = PP_INPUTEVENT_MOUSEBUTTON_NONE;
  e.key_code = key_code;
  // Text too long for the fixed array is cut, and the result is always terminated. A null text
  // counts as empty, since printing a null with %s is undefined.
  std::snprintf(e.character_text, sizeof(e.character_text), "%s",
                text ? text : "");
  return e;
}

}  // namespace lorvan::ppapi
