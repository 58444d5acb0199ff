/*
 * Keeps one I420 picture, copied or referred to, and converts it to RGBA at the size a view asks
 * for. SetPicture and ReferPicture replace the picture and mark the scaled one stale; Render
 * scales when the sizes differ and the scaled planes are stale, then converts. Owned buffers are
 * reused while their size stays the same. Referred planes are not owned, so their memory must stay
 * valid until the picture is replaced or Reset.
 */
#include "player/cef/picture_scaler.h"

#include <cstdlib>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include "player/cef/video_frame_check.h"

PictureScaler::~PictureScaler() {
  Reset();
}

void PictureScaler::Reset() {
  free(picture_);
  free(view_);
  picture_ = view_ = nullptr;
  picture_planes_ = view_planes_ = Planes();
  picture_size_ = view_size_ = -1;
  width_ = height_ = 0;
  view_current_ = false;
}

bool PictureScaler::Size(uint8_t** buffer,
                         Planes* planes,
                         int64_t* have,
                         int32_t w,
                         int32_t h) {
  // Both sides packed into one number, so that 640 x 180 and 180 x 640 differ although their areas
  // are equal.
  const int64_t size = (int64_t{w} << 32) | h;
  if (*buffer && *have == size)
    return true;
  // The old buffer goes before the new size is checked, so a failure leaves none at all.
  free(*buffer);
  *buffer = nullptr;
  *planes = Planes();
  *have = -1;
  if (w < 1 || h < 1 || w > kMaxVideoSide || h > kMaxVideoSide)
    return false;
  // Bounded by the side limit: no overflow in size_t.
  const size_t luma = static_cast<size_t>(w) * h;
  // Rounded up, so an odd side keeps its last chroma sample: 45 columns need 23.
  const int32_t cw = (w + 1) / 2;
  const size_t chroma = static_cast<size_t>(cw) * ((h + 1) / 2);
  *buffer = static_cast<uint8_t*>(malloc(luma + 2 * chroma));
  if (!*buffer)
    return false;
  planes->y = *buffer;
  planes->u = *buffer + luma;
  planes->v = planes->u + chroma;
  planes->y_stride = w;
  planes->uv_stride = cw;
  *have = size;
  return true;
}

bool PictureScaler::SetPicture(const uint8_t* const planes[3],
                               const int32_t lineSizes[3],
                               int32_t width,
                               int32_t height) {
  view_current_ = false;
  if (!Size(&picture_, &picture_planes_, &picture_size_, width, height)) {
    width_ = height_ = 0;
    return false;
  }
  width_ = width;
  height_ = height;
  const Planes& p = picture_planes_;
  return libyuv::I420Copy(planes[0], lineSizes[0], planes[1], lineSizes[1],
                          planes[2], lineSizes[2], p.y, p.y_stride, p.u,
                          p.uv_stride, p.v, p.uv_stride, width, height) == 0;
}

bool PictureScaler::ReferPicture(const uint8_t* const planes[3],
                                 const int32_t lineSizes[3],
                                 int32_t width,
                                 int32_t height) {
  view_current_ = false;
  free(picture_);
  // Null marks the planes as not owned: Reset frees nothing of theirs, and a later SetPicture
  // allocates instead of copying into them.
  picture_ = nullptr;
  picture_size_ = -1;
  picture_planes_ = Planes();
  width_ = height_ = 0;
  // One stride is kept for both chroma planes, so planes with unequal ones cannot be referred to.
  if (width < 1 || height < 1 || width > kMaxVideoSide ||
      height > kMaxVideoSide || lineSizes[1] != lineSizes[2] ||
      lineSizes[0] < width || lineSizes[1] < (width + 1) / 2)
    return false;
  // libyuv reads the planes only.
  picture_planes_.y = const_cast<uint8_t*>(planes[0]);
  picture_planes_.u = const_cast<uint8_t*>(planes[1]);
  picture_planes_.v = const_cast<uint8_t*>(planes[2]);
  picture_planes_.y_stride = lineSizes[0];
  picture_planes_.uv_stride = lineSizes[1];
  width_ = width;
  height_ = height;
  return true;
}

bool PictureScaler::Render(uint8_t* rgba,
                           int32_t stride,
                           int32_t width,
                           int32_t height) {
  if (!HasPicture() || !rgba || width < 1 || height < 1 || stride < width * 4)
    return false;
  const Planes* from = &picture_planes_;
  if (width != width_ || height != height_) {
    const int64_t size = (int64_t{width} << 32) | height;
    // Redrawing the same picture at the same view size skips the scaling and only converts.
    if (view_size_ != size)
      view_current_ = false;
    if (!view_current_) {
      if (!Size(&view_, &view_planes_, &view_size_, width, height))
        return false;
      const Planes& p = picture_planes_;
      const Planes& v = view_planes_;
      if (libyuv::I420Scale(p.y, p.y_stride, p.u, p.uv_stride, p.v, p.uv_stride,
                            width_, height_, v.y, v.y_stride, v.u, v.uv_stride,
                            v.v, v.uv_stride, width, height,
                            libyuv::kFilterBilinear) != 0)
        return false;
      view_current_ = true;
    }
    from = &view_planes_;
  }
  // libyuv names formats by little-endian words: its ABGR has red in the first byte, which is RGBA
  // in memory.
  return libyuv::I420ToABGR(from->y, from->y_stride, from->u, from->uv_stride,
                            from->v, from->uv_stride, rgba, stride, width,
                            height) == 0;
}
