/*
 * Drives the frame pusher against fake boards and compares what comes out with the pixels that
 * went in. The usual path is that a test gives the board a bitmap, sets the capture rows and a
 * user id or pipe name, and calls RunPass on its own thread, so the result can be read back
 * without racing a pass thread. With the channel off the result is read from the frame file; with
 * it on, a server process prints a line with the sizes and hash of each frame. The capture height
 * has to be set before a pass can put anything out. Two tests start the real pass thread to check
 * stopping and destruction.
 */
#include "ppapi-board/sync/bmp_push.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/ci.h"
#include "name_pipe/pipe_names.h"
#include "name_pipe/testing/peer_process.h"
#include "name_pipe/testing/pipe_test_env.h"
#include "platform/skia/sk_canvas.h"
#include "platform/skia/sk_paint.h"
#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/sync/testing/fake_sync_board.h"
#include "ppapi-board/sync/testing/push_test_env.h"
#include "ppapi-board/testing/board_harness.h"

namespace {

using name_pipe_testing::Fnv1aHex;
using name_pipe_testing::PeerProcess;

// Pixels of a 32-bit premultiplied image with some coverage.
int CoveredPixels(const pp::ImageData& image) {
  int covered = 0;
  for (int y = 0; y < image.size().height(); ++y) {
    for (int x = 0; x < image.size().width(); ++x) {
      // The shift leaves only the alpha byte, which sits at the top in both BGRA and RGBA order,
      // so the count does not depend on the native format.
      if ((*image.GetAddr32(pp::Point(x, y)) >> 24) != 0)
        ++covered;
    }
  }
  return covered;
}

// Runs on the board's main thread, where the pusher's operations belong. The bounds on the covered
// pixels reject both an image left empty and one filled completely.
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
    // Drag has a number in the enum but gets no image, and 6 is the first value past the last
    // kind. Both have to answer null.
    EXPECT_FALSE(BmpPush::Instance()->GetCursorImage(kCursorDrag, p.board()));
    EXPECT_FALSE(BmpPush::Instance()->GetCursorImage(static_cast<CursorType>(6),
                                                     p.board()));
    // Without the pictures there is no cursor.
    SetPluginPathForTesting("/nowhere/Contents/Frameworks/plugins/p.so");
    // The brush was drawn above, so a null here also shows that an image made earlier is not
    // handed out again once the pictures cannot be read.
    EXPECT_FALSE(BmpPush::Instance()->GetCursorImage(kCursorBrush, p.board()));
    // The path is shared by the whole process, so it is put back for the tests that run after this
    // one.
    SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);
  });
}

// A pusher of the test's own: the locked board and the connect step are
// the test's to set.
class TestBmpPush : public BmpPush {
 public:
  // While null, the pusher falls back to the board given to SetBoard. A test that points this at a
  // local board has to clear it before that board goes away.
  SyncBoard* locked = nullptr;
  // Given to the pusher while it connects.
  std::string name_during_connect;

 protected:
  SyncBoard* LockedBoard() override { return locked; }
  // Does the real connect first and only then gives the new name, so the name arrives after the
  // attempt but before the pass has finished dealing with its result.
  bool ConnectChannel(WB_ClientChannel* channel) override {
    bool connected = BmpPush::ConnectChannel(channel);
    // The exchange empties the member as it is used, so one name is given once. Otherwise each
    // later connect would give it again and the pusher would keep reconnecting.
    if (!name_during_connect.empty())
      SetWbPipeName(std::exchange(name_during_connect, std::string()));
    return connected;
  }
};

// Pixel (x, y) of a test board: its row and column in the colour bytes,
// opaque, plus `tint` to tell boards apart.
uint32_t BoardPixel(int x, int y, uint32_t tint) {
  // Row and column get 12 bits each, so values up to 4095 stay distinct, which covers the widest
  // board used here (4096). For x = 1, y = 2 and no tint the pixel is 0xFF002001. A tint has to
  // leave the top byte clear, or the pixel would no longer be opaque.
  return (0xFF000000u | ((static_cast<uint32_t>(y) & 0xFFF) << 12) |
          (static_cast<uint32_t>(x) & 0xFFF)) ^
         tint;
}

