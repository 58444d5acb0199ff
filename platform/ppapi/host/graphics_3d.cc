// 3D contexts on EGL with Mesa's surfaceless platform. Each context draws
// into its own framebuffer object, which stands in for the default
// framebuffer (binding framebuffer 0 binds it). A swap reads the colour
// buffer back as the instance's frame.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

#include "ppapi/c/gles2.h"
#include "ppapi/host/host_internal.h"

namespace lorvan::ppapi {
namespace {

// The display stays EGL_NO_DISPLAY unless the whole start-up worked, and NewContext takes that as
// a sign that no context can be made.
struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
};

// The start-up runs once, on the first call, and its outcome is kept for the whole process, a
// failure included.
const Display& GetDisplay() {
  static const Display d = [] {
    Display out;
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display)
      return out;
    EGLDisplay dpy = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA,
                                          EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr))
      return out;
    if (!eglBindAPI(EGL_OPENGL_ES_API))
      return out;
    const EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                              EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Without configs (software rendering) contexts need none.
    if (!eglChooseConfig(dpy, attribs, &config, 1, &count) || count < 1)
      config = EGL_NO_CONFIG_KHR;
    // Stored only now, so that each early return above hands back an empty Display.
    out.display = dpy;
    out.config = config;
    return out;
  }();
  return d;
}

// A context passed as `share` gives the new one access to its renderbuffers; EGL_NO_CONTEXT makes
// it stand alone. Returns EGL_NO_CONTEXT on failure.
EGLContext NewContext(EGLContext share) {
  const Display& d = GetDisplay();
  if (d.display == EGL_NO_DISPLAY)
    return EGL_NO_CONTEXT;
  const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  return eglCreateContext(d.display, d.config, share, attribs);
}

// A plug-in's context together with its buffers and swap state. One thread at a time may hold
// `context`. The thread's Current keeps a reference meanwhile, so the destructor cannot run while
// the context is current through it.
struct Graphics3DRes : HostResource {
  Graphics3DRes(PP_Instance i, EGLContext c)
      : HostResource(kGraphics3D, i), context(c) {}
  ~Graphics3DRes() override {
    const Display& d = GetDisplay();
    if (reader != EGL_NO_CONTEXT)
      eglDestroyContext(d.display, reader);
    if (context != EGL_NO_CONTEXT)
      eglDestroyContext(d.display, context);
  }

  EGLContext context;
  EGLContext reader = EGL_NO_CONTEXT;  // shares objects, for other threads
  // The renderbuffers are shared with the reader context, but GL does not share framebuffer
  // objects, hence a separate reader_fbo that is valid only in the reader.
  GLuint fbo = 0, color = 0, depth_stencil = 0, reader_fbo = 0;
  // The requested size; the storage follows later when resize_pending is set.
  int32_t width = 1, height = 1;
  int32_t depth_bits = 0, stencil_bits = 0;
  bool alpha = true;
  // The GL objects need a current context, so the first MakeCurrent creates them and not the
  // constructor.
  bool set_up = false;
  std::atomic<bool> lost{false};
  // Set by the first read from another thread; from then on each draw call is finished at once.
  std::atomic<bool> cross_thread{false};
  std::atomic<bool> resize_pending{false};
  std::mutex mutex;  // owner, sizes, swap state
  // A default id means that no thread holds the context.
  std::thread::id owner;
  bool swap_in_flight = false;
};

// The context current on this thread. Keeps it alive while current.
struct Current {
  std::shared_ptr<Graphics3DRes> context;
  PP_Resource id = 0;
  // A thread that ends gives its context back, so that another thread can take it.
  ~Current() { Drop(); }
  void Drop() {
    if (!context)
      return;
    // Released in EGL before the owner is cleared: a thread that saw the context as free too early
    // would fail to make it current.
    eglMakeCurrent(GetDisplay().display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                   EGL_NO_CONTEXT);
    {
      std::lock_guard<std::mutex> lock(context->mutex);
      context->owner = std::thread::id();
    }
    // This may be the last reference, so it goes after the lock on the context's own mutex has
    // ended.
    context.reset();
    id = 0;
  }
};
thread_local Current t_current;

