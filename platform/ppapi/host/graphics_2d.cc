// Image data and 2D surfaces. Paints and replacements queue on the surface
// and are applied at the flush, which presents the backing store as the
// instance's frame.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppapi/host/host_internal.h"

namespace lorvan::ppapi {
namespace {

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
      : HostResource(kGraphics2D, i), width(w), height(h), opaque(o) {}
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
  // The last presented contents, which later paints start from: one copy
  // of the surface, shared with the instance's frame.
  std::shared_ptr<const Frame> shown;
  std::vector<Op> ops;
  bool in_flight = false;
};

// Swaps red and blue of `n` pixels (RGBA to BGRA), four at a time.
void SwapRedBlue(const uint8_t* p, uint8_t* q, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  for (; i + 4 <= n; i += 4) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 4));
    const __m128i swapped =
        _mm_or_si128(_mm_and_si128(v, keep),
                     _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                  _mm_slli_epi32(_mm_and_si128(v, low), 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i * 4), swapped);
  }
#endif
  for (; i < n; i++) {
    q[i * 4] = p[i * 4 + 2];
    q[i * 4 + 1] = p[i * 4 + 1];
    q[i * 4 + 2] = p[i * 4];
    q[i * 4 + 3] = p[i * 4 + 3];
  }
}

// Runs `rows(begin, end)` over [0, n) in bands, on the calling thread and
// on a few helpers where the copy is large: a whole frame copied by one
// core takes longer than the page needs to draw it. The caller takes bands
// itself and waits only for bands a helper has begun, so a helper that
// gets no core in time costs nothing.
class RowBands {
 public:
  static void Run(int32_t n,
                  size_t row_bytes,
                  const std::function<void(int32_t, int32_t)>& rows) {
    constexpr size_t kBandBytes = 512u << 10;
    constexpr size_t kAloneBytes = 2u << 20;
    if (n <= 0)
      return;
    if (static_cast<size_t>(n) * row_bytes < kAloneBytes) {
      rows(0, n);
      return;
    }
    const int32_t band = static_cast<int32_t>(
        std::max<size_t>(1, kBandBytes / std::max<size_t>(1, row_bytes)));
    Get().Share(n, band, rows);
  }

 private:
  static RowBands& Get() {
    // Never destroyed: its threads outlive every caller.
    static RowBands* bands = new RowBands();
    return *bands;
  }
  RowBands() {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned helpers = cores > 1 ? std::min(3u, cores - 1) : 0;
    for (unsigned i = 0; i < helpers; i++)
      std::thread([this] { Help(); }).detach();
  }
  void Share(int32_t n,
             int32_t band,
             const std::function<void(int32_t, int32_t)>& rows) {
    // One job at a time: flushes of several surfaces may come from several
    // threads.
    std::lock_guard<std::mutex> one(job_mutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rows_ = &rows;
      n_ = n;
      band_ = band;
      next_.store(0);
      busy_ = 0;
      ++job_;
    }
    wake_.notify_all();
    Take(rows, n, band);
    std::unique_lock<std::mutex> lock(mutex_);
    // No helper takes a band of this job any more; wait for those begun.
    rows_ = nullptr;
    done_.wait(lock, [this] { return busy_ == 0; });
  }
  // Takes bands of the current job until none is left.
  void Take(const std::function<void(int32_t, int32_t)>& rows,
            int32_t n,
            int32_t band) {
    for (;;) {
      const int32_t begin = next_.fetch_add(band);
      if (begin >= n)
        return;
      rows(begin, std::min(n, begin + band));
    }
  }
  void Help() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return job_ != seen; });
      seen = job_;
      if (!rows_)
        continue;  // over before this helper came
      const std::function<void(int32_t, int32_t)>& rows = *rows_;
      const int32_t n = n_, band = band_;
      ++busy_;
      lock.unlock();
      Take(rows, n, band);
      lock.lock();
      if (--busy_ == 0)
        done_.notify_all();
    }
  }

  std::mutex job_mutex_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_, done_;
  const std::function<void(int32_t, int32_t)>* rows_ = nullptr;
  int32_t n_ = 0, band_ = 1;
  std::atomic<int32_t> next_{0};
  int busy_ = 0;
  uint64_t job_ = 0;
};

