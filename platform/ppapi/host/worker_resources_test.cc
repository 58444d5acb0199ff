// Resources a plug-in makes off its main thread: 2D surfaces, images and
// bindings, and audio streams, created by a worker while the main thread
// stays free. The test program hosts its own small plug-in.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ppapi/cpp/audio.h"
#include "ppapi/cpp/audio_config.h"
#include "ppapi/cpp/graphics_2d.h"
#include "ppapi/cpp/image_data.h"
#include "ppapi/cpp/instance.h"
#include "ppapi/cpp/module.h"
#include "ppapi/host/plugin_host.h"

namespace {

class WorkerInstance : public pp::Instance {
 public:
  explicit WorkerInstance(PP_Instance id) : pp::Instance(id) {}
};

class WorkerModule : public pp::Module {
 public:
  pp::Instance* CreateInstance(PP_Instance instance) override {
    return new WorkerInstance(instance);
  }
};

// The length counts bytes and a sample takes two, so a 4096-byte buffer gets 2048 samples. The
// constant value lets the test recognise its own audio in the sink.
void FillAudio(void* buffer, uint32_t length, void*) {
  auto* samples = static_cast<int16_t*>(buffer);
  for (uint32_t i = 0; i < length / 2; ++i)
    samples[i] = 1234;
}

}  // namespace

namespace pp {
// The PPAPI C++ library calls this factory for its module, which lets the test program act as its
// own plug-in.
Module* CreateModule() {
  return new WorkerModule();
}
}  // namespace pp

namespace lorvan::ppapi {
namespace {

TEST(WorkerResourcesTest, SurfacesImagesAndAudioFromAWorker) {
  // The host owns the sink, and this shared slot keeps only a raw pointer to it. The slot is
  // filled when the host calls the factory, so it is read after playback has started.
  auto sink_made = std::make_shared<CaptureAudioSink*>(nullptr);
  HostOptions options;
  options.audio_sink_factory = [sink_made] {
    auto sink = std::make_unique<CaptureAudioSink>();
    *sink_made = sink.get();
    return std::unique_ptr<AudioSink>(std::move(sink));
  };
  PluginHost host(std::move(options));
  std::string error;
  ASSERT_TRUE(host.LoadOwnEntries(&error)) << error;
  PP_Instance id = host.CreateInstance({});
  ASSERT_NE(id, 0);
  pp::Instance* instance = nullptr;
  // The lookup runs on the main thread, and the check after it relies on the call returning only
  // once the lambda has finished.
  host.RunOnMainThread(
      [&] { instance = pp::Module::Get()->InstanceForPPInstance(id); });
  ASSERT_NE(instance, nullptr);

  // Declared outside the worker so that the resources outlive it. The join below is what makes it
  // sound to read them and the flags from this thread.
  pp::Graphics2D graphics;
  pp::ImageData image;
  pp::Audio audio;
  bool bound = false, scaled = false, started = false;
  std::thread worker([&] {
    graphics = pp::Graphics2D(instance, pp::Size(8, 4), false);
    scaled = graphics.SetScale(0.5f);
    bound = instance->BindGraphics(graphics);
    image = pp::ImageData(instance, PP_IMAGEDATAFORMAT_RGBA_PREMUL,
                          pp::Size(8, 4), false);
    // A fatal assertion inside the lambda would leave only the lambda, so the worker just guards
    // the pixel access and the test asserts after the join.
    if (!image.is_null()) {
      auto* px = static_cast<uint8_t*>(image.data());
      for (int i = 0; i < 8 * 4; ++i) {
        px[i * 4] = 200;
        px[i * 4 + 1] = 100;
        px[i * 4 + 2] = 50;
        px[i * 4 + 3] = 255;
      }
    }
    pp::InstanceHandle handle(instance);
    // The recommended count may differ from the 512 asked for, so the configuration takes the
    // returned value.
    const uint32_t frames = pp::AudioConfig::RecommendSampleFrameCount(
        handle, PP_AUDIOSAMPLERATE_44100, 512);
    pp::AudioConfig config(handle, PP_AUDIOSAMPLERATE_44100, frames);
    audio = pp::Audio(handle, config, &FillAudio, nullptr);
    started = audio.StartPlayback();
  });
  worker.join();
  ASSERT_FALSE(graphics.is_null());
  ASSERT_FALSE(image.is_null());
  EXPECT_TRUE(scaled);
  EXPECT_TRUE(bound);
  ASSERT_TRUE(started);

  host.RunOnMainThread([&] {
    graphics.ReplaceContents(&image);
    // The completion callback does nothing, because the test learns of the painted frame through
    // WaitForFrame.
    graphics.Flush(pp::CompletionCallback([](void*, int32_t) {}, nullptr));
  });
  Frame frame;
  ASSERT_TRUE(host.WaitForFrame(id, 1, std::chrono::seconds(20), &frame));
  EXPECT_EQ(frame.width, 8);
  EXPECT_FLOAT_EQ(frame.scale, 0.5f);
  EXPECT_EQ(frame.PixelAt(3, 2), (Rgba{200, 100, 50, 255}));

  ASSERT_NE(*sink_made, nullptr);
  ASSERT_TRUE((*sink_made)->WaitForFrames(512, std::chrono::seconds(20)));
  EXPECT_EQ((*sink_made)->samples()[0], 1234);
  std::thread stopper([&] { EXPECT_TRUE(audio.StopPlayback()); });
  stopper.join();
  // Assigning empty objects drops the resources on the main thread while the host still exists.
  // Left alone, their destructors would run on the test's own thread.
  host.RunOnMainThread([&] {
    graphics = pp::Graphics2D();
    image = pp::ImageData();
    audio = pp::Audio();
  });
}

}  // namespace
}  // namespace lorvan::ppapi
