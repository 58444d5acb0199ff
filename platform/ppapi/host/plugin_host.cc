#include "ppapi/host/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "ppapi/c/gles2.h"
#include "ppapi/host/host_internal.h"
#include "ppapi/var/var_json.h"
#include "ppapi/var/var_store.h"

namespace lorvan::ppapi {
namespace {

PluginHost::State* g_state = nullptr;

constexpr int32_t kMaxSide = 16384;

bool SizeOk(const PP_Size* s) {
  return s && s->width > 0 && s->height > 0 && s->width <= kMaxSide &&
         s->height <= kMaxSide;
}

// Resources.

struct ImageRes : HostResource {
  ImageRes(PP_Instance i, int32_t f, int32_t w, int32_t h)
      : HostResource(kImage, i),
        format(f),
        width(w),
        height(h),
        stride(w * 4),
        pixels(static_cast<size_t>(w) * h * 4, 0) {}
  const int32_t format, width, height, stride;
  std::vector<uint8_t> pixels;
};

struct Graphics2DRes : HostResource {
  Graphics2DRes(PP_Instance i, int32_t w, int32_t h, bool o)
      : HostResource(kGraphics2D, i),
        width(w),
        height(h),
        opaque(o),
        backing(static_cast<size_t>(w) * h * 4, 0) {}
  struct Op {
    std::shared_ptr<ImageRes> image;
    PP_Point top_left{0, 0};
    bool has_src = false;
    PP_Rect src{};
    bool replace = false;
  };
  const int32_t width, height;
  const bool opaque;
  float scale = 1.0f;
  std::vector<uint8_t> backing;
  std::vector<Op> ops;
  bool in_flight = false;
};

struct AudioConfigRes : HostResource {
  AudioConfigRes(PP_Instance i, int32_t r, uint32_t f)
      : HostResource(kAudioConfig, i), rate(r), frames(f) {}
  const int32_t rate;
  const uint32_t frames;
};

struct AudioRes : HostResource {
  AudioRes(PP_Instance i,
           int32_t r,
           uint32_t f,
           PPB_Audio_Callback cb,
           void* ud)
      : HostResource(kAudio, i),
        rate(r),
        frames(f),
        callback(cb),
        user_data(ud) {}
  ~AudioRes() override { Stop(); }

  bool Start(const HostOptions& options) {
    std::lock_guard<std::mutex> lock(control);
    if (thread.joinable())
      return true;
    sink = options.audio_sink_factory ? options.audio_sink_factory()
                                      : MakeSystemAudioSink();
    clock = options.audio_clock ? options.audio_clock
                                : std::make_shared<SteadyAudioClock>();
    if (!sink || !sink->Open(rate, 2))
      return false;
    stop = false;
    thread = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(control);
    if (!thread.joinable())
      return;
    stop = true;
    clock->Interrupt();
    if (thread.get_id() == std::this_thread::get_id()) {
      // Stopped from its own callback: let the loop end by itself.
      thread.detach();
      return;
    }
    thread.join();
    sink->Close();
  }

  void Run() {
    std::vector<int16_t> buffer(static_cast<size_t>(frames) * 2);
    const int64_t start = clock->NowMicros();
    uint64_t done = 0;
    while (!stop.load()) {
      std::memset(buffer.data(), 0, buffer.size() * 2);
      callback(buffer.data(), frames * 4, user_data);
      if (stop.load())
        break;
      sink->Write(buffer.data(), frames);
      done += frames;
      if (!sink->paces_itself()) {
        int64_t due = start + static_cast<int64_t>(done * 1000000 / rate);
        if (!clock->WaitUntil(due, stop))
          break;
      }
    }
  }