// Gives the existing renderbuffers storage of the present size. Their names do not change, so the
// attachments made in SetUp stay valid, but the old contents are lost. The context must be
// current.
void AllocateBuffers(Graphics3DRes* c) {
  glBindRenderbuffer(GL_RENDERBUFFER, c->color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, c->width, c->height);
  if (c->depth_stencil) {
    glBindRenderbuffer(GL_RENDERBUFFER, c->depth_stencil);
    // Depth and stencil together need the packed format. Depth alone gets 16 bits whatever was
    // asked for: a request for 24 and no stencil gives GL_DEPTH_COMPONENT16.
    GLenum format = c->depth_bits > 0 && c->stencil_bits > 0
                        ? GL_DEPTH24_STENCIL8_OES
                    : c->depth_bits > 0 ? GL_DEPTH_COMPONENT16
                                        : GL_STENCIL_INDEX8;
    glRenderbufferStorage(GL_RENDERBUFFER, format, c->width, c->height);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

// Runs once for a context, from MakeCurrent, with the context current and its mutex held.
void SetUp(Graphics3DRes* c) {
  glGenFramebuffers(1, &c->fbo);
  glGenRenderbuffers(1, &c->color);
  if (c->depth_bits > 0 || c->stencil_bits > 0)
    glGenRenderbuffers(1, &c->depth_stencil);
  AllocateBuffers(c);
  glBindFramebuffer(GL_FRAMEBUFFER, c->fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                            GL_RENDERBUFFER, c->color);
  if (c->depth_stencil) {
    // One renderbuffer serves either attachment point or both, depending on which bits were
    // requested.
    if (c->depth_bits > 0)
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                GL_RENDERBUFFER, c->depth_stencil);
    if (c->stencil_bits > 0)
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                GL_RENDERBUFFER, c->depth_stencil);
  }
  // A context first made current without a surface starts with an empty viewport, so the size is
  // set here.
  glViewport(0, 0, c->width, c->height);
  c->set_up = true;
}

// Makes `c` current on this thread; false when another thread holds it.
bool MakeCurrent(const std::shared_ptr<Graphics3DRes>& c, PP_Resource id) {
  if (t_current.context == c) {
    // The flag is taken before the lock, so a resize that arrives in between sets it again and the
    // next entry allocates once more.
    if (c->resize_pending.exchange(false)) {
      std::lock_guard<std::mutex> lock(c->mutex);
      AllocateBuffers(c.get());
    }
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->owner != std::thread::id() && c->owner != std::this_thread::get_id())
      return false;
  }
  // Frees the context this thread held before and clears its owner, which eglMakeCurrent alone
  // would not do.
  t_current.Drop();
  if (!eglMakeCurrent(GetDisplay().display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                      c->context))
    return false;
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->owner = std::this_thread::get_id();
    if (!c->set_up) {
      // SetUp allocates at the newest size, so an earlier resize needs no second allocation.
      c->resize_pending = false;
      SetUp(c.get());
    } else if (c->resize_pending.exchange(false)) {
      AllocateBuffers(c.get());
    }
  }
  glBindFramebuffer(GL_FRAMEBUFFER, c->fbo);
  t_current.context = c;
  t_current.id = id;
  return true;
}

// The gate for the drawing calls: makes the context current on this thread if needed. Null means
// that the id is unknown, the context is lost, another thread holds it or EGL refused; the call is
// then dropped.
Graphics3DRes* Enter(PP_Resource id) {
  // Repeated calls on the same context skip the resource lookup and the mutex. A pending resize
  // takes the slow way, where MakeCurrent applies it.
  if (t_current.id == id && t_current.context &&
      !t_current.context->resize_pending.load()) {
    return t_current.context->lost.load() ? nullptr : t_current.context.get();
  }
  auto c = FindResourceOf<Graphics3DRes>(id, HostResource::kGraphics3D);
  if (!c || c->lost.load() || !MakeCurrent(c, id))
    return nullptr;
  // The raw pointer outlives `c` because MakeCurrent left a reference in t_current.
  return c.get();
}

// Whether the GL reads BGRA as it is: then a read-back needs no swizzle.
bool ReadsBgra() {
  // The first call needs a current context, since glGetString has no answer without one. The
  // result is then used for all contexts.
  static const bool bgra = [] {
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return ext && std::strstr(ext, "GL_EXT_read_format_bgra") != nullptr;
  }();
  return bgra;
}