// `pad` adds bytes to the end of each row: 640 pixels with a pad of 64 give rows 2624 bytes apart,
// of which 2560 are pixels. The loop writes pixels only, so the padding is never given a value.
SkBitmap MakeBoard(int width, int height, uint32_t tint, size_t pad = 0) {
  SkBitmap bitmap;
  bitmap.tryAllocPixels(SkImageInfo::Make(width, height, kBGRA_8888_SkColorType,
                                          kOpaque_SkAlphaType),
                        4 * static_cast<size_t>(width) + pad);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      *bitmap.getAddr32(x, y) = BoardPixel(x, y, tint);
  return bitmap;
}

// One colour everywhere, so that anything drawn on top, such as a cursor, is the only difference
// between two bitmaps.
SkBitmap MakePlain(int width, int height, uint32_t colour) {
  SkBitmap bitmap;
  bitmap.tryAllocPixels(SkImageInfo::Make(width, height, kBGRA_8888_SkColorType,
                                          kOpaque_SkAlphaType));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      *bitmap.getAddr32(x, y) = colour;
  return bitmap;
}

// Rows [top, top + rows) of `bitmap`, 4 x width bytes each.
std::string Rows(const SkBitmap& bitmap, int top, int rows) {
  // Each row is found through its own address and only its pixels are taken, so padding between
  // rows does not get into the result.
  std::string bytes;
  for (int y = top; y < top + rows; ++y)
    bytes.append(static_cast<const char*>(bitmap.getAddr(0, y)),
                 4 * bitmap.width());
  return bytes;
}

// Mirrors the first 16 bytes of the frame file, four 32-bit fields without gaps, so it can be read
// in one piece. `bytes` is rows x 4 x width. The all-zero value stands for a file that holds no
// frame yet.
struct FrameHeader {
  uint32_t bytes = 0;
  uint32_t width = 0;
  uint32_t rows = 0;
  int32_t sync_id = 0;
  bool operator==(const FrameHeader&) const = default;
};

// A missing file leaves the fields at zero, the same answer as a file without a frame. Tests that
// need the difference also check that the file exists.
FrameHeader ReadHeader(const std::string& path) {
  FrameHeader header;
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(&header), sizeof(header));
  return header;
}

// The pixels start right behind the 16-byte header. If the file is shorter than asked, the rest of
// the result stays zero bytes and the comparison fails.
std::string ReadPixels(const std::string& path, size_t bytes) {
  std::string pixels(bytes, '\0');
  std::ifstream in(path, std::ios::binary);
  in.seekg(16);
  in.read(pixels.data(), bytes);
  return pixels;
}

// Starts with the data channel off, sync id 5 and a 1920 x 1080 board, but no capture height and
// no user id. Each test sets those itself, since several check what happens before they are set.
class BmpPushFileTest : public SyncFolderTest {
 protected:
  BmpPushFileTest() {
    FakeSyncBoard::Values values;
    values.open = false;
    values.sync_id = 5;
    board_.Set(values);
    board_.SetBitmap(MakeBoard(1920, 1080, 0));
    push_.SetBoard(&board_);
  }
  // Reads the values, changes the copy and stores it whole, so the values a test does not mention
  // keep what they had.
  void SetBoard(const std::function<void(FakeSyncBoard::Values&)>& change) {
    FakeSyncBoard::Values values = board_.Get();
    change(values);
    board_.Set(values);
  }
  std::string FramePath(const std::string& id = "u1") {
    return BmpPush::FrameFilePath(id);
  }
  // The frame file's rows as the header counts them.
  std::string FrameRows(const std::string& id = "u1") {
    // Takes the length from the header in the file, so a wrong byte count there shows up as a
    // wrong string. A zero header gives an empty string.
    return ReadPixels(FramePath(id), ReadHeader(FramePath(id)).bytes);
  }

  // Declared before the pusher, so it is destroyed after it: the pusher holds a plain pointer to
  // this board.
  FakeSyncBoard board_;
  TestBmpPush push_;
};

