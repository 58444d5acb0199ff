// The off-screen renderer against a real desktop OpenGL compatibility
// context (Mesa, EGL surfaceless), drawing into a framebuffer object whose
// pixels are read back.
#include "host/browser/osr/osr_renderer.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/browser/testing/gl_offscreen.h"

namespace client {
namespace {

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kWhite = 0xFFFFFFFF;

using Rects = CefRenderHandler::RectList;

// One compatibility context, current on the test's thread.
class OsrRendererTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gl_.ok()); }

  void Target(int width, int height) { ASSERT_TRUE(gl_.Target(width, height)); }
  std::vector<uint32_t> Read() { return gl_.Read(); }
  uint32_t At(const std::vector<uint32_t>& px, int x, int y) const {
    return px[size_t(y) * gl_.width() + x];
  }

  struct Probe {
    int x, y;
    uint32_t color;
  };
  // The drawn pixels at each probe, in view coordinates.
  void ExpectProbes(const std::vector<Probe>& probes) {
    std::vector<uint32_t> px = Read();
    for (const Probe& p : probes)
      EXPECT_EQ(At(px, p.x, p.y), p.color) << p.x << "," << p.y;
  }

  testing::GlOffscreen gl_;
};

std::vector<uint32_t> Solid(int width, int height, uint32_t color) {
  return std::vector<uint32_t>(size_t(width) * height, color);
}

void Paint(OsrRenderer& r,
           cef_paint_element_type_t type,
           const Rects& rects,
           const std::vector<uint32_t>& buffer,
           int width,
           int height) {
  r.OnPaint(nullptr, type, rects, buffer.data(), width, height);
}

// The whole page in one colour, the page as its one dirty rectangle.
void PaintPage(OsrRenderer& r, int width, int height, uint32_t color) {
  Paint(r, PET_VIEW, {CefRect(0, 0, width, height)},
        Solid(width, height, color), width, height);
}

// The two ends of the background's gradient: red at the bottom, blue at the
// top.
void ExpectReddish(uint32_t pixel) {
  EXPECT_GT((pixel >> 16) & 0xFF, 0xE0u);
  EXPECT_LT(pixel & 0xFF, 0x20u);
}
void ExpectBluish(uint32_t pixel) {
  EXPECT_GT(pixel & 0xFF, 0xE0u);
  EXPECT_LT((pixel >> 16) & 0xFF, 0x20u);
}

// Each pixel differs, so a shifted or misaligned row shows.
std::vector<uint32_t> Pattern(int width, int height) {
  std::vector<uint32_t> px(size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      px[size_t(y) * width + x] = 0xFF000000u | (uint32_t(x & 0xFF) << 16) |
                                  (uint32_t(y & 0xFF) << 8) |
                                  uint32_t((x * 7 + y * 3) & 0xFF);
    }
  }
  return px;
}

TEST_F(OsrRendererTest,
       ConstructorTouchesNoGLAndRenderBeforePaintDrawsNothing) {
  // No context current at all: neither may call into OpenGL.
  gl_.ReleaseCurrent();
  {
    OsrRenderer r{OsrRendererSettings()};
    r.Render();
    EXPECT_EQ(r.GetViewWidth(), 0);
  }
  ASSERT_TRUE(gl_.MakeCurrent());
}

TEST_F(OsrRendererTest, OddSizedPageIsDrawnExactly) {
  Target(333, 111);
  OsrRenderer r{OsrRendererSettings()};
  std::vector<uint32_t> page = Pattern(333, 111);
  // The first paint specifies the texture whatever its dirty rectangle.
  Paint(r, PET_VIEW, {CefRect(5, 5, 1, 1)}, page, 333, 111);
  r.Render();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_EQ(Read(), page);
}