// One row of the read-back into the frame's byte order.
void CopyRow(const uint8_t* from,
             uint8_t* to,
             int32_t width,
             bool swizzle,
             bool opaque) {
  if (!swizzle && !opaque) {
    std::memcpy(to, from, static_cast<size_t>(width) * 4);
    return;
  }
  // On a little-endian machine the bytes 11 22 33 44 load as 0x44332211. The swizzle makes that
  // 0x44112233, stored as 33 22 11 44, and an opaque row then gets ff as its last byte.
  const uint32_t fill = opaque ? 0xff000000u : 0;
  for (int32_t x = 0; x < width; ++x) {
    uint32_t v;
    std::memcpy(&v, from + x * 4, 4);
    if (swizzle)
      v = (v & 0xff00ff00u) | ((v & 0xffu) << 16) | ((v >> 16) & 0xffu);
    v |= fill;
    std::memcpy(to + x * 4, &v, 4);
  }
}

// Reads the colour buffer of the framebuffer bound now, top row first,
// straight into the frame's pixels; the rows are turned over in place.
void ReadInto(Graphics3DRes* c, GLuint fbo, Frame* frame) {
  // The plug-in's own framebuffer binding and pack alignment are saved here and put back after the
  // read.
  GLint old_fbo = 0, old_align = 4;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &old_fbo);
  glGetIntegerv(GL_PACK_ALIGNMENT, &old_align);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  frame->width = c->width;
  frame->height = c->height;
  frame->stride = c->width * 4;
  frame->opaque = !c->alpha;
  frame->bgra = TakeFrameBuffer();
  // Sized before the read, because glReadPixels writes straight into this storage.
  frame->bgra.resize(static_cast<size_t>(frame->stride) * c->height);
  const bool swizzle = !ReadsBgra();
  glReadPixels(0, 0, c->width, c->height, swizzle ? GL_RGBA : GL_BGRA_EXT,
               GL_UNSIGNED_BYTE, frame->bgra.data());
  glPixelStorei(GL_PACK_ALIGNMENT, old_align);
  glBindFramebuffer(GL_FRAMEBUFFER, old_fbo);
  const size_t stride = static_cast<size_t>(frame->stride);
  std::vector<uint8_t> row(stride);
  uint8_t* base = frame->bgra.data();
  // GL delivers the bottom row first. With height 3, rows 0 and 2 change places, then row 1 is
  // converted from its copy.
  for (int32_t top = 0, bottom = c->height - 1; top <= bottom;
       ++top, --bottom) {
    uint8_t* t = base + top * stride;
    uint8_t* b = base + bottom * stride;
    std::memcpy(row.data(), t, stride);
    // The middle row of an odd height comes from its copy: a row is never
    // converted onto itself.
    CopyRow(top != bottom ? b : row.data(), t, c->width, swizzle, !c->alpha);
    if (top != bottom)
      CopyRow(row.data(), b, c->width, swizzle, !c->alpha);
  }
}

// Reads a context that another thread holds through a context that shares
// its objects.
bool ReadFromOtherThread(Graphics3DRes* c, Frame* frame) {
  c->cross_thread = true;
  // The reader becomes current behind t_current's back, so t_current must be empty or Enter would
  // trust a stale entry. Drop locks the mutex of a different context, as `c` is held by another
  // thread, so the caller's lock on `c` does no harm.
  t_current.Drop();
  const Display& d = GetDisplay();
  // Made here only if Graphics3DCreate did not do it, and kept for later swaps.
  if (c->reader == EGL_NO_CONTEXT)
    c->reader = NewContext(c->context);
  if (c->reader == EGL_NO_CONTEXT ||
      !eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, c->reader))
    return false;
  if (!c->reader_fbo)
    glGenFramebuffers(1, &c->reader_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, c->reader_fbo);
  // Attached anew for each read: GL promises that another context's changes to a shared object are
  // seen once it is attached again.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                            GL_RENDERBUFFER, c->color);
  ReadInto(c, c->reader_fbo, frame);
  // Leaves no context current, which matches the empty t_current.
  eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  return true;
}

// The drawing table.

template <typename R>
R Nothing() {
  // A dropped call that returns a value gives zero.
  if constexpr (!std::is_void_v<R>)
    return R{};
}

// Makes one wrapper per listed GL function. It takes the context's id ahead of the GL arguments,
// enters that context and passes the arguments on unchanged.
#define LORVAN_WRAP(ret, name, params, args)         \
  ret W_##name LORVAN_GLES2_PREPEND_CONTEXT params { \
    if (!Enter(context))                             \
      return Nothing<ret>();                         \
    return gl##name args;                            \
  }
