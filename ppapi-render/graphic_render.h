// What both video renderers share: the view size, the letterbox, the aspect
// tolerance, full-screen mode and the screenshot queue served from the
// frame copy being drawn.
#ifndef LORVAN_PPAPI_RENDER_GRAPHIC_RENDER_H_
#define LORVAN_PPAPI_RENDER_GRAPHIC_RENDER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ppapi-render/share_memory.h"
#include "ppapi/cpp/completion_callback.h"
#include "ppapi/cpp/instance.h"
#include "ppapi/cpp/rect.h"
#include "ppapi/cpp/view.h"

struct SwsContext;

struct ShotItem {
  int32_t shot_type = 1;
  std::string key;
  std::string file_path;
  bool copy_clipboard = false;
};

inline constexpr double kDefaultAspectTolerance =
    static_cast<double>(0.05f);  // 0.05000000074505806

// Where a source rectangle lands in `dst` keeping its aspect ratio, unless
// the ratios differ by less than `tolerance` (then `dst` itself).
pp::Rect LetterBox(const pp::Rect& src, const pp::Rect& dst, double tolerance);
// The device-pixel size of a view rectangle W x H at `scale`:
// ceil((W + 1) * s) by ceil((H + 1) * s) in float.
pp::Size ViewSizeOf(int32_t css_width, int32_t css_height, float scale);

// Scales the left `src_width` columns of a frame (planes by the header's
// strides; alpha used when `with_alpha` and present) into BGRA at `dst`.
// `context` is the cached scaler. False (logged for `instance_id`) when no
// scaler can be made.
bool ScaleToBgra(SwsContext** context,
                 const FramePlanes& planes,
                 int32_t src_width,
                 bool with_alpha,
                 int32_t dst_width,
                 int32_t dst_height,
                 uint8_t* dst,
                 int32_t dst_stride,
                 int32_t instance_id);

class GraphicRender {
 public:
  explicit GraphicRender(pp::Instance* instance);
  virtual ~GraphicRender();
  GraphicRender(const GraphicRender&) = delete;
  GraphicRender& operator=(const GraphicRender&) = delete;

  virtual bool Init() = 0;
  virtual void DidChangeView(const pp::View& view) = 0;
  // Draws the reader's copy and calls `callback` when presented. A renderer
  // that cannot draw clears `in_flight` and never calls back.
  virtual void Render(const pp::CompletionCallback& callback,
                      ShareMemory* reader,
                      std::atomic<bool>& in_flight) = 0;
  virtual void Graphics3DContextLost() = 0;

  pp::Rect LetterBoxRect(const pp::Rect& src, const pp::Rect& dst) const;
  void SetScratchScaleSlot(double value) { aspect_tolerance_ = value; }
  void SetWbFullScreen(bool enable) { full_screen_ = enable; }
  bool full_screen() const { return full_screen_; }
  double aspect_tolerance() const { return aspect_tolerance_; }

  void ScreenShot(const ShotItem& item);
  // Opens the last screenshot file in the picture viewer; without one
  // nothing starts.
  void OpenFile();
  // The PNG of the copy, Base64; empty when none was made. `ok` is false
  // also when the asked-for file was not written.
  std::string SavePNGFile(const PPShareMemory* copy,
                          const ShotItem& item,
                          bool* ok);
  // The copy at its own size as BGRA rows of width * 4 bytes.
  bool ConvertToBGRA(const PPShareMemory* copy,
                     std::vector<uint8_t>* out,
                     bool with_alpha);
  const std::string& last_screenshot_path() const { return last_path_; }

  // Makes every screenshot conversion fail, as a scaler that cannot be
  // made does. In-process tests only.
  static void FailConversionsForTesting(bool fail);

 protected:
  // One queued screenshot from the copy; the caller holds the copy lock.
  void ServeScreenShot(const PPShareMemory* copy);
  // Applies the view size rule; true when the size changed.
  bool UpdateViewSize(const pp::View& view);

  pp::Instance* instance_;
  int32_t instance_id_;
  pp::Rect letter_box_;
  pp::Size view_size_;

 private:
  const std::string screenshot_command_ = "screenshootSaveFileComplete";
  SwsContext* converter_ = nullptr;
  std::vector<uint8_t> scratch_;
  const int32_t screenshot_width_ = 960;
  double aspect_tolerance_ = kDefaultAspectTolerance;
  std::string last_path_;
  std::mutex queue_lock_;
  std::deque<ShotItem> queue_;
  bool full_screen_ = false;
};

// The 3D renderer when its context can be made, else the 2D one.
std::unique_ptr<GraphicRender> CreateGraphicRender(pp::Instance* instance);

#endif  // LORVAN_PPAPI_RENDER_GRAPHIC_RENDER_H_