  const int32_t rate;
  const uint32_t frames;
  const PPB_Audio_Callback callback;
  void* const user_data;
  std::mutex control;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::unique_ptr<AudioSink> sink;
  std::shared_ptr<AudioClock> clock;
};

// Copies a rectangle of `image` into the surface at `dst` + the rectangle's
// origin, clipped to both, converting RGBA to BGRA.
void Blit(Graphics2DRes* g, const ImageRes* image, PP_Rect src, PP_Point dst) {
  int32_t sx = std::max({0, src.point.x, -dst.x});
  int32_t sy = std::max({0, src.point.y, -dst.y});
  int32_t ex =
      std::min({image->width, src.point.x + src.size.width, g->width - dst.x});
  int32_t ey = std::min(
      {image->height, src.point.y + src.size.height, g->height - dst.y});
  if (sx >= ex || sy >= ey)
    return;
  const size_t row_bytes = static_cast<size_t>(ex - sx) * 4;
  for (int32_t y = sy; y < ey; ++y) {
    const uint8_t* p =
        image->pixels.data() + static_cast<size_t>(y) * image->stride + sx * 4;
    uint8_t* q = g->backing.data() +
                 (static_cast<size_t>(dst.y + y) * g->width + dst.x + sx) * 4;
    if (image->format != PP_IMAGEDATAFORMAT_RGBA_PREMUL) {
      std::memcpy(q, p, row_bytes);
      continue;
    }
    for (size_t i = 0; i < row_bytes; i += 4) {
      q[i] = p[i + 2];
      q[i + 1] = p[i + 1];
      q[i + 2] = p[i];
      q[i + 3] = p[i + 3];
    }
  }
}

// Table functions.

void AddRefResource(PP_Resource id) {
  if (!g_state)
    return;
  std::lock_guard<std::mutex> lock(g_state->mutex);
  auto it = g_state->resources.find(id);
  if (it != g_state->resources.end())
    ++it->second.second;
}

void ReleaseResource(PP_Resource id) {
  if (!g_state)
    return;
  std::shared_ptr<HostResource> last;
  {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    auto it = g_state->resources.find(id);
    if (it == g_state->resources.end())
      return;
    if (--it->second.second == 0) {
      last = std::move(it->second.first);
      g_state->resources.erase(it);
    }
  }
  // `last` dies here, outside the lock (an audio stream joins its thread).
}

PP_Time GetTime() {
  return std::chrono::duration<double>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PP_TimeTicks GetTimeTicks() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CallOnMainThread(int32_t delay_ms,
                      PP_CompletionCallback cb,
                      int32_t result) {
  if (!g_state || !cb.func)
    return;
  PluginHost::State* s = g_state;
  s->loop->PostTask(
      [s, cb, result] {
        if (!s->shut_down.load())
          cb.func(cb.user_data, result);
      },
      delay_ms);
}

bool IsMainThread() {
  return g_state && g_state->loop->RunsTasksOnCurrentThread();
}

void VarAddRef(PP_Var v) {
  AddRefVar(v);
}
void VarRelease(PP_Var v) {
  ReleaseVar(v);
}
PP_Var VarFromUtf8(const char* data, uint32_t length) {
  return MakeString(std::string_view(data ? data : "", data ? length : 0));
}
const char* VarToUtf8(PP_Var v, uint32_t* length) {
  const std::string* s = StringOf(v);
  if (length)
    *length = s ? static_cast<uint32_t>(s->size()) : 0;
  return s ? s->c_str() : nullptr;
}
PP_Var ArrayCreate() {
  return MakeArray();
}
PP_Var ArrayGetF(PP_Var a, uint32_t i) {
  return ArrayGet(a, i);
}
bool ArraySetF(PP_Var a, uint32_t i, PP_Var v) {
  return ArraySet(a, i, v);
}
uint32_t ArrayLengthF(PP_Var a) {
  return ArrayLength(a);
}
bool ArraySetLengthF(PP_Var a, uint32_t n) {
  return ArraySetLength(a, n);
}
PP_Var DictCreate() {
  return MakeDictionary();
}
PP_Var DictGet(PP_Var d, PP_Var k) {
  const std::string* key = StringOf(k);
  return key ? DictionaryGet(d, *key) : MakeUndefined();
}
bool DictSet(PP_Var d, PP_Var k, PP_Var v) {
  const std::string* key = StringOf(k);
  return key && DictionarySet(d, *key, v);
}
void DictDelete(PP_Var d, PP_Var k) {
  if (const std::string* key = StringOf(k))
    DictionaryDelete(d, *key);
}
bool DictHasKey(PP_Var d, PP_Var k) {
  const std::string* key = StringOf(k);
  return key && DictionaryHasKey(d, *key);
}
PP_Var DictGetKeys(PP_Var d) {
  if (d.type != PP_VARTYPE_DICTIONARY)
    return MakeNull();
  PP_Var a = MakeArray();
  uint32_t i = 0;
  for (const std::string& k : DictionaryKeys(d)) {
    PP_Var s = MakeString(k);
    ArraySet(a, i++, s);
    ReleaseVar(s);
  }
  return a;
}
PP_Var BufferCreate(uint32_t n) {
  return MakeArrayBuffer(n);
}
bool BufferLength(PP_Var v, uint32_t* n) {
  auto* b = BufferOf(v);
  if (!b)
    return false;
  *n = static_cast<uint32_t>(b->size());
  return true;
}
void* BufferMap(PP_Var v) {
  auto* b = BufferOf(v);
  if (!b)
    return nullptr;
  // A zero-length buffer still maps to a valid address.
  return b->empty() ? static_cast<void*>(b) : b->data();
}
void BufferUnmap(PP_Var) {}

void PostMessageF(PP_Instance instance, PP_Var message) {
  PluginHost::State* s = g_state;
  if (!s)
    return;
  PostedMessage m;
  m.instance = instance;
  m.data = VarToJson(message);
  if (s->options.on_message)
    s->options.on_message(m);
  if (!s->options.queue_messages)
    return;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->messages.push_back(std::move(m));
  }
  s->changed.notify_all();
}

bool BindGraphics(PP_Instance instance, PP_Resource device) {
  if (!g_state)
    return false;
  std::shared_ptr<HostResource> r;
  if (device) {
    r = FindResource(device);
    if (!r || r->instance != instance ||
        (r->kind != HostResource::kGraphics2D &&
         r->kind != HostResource::kGraphics3D))
      return false;
  }
  std::lock_guard<std::mutex> lock(g_state->mutex);
  auto it = g_state->instances.find(instance);
  if (it == g_state->instances.end())
    return false;
  it->second.bound = std::move(r);
  return true;
}

int32_t RequestInput(PP_Instance instance, uint32_t classes, bool filtering) {
  if (!g_state)
    return PP_ERROR_FAILED;
  std::lock_guard<std::mutex> lock(g_state->mutex);
  auto it = g_state->instances.find(instance);
  if (it == g_state->instances.end())
    return PP_ERROR_BADARGUMENT;
  if (filtering) {
    it->second.filtering |= classes;
    it->second.requested &= ~classes;
  } else {
    it->second.requested |= classes;
    it->second.filtering &= ~classes;
  }
  return PP_OK;
}
int32_t RequestInputEvents(PP_Instance i, uint32_t c) {
  return RequestInput(i, c, false);
}
int32_t RequestFilteringInputEvents(PP_Instance i, uint32_t c) {
  return RequestInput(i, c, true);
}
void ClearInputEventRequest(PP_Instance instance, uint32_t classes) {
  if (!g_state)
    return;
  std::lock_guard<std::mutex> lock(g_state->mutex);
  auto it = g_state->instances.find(instance);
  if (it != g_state->instances.end()) {
    it->second.requested &= ~classes;
    it->second.filtering &= ~classes;
  }
}

bool SetCursor(PP_Instance instance,
               int32_t type,
               PP_Resource image,
               const PP_Point* hot) {
  if (!g_state)
    return false;
  CursorChange change;
  change.instance = instance;
  change.type = type;
  if (type == PP_MOUSECURSOR_TYPE_CUSTOM) {
    auto img = FindResourceOf<ImageRes>(image, HostResource::kImage);
    if (!img || img->format != PP_IMAGEDATAFORMAT_BGRA_PREMUL ||
        img->width > 32 || img->height > 32 || !hot || hot->x < 0 ||
        hot->y < 0 || hot->x >= img->width || hot->y >= img->height)
      return false;
    change.hot_spot = *hot;
    change.image.width = img->width;
    change.image.height = img->height;
    change.image.stride = img->stride;
    change.image.bgra = img->pixels;
  } else if (type < 0 || type > PP_MOUSECURSOR_TYPE_NONE + 5) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_state->mutex);
    auto it = g_state->instances.find(instance);
    if (it == g_state->instances.end())
      return false;
    it->second.cursors.push_back(change);
  }
  if (g_state->options.on_cursor)
    g_state->options.on_cursor(change);
  return true;
}