LORVAN_GLES2_FUNCTIONS(LORVAN_WRAP)
#undef LORVAN_WRAP

void BindFramebuffer(PP_Resource context, GLenum target, GLuint fb) {
  // Framebuffer 0 has no storage in a surfaceless context, so the plug-in gets its context's own
  // object instead.
  if (Graphics3DRes* c = Enter(context))
    glBindFramebuffer(target, fb ? fb : c->fbo);
}

// Drawing off the main thread is swapped from another thread, whose read
// sees only finished work: finish draws at once there.
void AfterDraw(Graphics3DRes* c) {
  PluginHost::State* s = HostState();
  // Draws on the main thread skip this until a swap has read the context from another thread; the
  // glFinish in Graphics3DSwap covers them.
  if (c->cross_thread.load() || !s || !s->loop->RunsTasksOnCurrentThread())
    glFinish();
}
void DrawArrays(PP_Resource context, GLenum mode, GLint first, GLsizei n) {
  if (Graphics3DRes* c = Enter(context)) {
    glDrawArrays(mode, first, n);
    AfterDraw(c);
  }
}
void DrawElements(PP_Resource context,
                  GLenum mode,
                  GLsizei n,
                  GLenum type,
                  const void* indices) {
  if (Graphics3DRes* c = Enter(context)) {
    glDrawElements(mode, n, type, indices);
    AfterDraw(c);
  }
}
void Clear(PP_Resource context, GLbitfield mask) {
  if (Graphics3DRes* c = Enter(context)) {
    glClear(mask);
    AfterDraw(c);
  }
}

// The list fills the table with plain wrappers first; the four functions with special handling
// then replace theirs, so the order matters.
const PPB_OpenGLES2& Table() {
  static const PPB_OpenGLES2 table = [] {
    PPB_OpenGLES2 t;
#define LORVAN_FILL(ret, name, params, args) t.name = &W_##name;
    LORVAN_GLES2_FUNCTIONS(LORVAN_FILL)
#undef LORVAN_FILL
    t.BindFramebuffer = &BindFramebuffer;
    t.DrawArrays = &DrawArrays;
    t.DrawElements = &DrawElements;
    t.Clear = &Clear;
    return t;
  }();
  return table;
}

}  // namespace

const void* Gles2Interface() {
  return &Table();
}

// Reads name and value pairs up to PP_GRAPHICS3DATTRIB_NONE: WIDTH, 640, HEIGHT, 480, NONE asks
// for 640 by 480. A null list gives 1 by 1 with alpha and no depth or stencil. Returns 0 on
// failure.
PP_Resource Graphics3DCreate(PP_Instance instance, const int32_t* attribs) {
  int32_t width = 1, height = 1, alpha = 8, depth = 0, stencil = 0;
  for (const int32_t* a = attribs; a && a[0] != PP_GRAPHICS3DATTRIB_NONE;
       a += 2) {
    switch (a[0]) {
      case PP_GRAPHICS3DATTRIB_WIDTH:
        width = a[1];
        break;
      case PP_GRAPHICS3DATTRIB_HEIGHT:
        height = a[1];
        break;
      case PP_GRAPHICS3DATTRIB_ALPHA_SIZE:
        alpha = a[1];
        break;
      case PP_GRAPHICS3DATTRIB_DEPTH_SIZE:
        depth = a[1];
        break;
      case PP_GRAPHICS3DATTRIB_STENCIL_SIZE:
        stencil = a[1];
        break;
      default:
        break;  // colour sizes and sampling: always 8-bit RGBA, one sample
    }
  }
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return 0;
  if (PluginHost::State* s = HostState()) {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->refuse_graphics_3d)
      return 0;
  }
  EGLContext context = NewContext(EGL_NO_CONTEXT);
  if (context == EGL_NO_CONTEXT)
    return 0;
  // From here the resource owns the EGL context and destroys it.
  auto c = std::make_shared<Graphics3DRes>(instance, context);
  // Made off the main thread, it is drawn there and swapped from the main
  // thread through a reader context: made now, not in the first swap.
  PluginHost::State* s = HostState();
  if (s && !s->loop->RunsTasksOnCurrentThread())
    c->reader = NewContext(context);
  // Set before AddResource makes the context reachable by id, so no lock is needed.
  c->width = width;
  c->height = height;
  c->alpha = alpha > 0;
  c->depth_bits = depth;
  c->stencil_bits = stencil;
  return AddResource(c);
}