TEST_F(BmpPushFileTest, ChannelOffWritesTheFileOnlyAndAsksForARepaintEachPass) {
  push_.UpdateUserId("u1");
  ASSERT_TRUE(std::filesystem::exists(BmpPush::MutexFilePath("u1")));
  // 35389440 is 4096 x 2160 x 4. The 16-byte header lies inside this size, which is why a 4096 x
  // 2160 frame does not fit whole.
  EXPECT_EQ(std::filesystem::file_size(FramePath()), 35389440u);
  EXPECT_EQ(std::filesystem::file_size(BmpPush::MutexFilePath("u1")), 64u);
  // A frame pipe server named: the channel is off, so it hears nothing.
  PeerProcess server;
  ASSERT_TRUE(name_pipe_testing::StartFrameServer(&server, "fs1"));
  // Named while the channel is off, so the name has to wait. The first pass with the channel on
  // connects to it without being told again.
  push_.SetWbPipeName("fs1");

  // Before "setCapturePos" nothing is written, yet each pass repaints.
  for (int i = 0; i < 3; ++i)
    push_.RunPass();
  EXPECT_EQ(board_.repaints(), 3);
  EXPECT_EQ(ReadHeader(FramePath()), FrameHeader());

  push_.SetCapturePos(0, 1080);
  push_.RunPass();
  EXPECT_EQ(board_.repaints(), 4);
  // A row is 4 x 1920 = 7680 bytes, so 1080 rows make 8294400 bytes; the 5 is the sync id set in
  // the fixture.
  EXPECT_EQ(ReadHeader(FramePath()), (FrameHeader{1080 * 7680, 1920, 1080, 5}));
  SkBitmap board = MakeBoard(1920, 1080, 0);
  EXPECT_EQ(FrameRows(), Rows(board, 0, 1080));

  // An unchanged board is written again; the channel on uses the pipe only.
  board_.SetBitmap(MakeBoard(1920, 1080, 0x55));
  push_.RunPass();
  EXPECT_EQ(FrameRows(), Rows(MakeBoard(1920, 1080, 0x55), 0, 1080));
  SetBoard([](FakeSyncBoard::Values& v) { v.open = true; });
  board_.SetBitmap(MakeBoard(1920, 1080, 0x77));
  push_.RunPass();
  std::string line;
  std::vector<std::string> before;
  ASSERT_TRUE(server.WaitFor("frame", &line, &before));
  // Only the connection comes before the first frame, so none of the earlier passes reached the
  // server.
  EXPECT_EQ(before, std::vector<std::string>{"connected"});
  std::string sent = Rows(MakeBoard(1920, 1080, 0x77), 0, 1080);
  // The second number is the whole message: 20 bytes more than the pixels, here 8294420 for
  // 8294400 bytes of rows.
  EXPECT_EQ(line, "frame 0 " + std::to_string(20 + sent.size()) +
                      " 1920 1080 " + std::to_string(sent.size()) + " " +
                      Fnv1aHex(sent.data(), sent.size()));
  // The file still holds the 0x55 board, not the 0x77 one: a frame sent over the pipe is not
  // written to the file as well.
  EXPECT_EQ(FrameRows(), Rows(MakeBoard(1920, 1080, 0x55), 0, 1080));
}

// In the third case 1000 + 600 passes 1080, so the top becomes 1080 - 600 = 480 and is stored. A
// negative top is only read as 0: the stored value stays -5.
TEST(BmpPushWindowTest,
     RowsAreEvenWithinTheBitmapAndATopPastTheBottomStaysLowered) {
  struct Case {
    int32_t height, max_rows, capture_height, top;
    int32_t want_top, want_rows, top_after;
  } cases[] = {
      {1080, 1080, 1081, 0, 0, 1080, 0},       // more rows than the bitmap
      {1080, 1080, 1079, 0, 0, 1078, 0},       // odd: one less
      {1080, 1080, 600, 1000, 480, 600, 480},  // lowered for good
      {1080, 1080, 600, -5, 0, 600, -5},       // a negative top counts as 0
      {2160, 2158, 2160, 0, 0, 2158, 0},       // what the file holds
      {1080, 1080, 0, 0, 0, 0, 0},             // no capture height
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capture_height << " at " << c.top);
    // WindowOfRows may write to the top, so each case gets a fresh one and checks afterwards what
    // was left in it.
    std::atomic<int32_t> top{c.top};
    BmpPush::RowWindow window =
        BmpPush::WindowOfRows(c.height, c.max_rows, c.capture_height, top);
    EXPECT_EQ(window.top, c.want_top);
    EXPECT_EQ(window.rows, c.want_rows);
    EXPECT_EQ(top.load(), c.top_after);
  }
  // Behind the header 35389424 bytes remain. At 16384 bytes a row that is 2159 whole rows, made
  // even 2158; at 7680 bytes a row it is 4607, made even 4606.
  EXPECT_EQ(FrameFile::MaxRows(4096), 2158);
  EXPECT_EQ(FrameFile::MaxRows(1920), 4606);
}

