// Shared inside the host library: resources, the host's state, and the
// functions of the tables each part defines (one file per part, named below).
#ifndef LORVAN_PLATFORM_PPAPI_HOST_HOST_INTERNAL_H_
#define LORVAN_PLATFORM_PPAPI_HOST_HOST_INTERNAL_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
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
  uint64_t shown_serial = 0;  // the newest FrameShown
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
  bool refuse_graphics_3d = false;
  // Audio threads stopped from inside their own callback: they end by
  // themselves and are joined once ended, or at shutdown (audio.cc).
  struct StoppedAudioThread {
    std::thread thread;
    std::shared_ptr<const std::atomic<bool>> ended;
  };
  std::vector<StoppedAudioThread> stopped_audio_threads;
  // Completions of flushes kept by FlushMode::kHold, oldest first.
  std::vector<std::function<void(int32_t)>> held_flushes;
  // Completions of flushes waiting for their frame to be shown
  // (HostOptions::paces_flushes), oldest first.
  struct PacedFlush {
    uint64_t id;
    PP_Instance instance;
    uint64_t serial;
    std::function<void(int32_t)> complete;
  };
  std::vector<PacedFlush> paced_flushes;
  uint64_t next_paced_flush = 1;
  bool pacing_closed = false;  // at shutdown

  // Declared last: destroyed (and joined) first.
  std::unique_ptr<MainLoop> loop = std::make_unique<MainLoop>();
};

// The state of `instance` while it lives, or null; the caller holds
// `s->mutex` (host_state.cc).
InstanceState* FindInstance(PluginHost::State* s, PP_Instance instance);

// The live host (host_state.cc). A process has at most one: the plug-in's
// tables are plain C functions without a context argument, so they find the
// host here. AttachHost aborts when another host is live.
void AttachHost(PluginHost::State* state);
void DetachHost(PluginHost::State* state);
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
// Returns the frame as shared with the instance's record (also when the
// surface is not the bound one).
std::shared_ptr<const Frame> PresentFrame(const HostResource* surface,
                                          Frame frame,
                                          bool is_3d);
// Keeps the completion of a flush that presented frame `serial` until the
// frame is shown (PluginHost::FrameShown) or kPacedFlushMaxMs passed; false
// when it was shown already (or nothing was presented), and the caller
// completes it itself.
bool PaceFlush(PluginHost::State* s,
               PP_Instance instance,
               uint64_t serial,
               std::function<void(int32_t)> complete);
// PluginHost::FrameShown.
void FrameShown(PluginHost::State* s, PP_Instance instance, uint64_t serial);
// Pixel storage of a presented frame nobody holds any more, or an empty
// vector: presenting reuses it instead of allocating a frame each time.
std::vector<uint8_t> TakeFrameBuffer();

// Core (host_state.cc).
void CoreAddRefResource(PP_Resource resource);
void CoreReleaseResource(PP_Resource resource);
PP_Time CoreGetTime();
PP_TimeTicks CoreGetTimeTicks();
void CoreCallOnMainThread(int32_t delay_ms,
                          PP_CompletionCallback callback,
                          int32_t result);
bool CoreIsMainThread();

// Vars (ppb_var.cc).
void VarAddRef(PP_Var var);
void VarRelease(PP_Var var);
PP_Var VarFromUtf8(const char* data, uint32_t length);
const char* VarToUtf8(PP_Var var, uint32_t* length);
PP_Var VarArrayCreate();
PP_Var VarArrayGet(PP_Var array, uint32_t index);
bool VarArraySet(PP_Var array, uint32_t index, PP_Var value);
uint32_t VarArrayGetLength(PP_Var array);
bool VarArraySetLength(PP_Var array, uint32_t length);
PP_Var VarDictionaryCreate();
PP_Var VarDictionaryGet(PP_Var dict, PP_Var key);
bool VarDictionarySet(PP_Var dict, PP_Var key, PP_Var value);
void VarDictionaryDelete(PP_Var dict, PP_Var key);
bool VarDictionaryHasKey(PP_Var dict, PP_Var key);
PP_Var VarDictionaryGetKeys(PP_Var dict);
PP_Var VarArrayBufferCreate(uint32_t byte_length);
bool VarArrayBufferByteLength(PP_Var buffer, uint32_t* byte_length);
void* VarArrayBufferMap(PP_Var buffer);
void VarArrayBufferUnmap(PP_Var buffer);

