// build/bench/render_bench: the frame path of the video plug-in, each
// against the plain work it is made of, in the same run.
//   GetFrame/1080p    one semaphore post taken and the 1920x1080 I420 frame
//                     copied out of its file, checks included
//   memcpy/1080p      memcpy of the same 3,110,428 bytes
//   Render2D/720p     the 2D renderer drawing that frame into a 1280x720
//                     view: scaler, new cleared image, flush (the harness
//                     copies the flushed picture)
//   sws_scale/720p    the scaler alone, 1080p I420 to 1280x720 BGRA
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "base/testing/temp_dir.h"
#include "ppapi-render/graphic_render_2d.h"
#include "ppapi-render/share_memory.h"
#include "ppapi/cpp/module.h"
#include "ppapi/host/plugin_host.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kChroma = (kWidth / 2) * (kHeight / 2);
// Luma plus two quarter-size chroma planes: 2,073,600 + 2 x 518,400 = 3,110,400 bytes. The 28-byte
// header is not included and is added where needed.
constexpr size_t kPlanes = static_cast<size_t>(kWidth) * kHeight + 2 * kChroma;

// A reader in a folder of its own with one 1080p frame in its file, and
// the semaphore to post it again and again.
class Source {
 public:
  Source() {
    folder_ = temp_.str();
    // The process id keeps benches running side by side apart: process 4321 gets 1100004321. The
    // largest result, 1,100,999,999, still fits an int, which the destructor's stoi needs.
    id_ = std::to_string(1'100'000'000 + getpid() % 1'000'000);
    reader_ = std::make_unique<ShareMemoryMac>(id_, folder_ + "/");
    reader_->InitSHM();
    // Opened without O_CREAT, so InitSHM has to run first and leave the file in place.
    int fd = open((folder_ + "/" + id_ + "SHM").c_str(), O_RDWR);
    map_ = static_cast<uint8_t*>(mmap(
        nullptr, kShareMemorySize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // The mapping stays valid after its descriptor is closed; the destructor unmaps it.
    close(fd);
    for (size_t i = 0; i < kPlanes; ++i)
      map_[28 + i] = static_cast<uint8_t>(i * 7);
    // Seven 32-bit values fill the 28 bytes ahead of the pixels: the byte count of the planes,
    // width, height, then 1920, 960 and 960, which equal the row lengths of the three planes, and
    // the width once more.
    const int32_t header[7] = {static_cast<int32_t>(kPlanes),
                               kWidth,
                               kHeight,
                               kWidth,
                               kWidth / 2,
                               kWidth / 2,
                               kWidth};
    std::memcpy(map_, header, sizeof(header));
  }
  ~Source() {
    munmap(map_, kShareMemorySize);
    reader_.reset();
    // A System V semaphore outlives the process, so it is removed by hand. With flags 0 semget
    // only looks up an existing one, and a negative id means there is nothing left to remove.
    int id = semget(std::stoi(id_), 1, 0);
    if (id >= 0)
      semctl(id, 0, IPC_RMID);
  }
  // Raises semaphore 0 of the reader's set by one.
  void Post() {
    struct sembuf op = {0, 1, 0};
    semop(reader_->semaphore_id(), &op, 1);
  }
  ShareMemoryMac& reader() { return *reader_; }
  const uint8_t* map() const { return map_; }

 private:
  // Declared first, so it is destroyed after the other members, which hold paths inside the folder
  // or use files there.
  lorvan::TempDir temp_{"render_bench"};
  std::string folder_, id_;
  std::unique_ptr<ShareMemoryMac> reader_;
  uint8_t* map_ = nullptr;
};

void BM_GetFrame(benchmark::State& state) {
  Source source;
  for (auto _ : state) {
    // Each GetFrame is paired with one post made just before it, so the semop call is part of the
    // time measured.
    source.Post();
    if (!source.reader().GetFrame())
      state.SkipWithError("no frame");
  }
  state.SetBytesProcessed(state.iterations() * (28 + kPlanes));
}
BENCHMARK(BM_GetFrame)->Name("GetFrame/1080p")->Unit(benchmark::kMicrosecond);

void BM_Memcpy(benchmark::State& state) {
  Source source;
  std::vector<uint8_t> copy(28 + kPlanes);
  for (auto _ : state) {
    std::memcpy(copy.data(), source.map(), copy.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (28 + kPlanes));
}
BENCHMARK(BM_Memcpy)->Name("memcpy/1080p")->Unit(benchmark::kMicrosecond);

void BM_Render2D(benchmark::State& state) {
  lorvan::TempDir home("render_bench_home");
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  Source source;
  // The frame is fetched once, before the loop. Each iteration draws that same frame again, so the
  // figure leaves out the cost of GetFrame.
  source.Post();
  source.reader().GetFrame();
  {
    lorvan::ppapi::PluginHost host;
    std::string error;
    if (!host.LoadOwnEntries(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    host.SetRefuseGraphics3D(true);
    PP_Instance instance = host.CreateInstance({});
    // The renderer is created, used and destroyed in calls run on the host's main thread. The
    // lambdas capture locals by reference, so this relies on RunOnMainThread returning only after
    // the lambda has run.
    std::unique_ptr<GraphicRender2D> render;
    host.RunOnMainThread([&] {
      render = std::make_unique<GraphicRender2D>(
          pp::Module::Get()->InstanceForPPInstance(instance));
      PP_ViewData view{};
      view.rect = {{0, 0}, {1279, 719}};  // 1280 x 720
      view.device_scale = view.css_scale = 1;
      view.is_visible = view.is_page_visible = true;
      render->DidChangeView(pp::View(view));
    });
    // Set before each Render and cleared by the completion callback, which holds only its raw
    // address. The flag therefore has to outlive the flush, and Sync ends each iteration so that
    // flushes do not overlap.
    std::atomic<bool> in_flight{false};
    for (auto _ : state) {
      host.RunOnMainThread([&] {
        in_flight = true;
        render->Render(pp::CompletionCallback(
                           [](void* flag, int32_t) {
                             *static_cast<std::atomic<bool>*>(flag) = false;
                           },
                           &in_flight),
                       &source.reader(), in_flight);
      });
      host.Sync();  // the flush completes
    }
    // Must come before the inner block closes, because the renderer has to go while the host and
    // its instance still exist.
    host.RunOnMainThread([&] { render.reset(); });
  }
}
BENCHMARK(BM_Render2D)
    ->Name("Render2D/720p")
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_SwsScale(benchmark::State& state) {
  Source source;
  const uint8_t* y = source.map() + 28;
  // The planes lie back to back after the header: the second starts 2,073,600 bytes after y and
  // the third 2,592,000 bytes after it.
  const uint8_t* src[4] = {y, y + kWidth * kHeight,
                           y + kWidth * kHeight + kChroma, nullptr};
  const int src_stride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
  std::vector<uint8_t> out(1280 * 720 * 4);
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {1280 * 4, 0, 0, 0};
  SwsContext* context = nullptr;
  for (auto _ : state) {
    // With unchanged parameters the same context comes back, so only the first iteration pays for
    // building the scaler.
    context = sws_getCachedContext(context, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                   1280, 720, AV_PIX_FMT_BGRA,
                                   SWS_FAST_BILINEAR | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
    sws_scale(context, src, src_stride, 0, kHeight, dst, dst_stride);
    benchmark::ClobberMemory();
  }
  sws_freeContext(context);
}
BENCHMARK(BM_SwsScale)->Name("sws_scale/720p")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