TEST_F(BmpPushFileTest, TheFileGetsTheWindowOfRows) {
  push_.UpdateUserId("u1");
  push_.SetCapturePos(1000, 600);
  push_.RunPass();
  SkBitmap board = MakeBoard(1920, 1080, 0);
  // Rows 1000 to 1600 were asked of a 1080-row board, so the window moves up to 480 and keeps its
  // 600 rows.
  EXPECT_EQ(ReadHeader(FramePath()), (FrameHeader{600 * 7680, 1920, 600, 5}));
  EXPECT_EQ(FrameRows(), Rows(board, 480, 600));
  // The lowered top stays.
  board_.SetBitmap(MakeBoard(1920, 2000, 0));
  push_.RunPass();
  EXPECT_EQ(FrameRows(), Rows(MakeBoard(1920, 2000, 0), 480, 600));

  // A 4096 x 2160 frame does not fit behind the header: 2158 rows.
  board_.SetBitmap(MakeBoard(4096, 2160, 0));
  push_.SetCapturePos(0, 2160);
  push_.RunPass();
  EXPECT_EQ(ReadHeader(FramePath()),
            (FrameHeader{2158 * 16384, 4096, 2158, 5}));
  EXPECT_EQ(FrameRows(), Rows(MakeBoard(4096, 2160, 0), 0, 2158));

  // A copy with padded rows goes out 4 x width bytes a row.
  board_.SetBitmap(MakeBoard(640, 480, 3, 64));
  push_.SetCapturePos(0, 480);
  push_.RunPass();
  EXPECT_EQ(ReadHeader(FramePath()), (FrameHeader{480 * 2560, 640, 480, 5}));
  EXPECT_EQ(FrameRows(), Rows(MakeBoard(640, 480, 3, 64), 0, 480));
}

// Tool numbers and picture numbers differ: tool 1 shows picture 0, tool 5 picture 1. The picture's
// corner is the cursor point less an offset for the tool, so at (50, 50) the brush lands at (47,
// 49), the eraser at (44, 30) and the others shown at (34, 34), which centres their 32 x 32
// picture on the point.
TEST_F(BmpPushFileTest, TheCursorOfTheToolIsDrawnAtItsOffset) {
  constexpr uint32_t kWhite = 0xFFFFFFFF;
  push_.UpdateUserId("u1");
  push_.SetCapturePos(0, 200);
  board_.SetBitmap(MakePlain(200, 200, kWhite));
  struct Case {
    int32_t tool;
    SkPoint point;
    TOOL_IMAGE_ID picture;  // -1: none
    int x, y;
  } cases[] = {
      {1, {50, 50}, static_cast<TOOL_IMAGE_ID>(0), 47, 49},  // brush
      {5, {50, 50}, static_cast<TOOL_IMAGE_ID>(1), 44, 30},  // eraser
      {6, {50, 50}, static_cast<TOOL_IMAGE_ID>(2), 34, 34},  // laser
      {4, {50, 50}, static_cast<TOOL_IMAGE_ID>(4), 34, 34},  // move
      {8, {50, 50}, static_cast<TOOL_IMAGE_ID>(5), 34, 34},  // text
      {10, {50, 50}, static_cast<TOOL_IMAGE_ID>(-1), 0, 0},  // oval
      {12, {50, 50}, static_cast<TOOL_IMAGE_ID>(-1), 0, 0},  // picture
      {16, {50, 50}, static_cast<TOOL_IMAGE_ID>(-1), 0, 0},  // highlighter
      {17, {50, 50}, static_cast<TOOL_IMAGE_ID>(-1), 0, 0},  // shape brush
      {1, {0, 0}, static_cast<TOOL_IMAGE_ID>(-1), 0, 0},     // at (0, 0)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tool " << c.tool);
    SetBoard([&](FakeSyncBoard::Values& v) {
      v.tool = c.tool;
      v.cursor = c.point;
    });
    push_.RunPass();
    SkBitmap want = MakePlain(200, 200, kWhite);
    if (c.picture >= 0) {
      sk_sp<SkImage> picture = loadImageFromResource(c.picture);
      ASSERT_TRUE(picture);
      // The frames are compared byte for byte, so the expected picture is drawn with a fixed
      // rectangle and filter; another filter quality could change blended pixels.
      SkCanvas canvas(want);
      SkPaint paint;
      paint.setFilterQuality(kMedium_SkFilterQuality);
      canvas.drawImageRect(picture, SkRect::MakeXYWH(c.x, c.y, 32, 32), &paint);
      // Makes sure the picture leaves a mark on white. If it did not, the comparison below would
      // pass even with no cursor drawn.
      ASSERT_NE(Rows(want, 0, 200), Rows(MakePlain(200, 200, kWhite), 0, 200));
    }
    // Compared inside EXPECT_TRUE, so a mismatch does not print the 160000 bytes of each side.
    EXPECT_TRUE(FrameRows() == Rows(want, 0, 200));
  }
}

