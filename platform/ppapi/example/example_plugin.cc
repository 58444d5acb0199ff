// A small plug-in for the layer's own tests. Page messages that are
// dictionaries with "cmd" are commands; anything else is posted back as it
// came. It answers view changes by binding a 2D surface of the view's device
// size and reports input events it receives.
#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ppapi/c/gles2.h"
#include "ppapi/cpp/audio.h"
#include "ppapi/cpp/completion_callback.h"
#include "ppapi/cpp/graphics_2d.h"
#include "ppapi/cpp/graphics_3d.h"
#include "ppapi/cpp/graphics_3d_client.h"
#include "ppapi/cpp/image_data.h"
#include "ppapi/cpp/input_event.h"
#include "ppapi/cpp/instance.h"
#include "ppapi/cpp/module.h"
#include "ppapi/cpp/mouse_cursor.h"
#include "ppapi/cpp/var.h"
#include "ppapi/cpp/view.h"

namespace {

// Makes a dictionary with one entry. Replies start from it, so the first key names the kind of
// reply, and callers add further fields with Set() before posting.
pp::VarDictionary Dict(const char* key, const pp::Var& value) {
  pp::VarDictionary d;
  d.Set(key, value);
  return d;
}

// Something with its own factory, for the dropped-callback test.
class Probe {
 public:
  explicit Probe(pp::Instance* instance)
      : instance_(instance), factory_(this) {}
  // The callback is tied to factory_, so destroying the Probe before the main loop runs it must
  // keep Ran() from being called.
  pp::CompletionCallback Make() { return factory_.NewCallback(&Probe::Ran); }

 private:
  void Ran(int32_t) { instance_->PostMessage(Dict("factoryRan", true)); }
  pp::Instance* instance_;
  pp::CompletionCallbackFactory<Probe, pp::ThreadSafeThreadTraits> factory_;
};

// Commands arrive in HandleMessage() and are answered with dictionaries sent by PostMessage().
// Longer work runs on workers_, gl_worker_ or the audio thread; these post directly, or return to
// the main thread through a callback made by factory_.
class ExampleInstance : public pp::Instance, public pp::Graphics3DClient {
 public:
  explicit ExampleInstance(PP_Instance id)
      : pp::Instance(id), pp::Graphics3DClient(this), factory_(this) {}

  ~ExampleInstance() override {
    // These threads use `this`, so they have to end before any member is destroyed.
    for (auto& t : workers_)
      t.join();
    if (gl_worker_.joinable())
      gl_worker_.join();
    // FillTone() reads phase_, freq_ and rate_ through a raw pointer. Those members are declared
    // after audio_ and so go first, which means the stream cannot be left for audio_'s own
    // destructor to stop.
    if (!audio_.is_null())
      audio_.StopPlayback();
  }

  bool Init(uint32_t argc, const char* argn[], const char* argv[]) override {
    for (uint32_t i = 0; i < argc; ++i) {
      attributes_.Set(argn[i], argv[i]);
      // The dictionary is looked up by name; this array keeps the position of each attribute,
      // including a name given twice.
      attribute_names_.Set(i, argn[i]);
      // Lets the page test a failed start: the attribute's presence is enough, whatever its value,
      // and no input events have been requested yet.
      if (std::string(argn[i]) == "refuse")
        return false;
    }
    RequestInputEvents(PP_INPUTEVENT_CLASS_MOUSE);
    // Filtering makes the result of HandleInputEvent() matter for keys: false hands the key back
    // to the page.
    RequestFilteringInputEvents(PP_INPUTEVENT_CLASS_KEYBOARD);
    return true;
  }

