#include "ppapi-board/sync/bmp_push.h"

#include <gtest/gtest.h>

#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/testing/board_harness.h"

namespace {

// Pixels of a 32-bit premultiplied image with some coverage.
int CoveredPixels(const pp::ImageData& image) {
  int covered = 0;
  for (int y = 0; y < image.size().height(); ++y) {
    for (int x = 0; x < image.size().width(); ++x) {
      if ((*image.GetAddr32(pp::Point(x, y)) >> 24) != 0)
        ++covered;
    }
  }
  return covered;
}

TEST(BmpPushTest, CursorImagesAreDrawnForTheirKindsOnly) {
  BoardHarness board;
  ASSERT_TRUE(board.loaded());
  PP_Instance id = board.Create();
  board.OnMain(id, [](WBInstanceTestPeer& p) {
    for (CursorType kind : {kCursorBrush, kCursorEraser, kCursorLaser,
                            kCursorPointer, kCursorLine}) {
      SCOPED_TRACE(kind);
      std::unique_ptr<pp::ImageData> image =
          BmpPush::Instance()->GetCursorImage(kind, p.board());
      ASSERT_TRUE(image);
      EXPECT_EQ(image->format(), pp::ImageData::GetNativeImageDataFormat());
      EXPECT_EQ(image->size().width(), 32);
      EXPECT_EQ(image->size().height(), 32);
      int covered = CoveredPixels(*image);
      EXPECT_GT(covered, 20);
      EXPECT_LT(covered, 32 * 32);  // drawn on a cleared image
    }
    EXPECT_FALSE(BmpPush::Instance()->GetCursorImage(kCursorDrag, p.board()));
    EXPECT_FALSE(BmpPush::Instance()->GetCursorImage(static_cast<CursorType>(6),
                                                     p.board()));
    // Without the pictures there is no cursor.
    SetPluginPathForTesting("/nowhere/Contents/Frameworks/plugins/p.so");
    EXPECT_FALSE(BmpPush::Instance()->GetCursorImage(kCursorBrush, p.board()));
    SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);
  });
}

}  // namespace
