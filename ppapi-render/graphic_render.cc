/*
 * Holds the geometry, scaling and screenshot work that the 2D and 3D renderers build on.
 * ScreenShot queues a request under a lock, and ServeScreenShot later takes one request per call
 * while the caller has a frame copy at hand. The copy is converted to BGRA, cropped, encoded as
 * PNG, written to a file if a path was given, and posted to the page as Base64.
 * CreateGraphicRender picks the renderer, trying 3D before 2D.
 */
#include "ppapi-render/graphic_render.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/base64.h"
#include "platform/desktop/launcher.h"
#include "ppapi-render/graphic_render_2d.h"
#include "ppapi-render/graphic_render_3d.h"
#include "ppapi-render/render_log.h"

namespace {

constexpr int kScaleFlags = SWS_FAST_BILINEAR | SWS_ACCURATE_RND;  // 0x40001

std::atomic<bool> g_fail_conversions{false};

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void FlushPng(png_structp) {}

// BGRA rows of `stride` bytes as PNG (RGBA with the channels swapped on
// the way); empty on failure.
std::string EncodePng(const uint8_t* bgra,
                      int32_t width,
                      int32_t height,
                      size_t stride) {
  // With null error handlers libpng uses its own, which jump back to the setjmp point below.
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    RENDER_LOG("png_create_write_struct failed");
    return {};
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    RENDER_LOG("png_create_info_struct failed");
    png_destroy_write_struct(&png, nullptr);
    return {};
  }
  std::string out;
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  // A libpng error in the calls below lands here with a nonzero value. The string and the row
  // table are built before this point, so the early return still destroys them normally.
  if (setjmp(png_jmpbuf(png))) {
    RENDER_LOG("setjmp failed");
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &AppendPng, &FlushPng);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int32_t y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(bgra + static_cast<size_t>(y) * stride);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Continues after a short write from where it stopped and retries when a signal interrupts it. A
// write of zero bytes counts as a failure, so the loop cannot spin without progress.
bool WriteWhole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Fits the source at full height first. For 640x480 into 1000x500 the ratios 1.333 and 2.0 differ
// by more than 0.05, so the width is 500 * 640 / 480 = 666, and centring gives x = 167, y = 0.
pp::Rect LetterBox(const pp::Rect& src, const pp::Rect& dst, double tolerance) {
  // Empty rectangles leave here, before their sizes are used as divisors.
  if (dst.width() == 0 || dst.height() == 0)
    return dst;
  if (src.width() == 0 || src.height() == 0)
    return dst;
  const float src_ratio =
      static_cast<float>(src.width()) / static_cast<float>(src.height());
  const float dst_ratio =
      static_cast<float>(dst.width()) / static_cast<float>(dst.height());
  const double d = static_cast<double>(std::fabs(src_ratio - dst_ratio));
  // A small distortion is accepted instead of thin bars: 1920x1080 into 1000x575 differs by about
  // 0.039 and fills the target at a tolerance of 0.05. A difference equal to the tolerance is
  // letterboxed.
  if (tolerance > d)
    return dst;
  // Products in 64 bits: a frame 4,000,000 wide would wrap in 32.
  int64_t w = static_cast<int64_t>(dst.height()) * src.width() / src.height();
  int64_t h = dst.height();
  // Full height would be too wide, so the width decides. For 1920x1080 into 800x600 the first
  // width is 1066, which becomes 800 by 450, with y = 75.
  if (dst.width() < w) {
    w = dst.width();
    h = static_cast<int64_t>(dst.width()) * src.height() / src.width();
  }
  const int64_t x = dst.x() + (dst.width() - w) / 2;
  const int64_t y = dst.y() + (dst.height() - h) / 2;
  return pp::Rect(static_cast<int32_t>(x), static_cast<int32_t>(y),
                  static_cast<int32_t>(std::max<int64_t>(w, 0)),
                  static_cast<int32_t>(std::max<int64_t>(h, 0)));
}

// The added unit is scaled too: a width of 100 at scale 1.5 gives 151.5, rounded up to 152.
pp::Size ViewSizeOf(int32_t css_width, int32_t css_height, float scale) {
  const float w = std::ceil((static_cast<float>(css_width) + 1.0f) * scale);
  const float h = std::ceil((static_cast<float>(css_height) + 1.0f) * scale);
  return pp::Size(static_cast<int32_t>(w), static_cast<int32_t>(h));
}

// The cached scaler is reused while sizes and formats stay the same, otherwise it is freed and
// replaced. The caller must therefore keep the updated pointer, null included, and free it in the
// end.
bool ScaleToBgra(SwsContext** context,
                 const FramePlanes& planes,
                 int32_t src_width,
                 bool with_alpha,
                 int32_t dst_width,
                 int32_t dst_height,
                 uint8_t* dst,
                 int32_t dst_stride,
                 int32_t instance_id) {
  const PPShareMemory& h = *planes.header;
  // The pixel format, the fourth plane and its stride must agree, so this one flag decides all
  // three.
  const bool alpha = with_alpha && planes.a;
  *context = sws_getCachedContext(
      *context, src_width, h.height,
      alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P, dst_width, dst_height,
      AV_PIX_FMT_BGRA, kScaleFlags, nullptr, nullptr, nullptr);
  if (!*context) {
    RENDER_LOG(
        "instance:%d, sws_getCachedContext failed, letterBox.width:%d, "
        "letterBox.height:%d, size.width:%d, size.height:%d",
        instance_id, dst_width, dst_height, src_width, h.height);
    return false;
  }
  const uint8_t* src[4] = {planes.y, planes.u, planes.v,
                           alpha ? planes.a : nullptr};
  const int src_stride[4] = {h.strideY, h.strideU, h.strideV,
                             alpha ? h.strideA : 0};
  // BGRA is packed, so one destination plane is enough.
  uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
  const int out_stride[4] = {dst_stride, 0, 0, 0};
  sws_scale(*context, src, src_stride, 0, h.height, out, out_stride);
  return true;
}

GraphicRender::GraphicRender(pp::Instance* instance)
    : instance_(instance),
      instance_id_(static_cast<int32_t>(instance->pp_instance())) {}

GraphicRender::~GraphicRender() {
  // Freeing a null scaler is allowed, so no check is needed when no screenshot was taken.
  sws_freeContext(converter_);
}

pp::Rect GraphicRender::LetterBoxRect(const pp::Rect& src,
                                      const pp::Rect& dst) const {
  return LetterBox(src, dst, aspect_tolerance_);
}

bool GraphicRender::UpdateViewSize(const pp::View& view) {
  const float scale = view.GetDeviceScale();
  pp::Size size =
      ViewSizeOf(view.GetRect().width(), view.GetRect().height(), scale);
  RENDER_LOG("instance:%d, scale:%.2f, new size:(width:%d, height:%d)",
             instance_id_, scale, size.width(), size.height());
  // An empty or unchanged size leaves the stored one alone, so callers rebuild or resize only for
  // a usable new size.
  if (size.width() <= 0 || size.height() <= 0 || size == view_size_)
    return false;
  view_size_ = size;
  return true;
}

void GraphicRender::ScreenShot(const ShotItem& item) {
  std::lock_guard<std::mutex> lock(queue_lock_);
  queue_.push_back(item);
}

// Takes the oldest request and leaves the rest for later frames, so three queued requests need
// three calls. With an empty queue it returns at once, and nothing is posted.
void GraphicRender::ServeScreenShot(const PPShareMemory* copy) {
  ShotItem item;
  {
    // The queue lock covers just the removal, so ScreenShot does not wait for encoding or disk
    // writes.
    std::lock_guard<std::mutex> lock(queue_lock_);
    if (queue_.empty())
      return;
    item = std::move(queue_.front());
    queue_.pop_front();
  }
  bool ok = false;
  std::string base64 = SavePNGFile(copy, item, &ok);
  pp::VarDictionary result;
  result.Set("command", screenshot_command_);
  // A reply goes out on failure too. If no PNG was made, just the prefix is sent; if only the file
  // failed, the picture is sent with isSucceed false.
  result.Set("base64data", "data:image/png;base64," + base64);
  result.Set("isSucceed", ok);
  result.Set("key", item.key);
  instance_->PostMessage(result);
  RENDER_LOG("post message:screenshootSaveFileComplete, key:%s",
             item.key.c_str());
}

void GraphicRender::FailConversionsForTesting(bool fail) {
  // The flag is shared by the whole process, so it affects every renderer's screenshots until it
  // is cleared.
  g_fail_conversions = fail;
}

bool GraphicRender::ConvertToBGRA(const PPShareMemory* copy,
                                  std::vector<uint8_t>* out,
                                  bool with_alpha) {
  if (g_fail_conversions)
    return false;
  const size_t stride = static_cast<size_t>(copy->width) * 4;
  // The buffer is resized to packed rows of four bytes per pixel, and the scaler then fills it
  // without changing the picture size.
  out->resize(stride * static_cast<size_t>(copy->height));
  return ScaleToBgra(&converter_, PlanesOf(copy), copy->width, with_alpha,
                     copy->width, copy->height, out->data(),
                     static_cast<int32_t>(stride), instance_id_);
}

std::string GraphicRender::SavePNGFile(const PPShareMemory* copy,
                                       const ShotItem& item,
                                       bool* ok) {
  *ok = false;
  RENDER_LOG("width:%d,height:%d", copy->width, copy->height);
  // Screenshots ignore the alpha plane. The scratch buffer is a member, so its memory can be
  // reused by the next shot.
  if (!ConvertToBGRA(copy, &scratch_, false))
    return {};
  // Type 0 keeps the full width; other types keep at most the left 960 columns. A frame 1920 wide
  // is cut to 960, and one 640 wide stays as it is.
  const int32_t width = item.shot_type == 0
                            ? copy->width
                            : std::min(screenshot_width_, copy->width);
  const int32_t height = copy->height;
  RENDER_LOG("width:%d, height:%d", width, height);
  const size_t src_stride = static_cast<size_t>(copy->width) * 4;
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> cropped(row * static_cast<size_t>(height));
  // Source and target rows differ in length after a crop: at 1920 cut to 960, reading steps by
  // 7680 bytes and writing by 3840.
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(cropped.data() + row * y, scratch_.data() + src_stride * y,
                row);
  }
  std::string png = EncodePng(cropped.data(), width, height, row);
  if (png.empty())
    return {};
  bool written = true;
  if (!item.file_path.empty()) {
    const std::string& path = item.file_path;
    RENDER_LOG("filepath:%s", path.c_str());
    size_t slash = path.rfind('/');
    // A name without a slash, or one directly under the root, needs no folder. Otherwise just the
    // last folder level is created, and a failure is merely logged because the open below decides
    // the outcome.
    if (slash != std::string::npos && slash > 0) {
      std::string folder = path.substr(0, slash);
      struct stat st;
      if (stat(folder.c_str(), &st) != 0) {
        RENDER_LOG("file directory is not exist");
        if (mkdir(folder.c_str(), 0700) != 0)
          RENDER_LOG("construct %s error", folder.c_str());
      }
    }
    last_path_ = path;
    // Never through a link planted at the name.
    int fd = open(path.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      RENDER_LOG("_wfopen_s failed");
      written = false;
    } else {
      if (!WriteWhole(fd, png)) {
        RENDER_LOG("fwrite failed");
        written = false;
      }
      // Some file systems report a delayed write error at close, so a failed close also marks the
      // file as not written.
      if (close(fd) != 0)
        written = false;
    }
  }
  *ok = written;
  return lorvan::Base64Encode(png);
}

void GraphicRender::OpenFile() {
  if (last_path_.empty()) {
    RENDER_LOG("instance:%d, no screenshot file to open", instance_id_);
    return;
  }
  if (!lorvan::desktop::Launcher::Get().OpenPicture(last_path_)) {
    RENDER_LOG("instance:%d, cannot open %s", instance_id_, last_path_.c_str());
  }
}

std::unique_ptr<GraphicRender> CreateGraphicRender(pp::Instance* instance) {
  auto render3d = std::make_unique<GraphicRender3D>(instance);
  if (render3d->Init())
    return render3d;
  // The failed 3D renderer is destroyed before the 2D one is built for the same instance. The 2D
  // Init does nothing but return true, so it is not called.
  render3d.reset();
  return std::make_unique<GraphicRender2D>(instance);
}
