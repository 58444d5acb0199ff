// The 2D device's pixel path (the picture kept, scaled in YUV and
// converted into the view's image, watermark tiles) against the fair
// reference, one libyuv pass at view size (I420Scale, bilinear, then
// I420ToABGR into the view's image), against one bilinear sws_scale from
// YUV420P straight to RGBA at view size, and against libyuv's I420ToABGR at
// picture size followed by ARGBScale; beside them the path it replaced (I420
// to RGBA at picture size, then the framework's bilinear RGBA scale). Same
// frames, same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include "player/cef/graphics_device.h"
#include "player/cef/gray_bmp.h"
#include "player/cef/picture_scaler.h"

namespace {

struct Sizes {
  int w, h, view_w, view_h;
};
const Sizes kSizes[] = {{1280, 720, 960, 540}, {640, 360, 1280, 720}};

// A picture with some structure (gradients), so nothing is trivially flat.
struct Picture {
  explicit Picture(const Sizes& s)
      : w(s.w),
        h(s.h),
        y(static_cast<size_t>(w) * h),
        u(static_cast<size_t>(w / 2) * (h / 2)),
        v(u.size()) {
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x)
        y[r * w + x] = static_cast<uint8_t>(16 + (x + r) % 220);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<uint8_t>(64 + i % 128);
      v[i] = static_cast<uint8_t>(192 - i % 128);
    }
  }
  int w, h;
  std::vector<uint8_t> y, u, v;
};

size_t Stride(int w) {
  return (static_cast<size_t>(w) * 4 + 7) & ~size_t{7};
}

// The device's pixel path: its picture scaler, the watermark.
struct Device {
  Device(const Picture& p, const Sizes& s)
      : view(static_cast<size_t>(s.view_w) * 4 * s.view_h),
        bmp(createGrayBmp("watermark 0123456789", 20)),
        planes{p.y.data(), p.u.data(), p.v.data()},
        lines{p.w, p.w / 2, p.w / 2} {
    fillDarkenTable(table, 0.005f);
  }
  ~Device() { destroyGrayBmp(bmp); }

  // One picture: taken (a copy, or a reference when the device holds the
  // decoded frame), drawn into the view's image, the watermark darkened in.
  void Draw(const Picture& p, const Sizes& s, bool by_reference) {
    if (by_reference)
      scaler.ReferPicture(planes, lines, p.w, p.h);
    else
      scaler.SetPicture(planes, lines, p.w, p.h);
    scaler.Render(view.data(), s.view_w * 4, s.view_w, s.view_h);
    applyGrayMask(view.data(), s.view_w * 4, s.view_w, s.view_h, bmp, table);
    benchmark::DoNotOptimize(view.data());
  }

  std::vector<uint8_t> view;
  GrayBmp* bmp;
  uint8_t table[256];
  PictureScaler scaler;
  const uint8_t* planes[3];
  int32_t lines[3];
};

// The fair reference: scale in YUV to the view, convert once into it.
struct Reference {
  explicit Reference(const Sizes& s)
      : cw((s.view_w + 1) / 2),
        ch((s.view_h + 1) / 2),
        y(static_cast<size_t>(s.view_w) * s.view_h),
        u(static_cast<size_t>(cw) * ch),
        v(u.size()),
        view(static_cast<size_t>(s.view_w) * 4 * s.view_h) {}

  void Draw(const Picture& p, const Sizes& s) {
    libyuv::I420Scale(p.y.data(), s.w, p.u.data(), s.w / 2, p.v.data(), s.w / 2,
                      s.w, s.h, y.data(), s.view_w, u.data(), cw, v.data(), cw,
                      s.view_w, s.view_h, libyuv::kFilterBilinear);
    libyuv::I420ToABGR(y.data(), s.view_w, u.data(), cw, v.data(), cw,
                       view.data(), s.view_w * 4, s.view_w, s.view_h);
    benchmark::DoNotOptimize(view.data());
  }

  int cw, ch;
  std::vector<uint8_t> y, u, v, view;
};

void DevicePath(benchmark::State& state, bool by_reference) {
  const Sizes& s = kSizes[state.range(0)];
  Picture p(s);
  Device device(p, s);
  for (auto _ : state)
    device.Draw(p, s, by_reference);
}

// Pictures given without their decoded frame (the outside plug-in's).
void BM_DevicePath(benchmark::State& state) {
  DevicePath(state, false);
}

// Decoded pictures, held by reference.
void BM_DevicePathByReference(benchmark::State& state) {
  DevicePath(state, true);
}

void BM_LibyuvScaleThenConvert(benchmark::State& state) {
  const Sizes& s = kSizes[state.range(0)];
  Picture p(s);
  Reference reference(s);
  for (auto _ : state)
    reference.Draw(p, s);
}

// The device by reference and the reference in turns, each picture timed
// apart (which one goes first alternates, so neither always finds the
// other's data in the cache): the ratio of their sums is taken over the
// same seconds of the machine's load, which separate benchmarks, seconds
// apart, are not.
void BM_DeviceOverReference(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Sizes& s = kSizes[state.range(0)];
  Picture p(s);
  Device device(p, s);
  Reference reference(s);
  Clock::duration on_device{}, on_reference{};
  bool device_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = Clock::now();
      if (device_first == (turn == 0)) {
        device.Draw(p, s, true);
        on_device += Clock::now() - start;
      } else {
        reference.Draw(p, s);
        on_reference += Clock::now() - start;
      }
    }
    device_first = !device_first;
  }
  using Ms = std::chrono::duration<double, std::milli>;
  const double n = static_cast<double>(state.iterations());
  state.counters["device_ms"] = Ms(on_device).count() / n;
  state.counters["reference_ms"] = Ms(on_reference).count() / n;
  state.counters["ratio"] =
      static_cast<double>(on_device.count()) / on_reference.count();
}