  void DidChangeView(const pp::View& view) override {
    pp::Rect r = view.GetRect();
    scale_ = view.GetDeviceScale();
    pp::VarArray rect;
    rect.Set(0, r.x());
    rect.Set(1, r.y());
    rect.Set(2, r.width());
    rect.Set(3, r.height());
    pp::VarDictionary d = Dict("view", rect);
    d.Set("scale", static_cast<double>(scale_));
    // Posted before the size check, so the page hears of each view change, even one that leaves
    // the surface alone.
    PostMessage(d);
    // CSS pixels become device pixels, with the fraction dropped: 101 x 50 at scale 1.5 gives 151
    // x 75.
    pp::Size size(static_cast<int32_t>(r.width() * scale_),
                  static_cast<int32_t>(r.height() * scale_));
    // An empty view cannot have a surface, and a mere move keeps the one already bound together
    // with its contents.
    if (size.IsEmpty() || size == graphics_.size())
      return;
    graphics_ = pp::Graphics2D(this, size, false);
    // Undoes the device scale, so that a surface of 151 device pixels at 1.5 covers about 101 CSS
    // pixels again.
    graphics_.SetScale(1.0f / scale_);
    BindGraphics(graphics_);
  }

  void DidChangeFocus(bool focus) override {
    PostMessage(Dict("focus", focus));
  }

  bool HandleInputEvent(const pp::InputEvent& event) override {
    pp::VarDictionary d = Dict("input", static_cast<int32_t>(event.GetType()));
    // Wrapping an event of another class gives a null object, so the mouse fields, and the key
    // code below, are added only where they apply.
    pp::MouseInputEvent mouse(event);
    if (!mouse.is_null()) {
      d.Set("x", mouse.GetPosition().x());
      d.Set("y", mouse.GetPosition().y());
      d.Set("button", static_cast<int32_t>(mouse.GetButton()));
      d.Set("clicks", mouse.GetClickCount());
    }
    pp::KeyboardInputEvent key(event);
    if (!key.is_null())
      d.Set("key", static_cast<int32_t>(key.GetKeyCode()));
    PostMessage(d);
    // Keys other than 'A' go back to the page.
    return key.is_null() || key.GetKeyCode() == 65;
  }

  void HandleMessage(const pp::Var& message) override {
    pp::VarDictionary dict(message);
    pp::Var cmd = dict.Get("cmd");
    // `dict` holds null when the message is no dictionary. A dictionary whose "cmd" is missing or
    // not a string is echoed too, while an unknown command string matches no branch below and gets
    // no reply.
    if (!message.is_dictionary() || !cmd.is_string()) {
      PostMessage(message);
      return;
    }
    std::string c = cmd.AsString();
    if (c == "attrs") {
      pp::VarDictionary reply = Dict("attrs", attributes_);
      reply.Set("names", attribute_names_);
      PostMessage(reply);
    } else if (c == "asInt") {
      PostMessage(Dict("asInt", dict.Get("value").AsInt()));
    } else if (c == "worker") {
      // Read here and captured by value, since the thread outlives this call and `dict` does not.
      // The thread stays in workers_ until the destructor joins it.
      int32_t count = dict.Get("count").AsInt();
      workers_.emplace_back([this, count] {
        for (int32_t i = 0; i < count; ++i)
          PostMessage(Dict("worker", i));
      });
    } else if (c == "delays") {
      Delays(pp::VarArray(dict.Get("delays")), dict.Get("fromWorker").AsBool());
    } else if (c == "factory") {
      DroppedFactory(dict.Get("fromWorker").AsBool());
    } else if (c == "draw") {
      Draw(dict);
    } else if (c == "busy") {
      // Keeps the main thread for "ms", as a long paint would.
      std::this_thread::sleep_for(
          std::chrono::milliseconds(dict.Get("ms").AsInt()));
      PostMessage(Dict("busyDone", true));
    } else if (c == "flushLoop") {
      // The first frame is started by a direct call, the later ones by flush completions. The
      // image is made once, at the surface's current size, and used for the whole loop.
      flush_loop_left_ = dict.Get("count").AsInt();
      flush_loop_alter_ = dict.Get("alter").AsBool();
      flush_loop_image_ = pp::ImageData(this, PP_IMAGEDATAFORMAT_BGRA_PREMUL,
                                        graphics_.size(), true);
      FlushLoop(PP_OK);
    } else if (c == "cursor") {
      Cursor(dict);
    } else if (c == "gl") {
      Gl(dict);
    } else if (c == "tone") {
      Tone(dict);
    } else if (c == "stopTone") {
      PostMessage(Dict("toneStopped", audio_.StopPlayback()));
    } else if (c == "strayByte") {
      // The byte 0xFF never occurs in UTF-8, so this sends the host a string that is not valid
      // text.
      PostMessage(Dict("stray", std::string("plug-in\xff")));
    } else if (c == "crash") {
      std::raise(SIGSEGV);
    }
  }

