// Shared inside the host library: resources and the host's state.
#ifndef LORVAN_PLATFORM_PPAPI_HOST_HOST_INTERNAL_H_
#define LORVAN_PLATFORM_PPAPI_HOST_HOST_INTERNAL_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ppapi/host/plugin_host.h"

namespace lorvan::ppapi {

struct HostResource {
  enum Kind { kImage, kGraphics2D, kGraphics3D, kAudioConfig, kAudio };
  HostResource(Kind k, PP_Instance i) : kind(k), instance(i) {}
  virtual ~HostResource() = default;
  const Kind kind;
  const PP_Instance instance;
};

struct InstanceState {
  uint32_t requested = 0;
  uint32_t filtering = 0;
  std::shared_ptr<HostResource> bound;
  std::shared_ptr<const Frame> frame;  // the last presented, shared
  uint64_t serial = 0;
  std::vector<CursorChange> cursors;
};

struct PluginHost::State {
  explicit State(HostOptions o) : options(std::move(o)) {}

  HostOptions options;
  void* library = nullptr;
  const LorvanPPP* ppp = nullptr;
  LorvanPPP_ShutdownModuleFunc shutdown = nullptr;
  std::atomic<bool> shut_down{false};

  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  std::map<PP_Resource, std::pair<std::shared_ptr<HostResource>, int>>
      resources;
  PP_Resource next_resource = 1;
  std::map<PP_Instance, InstanceState> instances;
  PP_Instance next_instance = 1;
  std::deque<PostedMessage> messages;
  FlushMode flush_mode = FlushMode::kNormal;
  std::vector<PP_CompletionCallback> held_flushes;

  // Declared last: destroyed (and joined) first.
  std::unique_ptr<MainLoop> loop = std::make_unique<MainLoop>();
};

// The state of the live host; null when none.
PluginHost::State* HostState();

// Registers a resource with one plug-in reference.
PP_Resource AddResource(std::shared_ptr<HostResource> resource);
std::shared_ptr<HostResource> FindResource(PP_Resource id);
template <typename T>
std::shared_ptr<T> FindResourceOf(PP_Resource id, HostResource::Kind kind) {
  auto r = FindResource(id);
  if (!r || r->kind != kind)
    return nullptr;
  return std::static_pointer_cast<T>(r);
}

// Runs a completion callback on the main loop.
void PostCompletion(PP_CompletionCallback callback, int32_t result);
// Stores a presented frame for the instance if `surface` is bound to it.
void PresentFrame(const HostResource* surface, Frame frame, bool is_3d);

// 3D contexts (graphics_3d.cc).
PP_Resource Graphics3DCreate(PP_Instance instance, const int32_t* attribs);
int32_t Graphics3DResize(PP_Resource context, int32_t width, int32_t height);
int32_t Graphics3DSwap(PP_Resource context, PP_CompletionCallback callback);
bool Graphics3DMakeCurrent(PP_Resource context);
void Graphics3DMarkLost(HostResource* context);
const void* Gles2Interface();

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_HOST_HOST_INTERNAL_H_
