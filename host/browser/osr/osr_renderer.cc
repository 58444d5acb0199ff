/*
 * Keeps the page's latest pixels in a texture and draws it over a colour gradient, with an
 * optional outline around an updated area. OnPaint is the source of the view size: it creates the
 * texture on its first call, stores the size and uploads pixels, and Render draws nothing until a
 * page paint has done so. OnPopupSize clamps against that same size, so its result depends on the
 * last page paint, and popup paints upload nothing while the popup rectangle is empty.
 */
#include "host/browser/osr/osr_renderer.h"

#include <GL/gl.h>

#include <algorithm>

namespace client {

namespace {

// Clips |rect| to a width x height buffer.
CefRect ClipToBuffer(const CefRect& rect, int width, int height) {
  // In a 300 x 100 buffer, (-20, -20, 30, 30) becomes (0, 0, 10, 10). For (400, 0, 10, 10) left is
  // 400 and right is 300, so the width is floored at 0 and the result is empty.
  int left = std::max(rect.x, 0);
  int top = std::max(rect.y, 0);
  // Widened so that huge rectangles cannot overflow.
  long long right = std::min<long long>(
      static_cast<long long>(rect.x) + std::max(rect.width, 0), width);
  long long bottom = std::min<long long>(
      static_cast<long long>(rect.y) + std::max(rect.height, 0), height);
  return CefRect(left, top,
                 static_cast<int>(std::max<long long>(right - left, 0)),
                 static_cast<int>(std::max<long long>(bottom - top, 0)));
}

}  // namespace

OsrRenderer::OsrRenderer(const OsrRendererSettings& settings)
    : settings_(settings) {}

OsrRenderer::~OsrRenderer() {
  if (texture_id_ != 0)
    glDeleteTextures(1, &texture_id_);
}

void OsrRenderer::Initialize() {
  if (initialized_)
    return;

  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);

  // Any alpha above zero counts as opaque and clears with alpha 1: 0x80FF0000 gives (1, 0, 0, 1).
  if (IsTransparent()) {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  } else {
    cef_color_t color = settings_.background_color;
    glClearColor(float(CefColorGetR(color)) / 255.0f,
                 float(CefColorGetG(color)) / 255.0f,
                 float(CefColorGetB(color)) / 255.0f, 1.0f);
  }

  // Odd widths stay exact.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  glGenTextures(1, &texture_id_);
  glBindTexture(GL_TEXTURE_2D, texture_id_);
  // The default minifying filter needs mipmaps, which are not uploaded here; without this line the
  // texture would be incomplete and would not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

  initialized_ = true;
}

void OsrRenderer::Render() {
  if (view_width_ == 0 || view_height_ == 0)
    return;

  struct {
    float tu, tv;
    float x, y, z;
  } static const vertices[] = {{0.0f, 1.0f, -1.0f, -1.0f, 0.0f},
                               {1.0f, 1.0f, 1.0f, -1.0f, 0.0f},
                               {1.0f, 0.0f, 1.0f, 1.0f, 0.0f},
                               {0.0f, 0.0f, -1.0f, 1.0f, 0.0f}};

  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();

  glViewport(0, 0, view_width_, view_height_);
  glMatrixMode(GL_PROJECTION);
  // GL_PROJECTION stays the current matrix from here on, so the rotations below multiply it. They
  // come after the gradient, which therefore does not turn, and this reset keeps them from adding
  // up between frames.
  glLoadIdentity();

  // The gradient shows where the page is transparent or turned away.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glBegin(GL_QUADS);
  glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
  glVertex2f(-1.0f, -1.0f);
  glVertex2f(1.0f, -1.0f);
  glColor4f(0.0f, 0.0f, 1.0f, 1.0f);
  glVertex2f(1.0f, 1.0f);
  glVertex2f(-1.0f, 1.0f);
  glEnd();
  // Restores the current colour. GL_MODULATE multiplies the page by it, so the gradient's last
  // blue would tint the page.
  glPopAttrib();

  if (spin_x_ != 0)
    glRotatef(-spin_x_, 1.0f, 0.0f, 0.0f);
  if (spin_y_ != 0)
    glRotatef(-spin_y_, 0.0f, 1.0f, 0.0f);

  if (IsTransparent()) {
    // A source factor of GL_ONE takes the page's colours as already multiplied by their alpha.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
  }

  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture_id_);
  glInterleavedArrays(GL_T2F_V3F, 0, vertices);
  glDrawArrays(GL_QUADS, 0, 4);
  glDisable(GL_TEXTURE_2D);

  if (IsTransparent())
    glDisable(GL_BLEND);

  if (settings_.show_update_rect && !update_rect_.IsEmpty()) {
    int left = update_rect_.x + 1;
    int right = update_rect_.x + update_rect_.width;
    int top = update_rect_.y;
    int bottom = update_rect_.y + update_rect_.height - 1;

    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // glPushAttrib does not save matrix contents, hence the separate push. Loading the identity
    // also drops the spin, so the outline stays flat while the page turns.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Pixels, y growing downwards.
    glOrtho(0, view_width_, view_height_, 0, 0, 1);

    glLineWidth(1);
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_LINE_STRIP);
    glVertex2i(left, top);
    glVertex2i(right, top);
    glVertex2i(right, bottom);
    glVertex2i(left, bottom);
    glVertex2i(left, top);
    glEnd();

    glPopMatrix();
    glPopAttrib();
  }
}

