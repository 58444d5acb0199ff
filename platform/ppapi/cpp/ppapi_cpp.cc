// The pp:: classes over the host table, and the library's exported entries.
#include <algorithm>
#include <string_view>

#include "ppapi/c/gles2.h"
#include "ppapi/cpp/audio.h"
#include "ppapi/cpp/browser.h"
#include "ppapi/cpp/completion_callback.h"
#include "ppapi/cpp/core.h"
#include "ppapi/cpp/graphics_2d.h"
#include "ppapi/cpp/graphics_3d.h"
#include "ppapi/cpp/graphics_3d_client.h"
#include "ppapi/cpp/image_data.h"
#include "ppapi/cpp/input_event.h"
#include "ppapi/cpp/instance.h"
#include "ppapi/cpp/module.h"
#include "ppapi/cpp/mouse_cursor.h"

namespace pp {
namespace {

// Host function table, set by LorvanPPP_InitializeModule before the module is created and null
// until then. The wrappers below test it, directly or through a null resource id, so that without
// a host they do nothing or return a fallback.
const LorvanPPB* g_browser = nullptr;
// Module's constructor and destructor keep this in step with the object's life, and the exported
// entries set it as well.
Module* g_module = nullptr;

const LorvanPPB* B() {
  return g_browser;
}

}  // namespace

namespace internal {
const LorvanPPB* Browser() {
  return g_browser;
}
}  // namespace internal

// Core.

void Core::CallOnMainThread(int32_t delay,
                            const CompletionCallback& cc,
                            int32_t result) {
  if (B())
    B()->call_on_main_thread(delay, cc.pp_completion_callback(), result);
}
bool Core::IsMainThread() {
  return B() && B()->is_main_thread();
}
PP_Time Core::GetTime() {
  return B() ? B()->get_time() : 0;
}
PP_TimeTicks Core::GetTimeTicks() {
  return B() ? B()->get_time_ticks() : 0;
}
void Core::AddRefResource(PP_Resource r) {
  if (B() && r)
    B()->add_ref_resource(r);
}
void Core::ReleaseResource(PP_Resource r) {
  if (B() && r)
    B()->release_resource(r);
}

// Makes an immediate outcome reach a callback that is not optional. PP_OK_COMPLETIONPENDING means
// the host will run the callback later, so nothing is posted; for other results, such as
// PP_ERROR_BADRESOURCE from Flush() on a null surface, the callback is posted to the main thread
// with that result. The result is returned unchanged either way.
int32_t CompletionCallback::MayForce(int32_t result) const {
  if (result != PP_OK_COMPLETIONPENDING && !IsOptional() && B())
    B()->call_on_main_thread(0, cc_, result);
  return result;
}

CompletionCallback BlockUntilComplete() {
  return CompletionCallback();
}

// Handles and resources.

InstanceHandle::InstanceHandle(Instance* instance)
    : id_(instance ? instance->pp_instance() : 0) {}
InstanceHandle::InstanceHandle(const Instance* instance)
    : id_(instance ? instance->pp_instance() : 0) {}

// Each non-null Resource owns one host reference, so a copy takes its own.
Resource::Resource(const Resource& other) : id_(other.id_) {
  if (id_ && B())
    B()->add_ref_resource(id_);
}
Resource& Resource::operator=(const Resource& other) {
  if (this != &other) {
    // The new reference is taken before Clear() drops the old one. If two Resources alone hold the
    // same id, its count goes 2, 3, 2 and does not dip.
    if (other.id_ && B())
      B()->add_ref_resource(other.id_);
    Clear();
    id_ = other.id_;
  }
  return *this;
}
Resource::Resource(Resource&& other) noexcept : id_(other.id_) {
  // The reference moves with the id: zeroing the source keeps its destructor from releasing it.
  other.id_ = 0;
}
Resource& Resource::operator=(Resource&& other) noexcept {
  if (this != &other) {
    Clear();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}
Resource::~Resource() {
  Clear();
}
// Adopts the reference that a host create call returns, so no add_ref_resource follows; adding one
// would leave a count that no destructor drops.
void Resource::PassRefFromConstructor(PP_Resource id) {
  Clear();
  id_ = id;
}
void Resource::Clear() {
  if (id_ && B())
    B()->release_resource(id_);
  id_ = 0;
}

// Input.

MouseInputEvent::MouseInputEvent(const InputEvent& event) {
  // An event of another type leaves data_ as the default constructor set it, so the result is
  // null. The context menu type is tested apart from the down-to-leave range, which is why the
  // base's range constructor is not used.
  int32_t t = event.GetType();
  if ((t >= PP_INPUTEVENT_TYPE_MOUSEDOWN &&
       t <= PP_INPUTEVENT_TYPE_MOUSELEAVE) ||
      t == PP_INPUTEVENT_TYPE_CONTEXTMENU)
    data_ = event.data();
}

// Image data.

ImageData::ImageData(const InstanceHandle& instance,
                     PP_ImageDataFormat format,
                     const Size& size,
                     bool init_to_zero) {
  if (!B())
    return;
  PP_Size s = size.pp_size();
  PassRefFromConstructor(
      B()->image_data_create(instance.pp_instance(), format, &s, init_to_zero));
  // The description supplies the stride that GetAddr32() needs, so the pixels are mapped only once
  // it is filled in. If describing fails, data() stays null although is_null() is false.
  if (!is_null() && B()->image_data_describe(pp_resource(), &desc_))
    data_ = B()->image_data_map(pp_resource());
}

PP_ImageDataFormat ImageData::GetNativeImageDataFormat() {
  return B() ? static_cast<PP_ImageDataFormat>(B()->image_data_native_format())
             : PP_IMAGEDATAFORMAT_BGRA_PREMUL;
}
bool ImageData::IsImageDataFormatSupported(PP_ImageDataFormat format) {
  return B() && B()->image_data_format_supported(format);
}
// Steps y rows of stride bytes, then x pixels of 4 bytes: with a stride of 64, (3, 2) is at byte 2
// * 64 + 3 * 4 = 140. A row may be padded, so width * 4 cannot replace the stride.
const uint32_t* ImageData::GetAddr32(const Point& c) const {
  return reinterpret_cast<const uint32_t*>(static_cast<const char*>(data_) +
                                           c.y() * stride() + c.x() * 4);
}
uint32_t* ImageData::GetAddr32(const Point& c) {
  return reinterpret_cast<uint32_t*>(static_cast<char*>(data_) +
                                     c.y() * stride() + c.x() * 4);
}

// Leaves the checks on type, image and hot spot to the host; here the arguments are only
// unwrapped. A default image is sent as resource 0.
bool MouseCursor::SetCursor(const InstanceHandle& instance,
                            PP_MouseCursor_Type type,
                            const ImageData& image,
                            const Point& hot_spot) {
  PP_Point hot = hot_spot.pp_point();
  return B() && B()->set_cursor(instance.pp_instance(), type,
                                image.pp_resource(), &hot);
}

// 2D graphics.

Graphics2D::Graphics2D(const InstanceHandle& instance,
                       const Size& size,
                       bool is_always_opaque)
    : size_(size) {
  if (!B())
    return;
  PP_Size s = size.pp_size();
  PassRefFromConstructor(
      B()->graphics2d_create(instance.pp_instance(), &s, is_always_opaque));
  // When the host refuses the surface, the requested size is cleared so that it is not taken for a
  // real one.
  if (is_null())
    size_ = Size();
}
void Graphics2D::PaintImageData(const ImageData& image, const Point& top_left) {
  // The constructor sets an id only after finding the host, so this test also covers a null B().
  if (is_null())
    return;
  PP_Point p = top_left.pp_point();
  B()->graphics2d_paint_image_data(pp_resource(), image.pp_resource(), &p,
                                   nullptr);
}
void Graphics2D::PaintImageData(const ImageData& image,
                                const Point& top_left,
                                const Rect& src_rect) {
  if (is_null())
    return;
  PP_Point p = top_left.pp_point();
  PP_Rect r = src_rect.pp_rect();
  B()->graphics2d_paint_image_data(pp_resource(), image.pp_resource(), &p, &r);
}
void Graphics2D::ReplaceContents(ImageData* image) {
  if (is_null() || !image)
    return;
  B()->graphics2d_replace_contents(pp_resource(), image->pp_resource());
}
int32_t Graphics2D::Flush(const CompletionCallback& cc) {
  // A null surface still goes through MayForce(), so a required callback hears of the failure too.
  if (is_null())
    return cc.MayForce(PP_ERROR_BADRESOURCE);
  return cc.MayForce(
      B()->graphics2d_flush(pp_resource(), cc.pp_completion_callback()));
}
bool Graphics2D::SetScale(float scale) {
  return !is_null() && B()->graphics2d_set_scale(pp_resource(), scale);
}
float Graphics2D::GetScale() {
  return is_null() ? 1.0f : B()->graphics2d_get_scale(pp_resource());
}

// 3D graphics.

Graphics3D::Graphics3D(const InstanceHandle& instance,
                       const int32_t attrib_list[]) {
  if (B())
    PassRefFromConstructor(
        B()->graphics3d_create(instance.pp_instance(), attrib_list));
}
int32_t Graphics3D::ResizeBuffers(int32_t width, int32_t height) {
  if (is_null())
    return PP_ERROR_BADRESOURCE;
  return B()->graphics3d_resize_buffers(pp_resource(), width, height);
}
int32_t Graphics3D::SwapBuffers(const CompletionCallback& cc) {
  if (is_null())
    return cc.MayForce(PP_ERROR_BADRESOURCE);
  return cc.MayForce(
      B()->graphics3d_swap_buffers(pp_resource(), cc.pp_completion_callback()));
}

// Registers for NotifyGraphics3DContextLost() and unregisters in the destructor, so the instance
// must outlive the client. That holds when a class lists Instance before this base, as bases are
// destroyed in reverse order.
Graphics3DClient::Graphics3DClient(Instance* instance) : instance_(instance) {
  if (instance_)
    instance_->AddGraphics3DClient(this);
}
Graphics3DClient::~Graphics3DClient() {
  if (instance_)
    instance_->RemoveGraphics3DClient(this);
}

// Audio.

AudioConfig::AudioConfig(const InstanceHandle& instance,
                         PP_AudioSampleRate sample_rate,
                         uint32_t sample_frame_count) {
  if (!B())
    return;
  PassRefFromConstructor(B()->audio_config_create(
      instance.pp_instance(), sample_rate, sample_frame_count));
  // The rate and frame count are recorded only if the host accepted the config; otherwise they
  // keep their initial values.
  if (!is_null()) {
    sample_rate_ = sample_rate;
    sample_frame_count_ = sample_frame_count;
  }
}
PP_AudioSampleRate AudioConfig::RecommendSampleRate(
    const InstanceHandle& instance) {
  return B() ? static_cast<PP_AudioSampleRate>(
                   B()->audio_recommend_sample_rate(instance.pp_instance()))
             : PP_AUDIOSAMPLERATE_NONE;
}
uint32_t AudioConfig::RecommendSampleFrameCount(const InstanceHandle& instance,
                                                PP_AudioSampleRate rate,
                                                uint32_t requested) {
  return B() ? B()->audio_recommend_sample_frame_count(instance.pp_instance(),
                                                       rate, requested)
             : 0;
}

// callback and user_data go to the host as they are, so what user_data points to must live as long
// as the callback can run.
Audio::Audio(const InstanceHandle& instance,
             const AudioConfig& config,
             PPB_Audio_Callback callback,
             void* user_data)
    : config_(config) {
  if (B())
    PassRefFromConstructor(B()->audio_create(
        instance.pp_instance(), config.pp_resource(), callback, user_data));
}
bool Audio::StartPlayback() {
  return !is_null() && B()->audio_start_playback(pp_resource());
}
bool Audio::StopPlayback() {
  return !is_null() && B()->audio_stop_playback(pp_resource());
}

// Module.

Module::Module() {
  // Set here, before a derived constructor's body runs, so Module::Get() already works there.
  g_module = this;
}
Module::~Module() {
  if (g_module == this)
    g_module = nullptr;
}
Module* Module::Get() {
  return g_module;
}
bool Module::Init() {
  return true;
}
const void* Module::GetBrowserInterface(const char* name) {
  return get_interface_ ? get_interface_(name) : nullptr;
}
Instance* Module::InstanceForPPInstance(PP_Instance instance) {
  auto it = instances_.find(instance);
  return it == instances_.end() ? nullptr : it->second;
}
// The id and lookup function are stored before Init(), because a plug-in's Init() may call
// pp_module() or GetBrowserInterface().
bool Module::InternalInit(PP_Module module, LorvanGetInterface get) {
  pp_module_ = module;
  get_interface_ = get;
  return Init();
}
void Module::AddInstance(PP_Instance id, Instance* instance) {
  instances_[id] = instance;
}
void Module::RemoveInstance(PP_Instance id) {
  instances_.erase(id);
}

// Instance.

Instance::Instance(PP_Instance instance) : pp_instance_(instance) {}
// Unregisters itself, so deleting an instance is enough to stop later host calls from finding it.
// Module::Get() is null if the module went first.
Instance::~Instance() {
  if (Module::Get())
    Module::Get()->RemoveInstance(pp_instance_);
}
bool Instance::Init(uint32_t, const char*[], const char*[]) {
  return true;
}
// Both overloads are virtual: a plug-in that overrides this one without calling the base no longer
// gets the rect version.
void Instance::DidChangeView(const View& view) {
  DidChangeView(view.GetRect(), view.GetClipRect());
}
void Instance::DidChangeView(const Rect&, const Rect&) {}
void Instance::DidChangeFocus(bool) {}
bool Instance::HandleInputEvent(const InputEvent&) {
  return false;
}
bool Instance::HandleDocumentLoad(const URLLoader&) {
  return false;
}
void Instance::HandleMessage(const Var&) {}
void Instance::PostMessage(const Var& message) {
  if (B())
    B()->post_message(pp_instance_, message.pp_var());
}
bool Instance::BindGraphics(const Graphics2D& graphics) {
  return B() && B()->bind_graphics(pp_instance_, graphics.pp_resource());
}
bool Instance::BindGraphics(const Graphics3D& graphics) {
  return B() && B()->bind_graphics(pp_instance_, graphics.pp_resource());
}
int32_t Instance::RequestInputEvents(uint32_t classes) {
  return B() ? B()->request_input_events(pp_instance_, classes)
             : PP_ERROR_FAILED;
}
int32_t Instance::RequestFilteringInputEvents(uint32_t classes) {
  return B() ? B()->request_filtering_input_events(pp_instance_, classes)
             : PP_ERROR_FAILED;
}
void Instance::ClearInputEventRequest(uint32_t classes) {
  if (B())
    B()->clear_input_event_request(pp_instance_, classes);
}
void Instance::AddGraphics3DClient(Graphics3DClient* client) {
  graphics_3d_clients_.push_back(client);
}
void Instance::RemoveGraphics3DClient(Graphics3DClient* client) {
  graphics_3d_clients_.erase(std::remove(graphics_3d_clients_.begin(),
                                         graphics_3d_clients_.end(), client),
                             graphics_3d_clients_.end());
}
void Instance::NotifyGraphics3DContextLost() {
  // Loops over a copy, since a callback that adds or removes clients would otherwise invalidate
  // the iterators.
  auto clients = graphics_3d_clients_;
  for (Graphics3DClient* c : clients)
    c->Graphics3DContextLost();
}

namespace {

// Null when there is no module or the id is unknown; the entries below then ignore the call or
// return false.
Instance* Find(PP_Instance id) {
  return Module::Get() ? Module::Get()->InstanceForPPInstance(id) : nullptr;
}

bool DidCreate(PP_Instance id,
               uint32_t argc,
               const char* argn[],
               const char* argv[]) {
  if (!Module::Get())
    return false;
  Instance* instance = Module::Get()->CreateInstance(id);
  if (!instance)
    return false;
  // Registered before Init(), so host calls that arrive for this id while Init() runs can find the
  // instance.
  Module::Get()->AddInstance(id, instance);
  if (!instance->Init(argc, argn, argv)) {
    // ~Instance() also takes the id out of the map, provided CreateInstance() passed the same id
    // to the Instance constructor.
    delete instance;
    return false;
  }
  return true;
}
void DidDestroy(PP_Instance id) {
  delete Find(id);
}
void DidChangeView(PP_Instance id, const PP_ViewData* view) {
  if (Instance* i = Find(id))
    i->DidChangeView(View(*view));
}
void DidChangeFocus(PP_Instance id, bool focus) {
  if (Instance* i = Find(id))
    i->DidChangeFocus(focus);
}
bool HandleInputEvent(PP_Instance id, const PP_InputEventData* event) {
  Instance* i = Find(id);
  return i && i->HandleInputEvent(InputEvent(*event));
}
void HandleMessage(PP_Instance id, PP_Var message) {
  // Var(message) takes a reference of its own, so the host's is not released here and a handler
  // may keep a copy.
  if (Instance* i = Find(id))
    i->HandleMessage(Var(message));
}
void ContextLost(PP_Instance id) {
  if (Instance* i = Find(id))
    i->NotifyGraphics3DContextLost();
}

// Filled by position, so the order must match the fields of LorvanPPP.
const LorvanPPP kPluginTable = {
    &DidCreate,        &DidDestroy,    &DidChangeView, &DidChangeFocus,
    &HandleInputEvent, &HandleMessage, &ContextLost};

}  // namespace
}  // namespace pp

extern "C" {

// Order matters: the host table comes first since constructors run by CreateModule() may already
// use it, then the module is made, then InternalInit() gives it the lookup function and runs the
// plug-in's Init(). A module whose Init() refuses is deleted at once, and the host gets an error.
__attribute__((visibility("default"))) int32_t LorvanPPP_InitializeModule(
    PP_Module module,
    LorvanGetInterface get) {
  pp::g_browser = static_cast<const LorvanPPB*>(get(LORVAN_PPB_INTERFACE));
  if (!pp::g_browser)
    return PP_ERROR_NOINTERFACE;
  pp::Module* m = pp::CreateModule();
  if (!m)
    return PP_ERROR_FAILED;
  pp::g_module = m;
  if (!m->InternalInit(module, get)) {
    delete m;
    pp::g_module = nullptr;
    return PP_ERROR_FAILED;
  }
  return PP_OK;
}

__attribute__((visibility("default"))) const void* LorvanPPP_GetInterface(
    const char* name) {
  // A null name must not reach string_view, whose constructor would read through it. The
  // comparison is by content, not by pointer.
  std::string_view n(name ? name : "");
  return n == LORVAN_PPP_INTERFACE ? &pp::kPluginTable : nullptr;
}

// g_browser stays set, so resources and vars released by the module's destructor still reach the
// host.
__attribute__((visibility("default"))) void LorvanPPP_ShutdownModule() {
  delete pp::Module::Get();
  pp::g_module = nullptr;
}

void glSetCurrentContextPPAPI(PP_Resource context) {
  if (pp::g_browser)
    pp::g_browser->graphics3d_make_current(context);
}

}  // extern "C"