int32_t NativeFormat() {
  return PP_IMAGEDATAFORMAT_BGRA_PREMUL;
}
bool FormatSupported(int32_t f) {
  return f == PP_IMAGEDATAFORMAT_BGRA_PREMUL ||
         f == PP_IMAGEDATAFORMAT_RGBA_PREMUL;
}
PP_Resource ImageCreate(PP_Instance instance,
                        int32_t format,
                        const PP_Size* size,
                        bool) {
  if (!FormatSupported(format) || !SizeOk(size))
    return 0;
  // Always zeroed: handing out stale memory is never wanted.
  return AddResource(
      std::make_shared<ImageRes>(instance, format, size->width, size->height));
}
bool ImageDescribe(PP_Resource id, PP_ImageDataDesc* desc) {
  auto img = FindResourceOf<ImageRes>(id, HostResource::kImage);
  if (!img || !desc)
    return false;
  desc->format = img->format;
  desc->size = {img->width, img->height};
  desc->stride = img->stride;
  return true;
}
void* ImageMap(PP_Resource id) {
  auto img = FindResourceOf<ImageRes>(id, HostResource::kImage);
  return img ? img->pixels.data() : nullptr;
}
void ImageUnmap(PP_Resource) {}

PP_Resource G2DCreate(PP_Instance instance, const PP_Size* size, bool opaque) {
  if (!SizeOk(size))
    return 0;
  return AddResource(std::make_shared<Graphics2DRes>(instance, size->width,
                                                     size->height, opaque));
}
bool G2DDescribe(PP_Resource id, PP_Size* size, bool* opaque) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  if (!g)
    return false;
  if (size)
    *size = {g->width, g->height};
  if (opaque)
    *opaque = g->opaque;
  return true;
}
void G2DPaint(PP_Resource id,
              PP_Resource image,
              const PP_Point* top_left,
              const PP_Rect* src) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  auto img = FindResourceOf<ImageRes>(image, HostResource::kImage);
  if (!g || !img || !top_left)
    return;
  Graphics2DRes::Op op;
  op.image = img;
  op.top_left = *top_left;
  op.has_src = src != nullptr;
  if (src)
    op.src = *src;
  std::lock_guard<std::mutex> lock(g_state->mutex);
  g->ops.push_back(std::move(op));
}
void G2DReplace(PP_Resource id, PP_Resource image) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  auto img = FindResourceOf<ImageRes>(image, HostResource::kImage);
  if (!g || !img || img->width != g->width || img->height != g->height)
    return;
  Graphics2DRes::Op op;
  op.image = img;
  op.replace = true;
  std::lock_guard<std::mutex> lock(g_state->mutex);
  g->ops.push_back(std::move(op));
}

