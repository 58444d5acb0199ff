// The live host of the process, its resource registry, and the core table.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "ppapi/host/host_internal.h"

namespace lorvan::ppapi {
namespace {

// Set while a PluginHost lives. Written only when no plug-in code runs
// (before Load, after the loop and the audio threads have stopped).
PluginHost::State* g_state = nullptr;

// Storage of frames no longer held, for the next ones. Two are enough for
// a surface whose frames the page socket holds while the next is made.
// Large boards allocate each frame instead: two spares of theirs would cost
// more memory than the allocation costs time.
constexpr size_t kSpareFrames = 2;
constexpr size_t kSpareFrameBytes = 16u << 20;
std::mutex g_spare_mutex;
std::vector<std::vector<uint8_t>>* g_spare = nullptr;

void KeepFrameBuffer(std::vector<uint8_t> pixels) {
  std::lock_guard<std::mutex> lock(g_spare_mutex);
  if (!g_spare)
    g_spare = new std::vector<std::vector<uint8_t>>();
  if (g_spare->size() < kSpareFrames && pixels.capacity() <= kSpareFrameBytes)
    g_spare->push_back(std::move(pixels));
}

}  // namespace

std::vector<uint8_t> TakeFrameBuffer() {
  std::lock_guard<std::mutex> lock(g_spare_mutex);
  if (!g_spare || g_spare->empty())
    return {};
  std::vector<uint8_t> pixels = std::move(g_spare->back());
  g_spare->pop_back();
  return pixels;
}

void AttachHost(PluginHost::State* state) {
  if (g_state) {
    LORVAN_LOG(kError, "PluginHost: one PluginHost per process at a time");
    std::abort();
  }
  g_state = state;
}

void DetachHost(PluginHost::State* state) {
  if (g_state == state)
    g_state = nullptr;
}

PluginHost::State* HostState() {
  return g_state;
}

InstanceState* FindInstance(PluginHost::State* s, PP_Instance instance) {
  auto it = s->instances.find(instance);
  return it == s->instances.end() ? nullptr : &it->second;
}

PP_Resource AddResource(std::shared_ptr<HostResource> resource) {
  PluginHost::State* s = g_state;
  if (!s)
    return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  PP_Resource id = s->next_resource++;
  s->resources[id] = {std::move(resource), 1};
  return id;
}

std::shared_ptr<HostResource> FindResource(PP_Resource id) {
  PluginHost::State* s = g_state;
  if (!s || !id)
    return nullptr;
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->resources.find(id);
  return it == s->resources.end() ? nullptr : it->second.first;
}

void PostCompletion(PP_CompletionCallback cb, int32_t result) {
  CoreCallOnMainThread(0, cb, result);
}

std::shared_ptr<const Frame> PresentFrame(const HostResource* surface,
                                          Frame frame,
                                          bool is_3d) {
  PluginHost::State* s = g_state;
  if (!s)
    return std::make_shared<const Frame>(std::move(frame));
  std::shared_ptr<const Frame> shared;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    InstanceState* known = FindInstance(s, surface->instance);
    if (!known || known->bound.get() != surface)
      return std::make_shared<const Frame>(std::move(frame));
    frame.serial = ++known->serial;
    shared = std::shared_ptr<const Frame>(
        new Frame(std::move(frame)), [](const Frame* done) {
          // Made non-const above; its pixels go on to the next frame.
          KeepFrameBuffer(std::move(const_cast<Frame*>(done)->bgra));
          delete done;
        });
    known->frame = shared;
  }
  s->changed.notify_all();
  if (s->options.on_presented)
    s->options.on_presented(surface->instance, is_3d, shared);
  if (s->options.on_frame) {
    PP_Instance instance = surface->instance;
    s->loop->PostTask([s, instance, is_3d, shared] {
      if (s->options.on_frame)
        s->options.on_frame(instance, is_3d, *shared);
    });
  }
  return shared;
}

namespace {

// Runs the paced flushes that `take` picks, on the main loop, oldest first.
// Called without the lock.
template <typename Pick>
void CompletePaced(PluginHost::State* s, Pick take) {
  std::vector<std::function<void(int32_t)>> due;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    auto& paced = s->paced_flushes;
    for (auto it = paced.begin(); it != paced.end();) {
      if (take(*it)) {
        due.push_back(std::move(it->complete));
        it = paced.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& complete : due)
    s->loop->PostTask([complete] { complete(PP_OK); });
}

}  // namespace

bool PaceFlush(PluginHost::State* s,
               PP_Instance instance,
               uint64_t serial,
               std::function<void(int32_t)> complete) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    InstanceState* known = FindInstance(s, instance);
    if (s->pacing_closed || serial == 0 || !known ||
        serial <= known->shown_serial)
      return false;
    id = s->next_paced_flush++;
    s->paced_flushes.push_back({id, instance, serial, std::move(complete)});
  }
  // A page that never answers must not stop the plug-in's paints.
  s->loop->PostTask(
      [s, id] {
        CompletePaced(s, [id](const PluginHost::State::PacedFlush& p) {
          return p.id == id;
        });
      },
      kPacedFlushMaxMs);
  return true;
}

void FrameShown(PluginHost::State* s, PP_Instance instance, uint64_t serial) {
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    InstanceState* known = FindInstance(s, instance);
    if (known)
      known->shown_serial = std::max(known->shown_serial, serial);
  }
  CompletePaced(s, [instance, serial](const PluginHost::State::PacedFlush& p) {
    return p.instance == instance && p.serial <= serial;
  });
}

void CoreAddRefResource(PP_Resource id) {
  PluginHost::State* s = g_state;
  if (!s)
    return;
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = s->resources.find(id);
  if (it != s->resources.end())
    ++it->second.second;
}

void CoreReleaseResource(PP_Resource id) {
  PluginHost::State* s = g_state;
  if (!s)
    return;
  std::shared_ptr<HostResource> last;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    auto it = s->resources.find(id);
    if (it == s->resources.end())
      return;
    if (--it->second.second == 0) {
      last = std::move(it->second.first);
      s->resources.erase(it);
    }
  }
  // `last` dies here, outside the lock (an audio stream joins its thread).
}

PP_Time CoreGetTime() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PP_TimeTicks CoreGetTimeTicks() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CoreCallOnMainThread(int32_t delay_ms,
                          PP_CompletionCallback cb,
                          int32_t result) {
  PluginHost::State* s = g_state;
  if (!s || !cb.func)
    return;
  s->loop->PostTask(
      [s, cb, result] {
        if (!s->shut_down.load())
          cb.func(cb.user_data, result);
      },
      delay_ms);
}

bool CoreIsMainThread() {
  PluginHost::State* s = g_state;
  return s && s->loop->RunsTasksOnCurrentThread();
}

}  // namespace lorvan::ppapi