  void Graphics3DContextLost() override {
    PostMessage(Dict("contextLost", true));
  }

 private:
  // `index` is the position in the page's "delays" list, bound when the callback was made, so the
  // page can match completions to requests in whatever order they run.
  void Delayed(int32_t result, int32_t index) {
    pp::VarDictionary d = Dict("delayed", index);
    d.Set("result", result);
    PostMessage(d);
  }

  void Delays(pp::VarArray delays, bool from_worker) {
    std::vector<int32_t> ms;
    for (uint32_t i = 0; i < delays.GetLength(); ++i)
      ms.push_back(delays.Get(i).AsInt());
    // Holds its own copy of `ms`, because on a worker it may run after Delays() has returned.
    auto post = [this, ms] {
      for (size_t i = 0; i < ms.size(); ++i)
        pp::Module::Get()->core()->CallOnMainThread(
            ms[i], factory_.NewCallback(&ExampleInstance::Delayed,
                                        static_cast<int32_t>(i)));
    };
    if (from_worker)
      workers_.emplace_back(post);
    else
      post();
  }

  void FactoryDone(int32_t) { PostMessage(Dict("factoryDone", true)); }

  // Makes callbacks (here or on a worker while this thread waits), then
  // destroys their factory before the main loop can run them.
  void DroppedFactory(bool from_worker) {
    auto probe = std::make_unique<Probe>(this);
    // Capturing `probe` by reference works because the worker is joined before probe.reset().
    auto post = [&probe] {
      pp::Module::Get()->core()->CallOnMainThread(0, probe->Make());
      pp::Module::Get()->core()->CallOnMainThread(5, probe->Make());
    };
    if (from_worker)
      std::thread(post).join();
    else
      post();
    probe.reset();
    // Due after the two probe callbacks (0 and 5 ms), so "factoryDone" marks the point by which a
    // "factoryRan" would have shown up.
    pp::Module::Get()->core()->CallOnMainThread(
        10, factory_.NewCallback(&ExampleInstance::FactoryDone));
  }

  // Back-to-back full-surface flushes, each started by the last one's
  // completion. Altered, every pixel changes from one frame to the next and
  // the first three carry the wall clock in microseconds, 24 bits each in
  // opaque RGB, so that a reader can tell how long the frame took.
  void FlushLoop(int32_t) {
    // The count drops on entry: with 2, the calls that see 2 and 1 each flush a frame and the one
    // that sees 0 reports the end.
    if (flush_loop_left_-- <= 0) {
      PostMessage(Dict("flushLoopDone", true));
      return;
    }
    if (flush_loop_alter_ && !flush_loop_image_.is_null())
      AlterFrame(&flush_loop_image_, ++flush_loop_frames_);
    graphics_.ReplaceContents(&flush_loop_image_);
    // The next frame is written only from this flush's completion, not while the flush is pending.
    graphics_.Flush(factory_.NewCallback(&ExampleInstance::FlushLoop));
  }

  void Flushed(int32_t result) { PostMessage(Dict("flushed", result)); }

  static void AlterFrame(pp::ImageData* image, uint32_t frame) {
    int32_t w = image->size().width(), h = image->size().height();
    // Steps by one per frame and wraps after 255, so neighbouring frames always differ. Frame 300
    // gives 44, a pixel of 0xFF2C2C2C.
    uint32_t grey = frame & 255;
    uint32_t px = 0xFF000000u | grey << 16 | grey << 8 | grey;
    for (int32_t y = 0; y < h; ++y) {
      // Each row's address is asked for, as rows may be further apart than w pixels.
      uint32_t* row = image->GetAddr32(pp::Point(0, y));
      std::fill(row, row + w, px);
    }
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t us = static_cast<uint64_t>(now.tv_sec) * 1000000 +
                  static_cast<uint64_t>(now.tv_nsec) / 1000;
    uint32_t* first = image->GetAddr32(pp::Point(0, 0));
    // Highest bits first: 0x0006123456789ABC is stored as 0xFF000006, 0xFF123456, 0xFF789ABC. An
    // image narrower than three pixels gets only the leading parts.
    for (int i = 0; i < 3 && i < w; ++i)
      first[i] = 0xFF000000u | ((us >> (24 * (2 - i))) & 0xFFFFFF);
  }