// Copies a rectangle of `image` into the surface at `dst` + the rectangle's
// origin, clipped to both, converting RGBA to BGRA. The clip is computed in
// 64 bits: sums of the plug-in's numbers overflow 32.
void Blit(Graphics2DRes* g,
          std::vector<uint8_t>& backing,
          const ImageRes* image,
          PP_Rect src,
          PP_Point dst) {
  const int64_t dx = dst.x, dy = dst.y;
  const int64_t sx = std::max<int64_t>({0, src.point.x, -dx});
  const int64_t sy = std::max<int64_t>({0, src.point.y, -dy});
  const int64_t ex = std::min<int64_t>(
      {image->width, int64_t{src.point.x} + src.size.width, g->width - dx});
  const int64_t ey = std::min<int64_t>(
      {image->height, int64_t{src.point.y} + src.size.height, g->height - dy});
  if (sx >= ex || sy >= ey)
    return;
  // Here 0 <= s < e <= the image's side and 0 <= d + s < d + e <= the
  // surface's side.
  const size_t row_bytes = static_cast<size_t>(ex - sx) * 4;
  RowBands::Run(
      static_cast<int32_t>(ey - sy), row_bytes, [&](int32_t from, int32_t to) {
        for (int64_t y = sy + from; y < sy + to; ++y) {
          const uint8_t* p = image->pixels.data() +
                             static_cast<size_t>(y * image->stride + sx * 4);
          uint8_t* q = backing.data() +
                       static_cast<size_t>(((dy + y) * g->width + dx + sx) * 4);
          if (image->format != PP_IMAGEDATAFORMAT_RGBA_PREMUL)
            std::memcpy(q, p, row_bytes);
          else
            SwapRedBlue(p, q, row_bytes / 4);
        }
      });
}

}  // namespace

int32_t ImageDataNativeFormat() {
  return PP_IMAGEDATAFORMAT_BGRA_PREMUL;
}
bool ImageDataFormatSupported(int32_t f) {
  return f == PP_IMAGEDATAFORMAT_BGRA_PREMUL ||
         f == PP_IMAGEDATAFORMAT_RGBA_PREMUL;
}
PP_Resource ImageDataCreate(PP_Instance instance,
                            int32_t format,
                            const PP_Size* size,
                            bool) {
  if (!ImageDataFormatSupported(format) || !SizeOk(size))
    return 0;
  // Always zeroed: handing out stale memory is never wanted.
  try {
    return AddResource(std::make_shared<ImageRes>(instance, format, size->width,
                                                  size->height));
  } catch (const std::bad_alloc&) {
    return 0;  // a failed image, not a failed process
  }
}
bool ImageDataDescribe(PP_Resource id, PP_ImageDataDesc* desc) {
  auto img = FindResourceOf<ImageRes>(id, HostResource::kImage);
  if (!img || !desc)
    return false;
  desc->format = img->format;
  desc->size = {img->width, img->height};
  desc->stride = img->stride;
  return true;
}
void* ImageDataMap(PP_Resource id) {
  auto img = FindResourceOf<ImageRes>(id, HostResource::kImage);
  return img ? img->pixels.data() : nullptr;
}
void ImageDataUnmap(PP_Resource) {}

bool ImageDataRead(PP_Resource id, int32_t* format, Frame* pixels) {
  auto img = FindResourceOf<ImageRes>(id, HostResource::kImage);
  if (!img)
    return false;
  *format = img->format;
  pixels->width = img->width;
  pixels->height = img->height;
  pixels->stride = img->stride;
  pixels->bgra = img->pixels;
  return true;
}

PP_Resource Graphics2DCreate(PP_Instance instance,
                             const PP_Size* size,
                             bool opaque) {
  if (!SizeOk(size))
    return 0;
  try {
    return AddResource(std::make_shared<Graphics2DRes>(instance, size->width,
                                                       size->height, opaque));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
bool Graphics2DDescribe(PP_Resource id, PP_Size* size, bool* opaque) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  if (!g)
    return false;
  if (size)
    *size = {g->width, g->height};
  if (opaque)
    *opaque = g->opaque;
  return true;
}
void Graphics2DPaintImageData(PP_Resource id,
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
  std::lock_guard<std::mutex> lock(HostState()->mutex);
  g->ops.push_back(std::move(op));
}
void Graphics2DReplaceContents(PP_Resource id, PP_Resource image) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  auto img = FindResourceOf<ImageRes>(image, HostResource::kImage);
  if (!g || !img || img->width != g->width || img->height != g->height)
    return;
  Graphics2DRes::Op op;
  op.image = img;
  op.replace = true;
  std::lock_guard<std::mutex> lock(HostState()->mutex);
  g->ops.push_back(std::move(op));
}

