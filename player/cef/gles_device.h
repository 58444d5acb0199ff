// OpenGL ES video output: the three planes uploaded as luminance textures
// and converted to RGB in a fragment shader that stretches the picture over
// the view, with the watermark darkened in when there is one. Drawing runs
// on the thread that writes (the refresh thread, which owns the context);
// only the swap goes to the main thread, one at a time.
#ifndef LORVAN_PLAYER_CEF_GLES_DEVICE_H_
#define LORVAN_PLAYER_CEF_GLES_DEVICE_H_

#include <atomic>
#include <cstdint>

#include "player/cef/ff_device.h"
#include "ppapi/c/gles2.h"
#include "ppapi/cpp/graphics_3d.h"

class GLESDevice : public FFVideoDevice {
 public:
  GLESDevice() = default;
  ~GLESDevice() override;

  int32_t open(FFDeviceParam* param) override;
  void close() override;
  int32_t write(FFFrame* frame) override;
  int32_t setOption(int32_t name, void* value) override;

  int32_t initGL();
  int32_t buildProgram(const char* vertex, const char* fragment);
  GLuint buildShader(GLenum kind, const char* text);
  void windowSizeChanged(bool resize);
  void frameChanged();
  void createMaskTexture();
  void warmUp();
  void update(FFFrame* frame);
  void render();
  void present(void (*done)(void* device, int32_t result)) override;
  void presented() override;

  pp::Graphics3D mContext;
  const PPB_OpenGLES2* mGL = nullptr;
  GLuint mProgram = static_cast<GLuint>(-1);
  GLubyte mIndices[6] = {0, 3, 2, 0, 2, 1};
  GLfloat mVertices[20] = {
      -1, -1, 0, 0, 1,  // bottom left
      1,  -1, 0, 1, 1,  // bottom right
      1,  1,  0, 1, 0,  // top right
      -1, 1,  0, 0, 0,  // top left
  };
  std::atomic<bool> mBusy{false};
  GLuint mTextures[4] = {};
  GLint mUniforms[4] = {-1, -1, -1, -1};

 private:
  // Drains the error queue after `op`, one trace line per error.
  void CheckError(const char* op);
  PP_Resource ctx() const { return mContext.pp_resource(); }
};

FFDevice* createCef3DDevice(FFDeviceParam* param);

#endif  // LORVAN_PLAYER_CEF_GLES_DEVICE_H_