  // {"rect": [x, y, w, h], "color": 0xAARRGGBB, "format": "rgba"|"bgra",
  //  "paint": bool, "at": [x, y], "src": [x, y, w, h]}: the image is the
  //  surface's size with `rect` filled; it replaces the contents, or is
  //  painted at `at` (the part in `src`).
  void Draw(const pp::VarDictionary& d) {
    if (graphics_.is_null()) {
      PostMessage(Dict("drawError", "no view"));
      return;
    }
    PP_ImageDataFormat format = d.Get("format").AsString() == "rgba"
                                    ? PP_IMAGEDATAFORMAT_RGBA_PREMUL
                                    : PP_IMAGEDATAFORMAT_BGRA_PREMUL;
    pp::ImageData image(this, format, graphics_.size(), true);
    pp::VarArray rect(d.Get("rect"));
    // An opaque colour exceeds the signed range and arrives as a double; AsInt() wraps it and the
    // cast restores the bits: 4294901760 becomes -65536, then 0xFFFF0000. The channels are written
    // unchanged into a premultiplied image, so the page must send them premultiplied.
    uint32_t argb = static_cast<uint32_t>(d.Get("color").AsInt());
    uint8_t a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255,
            b = argb & 255;
    // Bytes in memory order: 0xFF102030 is 30 20 10 FF for BGRA, and 10 20 30 FF once red and blue
    // are exchanged for RGBA.
    uint8_t px[4] = {b, g, r, a};
    if (format == PP_IMAGEDATAFORMAT_RGBA_PREMUL) {
      px[0] = r;
      px[2] = b;
    }
    int32_t x0 = rect.Get(0).AsInt(), y0 = rect.Get(1).AsInt();
    int32_t x1 = x0 + rect.Get(2).AsInt(), y1 = y0 + rect.Get(3).AsInt();
    // The rect is clipped to the image so that GetAddr32() is asked only for pixels inside it: x =
    // -5 with width 10 fills columns 0 to 4.
    for (int32_t y = std::max(0, y0); y < std::min(y1, image.size().height());
         ++y)
      for (int32_t x = std::max(0, x0); x < std::min(x1, image.size().width());
           ++x)
        std::memcpy(image.GetAddr32(pp::Point(x, y)), px, 4);
    if (d.Get("paint").AsBool()) {
      pp::VarArray at(d.Get("at")), src(d.Get("src"));
      pp::Point top_left(at.Get(0).AsInt(), at.Get(1).AsInt());
      // A "src" that is absent or not four long means the whole image.
      if (src.GetLength() == 4)
        graphics_.PaintImageData(
            image, top_left,
            pp::Rect(src.Get(0).AsInt(), src.Get(1).AsInt(), src.Get(2).AsInt(),
                     src.Get(3).AsInt()));
      else
        graphics_.PaintImageData(image, top_left);
    } else
      graphics_.ReplaceContents(&image);
    // The page gets two answers: "flushCall" with the immediate result, and "flushed" with the
    // completion's.
    int32_t r0 =
        graphics_.Flush(factory_.NewCallback(&ExampleInstance::Flushed));
    PostMessage(Dict("flushCall", r0));
  }

  void Cursor(const pp::VarDictionary& d) {
    bool ok;
    if (d.Get("custom").AsBool()) {
      // The image is zero-filled and never drawn on, so the custom cursor is a fully transparent
      // square.
      pp::ImageData image(
          this, pp::ImageData::GetNativeImageDataFormat(),
          pp::Size(d.Get("size").AsInt(), d.Get("size").AsInt()), true);
      pp::VarArray hot(d.Get("hot"));
      ok = pp::MouseCursor::SetCursor(
          this, PP_MOUSECURSOR_TYPE_CUSTOM, image,
          pp::Point(hot.Get(0).AsInt(), hot.Get(1).AsInt()));
    } else {
      ok = pp::MouseCursor::SetCursor(
          this, static_cast<PP_MouseCursor_Type>(d.Get("type").AsInt()));
    }
    PostMessage(Dict("cursorSet", ok));
  }