TEST_F(BmpPushFileTest, TheLockedBoardWinsOverTheStoredOne) {
  FakeSyncBoard locked;
  FakeSyncBoard::Values values = board_.Get();
  // The two boards differ in sync id, size and tint, so the header alone already tells which one
  // was pushed.
  values.sync_id = 9;
  locked.Set(values);
  locked.SetBitmap(MakeBoard(320, 240, 0x99));
  push_.UpdateUserId("u1");
  push_.SetCapturePos(0, 240);
  push_.locked = &locked;
  push_.RunPass();
  EXPECT_EQ(ReadHeader(FramePath()), (FrameHeader{240 * 1280, 320, 240, 9}));
  EXPECT_EQ(FrameRows(), Rows(MakeBoard(320, 240, 0x99), 0, 240));
  EXPECT_EQ(locked.repaints(), 1);
  // The repaint goes to the board that was pushed, so the stored one is not asked while another is
  // locked.
  EXPECT_EQ(board_.repaints(), 0);
  // Clearing it brings the stored board back on the next pass, and keeps the pusher from holding a
  // pointer to a local about to be destroyed.
  push_.locked = nullptr;
  push_.RunPass();
  EXPECT_EQ(ReadHeader(FramePath()).sync_id, 5);
  EXPECT_EQ(board_.repaints(), 1);
}

TEST_F(BmpPushFileTest, FilesFollowTheUserIdAndRefuseLinks) {
  // Without an id the first pass sets up "Mp" and "Mx" and writes nothing.
  push_.SetCapturePos(0, 1080);
  push_.RunPass();
  // The capture height is already set, so the empty header comes from the pass that sets the files
  // up, not from a missing height. The next pass writes.
  EXPECT_EQ(ReadHeader(FramePath("")), FrameHeader());
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/Mx"));
  push_.RunPass();
  EXPECT_EQ(ReadHeader(FramePath("")).rows, 1080u);

  push_.UpdateUserId("a1");
  push_.RunPass();
  push_.UpdateUserId("b2");
  push_.RunPass();
  for (const char* id : {"", "a1", "b2"}) {
    // All three are checked at the end, after the id has moved on, since the files of earlier ids
    // have to stay with their frames.
    EXPECT_EQ(ReadHeader(FramePath(id)).rows, 1080u) << id;
    EXPECT_EQ((std::filesystem::status(FramePath(id)).permissions() &
               std::filesystem::perms::all),
              std::filesystem::perms::owner_read |
                  std::filesystem::perms::owner_write);
  }
  TakeLog();

  // Ids that cannot name a file are ignored.
  push_.UpdateUserId("../up");
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/../upMp"));
  EXPECT_TRUE(
      HasLogMessage(TakeLog(), "user id ignored, it cannot name a file"));

  // A link at the frame path, or a file of another user, is refused.
  std::string target = folder_ + "/target";
  // The link's target does not exist. An open that followed the link and created the file would
  // make it appear, so its absence shows the link was not followed. Errno 40 is ELOOP on Linux.
  std::filesystem::create_symlink(target, FramePath("ln"));
  push_.UpdateUserId("ln");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(HasLogMessage(TakeLog(), "open share memory failed, name:" +
                                           FramePath("ln") + ", errno:40"));
  // Here the frame path is an ordinary one and only the mutex path is a link, so the second open
  // is the one that fails.
  std::filesystem::create_symlink(target, BmpPush::MutexFilePath("lx"));
  push_.UpdateUserId("lx");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(HasLogMessage(TakeLog(), "open share mutex failed, name:" +
                                           BmpPush::MutexFilePath("lx") +
                                           ", errno:40"));
  // Each following pass tries again, writing nothing.
  board_.SetBitmap(MakeBoard(1920, 1080, 0x11));
  push_.RunPass();
  EXPECT_TRUE(HasLogMessage(TakeLog(),
                            "shm_data:" + FramePath("lx") +
                                ", shm_mutex:" + BmpPush::MutexFilePath("lx")));
  EXPECT_FALSE(std::filesystem::exists(target));
}

