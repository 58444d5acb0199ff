// The 2D device's pixel path: the picture kept at its own size (I420, for a
// redraw at another view size; copied, or referred to while its owner
// holds it), scaled to the view in YUV (bilinear) and
// converted once, straight into the caller's RGBA image (libyuv's BT.601
// tables, alpha 255). Buffers are reused while the sizes stay.
#ifndef LORVAN_PLAYER_CEF_PICTURE_SCALER_H_
#define LORVAN_PLAYER_CEF_PICTURE_SCALER_H_

#include <cstddef>
#include <cstdint>

class PictureScaler {
 public:
  PictureScaler() = default;
  ~PictureScaler();
  PictureScaler(const PictureScaler&) = delete;
  PictureScaler& operator=(const PictureScaler&) = delete;

  // Copies a 4:2:0 picture (planes already checked by VideoPlanesUsable).
  // False when its buffer cannot be had; the previous picture is gone then.
  bool SetPicture(const uint8_t* const planes[3],
                  const int32_t lineSizes[3],
                  int32_t width,
                  int32_t height);
  // Refers to a 4:2:0 picture without copying it: its planes must stay as
  // they are until the next SetPicture, ReferPicture or Reset (the caller
  // holds a reference on them). False when the planes do not fit this
  // (chroma planes of different strides); nothing is kept then.
  bool ReferPicture(const uint8_t* const planes[3],
                    const int32_t lineSizes[3],
                    int32_t width,
                    int32_t height);
  bool HasPicture() const { return picture_planes_.y != nullptr; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // The picture scaled to `width` x `height` into RGBA rows `stride` bytes
  // apart. The scaled planes are kept, so drawing the same picture at the
  // same size again only converts.
  bool Render(uint8_t* rgba, int32_t stride, int32_t width, int32_t height);

  // Frees both buffers.
  void Reset();

 private:
  struct Planes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int32_t y_stride = 0;
    int32_t uv_stride = 0;
  };
  // (Re)allocates `*buffer` for a picture of `w` x `h` unless it already
  // is; `*have` the size it holds.
  static bool Size(uint8_t** buffer,
                   Planes* planes,
                   int64_t* have,
                   int32_t w,
                   int32_t h);

  uint8_t* picture_ = nullptr;
  Planes picture_planes_;
  int64_t picture_size_ = -1;  // w << 32 | h of the allocation
  int32_t width_ = 0;
  int32_t height_ = 0;

  uint8_t* view_ = nullptr;
  Planes view_planes_;
  int64_t view_size_ = -1;
  bool view_current_ = false;  // holds the picture at the view size
};

#endif  // LORVAN_PLAYER_CEF_PICTURE_SCALER_H_