  void Swapped(int32_t result) {
    PostMessage(Dict("swapped", result));
    // Set only for a draw on gl_worker_. Fulfilling the promise lets that thread end; its
    // shared_future keeps the state alive after the reset.
    if (swap_done_) {
      swap_done_->set_value();
      swap_done_.reset();
    }
  }
  // Takes an unused result so that it can serve both as a callback from gl_worker_ and as a direct
  // call.
  void SwapOnMain(int32_t) {
    int32_t r =
        context_.SwapBuffers(factory_.NewCallback(&ExampleInstance::Swapped));
    PostMessage(Dict("swapCall", r));
  }

  // {"color": [r, g, b, a] floats, "size": [w, h], "worker": bool}
  void Gl(const pp::VarDictionary& d) {
    // The last drawing thread gives the context up when it ends.
    if (gl_worker_.joinable())
      gl_worker_.join();
    pp::VarArray size(d.Get("size"));
    const int32_t attribs[] = {
        PP_GRAPHICS3DATTRIB_ALPHA_SIZE, 8,
        PP_GRAPHICS3DATTRIB_DEPTH_SIZE, 0,
        PP_GRAPHICS3DATTRIB_WIDTH,      size.Get(0).AsInt(),
        PP_GRAPHICS3DATTRIB_HEIGHT,     size.Get(1).AsInt(),
        PP_GRAPHICS3DATTRIB_NONE};
    // The context is created and bound once and then reused, so "size" counts only for the first
    // command; later changes go through "resize".
    if (context_.is_null()) {
      context_ = pp::Graphics3D(this, attribs);
      if (context_.is_null() || !BindGraphics(context_)) {
        PostMessage(Dict("glError", "no context"));
        return;
      }
    }
    pp::VarArray resize(d.Get("resize"));
    if (resize.GetLength() == 2) {
      PostMessage(
          Dict("resized", context_.ResizeBuffers(resize.Get(0).AsInt(),
                                                 resize.Get(1).AsInt())));
    }
    pp::VarArray color(d.Get("color"));
    float rgba[4];
    for (uint32_t i = 0; i < 4; ++i)
      rgba[i] = static_cast<float>(color.Get(i).AsDouble());
    auto gl = static_cast<const PPB_OpenGLES2*>(
        pp::Module::Get()->GetBrowserInterface(PPB_OPENGLES2_INTERFACE));
    PP_Resource ctx = context_.pp_resource();
    // Captures copies only, as it may run on gl_worker_ after Gl() has returned. The context is
    // passed explicitly to each call, so none has to be current on the thread.
    auto draw = [gl, ctx, rgba] {
      gl->ClearColor(ctx, rgba[0], rgba[1], rgba[2], rgba[3]);
      gl->Clear(ctx, GL_COLOR_BUFFER_BIT);
    };
    if (d.Get("worker").AsBool()) {
      // Draw on a thread of our own that keeps the context while the main
      // thread swaps.
      glSetCurrentContextPPAPI(0);
      swap_done_ = std::make_unique<std::promise<void>>();
      // The thread waits on its own future and does not touch swap_done_, which the main thread
      // resets in Swapped().
      std::shared_future<void> done = swap_done_->get_future().share();
      // Draws, queues the swap for the main thread, then stays alive until Swapped() reports it
      // complete.
      gl_worker_ = std::thread([draw, this, done] {
        draw();
        pp::Module::Get()->core()->CallOnMainThread(
            0, factory_.NewCallback(&ExampleInstance::SwapOnMain));
        done.wait();
      });
    } else {
      draw();
      SwapOnMain(0);
    }
  }