// The file is made with one byte before it changes owner, so its size at the end tells whether the
// pusher resized it. Errno 1 is EPERM.
TEST_F(BmpPushFileTest, AFrameFileOfAnotherUserIsRefused) {
  LORVAN_REQUIRE_OR_SKIP(geteuid() == 0,
                         "giving a file to another user needs root");
  push_.SetCapturePos(0, 1080);
  std::ofstream(FramePath("other")).put('x');
  ASSERT_EQ(chown(FramePath("other").c_str(), 65534, 65534), 0);
  TakeLog();
  push_.UpdateUserId("other");
  EXPECT_TRUE(HasLogMessage(TakeLog(), "open share memory failed, name:" +
                                           FramePath("other") + ", errno:1"));
  // Each following pass tries again, writing nothing.
  push_.RunPass();
  EXPECT_TRUE(HasLogMessage(
      TakeLog(), "shm_data:" + FramePath("other") +
                     ", shm_mutex:" + BmpPush::MutexFilePath("other")));
  EXPECT_EQ(std::filesystem::file_size(FramePath("other")), 1u);
}

TEST_F(BmpPushFileTest, AReaderHoldingTheMutexCostsFramesNotThePass) {
  push_.UpdateUserId("u1");
  push_.SetCapturePos(0, 1080);
  push_.RunPass();
  PeerProcess reader;
  // The reader is a separate process with its own mapping, so the mutex is tested across processes
  // and the reader can be killed while holding it.
  ASSERT_TRUE(reader.Start(
      {FRAME_FILE_READER, FramePath(), BmpPush::MutexFilePath("u1")}));
  ASSERT_TRUE(reader.WaitFor("mapped"));
  std::string want = Rows(MakeBoard(1920, 1080, 0), 0, 1080);
  std::string line;
  ASSERT_TRUE(reader.Send("read"));
  ASSERT_TRUE(reader.WaitFor("frame", &line));
  EXPECT_EQ(line, "frame " + std::to_string(want.size()) + " 1920 1080 5 " +
                      Fnv1aHex(want.data(), want.size()));

  // While it holds the mutex frames are skipped.
  ASSERT_TRUE(reader.Send("lock"));
  ASSERT_TRUE(reader.WaitFor("locked"));
  board_.SetBitmap(MakeBoard(1920, 1080, 0x42));
  // Both passes have to return although the mutex is held, and the file keeps the previous frame
  // whole instead of part of the new one.
  push_.RunPass();
  push_.RunPass();
  EXPECT_EQ(FrameRows(), want);
  // Killed holding it, the pusher takes it over.
  ASSERT_EQ(kill(reader.pid(), SIGKILL), 0);
  // Waits until the process is really gone. Before that it may still hold the mutex, and the next
  // pass would skip its frame.
  reader.Wait();
  push_.RunPass();
  std::string fresh = Rows(MakeBoard(1920, 1080, 0x42), 0, 1080);
  EXPECT_EQ(FrameRows(), fresh);
  // A second reader shows that the mutex works for others again after the pusher took it over from
  // the dead one.
  PeerProcess second;
  ASSERT_TRUE(second.Start(
      {FRAME_FILE_READER, FramePath(), BmpPush::MutexFilePath("u1")}));
  ASSERT_TRUE(second.Send("read"));
  ASSERT_TRUE(second.WaitFor("frame", &line));
  EXPECT_EQ(line, "frame " + std::to_string(fresh.size()) + " 1920 1080 5 " +
                      Fnv1aHex(fresh.data(), fresh.size()));

  // A user id change returns while a reader holds the mutex.
  ASSERT_TRUE(second.Send("lock"));
  ASSERT_TRUE(second.WaitFor("locked"));
  // The second reader holds the mutex of u1 only, so the files of u2 are set up and written as
  // usual.
  push_.UpdateUserId("u2");
  push_.RunPass();
  EXPECT_EQ(ReadHeader(FramePath("u2")).rows, 1080u);
  // Setting the old id up again leaves the held mutex alone: the header is
  // cleared, and frames wait for the reader.
  push_.UpdateUserId("u1");
  board_.SetBitmap(MakeBoard(1920, 1080, 0x43));
  push_.RunPass();
  // Zeros here mean two things: setting up cleared the old 0x42 frame, and the pass skipped the
  // 0x43 one because the mutex is still held.
  EXPECT_EQ(ReadHeader(FramePath()), FrameHeader());
  ASSERT_TRUE(second.Send("unlock"));
  ASSERT_TRUE(second.WaitFor("unlocked"));
  push_.RunPass();
  ASSERT_TRUE(second.Send("read"));
  ASSERT_TRUE(second.WaitFor("frame", &line));
  std::string last = Rows(MakeBoard(1920, 1080, 0x43), 0, 1080);
  EXPECT_EQ(line, "frame " + std::to_string(last.size()) + " 1920 1080 5 " +
                      Fnv1aHex(last.data(), last.size()));
}

