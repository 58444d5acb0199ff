/*
 * Checks how an inserted picture is named, placed, saved and sent to peers, and where its close
 * button goes; one test measures text boxes. The plain tests call static helpers or build a tool
 * directly, while the fixture tests let a page paint the tool, since the paint is what turns the
 * picture into a page object. The plugin path set for the close button outlives a test, so the
 * tests that set it reset it at their end.
 */
#include "ppapi-board/tools/image_tool.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/spawn.h"
#include "base/testing/temp_dir.h"
#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/record/fake_journaled_page.h"
#include "ppapi-board/tools/rect_tool.h"
#include "ppapi-board/tools/testing/tool_fixture.h"
#include "ppapi-board/tools/text_tool.h"

namespace {

TEST(ImageToolTest, PictureFileNames) {
  auto page = std::make_shared<FakeJournaledPage>("/d/room7/12-3");
  EXPECT_EQ(ImageTool::GetImageName(page, 3), "/d/room7/12-3_img_3.png");
  // 2^40 does not fit in 32 bits, so the number must stay 64 bits wide on its way into the name.
  EXPECT_EQ(ImageTool::GetImageName(page, int64_t{1} << 40),
            "/d/room7/12-3_img_1099511627776.png");
  EXPECT_EQ(ImageTool::GetImageName(page, -2), "/d/room7/12-3_img_-2.png");
}

// The result is relative to the rectangle's own corner, so the origin (5, 5) drops out. The width
// 305.9 - 5 = 300.9 is cut to 300, which puts the button at x 276 to 292.
TEST(ImageToolTest, CloseButtonLoadsOnceItCanAndSitsInsideTheCorner) {
  SetPluginPathForTesting("/nowhere/Contents/Frameworks/plugins/p.so");
  // This failed load must not be remembered, or the lookup after the path change below would fail
  // as well.
  EXPECT_FALSE(ImageTool::GetImageCloseButton());
  // Without the picture the button is 16 x 16.
  EXPECT_EQ(ImageTool::CalcCloseButtonRectRelativeByRect(
                SkRect::MakeLTRB(5, 5, 305.9f, 205)),
            SkRect::MakeLTRB(300 - 16 - 8, 8, 300 - 8, 24));
  SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);
  sk_sp<SkImage> button = ImageTool::GetImageCloseButton();
  ASSERT_TRUE(button);
  // The same pointer comes back: a successful load is kept and shared.
  EXPECT_EQ(ImageTool::GetImageCloseButton().get(), button.get());
  SkRect r =
      ImageTool::CalcCloseButtonRectRelativeByRect(SkRect::MakeWH(100, 50));
  EXPECT_EQ(r, SkRect::MakeLTRB(100 - button->width() - 8, 8, 92,
                                8 + button->height()));
  // Widths beyond the int range saturate.
  EXPECT_EQ(
      ImageTool::CalcCloseButtonRectRelativeByRect(SkRect::MakeWH(1e30f, 10))
          .fRight,
      static_cast<float>(INT32_MAX - 8));
  SetPluginPathForTesting("");
}

// The y given is the bottom of the first line, so a size of 20 puts the top at 80. A further line
// adds the size plus 2, which gives 122 for two lines.
TEST(TextToolTest, RectOfText) {
  SkFont font(nullptr, 20);
  SkRect one = GetRectOfText({10, 100}, {"Hello"}, font);
  EXPECT_FLOAT_EQ(one.fLeft, 10);
  EXPECT_FLOAT_EQ(one.fTop, 80);
  EXPECT_FLOAT_EQ(one.fBottom, 100);
  EXPECT_GT(one.fRight, 30);
  SkRect two = GetRectOfText({10, 100}, {"Hi", "Hello"}, font);
  EXPECT_FLOAT_EQ(two.fBottom, 100 + 20 + 2);
  EXPECT_FLOAT_EQ(two.fRight, one.fRight);  // the widest line
}

// Passes through PNG so that the image is built from encoded data, like the pictures in the page
// tests.
sk_sp<SkImage> Picture(int width, int height) {
  SkBitmap bitmap;
  bitmap.allocN32Pixels(width, height, true);
  bitmap.eraseColor(0xff00ff00);
  return SkImage::MakeFromEncoded(
      SkEncodeBitmap(bitmap, SkEncodedImageFormat::kPNG, 100));
}

