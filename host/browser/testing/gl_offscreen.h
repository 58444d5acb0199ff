// A desktop OpenGL compatibility context on Mesa's surfaceless EGL platform
// (no display needed), current on the creating thread, drawing into a
// framebuffer object whose pixels can be read back.
#ifndef LORVAN_HOST_BROWSER_TESTING_GL_OFFSCREEN_H_
#define LORVAN_HOST_BROWSER_TESTING_GL_OFFSCREEN_H_

#include <cstdint>
#include <vector>

namespace client::testing {

class GlOffscreen {
 public:
  GlOffscreen();
  ~GlOffscreen();
  GlOffscreen(const GlOffscreen&) = delete;
  GlOffscreen& operator=(const GlOffscreen&) = delete;

  // False when no context could be made current.
  bool ok() const { return ok_; }
  bool MakeCurrent();
  void ReleaseCurrent();

  // Draws into a new width x height RGBA target; false when incomplete.
  bool Target(int width, int height);
  // The target's pixels as 0xAARRGGBB, row 0 at the top.
  std::vector<uint32_t> Read();
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void DeleteTarget();

  void* display_ = nullptr;
  void* context_ = nullptr;
  bool ok_ = false;
  unsigned int fbo_ = 0;
  unsigned int color_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_GL_OFFSCREEN_H_