// Instance (ppb_instance.cc).
void InstancePostMessage(PP_Instance instance, PP_Var message);
bool InstanceBindGraphics(PP_Instance instance, PP_Resource device);
int32_t InstanceRequestInputEvents(PP_Instance instance, uint32_t classes);
int32_t InstanceRequestFilteringInputEvents(PP_Instance instance,
                                            uint32_t classes);
void InstanceClearInputEventRequest(PP_Instance instance, uint32_t classes);
bool InstanceSetCursor(PP_Instance instance,
                       int32_t type,
                       PP_Resource image,
                       const PP_Point* hot_spot);

// Image data and 2D surfaces (graphics_2d.cc).
int32_t ImageDataNativeFormat();
bool ImageDataFormatSupported(int32_t format);
PP_Resource ImageDataCreate(PP_Instance instance,
                            int32_t format,
                            const PP_Size* size,
                            bool init_to_zero);
bool ImageDataDescribe(PP_Resource image, PP_ImageDataDesc* desc);
void* ImageDataMap(PP_Resource image);
void ImageDataUnmap(PP_Resource image);
// A copy of an image's pixels in its own format; false when `image` is none.
bool ImageDataRead(PP_Resource image, int32_t* format, Frame* pixels);
PP_Resource Graphics2DCreate(PP_Instance instance,
                             const PP_Size* size,
                             bool is_always_opaque);
bool Graphics2DDescribe(PP_Resource graphics,
                        PP_Size* size,
                        bool* is_always_opaque);
void Graphics2DPaintImageData(PP_Resource graphics,
                              PP_Resource image,
                              const PP_Point* top_left,
                              const PP_Rect* src_rect);
void Graphics2DReplaceContents(PP_Resource graphics, PP_Resource image);
int32_t Graphics2DFlush(PP_Resource graphics, PP_CompletionCallback callback);
bool Graphics2DSetScale(PP_Resource graphics, float scale);
float Graphics2DGetScale(PP_Resource graphics);

// 3D contexts (graphics_3d.cc).
PP_Resource Graphics3DCreate(PP_Instance instance, const int32_t* attribs);
int32_t Graphics3DResize(PP_Resource context, int32_t width, int32_t height);
int32_t Graphics3DSwap(PP_Resource context, PP_CompletionCallback callback);
bool Graphics3DMakeCurrent(PP_Resource context);
void Graphics3DMarkLost(HostResource* context);
const void* Gles2Interface();

// Audio (audio.cc).
int32_t AudioRecommendSampleRate(PP_Instance instance);
uint32_t AudioRecommendSampleFrameCount(PP_Instance instance,
                                        int32_t sample_rate,
                                        uint32_t requested);
PP_Resource AudioConfigCreate(PP_Instance instance,
                              int32_t sample_rate,
                              uint32_t sample_frame_count);
bool AudioConfigGet(PP_Resource config,
                    int32_t* sample_rate,
                    uint32_t* sample_frame_count);
PP_Resource AudioCreate(PP_Instance instance,
                        PP_Resource config,
                        PPB_Audio_Callback callback,
                        void* user_data);
bool AudioStartPlayback(PP_Resource audio);
bool AudioStopPlayback(PP_Resource audio);
// Stops a stream the host ends on the plug-in's behalf.
void AudioStop(HostResource* audio);
// Joins the threads of streams stopped from their own callbacks; after the
// streams are stopped, before the library goes.
void AudioJoinStoppedThreads();

// The host's tables by name (interface_table.cc).
const void* GetInterface(const char* name);

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_HOST_HOST_INTERNAL_H_