TEST_F(OsrRendererTest, DirtyRectanglesReplaceOnlyWhatTheyCover) {
  Target(300, 100);
  OsrRenderer r{OsrRendererSettings()};
  PaintPage(r, 300, 100, kRed);

  // One rectangle R: only R changes.
  Paint(r, PET_VIEW, {CefRect(10, 20, 30, 40)}, Solid(300, 100, kBlue), 300,
        100);
  r.Render();
  ExpectProbes({{10, 20, kBlue},
                {39, 59, kBlue},
                {9, 20, kRed},
                {40, 59, kRed},
                {10, 60, kRed},
                {200, 80, kRed}});

  // The full page as the one rectangle replaces everything.
  PaintPage(r, 300, 100, kGreen);
  r.Render();
  EXPECT_EQ(Read(), Solid(300, 100, kGreen));

  // Two rectangles that together cover the page replace everything too.
  Paint(r, PET_VIEW, {CefRect(0, 0, 300, 50), CefRect(0, 50, 300, 50)},
        Solid(300, 100, kWhite), 300, 100);
  r.Render();
  EXPECT_EQ(Read(), Solid(300, 100, kWhite));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OsrRendererTest, DirtyRectanglePastTheBufferUploadsItsInside) {
  Target(300, 100);
  OsrRenderer r{OsrRendererSettings()};
  PaintPage(r, 300, 100, kRed);
  Paint(r, PET_VIEW,
        {CefRect(250, 80, 100, 100), CefRect(-20, -20, 30, 30),
         CefRect(400, 0, 10, 10), CefRect(5, 5, 0, 10)},
        Solid(300, 100, kBlue), 300, 100);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  r.Render();
  ExpectProbes({{250, 80, kBlue},
                {299, 99, kBlue},
                {249, 80, kRed},
                {0, 0, kBlue},
                {9, 9, kBlue},
                {10, 10, kRed},
                {5, 20, kRed}});
}

TEST_F(OsrRendererTest, PopupIsMovedIntoTheViewAndCutOnUpload) {
  Target(300, 100);
  OsrRenderer r{OsrRendererSettings()};
  PaintPage(r, 300, 100, kBlue);

  r.OnPopupSize(nullptr, CefRect(-5, 10, 100, 20));
  EXPECT_EQ(r.popup_rect(), CefRect(0, 10, 100, 20));
  EXPECT_EQ(r.original_popup_rect(), CefRect(-5, 10, 100, 20));

  // Width 0 (or height 0) changes nothing.
  r.OnPopupSize(nullptr, CefRect(50, 50, 0, 20));
  r.OnPopupSize(nullptr, CefRect(50, 50, 20, -1));
  EXPECT_EQ(r.popup_rect(), CefRect(0, 10, 100, 20));
  EXPECT_EQ(r.original_popup_rect(), CefRect(-5, 10, 100, 20));

  // Wider than the view: kept 400 wide at x 0, its upload cut to 300.
  r.OnPopupSize(nullptr, CefRect(20, 10, 400, 20));
  EXPECT_EQ(r.popup_rect(), CefRect(0, 10, 400, 20));
  Paint(r, PET_POPUP, {CefRect(0, 0, 400, 20)}, Solid(400, 20, kRed), 400, 20);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  r.Render();
  ExpectProbes(
      {{0, 10, kRed}, {299, 29, kRed}, {150, 9, kBlue}, {150, 30, kBlue}});

  // Moved up from past the bottom; keeps its size.
  r.OnPopupSize(nullptr, CefRect(250, 90, 100, 30));
  EXPECT_EQ(r.popup_rect(), CefRect(200, 70, 100, 30));

  // Hidden: both rectangles cleared, and popup paints are dropped.
  r.OnPopupShow(nullptr, true);
  EXPECT_FALSE(r.popup_rect().IsEmpty());
  r.OnPopupShow(nullptr, false);
  EXPECT_EQ(r.popup_rect(), CefRect());
  EXPECT_EQ(r.original_popup_rect(), CefRect());
  PaintPage(r, 300, 100, kBlue);
  Paint(r, PET_POPUP, {CefRect(0, 0, 100, 20)}, Solid(100, 20, kRed), 100, 20);
  r.Render();
  EXPECT_EQ(Read(), Solid(300, 100, kBlue));
}

TEST_F(OsrRendererTest, PopupUploadStaysInsideTheViewAndItsBuffer) {
  Target(300, 100);
  OsrRenderer r{OsrRendererSettings()};
  PaintPage(r, 300, 100, kBlue);
  r.OnPopupSize(nullptr, CefRect(0, 0, 50, 50));
  // The page shrank below the popup's place after it was placed.
  PaintPage(r, 10, 10, kBlue);
  r.OnPopupSize(nullptr, CefRect(0, 0, 50, 50));
  PaintPage(r, 300, 100, kBlue);
  r.OnPopupSize(nullptr, CefRect(280, 0, 50, 50));
  EXPECT_EQ(r.popup_rect(), CefRect(250, 0, 50, 50));
  // A popup buffer smaller than its rectangle is read only within itself.
  Paint(r, PET_POPUP, {CefRect(0, 0, 5, 5)}, Solid(5, 5, kRed), 5, 5);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  r.Render();
  ExpectProbes({{254, 4, kRed}, {255, 4, kBlue}});
}