// Hiding clears only the rectangles; the popup's pixels stay in the texture until a page paint
// covers them.
void OsrRenderer::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  if (!show)
    ClearPopupRects();
}

void OsrRenderer::OnPopupSize(CefRefPtr<CefBrowser> browser,
                              const CefRect& rect) {
  if (rect.width <= 0 || rect.height <= 0)
    return;
  original_popup_rect_ = rect;
  popup_rect_ = GetPopupRectInWebView(original_popup_rect_);
}

CefRect OsrRenderer::GetPopupRectInWebView(const CefRect& original_rect) const {
  CefRect rc(original_rect);
  if (rc.x < 0)
    rc.x = 0;
  if (rc.y < 0)
    rc.y = 0;
  // In a 300 x 100 view, (250, 90, 100, 30) ends at 350 and 120, so it moves to (200, 70).
  if (rc.x + rc.width > view_width_)
    rc.x = view_width_ - rc.width;
  if (rc.y + rc.height > view_height_)
    rc.y = view_height_ - rc.height;
  // A popup larger than the view keeps its size at the view's origin.
  if (rc.x < 0)
    rc.x = 0;
  if (rc.y < 0)
    rc.y = 0;
  return rc;
}

void OsrRenderer::ClearPopupRects() {
  popup_rect_.Set(0, 0, 0, 0);
  original_popup_rect_.Set(0, 0, 0, 0);
}

void OsrRenderer::OnPaint(CefRefPtr<CefBrowser> browser,
                          CefRenderHandler::PaintElementType type,
                          const CefRenderHandler::RectList& dirtyRects,
                          const void* buffer,
                          int width,
                          int height) {
  if (!initialized_)
    Initialize();

  if (IsTransparent())
    glEnable(GL_BLEND);

  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture_id_);

  if (type == PET_VIEW) {
    int old_width = view_width_;
    int old_height = view_height_;
    view_width_ = width;
    view_height_ = height;

    if (settings_.show_update_rect)
      update_rect_ = dirtyRects.empty() ? CefRect() : dirtyRects[0];

    glPixelStorei(GL_UNPACK_ROW_LENGTH, view_width_);

    // A partial upload cannot resize a texture, so a new size needs the whole image whatever the
    // dirty list says. The first paint comes here too, because the old size is 0 x 0.
    if (old_width != view_width_ || old_height != view_height_ ||
        (dirtyRects.size() == 1 &&
         dirtyRects[0] == CefRect(0, 0, view_width_, view_height_))) {
      // Pixel store settings persist between calls; skips left by an earlier partial upload would
      // shift this read and run it past the buffer's end.
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, view_width_, view_height_, 0,
                   GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, buffer);
    } else {
      for (const CefRect& dirty : dirtyRects) {
        // The upload reads the buffer at the rectangle: only its part inside
        // the buffer may be read.
        CefRect rect = ClipToBuffer(dirty, width, height);
        if (rect.IsEmpty())
          continue;
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, rect.x);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, rect.y);
        glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x, rect.y, rect.width,
                        rect.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                        buffer);
      }
    }
  } else if (type == PET_POPUP && popup_rect_.width > 0 &&
             popup_rect_.height > 0) {
    int skip_pixels = 0, x = popup_rect_.x;
    int skip_rows = 0, y = popup_rect_.y;
    int w = width;
    int h = height;

    if (x < 0) {
      skip_pixels = -x;
      x = 0;
    }
    if (y < 0) {
      skip_rows = -y;
      y = 0;
    }
    // The view may have shrunk since the popup was placed. With x 250 and a view 10 wide, w
    // becomes -240 and the upload is skipped below.
    if (x + w > view_width_)
      w = view_width_ - x;
    if (y + h > view_height_)
      h = view_height_ - y;
    // Neither past the popup buffer's rows nor past its end.
    w = std::min(w, width - skip_pixels);
    h = std::min(h, height - skip_rows);

    if (w > 0 && h > 0) {
      // Rows are stepped by the buffer's full width, not by the cut w, or each row after the first
      // would start too early.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
      glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_BGRA,
                      GL_UNSIGNED_INT_8_8_8_8_REV, buffer);
    }
  }

  glDisable(GL_TEXTURE_2D);

  if (IsTransparent())
    glDisable(GL_BLEND);
}

void OsrRenderer::SetSpin(float spinX, float spinY) {
  spin_x_ = spinX;
  spin_y_ = spinY;
}

// Subtracting here and negating in Render cancel out: an increment of -90 from 0 stores 90 and
// turns the page by -90 degrees.
void OsrRenderer::IncrementSpin(float spinDX, float spinDY) {
  spin_x_ -= spinDX;
  spin_y_ -= spinDY;
}

}  // namespace client