// The path before: I420 to RGBA at picture size, the framework's bilinear
// RGBA scale, the watermark.
void BM_PreviousDevicePath(benchmark::State& state) {
  const Sizes& s = kSizes[state.range(0)];
  Picture p(s);
  const size_t stride = Stride(s.w);
  std::vector<uint8_t> rgba(stride * ((s.h + 1) & ~1));
  std::vector<uint8_t> view(static_cast<size_t>(s.view_w) * 4 * s.view_h);
  SwsContext* scaler =
      sws_getContext(s.w, s.h, AV_PIX_FMT_RGBA, s.view_w, s.view_h,
                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  GrayBmp* bmp = createGrayBmp("watermark 0123456789", 20);
  uint8_t table[256];
  fillDarkenTable(table, 0.005f);
  for (auto _ : state) {
    libyuv::I420ToABGR(p.y.data(), s.w, p.u.data(), s.w / 2, p.v.data(),
                       s.w / 2, rgba.data(), static_cast<int>(stride), s.w,
                       s.h);
    const uint8_t* src[4] = {rgba.data()};
    const int src_stride[4] = {static_cast<int>(stride)};
    uint8_t* dst[4] = {view.data()};
    const int dst_stride[4] = {s.view_w * 4};
    sws_scale(scaler, src, src_stride, 0, s.h, dst, dst_stride);
    applyGrayMask(view.data(), s.view_w * 4, s.view_w, s.view_h, bmp, table);
    benchmark::DoNotOptimize(view.data());
  }
  destroyGrayBmp(bmp);
  sws_freeContext(scaler);
}

// The previous path's scale alone, and the watermark.
void BM_PreviousScaleStep(benchmark::State& state) {
  const Sizes& s = kSizes[state.range(0)];
  const size_t stride = Stride(s.w);
  std::vector<uint8_t> rgba(stride * ((s.h + 1) & ~1), 128);
  std::vector<uint8_t> view(static_cast<size_t>(s.view_w) * 4 * s.view_h);
  SwsContext* scaler =
      sws_getContext(s.w, s.h, AV_PIX_FMT_RGBA, s.view_w, s.view_h,
                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    const uint8_t* src[4] = {rgba.data()};
    const int src_stride[4] = {static_cast<int>(stride)};
    uint8_t* dst[4] = {view.data()};
    const int dst_stride[4] = {s.view_w * 4};
    sws_scale(scaler, src, src_stride, 0, s.h, dst, dst_stride);
    benchmark::DoNotOptimize(view.data());
  }
  sws_freeContext(scaler);
}

void BM_DeviceMaskStep(benchmark::State& state) {
  const Sizes& s = kSizes[state.range(0)];
  std::vector<uint8_t> view(static_cast<size_t>(s.view_w) * 4 * s.view_h, 99);
  GrayBmp* bmp = createGrayBmp("watermark 0123456789", 20);
  uint8_t table[256];
  fillDarkenTable(table, 0.005f);
  for (auto _ : state) {
    applyGrayMask(view.data(), s.view_w * 4, s.view_w, s.view_h, bmp, table);
    benchmark::DoNotOptimize(view.data());
  }
  destroyGrayBmp(bmp);
}

void BM_SwsYuvToRgbaAtViewSize(benchmark::State& state) {
  const Sizes& s = kSizes[state.range(0)];
  Picture p(s);
  std::vector<uint8_t> view(static_cast<size_t>(s.view_w) * 4 * s.view_h);
  SwsContext* scaler =
      sws_getContext(s.w, s.h, AV_PIX_FMT_YUV420P, s.view_w, s.view_h,
                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  for (auto _ : state) {
    const uint8_t* src[4] = {p.y.data(), p.u.data(), p.v.data()};
    const int src_stride[4] = {s.w, s.w / 2, s.w / 2};
    uint8_t* dst[4] = {view.data()};
    const int dst_stride[4] = {s.view_w * 4};
    sws_scale(scaler, src, src_stride, 0, s.h, dst, dst_stride);
    benchmark::DoNotOptimize(view.data());
  }
  sws_freeContext(scaler);
}

void BM_LibyuvConvertAndScale(benchmark::State& state) {
  const Sizes& s = kSizes[state.range(0)];
  Picture p(s);
  const size_t stride = Stride(s.w);
  std::vector<uint8_t> rgba(stride * ((s.h + 1) & ~1));
  std::vector<uint8_t> view(static_cast<size_t>(s.view_w) * 4 * s.view_h);
  for (auto _ : state) {
    libyuv::I420ToABGR(p.y.data(), s.w, p.u.data(), s.w / 2, p.v.data(),
                       s.w / 2, rgba.data(), static_cast<int>(stride), s.w,
                       s.h);
    libyuv::ARGBScale(rgba.data(), static_cast<int>(stride), s.w, s.h,
                      view.data(), s.view_w * 4, s.view_w, s.view_h,
                      libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(view.data());
  }
}

void SizeArgs(benchmark::internal::Benchmark* b) {
  b->ArgName("case");
  for (int i = 0; i < 2; ++i)
    b->Arg(i);
}

BENCHMARK(BM_DevicePath)->Apply(SizeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevicePathByReference)
    ->Apply(SizeArgs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyuvScaleThenConvert)
    ->Apply(SizeArgs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceOverReference)
    ->Apply(SizeArgs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviousDevicePath)
    ->Apply(SizeArgs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviousScaleStep)->Apply(SizeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceMaskStep)->Apply(SizeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwsYuvToRgbaAtViewSize)
    ->Apply(SizeArgs)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibyuvConvertAndScale)
    ->Apply(SizeArgs)
    ->Unit(benchmark::kMillisecond);

}  // namespace
