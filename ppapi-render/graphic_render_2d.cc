/*
 * Draws frames on the processor through a Graphics2D context. DidChangeView creates the context
 * for each new view size, and Render retries if that failed. Render holds the reader's lock while
 * it scales the frame into a new image, then premultiplies alpha and flushes. Once a context
 * exists, each path through Render ends in a flush, so the callback is still passed on when there
 * is no picture to draw.
 */
#include "ppapi-render/graphic_render_2d.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "ppapi-render/render_log.h"

namespace {
constexpr int32_t kFullScreenWidth = 960;
}  // namespace

GraphicRender2D::GraphicRender2D(pp::Instance* instance)
    : GraphicRender(instance) {}

GraphicRender2D::~GraphicRender2D() {
  // This scaler is separate from the base class's one, which converts screenshots at frame size;
  // sharing one would rebuild it whenever the two sizes alternate.
  sws_freeContext(converter_);
}

void GraphicRender2D::DidChangeView(const pp::View& view) {
  // Stored first because CreateContext reads it.
  device_scale_ = view.GetDeviceScale();
  if (UpdateViewSize(view))
    CreateContext();
}

bool GraphicRender2D::CreateContext() {
  RENDER_LOG("instance:%d, new size, width:%d, height:%d", instance_id_,
             view_size_.width(), view_size_.height());
  // Remembered even if creation fails, so Render knows a size was given and can try again.
  context_size_ = view_size_;
  context_ = std::make_unique<pp::Graphics2D>(instance_, view_size_, false);
  // The image is in device pixels, so at a device scale of 2 it is shown at 0.5.
  if (!context_->is_null() && device_scale_ > 0)
    context_->SetScale(1.0f / device_scale_);
  if (context_->is_null() || !instance_->BindGraphics(*context_)) {
    RENDER_LOG("instance:%d, Unable to bind 2d context!", instance_id_);
    // A null context is what makes the next Render retry.
    context_.reset();
    return false;
  }
  return true;
}

void GraphicRender2D::Render(const pp::CompletionCallback& callback,
                             ShareMemory* reader,
                             std::atomic<bool>& in_flight) {
  if (!context_) {
    RENDER_LOG("2DContext is null");
    if (context_size_.IsEmpty() || !CreateContext()) {
      in_flight = false;
      return;
    }
  }
  std::unique_lock<std::mutex> lock(reader->Mutex());
  const PPShareMemory* copy = reader->GetVideoData();
  if (!copy) {
    lock.unlock();
    context_->Flush(callback);
    return;
  }
  ServeScreenShot(copy);
  const FramePlanes planes = PlanesOf(copy);
  // Full-screen mode shows at most the left 960 columns of the frame.
  const int32_t src_width =
      full_screen() ? std::min(kFullScreenWidth, copy->width) : copy->width;
  const pp::Rect src(0, 0, src_width, copy->height);
  const pp::Rect dst(0, 0, view_size_.width(), view_size_.height());
  pp::Rect box = LetterBoxRect(src, dst);
  if (!(box == letter_box_)) {
    letter_box_ = box;
    RENDER_LOG("letterbox(x:%d, y:%d, w:%d, h:%d)", box.x(), box.y(),
               box.width(), box.height());
  }
  if (box.width() <= 0 || box.height() <= 0) {
    lock.unlock();
    context_->Flush(callback);
    return;
  }
  // Into a new cleared image; when no scaler can be made the previous
  // picture stays.
  auto image = std::make_unique<pp::ImageData>(
      instance_, pp::ImageData::GetNativeImageDataFormat(), view_size_, true);
  auto* pixels = static_cast<uint8_t*>(image->data());
  const int32_t stride = image->stride();
  if (image->is_null() ||
      !ScaleToBgra(&converter_, planes, src_width, true, box.width(),
                   box.height(),
                   pixels + static_cast<size_t>(box.y()) * stride +
                       static_cast<size_t>(box.x()) * 4,
                   stride, instance_id_)) {
    lock.unlock();
    context_->Flush(callback);
    return;
  }
  // Kept as a member so the image outlives this call. The frame copy is no longer read from here
  // on, so the lock can go.
  image_ = std::move(image);
  lock.unlock();
  // Multiplies colour by alpha: 200 at alpha 128 becomes 200 * 128 / 255 = 100. Without an alpha
  // plane this is skipped.
  if (planes.a) {
    for (int32_t y = box.y(); y < box.y() + box.height(); ++y) {
      uint8_t* p = pixels + static_cast<size_t>(y) * stride +
                   static_cast<size_t>(box.x()) * 4;
      for (int32_t x = 0; x < box.width(); ++x, p += 4) {
        const unsigned a = p[3];
        p[0] = static_cast<uint8_t>(p[0] * a / 255);
        p[1] = static_cast<uint8_t>(p[1] * a / 255);
        p[2] = static_cast<uint8_t>(p[2] * a / 255);
      }
    }
  }
  context_->ReplaceContents(image_.get());
  context_->Flush(callback);
}
