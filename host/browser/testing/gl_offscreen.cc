/*
 * Opens an EGL display and context step by step and draws into a framebuffer object that Target()
 * builds anew on each call. A constructor that gives up half-way leaves display_ and context_
 * telling how far it came, and the destructor goes by them. Target() and Read() use whatever
 * context is current on the calling thread, so the order is ok(), Target(), drawing, Read().
 */
#include "host/browser/testing/gl_offscreen.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

namespace client::testing {

GlOffscreen::GlOffscreen() {
  // An extension's entry point has to be looked up at run time and may be missing.
  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display)
    return;
  EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA,
                                            EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    return;
  display_ = display;
  if (!eglBindAPI(EGL_OPENGL_API))
    return;
  const EGLint attribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                            EGL_NONE};
  EGLContext context =
      eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (context == EGL_NO_CONTEXT)
    return;
  context_ = context;
  ok_ = MakeCurrent();
}

GlOffscreen::~GlOffscreen() {
  if (context_) {
    // GL deletes objects of the current context, so this one is made current before its target is
    // deleted.
    MakeCurrent();
    DeleteTarget();
    ReleaseCurrent();
    eglDestroyContext(display_, context_);
  }
}

bool GlOffscreen::MakeCurrent() {
  return context_ &&
         eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
}

void GlOffscreen::ReleaseCurrent() {
  if (display_)
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void GlOffscreen::DeleteTarget() {
  if (fbo_) {
    glDeleteFramebuffers(1, &fbo_);
    glDeleteRenderbuffers(1, &color_);
    fbo_ = color_ = 0;
  }
}

bool GlOffscreen::Target(int width, int height) {
  DeleteTarget();
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glGenRenderbuffers(1, &color_);
  glBindRenderbuffer(GL_RENDERBUFFER, color_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                            GL_RENDERBUFFER, color_);
  width_ = width;
  height_ = height;
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

std::vector<uint32_t> GlOffscreen::Read() {
  std::vector<uint32_t> bottom_up(size_t(width_) * height_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // This format and type put alpha in the top byte and blue in the lowest, on either byte order.
  glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               bottom_up.data());
  std::vector<uint32_t> top_down(bottom_up.size());
  for (int y = 0; y < height_; ++y) {
    // GL hands over the bottom row first: with height_ 3, row 0 of the result is row 2 of what was
    // read.
    std::copy_n(bottom_up.begin() + size_t(height_ - 1 - y) * width_, width_,
                top_down.begin() + size_t(y) * width_);
  }
  return top_down;
}

}  // namespace client::testing