// Turns the channel on and sets the capture height, so the only thing still needed is a pipe name.
// No user id is given, since the frames do not go to a file.
class BmpPushPipeTest : public BmpPushFileTest {
 protected:
  BmpPushPipeTest() {
    SetBoard([](FakeSyncBoard::Values& v) { v.open = true; });
    board_.SetBitmap(MakeBoard(960, 540, 0));
    push_.SetCapturePos(0, 540);
  }
  // The frame line the server prints for `rows` of `bitmap`.
  static std::string FrameLine(const SkBitmap& bitmap) {
    // For the 960 x 540 board the rows are 3840 x 540 = 2073600 bytes, so the line starts "frame 0
    // 2073620 960 540 2073600" and ends with the hash.
    std::string sent = Rows(bitmap, 0, bitmap.height());
    return "frame 0 " + std::to_string(20 + sent.size()) + " " +
           std::to_string(bitmap.width()) + " " +
           std::to_string(bitmap.height()) + " " + std::to_string(sent.size()) +
           " " + Fnv1aHex(sent.data(), sent.size());
  }
  // Sets the board's picture and runs a pass; answers the frame line.
  std::string Pass(uint32_t tint) {
    // A new tint for each pass gives each frame its own hash, so a lost or repeated frame cannot
    // pass for the expected one.
    SkBitmap bitmap = MakeBoard(960, 540, tint);
    board_.SetBitmap(bitmap);
    push_.RunPass();
    return FrameLine(bitmap);
  }
};

TEST_F(BmpPushPipeTest, AFrameEveryPassUntilTheServerSaysExit) {
  PeerProcess server;
  ASSERT_TRUE(name_pipe_testing::StartFrameServer(&server, "s1"));
  push_.SetWbPipeName("s1");
  std::string line;
  for (uint32_t tint : {1u, 2u, 3u}) {
    std::string want = Pass(tint);
    ASSERT_TRUE(server.WaitFor("frame", &line));
    EXPECT_EQ(line, want);
  }
  // Passes with the channel on do not set up files, not even those of the empty id.
  EXPECT_FALSE(std::filesystem::exists(FramePath("")));

  // After the exit nothing goes out until the page names a pipe again, even
  // the same one.
  ASSERT_TRUE(server.Send("exit"));
  ASSERT_TRUE(server.WaitFor("eof"));
  // The first server has to be gone before another one starts under the same name.
  server.Wait();
  PeerProcess again;
  ASSERT_TRUE(name_pipe_testing::StartFrameServer(&again, "s1"));
  // A server with the old name is already waiting, so if the pusher reconnected on its own, these
  // two frames would arrive there.
  Pass(4);
  Pass(5);
  push_.SetWbPipeName("s1");
  std::string want = Pass(6);
  std::vector<std::string> before;
  ASSERT_TRUE(again.WaitFor("frame", &line, &before));
  // Frames 4 and 5 would be listed here had they been sent; only the connection made for the name
  // given again is.
  EXPECT_EQ(before, std::vector<std::string>{"connected"});
  EXPECT_EQ(line, want);
}

