// The video renderer on OpenGL ES 2: the planes go up as luminance textures
// and a shader converts them (limited-range BT.601) into the letterbox.
#ifndef LORVAN_PPAPI_RENDER_GRAPHIC_RENDER_3D_H_
#define LORVAN_PPAPI_RENDER_GRAPHIC_RENDER_3D_H_

#include <GLES2/gl2.h>

#include "ppapi-render/graphic_render.h"
#include "ppapi/cpp/graphics_3d.h"

class GraphicRender3D : public GraphicRender {
 public:
  explicit GraphicRender3D(pp::Instance* instance);
  ~GraphicRender3D() override;

  bool Init() override;
  void DidChangeView(const pp::View& view) override;
  void Render(const pp::CompletionCallback& callback,
              ShareMemory* reader,
              std::atomic<bool>& in_flight) override;
  void Graphics3DContextLost() override;

 private:
  bool InitGL();
  void CreateTextures();
  void OnFramSizeChange();
  void SetAttributes();
  bool CheckGl();
  bool Upload(const PPShareMemory* copy);
  void Draw();

  pp::Graphics3D context_;
  GLuint program_ = 0;
  GLuint textures_[4] = {0, 0, 0, 0};
  const GLubyte indices_[6] = {0, 3, 2, 0, 2, 1};
  GLfloat vertices_[20] = {-1, -1, 0, 0, 1, 1,  -1, 0, 1, 1,
                           1,  1,  0, 1, 0, -1, 1,  0, 0, 0};
  pp::Size texture_size_;
  bool resize_pending_ = false;
};

#endif  // LORVAN_PPAPI_RENDER_GRAPHIC_RENDER_3D_H_