TEST_F(OsrRendererTest, TransparencyFollowsTheBackgroundAlpha) {
  struct Case {
    cef_color_t background;
    GLfloat clear[4];
    bool blends;
  } cases[] = {{0x00FFFFFF, {0, 0, 0, 0}, true},
               {0x00000000, {0, 0, 0, 0}, true},
               {0x01FFFFFF, {1, 1, 1, 1}, false},
               {0x80FF0000, {1, 0, 0, 1}, false}};
  Target(64, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.background);
    OsrRendererSettings settings;
    settings.background_color = c.background;
    OsrRenderer r(settings);
    EXPECT_EQ(r.IsTransparent(), c.blends);
    // A page of transparent pixels: blended, the gradient shows through;
    // otherwise the page's pixels replace it.
    PaintPage(r, 64, 64, 0);
    GLfloat clear[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    for (int i = 0; i < 4; ++i)
      EXPECT_FLOAT_EQ(clear[i], c.clear[i]) << i;
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    r.Render();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    std::vector<uint32_t> px = Read();
    uint32_t bottom = At(px, 32, 63);
    if (c.blends)
      ExpectReddish(bottom);
    else
      EXPECT_EQ(bottom, 0u);
  }
}

TEST_F(OsrRendererTest, OutlineMarksTheFirstDirtyRectangle) {
  Target(100, 100);
  OsrRendererSettings settings;
  settings.show_update_rect = true;
  OsrRenderer r(settings);
  PaintPage(r, 100, 100, kGreen);
  Paint(r, PET_VIEW, {CefRect(10, 20, 30, 40), CefRect(70, 70, 5, 5)},
        Solid(100, 100, kGreen), 100, 100);
  r.Render();
  std::vector<uint32_t> px = Read();
  auto red_near = [&](int x, int y) {
    for (int dy = -1; dy <= 0; ++dy) {
      for (int dx = -1; dx <= 0; ++dx) {
        if (At(px, x + dx, y + dy) == kRed)
          return true;
      }
    }
    return false;
  };
  // Through (11, 20), (40, 20), (40, 59), (11, 59).
  EXPECT_TRUE(red_near(25, 20));  // top
  EXPECT_TRUE(red_near(25, 59));  // bottom
  EXPECT_TRUE(red_near(11, 40));  // left
  EXPECT_TRUE(red_near(40, 40));  // right
  EXPECT_EQ(At(px, 25, 40), kGreen);
  EXPECT_EQ(At(px, 25, 16), kGreen);
  EXPECT_EQ(At(px, 25, 62), kGreen);
  EXPECT_EQ(At(px, 7, 40), kGreen);
  EXPECT_EQ(At(px, 43, 40), kGreen);
  EXPECT_EQ(At(px, 72, 72), kGreen);  // only the first rectangle

  // Without the flag no outline.
  OsrRenderer plain{OsrRendererSettings()};
  Paint(plain, PET_VIEW, {CefRect(0, 0, 100, 100)}, Solid(100, 100, kGreen),
        100, 100);
  Paint(plain, PET_VIEW, {CefRect(10, 20, 30, 40)}, Solid(100, 100, kGreen),
        100, 100);
  plain.Render();
  EXPECT_EQ(Read(), Solid(100, 100, kGreen));
}

TEST_F(OsrRendererTest, SpinTurnsThePageAwayFromTheGradient) {
  Target(64, 64);
  OsrRenderer r{OsrRendererSettings()};
  PaintPage(r, 64, 64, kGreen);
  r.SetSpin(0, 0);
  r.Render();
  EXPECT_EQ(Read(), Solid(64, 64, kGreen));

  // IncrementSpin subtracts: -90 from 0 is 90, rendered as a turn of -90
  // about x. Edge-on, the gradient fills the view: red at the bottom, blue
  // at the top.
  r.IncrementSpin(-90, 0);
  r.Render();
  std::vector<uint32_t> px = Read();
  for (int x : {0, 32, 63}) {
    SCOPED_TRACE(x);
    ExpectReddish(At(px, x, 63));
    ExpectBluish(At(px, x, 0));
    EXPECT_EQ((At(px, x, 10) >> 8) & 0xFF, 0u);  // no page
  }
  r.SetSpin(0, 0);
  r.Render();
  EXPECT_EQ(Read(), Solid(64, 64, kGreen));
}

TEST_F(OsrRendererTest, OtherElementTypesUploadNothing) {
  Target(32, 32);
  OsrRenderer r{OsrRendererSettings()};
  PaintPage(r, 32, 32, kGreen);
  Paint(r, static_cast<cef_paint_element_type_t>(7), {CefRect(0, 0, 32, 32)},
        Solid(32, 32, kRed), 32, 32);
  r.Render();
  EXPECT_EQ(Read(), Solid(32, 32, kGreen));
}

}  // namespace
}  // namespace client