int32_t G2DFlush(PP_Resource id, PP_CompletionCallback cb) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  if (!g)
    return PP_ERROR_BADRESOURCE;
  if (!cb.func)
    return IsMainThread() ? PP_ERROR_BLOCKS_MAIN_THREAD : PP_ERROR_NOTSUPPORTED;
  PluginHost::State* s = g_state;
  Frame frame;
  FlushMode mode;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (g->in_flight)
      return PP_ERROR_INPROGRESS;
    mode = s->flush_mode;
    if (mode == FlushMode::kRefuse)
      return PP_ERROR_FAILED;
    for (const auto& op : g->ops) {
      PP_Rect all{{0, 0}, {op.image->width, op.image->height}};
      if (op.replace)
        Blit(g.get(), op.image.get(), all, {0, 0});
      else
        Blit(g.get(), op.image.get(), op.has_src ? op.src : all, op.top_left);
    }
    g->ops.clear();
    g->in_flight = true;
    frame.width = g->width;
    frame.height = g->height;
    frame.stride = g->width * 4;
    frame.bgra = g->backing;
    frame.scale = g->scale;
    frame.opaque = g->opaque;
  }
  PresentFrame(g.get(), std::move(frame), false);
  std::weak_ptr<Graphics2DRes> weak = g;
  PP_CompletionCallback done = cb;
  auto complete = [s, weak, done](int32_t result) {
    if (auto live = weak.lock()) {
      std::lock_guard<std::mutex> lock(s->mutex);
      live->in_flight = false;
    }
    if (!s->shut_down.load())
      done.func(done.user_data, result);
  };
  if (mode == FlushMode::kHold) {
    // Held completions keep the surface alive through a small trampoline.
    struct Held {
      std::function<void(int32_t)> run;
    };
    auto* h = new Held{complete};
    PP_CompletionCallback held{
        [](void* ud, int32_t r) {
          std::unique_ptr<Held> own(static_cast<Held*>(ud));
          own->run(r);
        },
        h, 0};
    std::lock_guard<std::mutex> lock(s->mutex);
    s->held_flushes.push_back(held);
    return PP_OK_COMPLETIONPENDING;
  }
  int32_t result = mode == FlushMode::kFail ? PP_ERROR_FAILED : PP_OK;
  s->loop->PostTask([complete, result] { complete(result); });
  return PP_OK_COMPLETIONPENDING;
}