// The room for a picture is the page less 15 * ratio on both sides: 930 x 690 at ratio 1, 900 x
// 660 at ratio 2. A larger picture is shrunk in proportion, a smaller one keeps its size, and the
// result is centred in that width and then moved by a fixed 15. For 100 x 50 at ratio 1 the left
// edge is (930 - 100) / 2 + 15 = 430.
TEST(ImageToolTest, Placements) {
  const struct {
    int w, h;
    float ratio;
    SkRect at;
  } cases[] = {
      {100, 50, 1, SkRect::MakeLTRB(430, 15, 530, 65)},
      {2000, 500, 1, SkRect::MakeLTRB(15, 15, 945, 247.5f)},
      {500, 2000, 1, SkRect::MakeLTRB(393.75f, 15, 566.25f, 705)},
      // The margin grows with the ratio, the top edge does not.
      {100, 50, 2, SkRect::MakeLTRB(415, 15, 515, 65)},
      // Both too large: fitted to the width while its height fits.
      {1860, 1000, 2, SkRect::MakeLTRB(15, 15, 915, 15 + 1000 * 900 / 1860.f)},
      {1000, 2000, 2,
       SkRect::MakeLTRB(15 + (900 - 330) * 0.5f, 15,
                        15 + (900 - 330) * 0.5f + 330, 675)},
  };
  for (const auto& c : cases) {
    auto tool = ImageTool::CreateImageTool(c.ratio, 1, Picture(c.w, c.h),
                                           SkISize::Make(960, 720));
    EXPECT_EQ(tool->placement(), c.at) << c.w << "x" << c.h << " @" << c.ratio;
    EXPECT_EQ(tool->GetToolType(), TOOL_IMAGE);
  }
}

TEST(ImageToolTest, CloseButtonOnAPicture) {
  SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);
  EXPECT_EQ(
      ImageTool::CalcCloseButtonRectRelativeByRect(SkRect::MakeWH(200, 100)),
      SkRect::MakeLTRB(176, 8, 192, 24));
  // The absolute rectangle is the relative one moved by the picture's top left corner: 176 + 10 =
  // 186 and 8 + 20 = 28.
  EXPECT_EQ(
      ImageTool::CalcCloseButtonRectAbsolute(SkRect::MakeLTRB(10, 20, 210, 120),
                                             SkRect::MakeLTRB(176, 8, 192, 24)),
      SkRect::MakeLTRB(186, 28, 202, 44));
  sk_sp<SkImage> marked =
      ImageTool::GetImageWithCloseButton(*Picture(200, 100));
  ASSERT_TRUE(marked);
  SkBitmap pixels;
  ASSERT_TRUE(marked->asLegacyBitmap(&pixels));
  EXPECT_EQ(pixels.getColor(100, 50), 0xff00ff00u);
  // Six pixels left of the button's edge at 176, so the picture must still be untouched here.
  EXPECT_EQ(pixels.getColor(170, 16), 0xff00ff00u);
  // One changed pixel is enough, so the test does not depend on how the button looks.
  bool changed = false;
  for (int y = 8; y < 24; ++y)
    for (int x = 176; x < 192; ++x)
      changed |= pixels.getColor(x, y) != 0xff00ff00u;
  EXPECT_TRUE(changed);
  SetPluginPathForTesting("");
}

class ImageToolPageTest : public ToolFixture {
 protected:
  // The image tool current over a rectangle tool; one paint.
  void Insert(sk_sp<SkImage> picture) {
    OnMain([&](WBInstanceTestPeer&) {
      // Gives the paint a tool to return to: Current() is TOOL_RECT after a successful insert and
      // stays TOOL_IMAGE when there is no picture.
      page_->SetTool(std::make_unique<RectTool>(1, 1, kInk, 2, false));
      page_->SetTool(ImageTool::CreateImageTool(1, 1, std::move(picture),
                                                page_->GetPageSize()));
      page_->Paint(false);
    });
  }
  ToolType Current() {
    ToolType type = TOOL_NONE;
    OnMain([&](WBInstanceTestPeer&) {
      type = page_->GetCurrentTool()->GetToolType();
    });
    return type;
  }
};