int32_t Graphics2DFlush(PP_Resource id, PP_CompletionCallback cb) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  if (!g)
    return PP_ERROR_BADRESOURCE;
  if (!cb.func)
    return CoreIsMainThread() ? PP_ERROR_BLOCKS_MAIN_THREAD
                              : PP_ERROR_NOTSUPPORTED;
  PluginHost::State* s = HostState();
  Frame frame;
  FlushMode mode;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (g->in_flight)
      return PP_ERROR_INPROGRESS;
    mode = s->flush_mode;
    if (mode == FlushMode::kRefuse)
      return PP_ERROR_FAILED;
    // Ops before the last replacement are covered by it; without one the
    // ops paint over what was shown.
    size_t first = 0;
    for (size_t i = 0; i < g->ops.size(); ++i) {
      if (g->ops[i].replace)
        first = i;
    }
    const bool replaced = !g->ops.empty() && g->ops[first].replace;
    const size_t bytes = static_cast<size_t>(g->width) * g->height * 4;
    try {
      // Storage of a frame nobody holds any more, when there is one.
      frame.bgra = TakeFrameBuffer();
      if (replaced)
        frame.bgra.resize(bytes);  // the replacement covers every byte
      else if (!g->shown)
        frame.bgra.assign(bytes, 0);
      else {
        const std::vector<uint8_t>& was = g->shown->bgra;
        frame.bgra.resize(was.size());
        const size_t row_bytes = static_cast<size_t>(g->width) * 4;
        RowBands::Run(g->height, row_bytes, [&](int32_t from, int32_t to) {
          std::memcpy(frame.bgra.data() + from * row_bytes,
                      was.data() + from * row_bytes,
                      static_cast<size_t>(to - from) * row_bytes);
        });
      }
    } catch (const std::bad_alloc&) {
      g->ops.clear();
      return PP_ERROR_FAILED;
    }
    for (size_t i = first; i < g->ops.size(); ++i) {
      const auto& op = g->ops[i];
      PP_Rect all{{0, 0}, {op.image->width, op.image->height}};
      if (op.replace)
        Blit(g.get(), frame.bgra, op.image.get(), all, {0, 0});
      else
        Blit(g.get(), frame.bgra, op.image.get(), op.has_src ? op.src : all,
             op.top_left);
    }
    g->ops.clear();
    g->in_flight = true;
    frame.width = g->width;
    frame.height = g->height;
    frame.stride = g->width * 4;
    frame.scale = g->scale;
    frame.opaque = g->opaque;
    // The previous contents go before the new ones are shared.
    g->shown.reset();
  }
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
  auto queue_completion = [&] {
    if (mode == FlushMode::kHold) {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->held_flushes.push_back(std::move(complete));
      return;
    }
    int32_t result = mode == FlushMode::kFail ? PP_ERROR_FAILED : PP_OK;
    s->loop->PostTask([complete, result] { complete(result); });
  };
  // On the main thread the completion is queued before the frame is shown
  // (it cannot run before this returns): whatever the frame sets off, such
  // as a page's command posted when it sees it, then finds this flush done
  // instead of in flight. Off the main thread it waits for the frame, so
  // that the next flush cannot show its frame before this one. A paced
  // flush completes when its frame was shown.
  const bool on_main = CoreIsMainThread();
  const bool paced = mode == FlushMode::kNormal && s->options.paces_flushes &&
                     s->options.paces_flushes(g->instance);
  if (on_main && !paced)
    queue_completion();
  std::shared_ptr<const Frame> shown =
      PresentFrame(g.get(), std::move(frame), false);
  const uint64_t serial = shown->serial;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    g->shown = std::move(shown);
  }
  if (paced) {
    // Shown already, or presented to nobody: at once.
    if (!PaceFlush(s, g->instance, serial, complete))
      queue_completion();
  } else if (!on_main) {
    queue_completion();
  }
  return PP_OK_COMPLETIONPENDING;
}

bool Graphics2DSetScale(PP_Resource id, float scale) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  if (!g || !(scale > 0.0f))
    return false;
  std::lock_guard<std::mutex> lock(HostState()->mutex);
  g->scale = scale;
  return true;
}
float Graphics2DGetScale(PP_Resource id) {
  auto g = FindResourceOf<Graphics2DRes>(id, HostResource::kGraphics2D);
  if (!g)
    return 0.0f;
  std::lock_guard<std::mutex> lock(HostState()->mutex);
  return g->scale;
}

}  // namespace lorvan::ppapi