bool G2DSetScale(PP_Resource id, float scale) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  if (!g || !(scale > 0.0f))
    return false;
  std::lock_guard<std::mutex> lock(g_state->mutex);
  g->scale = scale;
  return true;
}
float G2DGetScale(PP_Resource id) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  if (!g)
    return 0.0f;
  std::lock_guard<std::mutex> lock(g_state->mutex);
  return g->scale;
}

bool RateOk(int32_t rate) {
  return rate == PP_AUDIOSAMPLERATE_44100 || rate == PP_AUDIOSAMPLERATE_48000;
}
int32_t AudioRecommendRate(PP_Instance) {
  return PP_AUDIOSAMPLERATE_48000;
}
uint32_t AudioRecommendFrames(PP_Instance, int32_t, uint32_t requested) {
  return std::clamp<uint32_t>(requested, PP_AUDIOMINSAMPLEFRAMECOUNT,
                              PP_AUDIOMAXSAMPLEFRAMECOUNT);
}
PP_Resource AudioConfigCreate(PP_Instance instance,
                              int32_t rate,
                              uint32_t frames) {
  if (!RateOk(rate) || frames < PP_AUDIOMINSAMPLEFRAMECOUNT ||
      frames > PP_AUDIOMAXSAMPLEFRAMECOUNT)
    return 0;
  return AddResource(std::make_shared<AudioConfigRes>(instance, rate, frames));
}
bool AudioConfigGet(PP_Resource id, int32_t* rate, uint32_t* frames) {
  auto c = FindResourceOf<AudioConfigRes>(id, HostResource::kAudioConfig);
  if (!c)
    return false;
  if (rate)
    *rate = c->rate;
  if (frames)
    *frames = c->frames;
  return true;
}
PP_Resource AudioCreate(PP_Instance instance,
                        PP_Resource config,
                        PPB_Audio_Callback callback,
                        void* user_data) {
  auto c = FindResourceOf<AudioConfigRes>(config, HostResource::kAudioConfig);
  if (!c || !callback)
    return 0;
  return AddResource(std::make_shared<AudioRes>(instance, c->rate, c->frames,
                                                callback, user_data));
}
bool AudioStart(PP_Resource id) {
  auto a = FindResourceOf<AudioRes>(id, HostResource::kAudio);
  return a && g_state && a->Start(g_state->options);
}
bool AudioStop(PP_Resource id) {
  auto a = FindResourceOf<AudioRes>(id, HostResource::kAudio);
  if (!a)
    return false;
  a->Stop();
  return true;
}