int32_t Graphics3DResize(PP_Resource id, int32_t width, int32_t height) {
  auto c = FindResourceOf<Graphics3DRes>(id, HostResource::kGraphics3D);
  if (!c)
    return PP_ERROR_BADRESOURCE;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return PP_ERROR_BADARGUMENT;
  if (c->lost.load())
    return PP_ERROR_CONTEXT_LOST;
  std::lock_guard<std::mutex> lock(c->mutex);
  c->width = width;
  c->height = height;
  // The mutex is already held, so the buffers are allocated directly; going through MakeCurrent
  // could lock it twice. The viewport is left as it was.
  if (t_current.context == c) {
    AllocateBuffers(c.get());
  } else {
    // Applied by the thread that draws, when it next enters the context.
    c->resize_pending = true;
  }
  return PP_OK;
}

// Copies the colour buffer into a frame, presents it and reports through the callback in a later
// task. A second swap before that task has run gets PP_ERROR_INPROGRESS.
int32_t Graphics3DSwap(PP_Resource id, PP_CompletionCallback cb) {
  auto c = FindResourceOf<Graphics3DRes>(id, HostResource::kGraphics3D);
  if (!c)
    return PP_ERROR_BADRESOURCE;
  if (c->lost.load())
    return PP_ERROR_CONTEXT_LOST;
  PluginHost::State* s = HostState();
  if (!cb.func)
    return s && s->loop->RunsTasksOnCurrentThread()
               ? PP_ERROR_BLOCKS_MAIN_THREAD
               : PP_ERROR_NOTSUPPORTED;
  std::thread::id owner;
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->swap_in_flight)
      return PP_ERROR_INPROGRESS;
    owner = c->owner;
  }
  Frame frame;
  // A context that is free or already held here is read directly; one held by another thread goes
  // through the reader.
  if (owner == std::thread::id() || owner == std::this_thread::get_id()) {
    if (!MakeCurrent(c, id))
      return PP_ERROR_FAILED;
    glFinish();
    // Locked only after MakeCurrent, which takes the same mutex. It is held during the read so
    // that a resize cannot change the size halfway.
    std::lock_guard<std::mutex> lock(c->mutex);
    ReadInto(c.get(), c->fbo, &frame);
  } else {
    std::lock_guard<std::mutex> lock(c->mutex);
    if (!ReadFromOtherThread(c.get(), &frame))
      return PP_ERROR_FAILED;
  }
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    // Set only once the read has worked, so the failing returns above do not leave later swaps
    // refused.
    c->swap_in_flight = true;
  }
  std::weak_ptr<Graphics3DRes> weak = c;
  auto queue_completion = [s, weak, cb] {
    s->loop->PostTask([s, weak, cb] {
      // The weak reference lets the context go while the task waits; the callback still runs. The
      // flag is cleared and the lock released first, so the callback may swap again at once.
      if (auto live = weak.lock()) {
        std::lock_guard<std::mutex> lock(live->mutex);
        live->swap_in_flight = false;
      }
      if (!s->shut_down.load())
        cb.func(cb.user_data, PP_OK);
    });
  };
  // As for a 2D flush: on the main thread the completion goes ahead of
  // whatever the frame sets off; elsewhere it follows the frame, so that
  // the next swap cannot show its frame first.
  const bool on_main = s->loop->RunsTasksOnCurrentThread();
  if (on_main)
    queue_completion();
  PresentFrame(c.get(), std::move(frame), true);
  if (!on_main)
    queue_completion();
  return PP_OK_COMPLETIONPENDING;
}

// Id 0 releases whatever this thread holds and succeeds.
bool Graphics3DMakeCurrent(PP_Resource id) {
  if (!id) {
    t_current.Drop();
    return true;
  }
  return Enter(id) != nullptr;
}

// The cast is unchecked: the caller must pass a 3D context. Work already under way goes on, and
// the next Enter, resize or swap sees the flag.
void Graphics3DMarkLost(HostResource* context) {
  static_cast<Graphics3DRes*>(context)->lost = true;
}

}  // namespace lorvan::ppapi