TEST_F(ImageToolPageTest, PaintPlacesThePictureAndRestoresTheTool) {
  const sk_sp<SkData> png = MakePng(40, 20, 0xff0000ff, 0xffffffff);
  Insert(SkImage::MakeFromEncoded(png));
  EXPECT_EQ(Current(), TOOL_RECT);
  ASSERT_EQ(Objects(), 1u);
  // Two in one second: the second takes the next free number.
  Insert(SkImage::MakeFromEncoded(png));
  ASSERT_EQ(Objects(), 2u);
  const std::string journal = page_->GetToolPathFileName();
  OnMain([&](WBInstanceTestPeer&) {
    const ToolPath& first = *page_->GetToolPaths()[0];
    EXPECT_EQ(first.type, PATH_IMAGE);
    EXPECT_EQ(first.imageNumber, 1700000000);
    EXPECT_EQ(page_->GetToolPaths()[1]->imageNumber, 1700000001);
    // The 200 x 150 page: (170 - 40) / 2 + 15.
    EXPECT_EQ(first.bounds, SkRect::MakeLTRB(80, 15, 120, 35));
    // The anchor is the middle of the bounds, (80 + 120) / 2. The button starts 40 - 16 - 8 = 16
    // in from the left edge, at 96, and 8 below the top, at 23.
    EXPECT_EQ(first.anchorX, 100);
    EXPECT_EQ(first.closeButtonRect, SkRect::MakeLTRB(96, 23, 112, 39));
  });
  EXPECT_EQ(ReadFile(journal + "_img_1700000000.png"), Bytes(png));
  EXPECT_TRUE(std::filesystem::exists(journal + "_img_1700000001.png"));
  EXPECT_EQ(Pixel(page_, 100, 30), 0xff0000ffu);
  const std::vector<std::string> calls = SyncCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "DataToolManager::AddImageToolContent(" + journal +
                          "_img_1700000000.png)=k1"),
            calls.end());
}

TEST_F(ImageToolPageTest, FilesHoldTheBytesAsSent) {
  const lorvan::TempDir temp("image_tool_test");
  const std::filesystem::path file = temp.path() / "orange.jpg";
  lorvan::SpawnOptions ffmpeg;
  ffmpeg.wait = true;
  ffmpeg.end_with_parent = true;
  ASSERT_EQ(
      lorvan::Spawn({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "color=c=orange:s=30x30", "-frames:v", "1", file.string()},
                    ffmpeg)
          .exit_status,
      0);
  const std::string jpeg = ReadFile(file);
  // The JPEG start marker, checked so that the comparison below really covers a format other than
  // PNG.
  ASSERT_EQ(jpeg.substr(0, 2), "\xff\xd8");
  sk_sp<SkImage> picture =
      SkImage::MakeFromEncoded(SkData::MakeWithCopy(jpeg.data(), jpeg.size()));
  ASSERT_TRUE(picture);
  // The 999 milliseconds are cut, not rounded: the file number is 1800000000.
  clock_.SetUnixMs(1800000000999);
  Insert(picture);
  EXPECT_EQ(ReadFile(page_->GetToolPathFileName() + "_img_1800000000.png"),
            jpeg);
}

// With an empty journal name the picture's name would shrink to a bare "_img_1900000000.png" in
// the working directory. The object must still reach the page, but no such file may appear.
TEST_F(ImageToolPageTest, NoJournalNoFile) {
  page_ = NewPage(5, 1, "not/a/folder", SkISize::Make(200, 150));
  OnMain([&](WBInstanceTestPeer&) { page_->Init(nullptr, false, true); });
  ASSERT_EQ(page_->GetToolPathFileName(), "");
  clock_.SetUnixMs(1900000000000);
  Insert(Picture(20, 20));
  EXPECT_EQ(Objects(), 1u);
  EXPECT_FALSE(std::filesystem::exists("_img_1900000000.png"));
}

TEST_F(ImageToolPageTest, WithoutAPictureTheToolStays) {
  Insert(nullptr);
  EXPECT_EQ(Current(), TOOL_IMAGE);
  EXPECT_EQ(Objects(), 0u);
  EXPECT_TRUE(HasLogMessage(board_.TakeLog(), "nullptr"));
  // Even with a picture the tool does not act on a press; it works through painting.
  ImageTool tool(1, 1, Picture(10, 10));
  EXPECT_FALSE(Press(tool, 5, 5));
}

}  // namespace