  // Runs on the audio thread. `length` is in bytes and a frame is two 16-bit samples, so 1920
  // bytes hold 480 frames. phase_ carries on from buffer to buffer, so the wave joins without a
  // jump.
  static void FillTone(void* buffer, uint32_t length, void* user_data) {
    auto* self = static_cast<ExampleInstance*>(user_data);
    auto* out = static_cast<int16_t*>(buffer);
    uint32_t frames = length / 4;
    for (uint32_t i = 0; i < frames; ++i) {
      int16_t v = static_cast<int16_t>(
          8000 * std::sin(self->phase_ * 2 * M_PI * self->freq_ / self->rate_));
      out[2 * i] = out[2 * i + 1] = v;
      ++self->phase_;
    }
  }

  // Stops its own stream from its first callback, then has the main thread
  // release the stream while the callback still runs.
  static void StopFromCallback(void*, uint32_t, void* user_data) {
    auto* self = static_cast<ExampleInstance*>(user_data);
    // Only the first call does the stopping; a further one is reported to the page.
    if (self->self_stop_calls_++ > 0) {
      self->PostMessage(Dict("callbackAfterStop", true));
      return;
    }
    // Called on the stream's own thread, so it returns without waiting for the loop, which ends
    // after this callback does.
    bool stopped = self->audio_.StopPlayback();
    std::promise<void> released;
    self->audio_released_ = &released;
    pp::Module::Get()->core()->CallOnMainThread(
        0, self->factory_.NewCallback(&ExampleInstance::ReleaseAudio));
    // `released` lives on this stack and is reached through audio_released_, so the function must
    // not return before ReleaseAudio() has fulfilled it.
    released.get_future().wait();
    self->PostMessage(Dict("stoppedInCallback", stopped));
  }
  void ReleaseAudio(int32_t) {
    // The stream has to be dropped before the promise is set, or the callback could go on while it
    // still exists.
    audio_ = pp::Audio();
    audio_released_->set_value();
  }

  // {"rate": 44100|48000, "frames": n, "freq": hz, "stopInCallback": bool}
  void Tone(const pp::VarDictionary& d) {
    rate_ = d.Get("rate").AsInt();
    freq_ = d.Get("freq").AsDouble();
    // The request is clamped to the range the host accepts for a config, so the size used can
    // differ from the one asked for; the reply carries the real one.
    uint32_t frames = pp::AudioConfig::RecommendSampleFrameCount(
        this, static_cast<PP_AudioSampleRate>(rate_),
        static_cast<uint32_t>(d.Get("frames").AsInt()));
    pp::AudioConfig config(this, static_cast<PP_AudioSampleRate>(rate_),
                           frames);
    audio_ = pp::Audio(
        this, config,
        d.Get("stopInCallback").AsBool() ? &StopFromCallback : &FillTone, this);
    pp::VarDictionary reply = Dict("toneStarted", audio_.StartPlayback());
    reply.Set("frames", static_cast<int32_t>(frames));
    PostMessage(reply);
  }

  // Thread-safe traits are needed because Delays() and Gl() make callbacks on worker threads and
  // StopFromCallback() on the audio thread.
  pp::CompletionCallbackFactory<ExampleInstance, pp::ThreadSafeThreadTraits>
      factory_;
  pp::VarDictionary attributes_;
  pp::VarArray attribute_names_;  // in the order the page gave them
  pp::Graphics2D graphics_;
  pp::Graphics3D context_;
  pp::Audio audio_;
  float scale_ = 1.0f;
  int32_t rate_ = 48000;
  double freq_ = 440;
  // Frames generated so far; not reset when a new tone starts.
  uint64_t phase_ = 0;
  std::atomic<int> self_stop_calls_{0};
  // Not owned: points at a local of StopFromCallback() while that waits.
  std::promise<void>* audio_released_ = nullptr;
  std::vector<std::thread> workers_;
  // Non-null from the start of a worker draw until its swap completes.
  std::unique_ptr<std::promise<void>> swap_done_;
  std::thread gl_worker_;
  int32_t flush_loop_left_ = 0;
  pp::ImageData flush_loop_image_;
  bool flush_loop_alter_ = false;
  // Runs on across loops, so a new loop continues the grey sequence.
  uint32_t flush_loop_frames_ = 0;
};

class ExampleModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override {
    return new ExampleInstance(instance);
  }
};

}  // namespace

namespace pp {
Module* CreateModule() {
  return new ExampleModule;
}
}  // namespace pp