const LorvanPPB kBrowserTable = {
    &AddRefResource,
    &ReleaseResource,
    &GetTime,
    &GetTimeTicks,
    &CallOnMainThread,
    &IsMainThread,
    &VarAddRef,
    &VarRelease,
    &VarFromUtf8,
    &VarToUtf8,
    &ArrayCreate,
    &ArrayGetF,
    &ArraySetF,
    &ArrayLengthF,
    &ArraySetLengthF,
    &DictCreate,
    &DictGet,
    &DictSet,
    &DictDelete,
    &DictHasKey,
    &DictGetKeys,
    &BufferCreate,
    &BufferLength,
    &BufferMap,
    &BufferUnmap,
    &PostMessageF,
    &BindGraphics,
    &RequestInputEvents,
    &RequestFilteringInputEvents,
    &ClearInputEventRequest,
    &SetCursor,
    &NativeFormat,
    &FormatSupported,
    &ImageCreate,
    &ImageDescribe,
    &ImageMap,
    &ImageUnmap,
    &G2DCreate,
    &G2DDescribe,
    &G2DPaint,
    &G2DReplace,
    &G2DFlush,
    &G2DSetScale,
    &G2DGetScale,
    &Graphics3DCreate,
    &Graphics3DResize,
    &Graphics3DSwap,
    &Graphics3DMakeCurrent,
    &AudioRecommendRate,
    &AudioRecommendFrames,
    &AudioConfigCreate,
    &AudioConfigGet,
    &AudioCreate,
    &AudioStart,
    &AudioStop,
};

const void* GetInterface(const char* name) {
  std::string_view n(name ? name : "");
  if (n == LORVAN_PPB_INTERFACE)
    return &kBrowserTable;
  if (n == PPB_OPENGLES2_INTERFACE)
    return Gles2Interface();
  return nullptr;
}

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

}  // namespace

PluginHost::State* HostState() {
  return g_state;
}

PP_Resource AddResource(std::shared_ptr<HostResource> resource) {
  if (!g_state)
    return 0;
  std::lock_guard<std::mutex> lock(g_state->mutex);
  PP_Resource id = g_state->next_resource++;
  g_state->resources[id] = {std::move(resource), 1};
  return id;
}

std::shared_ptr<HostResource> FindResource(PP_Resource id) {
  if (!g_state || !id)
    return nullptr;
  std::lock_guard<std::mutex> lock(g_state->mutex);
  auto it = g_state->resources.find(id);
  return it == g_state->resources.end() ? nullptr : it->second.first;
}

void PostCompletion(PP_CompletionCallback cb, int32_t result) {
  CallOnMainThread(0, cb, result);
}

