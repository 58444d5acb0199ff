// The video renderer without a 3D context: the frame is scaled to BGRA on
// the processor into a fresh image of the view size, at the letterbox.
#ifndef LORVAN_PPAPI_RENDER_GRAPHIC_RENDER_2D_H_
#define LORVAN_PPAPI_RENDER_GRAPHIC_RENDER_2D_H_

#include <memory>

#include "ppapi-render/graphic_render.h"
#include "ppapi/cpp/graphics_2d.h"
#include "ppapi/cpp/image_data.h"

class GraphicRender2D : public GraphicRender {
 public:
  explicit GraphicRender2D(pp::Instance* instance);
  ~GraphicRender2D() override;

  bool Init() override { return true; }
  void DidChangeView(const pp::View& view) override;
  void Render(const pp::CompletionCallback& callback,
              ShareMemory* reader,
              std::atomic<bool>& in_flight) override;
  void Graphics3DContextLost() override {}

 private:
  bool CreateContext();

  std::unique_ptr<pp::Graphics2D> context_;
  float device_scale_ = 1.0f;
  SwsContext* converter_ = nullptr;
  std::unique_ptr<pp::ImageData> image_;
  pp::Size context_size_;
};

#endif  // LORVAN_PPAPI_RENDER_GRAPHIC_RENDER_2D_H_