TEST_F(BmpPushPipeTest, ANameGivenWhileConnectingIsConnectedNext) {
  PeerProcess first;
  PeerProcess second;
  ASSERT_TRUE(name_pipe_testing::StartFrameServer(&first, "n1"));
  ASSERT_TRUE(name_pipe_testing::StartFrameServer(&second, "n2"));
  push_.SetWbPipeName("n1");
  // Arrives while n1 is being connected. The pass still sends its frame to n1, and the new name
  // has to survive the end of that connect so that the next pass can act on it.
  push_.name_during_connect = "n2";
  std::string line;
  std::string want = Pass(1);
  ASSERT_TRUE(first.WaitFor("frame", &line));
  EXPECT_EQ(line, want);
  want = Pass(2);
  ASSERT_TRUE(second.WaitFor("frame", &line));
  EXPECT_EQ(line, want);
  // The end of stream shows that the channel to n1 was closed when n2 took its place, not left
  // open beside it.
  ASSERT_TRUE(first.WaitFor("eof"));

  // The same name again while connecting is not connected twice.
  PeerProcess third;
  ASSERT_TRUE(name_pipe_testing::StartFrameServer(&third, "n3"));
  push_.SetWbPipeName("n3");
  push_.name_during_connect = "n3";
  want = Pass(3);
  ASSERT_TRUE(third.WaitFor("frame", &line));
  EXPECT_EQ(line, want);
  want = Pass(4);
  std::vector<std::string> before;
  ASSERT_TRUE(third.WaitFor("frame", &line, &before));
  // The "connected" line came before the third frame, so a second one here would mean that the
  // repeated name caused another connect.
  EXPECT_TRUE(before.empty());
  EXPECT_EQ(line, want);
}

TEST_F(BmpPushPipeTest, RefusedNamesAndFailedConnectsAreRetriedQuietly) {
  TakeLog();
  push_.SetWbPipeName("../s");
  // 200 characters are more than a Unix socket address holds on Linux (108 bytes), so this name is
  // refused for its length and the one before it for its path.
  push_.SetWbPipeName(std::string(200, 'a'));
  EXPECT_TRUE(
      HasLogMessage(TakeLog(), "pipe name ignored, it cannot name a socket"));
  push_.SetWbPipeName("absent");
  // No server listens yet, so the connect fails. The name stays waiting, and the later pass
  // connects without SetWbPipeName being called again.
  push_.RunPass();
  EXPECT_TRUE(HasLogMessage(
      TakeLog(),
      "_wbClientChannel is null or InitPipeChannel failed, pipeName=absent"));
  // The next pass tries again and finds the server.
  PeerProcess server;
  ASSERT_TRUE(name_pipe_testing::StartFrameServer(&server, "absent"));
  std::string want = Pass(7);
  std::string line;
  ASSERT_TRUE(server.WaitFor("frame", &line));
  EXPECT_EQ(line, want);
}

// The destructor waits for the channel's loop thread while the exit callback on that thread wants
// the channel lock. Holding the lock during that wait would hang both. The moment the exit arrives
// varies, hence several rounds.
TEST_F(BmpPushPipeTest, DestroyingWhileTheServerSaysExitDoesNotHang) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto push = std::make_unique<TestBmpPush>();
    push->SetBoard(&board_);
    push->SetCapturePos(0, 540);
    PeerProcess server;
    // Each round has its own name, so a pusher cannot reach a server of an earlier round.
    std::string name = "d" + std::to_string(round);
    ASSERT_TRUE(name_pipe_testing::StartFrameServer(&server, name));
    push->SetWbPipeName(name);
    push->StartCapture();
    ASSERT_TRUE(server.WaitFor("frame"));
    ASSERT_TRUE(server.Send("exit"));
    // Destroyed without StopCapture, so the destructor itself has to end the running pass thread
    // before the channel goes.
    push.reset();
    // The connection is gone: the server ends at its end of stream, or at
    // a frame cut short by the close (status 3).
    int status = server.Wait();
    EXPECT_TRUE(status == 0 || status == 3) << status;
  }
}

TEST_F(BmpPushFileTest, ThePassThreadRunsUntilStopped) {
  push_.UpdateUserId("u1");
  push_.SetCapturePos(0, 1080);
  TakeLog();
  push_.StartCapture();
  ASSERT_TRUE(board_.WaitForRepaints(3));
  push_.StopCapture();
  // Read after StopCapture has returned. A pass still running then would raise the count by more
  // than the one pass made below.
  int repaints = board_.repaints();
  // Stopped: a pass on this thread is the only one.
  push_.RunPass();
  EXPECT_EQ(board_.repaints(), repaints + 1);
  std::string log = TakeLog();
  EXPECT_TRUE(HasLogLine(log, "StopCapture", "exit")) << log;
  // The pass thread's function is a lambda, so its log line carries the name operator(); finding
  // it shows that the thread ran to its end.
  EXPECT_TRUE(HasLogLine(log, "operator()", "exit")) << log;
}

}  // namespace
