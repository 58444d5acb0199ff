#include "ppapi-board/tools/image_tool.h"

#include <gtest/gtest.h>

#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/record/fake_journaled_page.h"
#include "ppapi-board/tools/text_tool.h"

namespace {

TEST(ImageToolTest, PictureFileNames) {
  auto page = std::make_shared<FakeJournaledPage>("/d/room7/12-3");
  EXPECT_EQ(ImageTool::GetImageName(page, 3), "/d/room7/12-3_img_3.png");
  EXPECT_EQ(ImageTool::GetImageName(page, int64_t{1} << 40),
            "/d/room7/12-3_img_1099511627776.png");
  EXPECT_EQ(ImageTool::GetImageName(page, -2), "/d/room7/12-3_img_-2.png");
}

TEST(ImageToolTest, CloseButtonLoadsOnceItCanAndSitsInsideTheCorner) {
  SetPluginPathForTesting("/nowhere/Contents/Frameworks/plugins/p.so");
  EXPECT_FALSE(ImageTool::GetImageCloseButton());
  // Without the picture the button is 16 x 16.
  EXPECT_EQ(ImageTool::CalcCloseButtonRectRelativeByRect(
                SkRect::MakeLTRB(5, 5, 305.9f, 205)),
            SkRect::MakeLTRB(300 - 16 - 8, 8, 300 - 8, 24));
  SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);
  sk_sp<SkImage> button = ImageTool::GetImageCloseButton();
  ASSERT_TRUE(button);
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

}  // namespace