void PresentFrame(const HostResource* surface, Frame frame, bool is_3d) {
  PluginHost::State* s = g_state;
  if (!s)
    return;
  std::shared_ptr<const Frame> shared;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    auto it = s->instances.find(surface->instance);
    if (it == s->instances.end() || it->second.bound.get() != surface)
      return;
    frame.serial = ++it->second.serial;
    shared = std::make_shared<const Frame>(std::move(frame));
    it->second.frame = shared;
  }
  s->changed.notify_all();
  if (s->options.on_frame) {
    PP_Instance instance = surface->instance;
    s->loop->PostTask([s, instance, is_3d, shared] {
      if (s->options.on_frame)
        s->options.on_frame(instance, is_3d, *shared);
    });
  }
}

PluginHost::PluginHost(HostOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
  g_state = state_.get();
}

PluginHost::~PluginHost() {
  State* s = state_.get();
  if (s->ppp) {
    s->loop->Invoke([s] {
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
  s->shut_down = true;
  std::map<PP_Resource, std::pair<std::shared_ptr<HostResource>, int>> left;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    left.swap(s->resources);
    s->instances.clear();
    for (auto& cb : s->held_flushes)
      s->loop->PostTask([cb] { cb.func(cb.user_data, PP_ERROR_ABORTED); });
    s->held_flushes.clear();
  }
  for (auto& [id, r] : left) {
    if (r.first->kind == HostResource::kAudio)
      static_cast<AudioRes*>(r.first.get())->Stop();
  }
  left.clear();
  void* library = s->library;
  s->loop.reset();
  g_state = nullptr;
  state_.reset();
  if (library)
    dlclose(library);
}

bool PluginHost::Load(const std::string& path, std::string* error) {
  State* s = state_.get();
  auto fail = [&](const std::string& why) {
    if (error)
      *error = why;
    return false;
  };
  if (s->library)
    return fail("a plug-in is already loaded");
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = dlerror();
    return fail(e ? e : "cannot load " + path);
  }
  auto init = reinterpret_cast<LorvanPPP_InitializeModuleFunc>(
      dlsym(lib, LORVAN_PPP_INITIALIZE_MODULE));
  auto get = reinterpret_cast<LorvanPPP_GetInterfaceFunc>(
      dlsym(lib, LORVAN_PPP_GET_INTERFACE));
  auto shutdown = reinterpret_cast<LorvanPPP_ShutdownModuleFunc>(
      dlsym(lib, LORVAN_PPP_SHUTDOWN_MODULE));
  if (!init || !get) {
    dlclose(lib);
    return fail(path + " is not a plug-in library");
  }
  int32_t result = s->loop->Invoke([&] { return init(1, &GetInterface); });
  const LorvanPPP* ppp =
      result == PP_OK ? static_cast<const LorvanPPP*>(get(LORVAN_PPP_INTERFACE))
                      : nullptr;
  if (!ppp) {
    if (result == PP_OK && shutdown)
      s->loop->Invoke([&] {
        shutdown();
        return 0;
      });
    dlclose(lib);
    return fail(path + ": module initialisation failed");
  }
  s->library = lib;
  s->ppp = ppp;
  s->shutdown = shutdown;
  return true;
}

PP_Instance PluginHost::CreateInstance(
    const std::vector<std::pair<std::string, std::string>>& attributes) {
  State* s = state_.get();
  if (!s->ppp)
    return 0;
  return s->loop->Invoke([&]() -> PP_Instance {
    PP_Instance id;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      id = s->next_instance++;
      s->instances[id];
    }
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
  if (!s->ppp)
    return;
  s->loop->Invoke([&] {
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (!s->instances.count(instance))
        return 0;
    }
    s->ppp->did_destroy(instance);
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
      static_cast<AudioRes*>(a.get())->Stop();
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
  if (!s->ppp)
    return;
  s->loop->Invoke([&] {
    s->ppp->did_change_view(instance, &view);
    return 0;
  });
}

void PluginHost::ChangeView(PP_Instance instance,
                            const PP_Rect& css_rect,
                            float device_scale) {
  PP_ViewData view{};
  view.rect = css_rect;
  view.clip_rect = {{0, 0}, css_rect.size};
  view.device_scale = device_scale;
  view.css_scale = 1.0f;
  view.is_visible = true;
  view.is_page_visible = true;
  ChangeView(instance, view);
}

void PluginHost::ChangeFocus(PP_Instance instance, bool has_focus) {
  State* s = state_.get();
  if (!s->ppp)
    return;
  s->loop->Invoke([&] {
    s->ppp->did_change_focus(instance, has_focus);
    return 0;
  });
}

InputResult PluginHost::SendInputEvent(PP_Instance instance,
                                       const PP_InputEventData& event) {
  State* s = state_.get();
  if (!s->ppp)
    return InputResult::kNotDelivered;
  return s->loop->Invoke([&] {
    uint32_t cls = ClassOf(event.type);
    bool filtered, requested;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      auto it = s->instances.find(instance);
      if (it == s->instances.end() || cls == 0)
        return InputResult::kNotDelivered;
      filtered = (it->second.filtering & cls) != 0;
      requested = (it->second.requested & cls) != 0;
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
  if (!s->ppp)
    return;
  s->loop->Invoke([&] {
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (!s->instances.count(instance))
        return 0;
    }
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
  std::unique_lock<std::mutex> lock(s->mutex);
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
  auto it = state_->instances.find(instance);
  if (it == state_->instances.end() || !it->second.frame)
    return false;
  if (frame)
    *frame = *it->second.frame;
  return true;
}

bool PluginHost::WaitForFrame(PP_Instance instance,
                              uint64_t serial,
                              std::chrono::milliseconds timeout,
                              Frame* frame) {
  State* s = state_.get();
  std::unique_lock<std::mutex> lock(s->mutex);
  bool ok = s->changed.wait_for(lock, timeout, [&] {
    auto it = s->instances.find(instance);
    return it != s->instances.end() && it->second.frame &&
           it->second.frame->serial >= serial;
  });
  if (ok && frame)
    *frame = *s->instances[instance].frame;
  return ok;
}

std::vector<CursorChange> PluginHost::cursor_changes(PP_Instance instance) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->instances.find(instance);
  return it == state_->instances.end() ? std::vector<CursorChange>()
                                       : it->second.cursors;
}

void PluginHost::SetFlushMode(FlushMode mode) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->flush_mode = mode;
}

int PluginHost::ReleaseHeldFlushes() {
  std::vector<PP_CompletionCallback> held;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    held.swap(state_->held_flushes);
  }
  for (auto& cb : held)
    state_->loop->PostTask([cb] { cb.func(cb.user_data, PP_OK); });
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
    s->loop->PostTask([s, instance] {
      if (!s->shut_down.load() && s->ppp->graphics3d_context_lost)
        s->ppp->graphics3d_context_lost(instance);
    });
  }
}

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
  e.time_stamp = GetTimeTicks();
  e.mouse_button = button;
  e.mouse_position = {x, y};
  e.click_count = click_count;
  e.modifiers = modifiers;
  return e;
}

PP_InputEventData MakeWheelEvent(float dx, float dy) {
  PP_InputEventData e{};
  e.type = PP_INPUTEVENT_TYPE_WHEEL;
  e.time_stamp = GetTimeTicks();
  e.mouse_button = PP_INPUTEVENT_MOUSEBUTTON_NONE;
  e.wheel_delta = {dx, dy};
  e.wheel_ticks = {dx / 40.0f, dy / 40.0f};
  return e;
}

PP_InputEventData MakeKeyEvent(PP_InputEvent_Type type,
                               uint32_t key_code,
                               const char* text) {
  PP_InputEventData e{};
  e.type = type;
  e.time_stamp = GetTimeTicks();
  e.mouse_button = PP_INPUTEVENT_MOUSEBUTTON_NONE;
  e.key_code = key_code;
  std::snprintf(e.character_text, sizeof(e.character_text), "%s",
                text ? text : "");
  return e;
}

}  // namespace lorvan::ppapi
