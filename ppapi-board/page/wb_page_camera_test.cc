/*
 * Runs a page's camera through board commands against a fake camera library, then checks the
 * library calls made, the messages posted and the pixels presented. The fixture installs the fake
 * cameras first and makes the board and the page after them. A frame goes from the fake to the
 * page on the capture thread, and the host is synced before the picture is read. The last two
 * tests skip the commands and call OnFrame() and the rotation functions directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "ppapi-board/instance/testing/board_fixture.h"
#include "ppapi-board/page/camera_frame.h"
#include "ppapi-board/page/testing/fake_camera.h"

namespace {

using lorvan::ppapi::Frame;
using nlohmann::json;
using Calls = std::vector<std::string>;

// Entries are parted by ';' and read id=WIDTHxHEIGHT/format, with an optional name last. The
// second has no name, so the list test expects "Fake camera 2", after its place counted from 1.
constexpr char kCameras[] =
    "cam-hd=1280x720/i420/HD camera;cam-rgba=960x720/rgba";

// A presented pixel by colour: 'k' black, 'r' red, 'b' blue, 'g' green,
// '-' the page grey, '?' anything else.
char ShadeAt(const Frame& frame, int x, int y) {
  const lorvan::ppapi::Rgba p = frame.PixelAt(x, y);
  // Each channel may be off by up to 23. The page grey is 27, 26, 26 and so falls just outside
  // black; a pixel of 20, 20, 20 fits both, and the order of the tests makes it 'k'.
  auto near = [&](int r, int g, int b) {
    return std::abs(p.r - r) < 24 && std::abs(p.g - g) < 24 &&
           std::abs(p.b - b) < 24;
  };
  if (near(0, 0, 0))
    return 'k';
  if (near(255, 0, 0))
    return 'r';
  if (near(0, 0, 255))
    return 'b';
  if (near(0, 255, 0))
    return 'g';
  if (near(0x1b, 0x1a, 0x1a))
    return '-';
  return '?';
}

struct Probe {
  int x, y;
  char shade;
};

class CameraTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    cameras_.emplace(kCameras);
    Init(1.0, 960, 720);
    NewPage(1, 0);
    // Drops what the setup posted, since the tests compare the whole list of messages.
    Posted();
  }
  void TearDown() override { lensor_testing::Reset(); }

  std::vector<json> Posted() {
    std::vector<json> out;
    for (const auto& m : board_.host().TakeMessages())
      out.push_back(m.data);
    return out;
  }
  void Start(const std::string& guid) {
    board_.Command(id_, "startCaptureCamera", {{"guid", guid}});
  }
  // One frame of the fake picture on the capture thread, then the repaint
  // it asked for.
  void Deliver(int width, int height, int kind = vexo::kFrameI420) {
    ASSERT_TRUE(lensor_testing::DeliverFrame("cam-hd", width, height, kind));
    board_.host().Sync();
  }
  void Repaint() {
    OnMain([&](WBInstanceTestPeer& p) { p.board()->RequestPaint(false); });
    board_.host().Sync();
  }
  // Reads the picture presented last and paints nothing itself, so a change to the page must have
  // been painted by then.
  void ExpectPresented(std::initializer_list<Probe> probes) {
    Frame frame;
    ASSERT_TRUE(board_.host().GetFrame(id_, &frame));
    for (const Probe& probe : probes) {
      EXPECT_EQ(ShadeAt(frame, probe.x, probe.y), probe.shade)
          << probe.x << "," << probe.y;
    }
  }
  bool Running() {
    bool running = false;
    OnMain([&](WBInstanceTestPeer& p) {
      running = p.current_page()->MediaPlayingOrCameraRunning();
    });
    return running;
  }
  static size_t Occurrences(const std::string& log, const std::string& text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos;
         at = log.find(text, at + 1))
      ++count;
    return count;
  }
  // Optional so that a test can swap the cameras: emplace() destroys the old fake before it builds
  // the next.
  std::optional<FakeCameras> cameras_;
};

TEST_F(CameraTest, CameraListInLibraryOrder) {
  const std::string longId(600, 'a');
  const struct {
    std::string cameras;
    bool noDeviceInfo;
    json expected;
  } rows[] = {
      {"", false, json::array()},
      {kCameras,
       false,
       {{{"guid", "cam-hd"}, {"name", "HD camera"}},
        {{"guid", "cam-rgba"}, {"name", "Fake camera 2"}}}},
      {kCameras, true, json::array()},
      {longId + "=64x48/i420",
       false,
       {{{"guid", std::string(511, 'a')}, {"name", "Fake camera 1"}}}},
  };
  // SetUp() took page 0, so the rows count on from 1 and each gets a page object of its own.
  int page = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cameras.substr(0, 40));
    cameras_.emplace(row.cameras);
    // Set on each row and before NewPage(), so the failure asked for in the third row does not
    // carry over to the fourth.
    lensor_testing::SetCreateDeviceInfoFails(row.noDeviceInfo);
    NewPage(2, page++);  // a page object made with these answers
    Posted();
    board_.Command(id_, "getCameraList", json::object());
    EXPECT_EQ(Posted(), (std::vector<json>{{{"funcName", "getCameraList"},
                                            {"paramsVar", row.expected}}}));
  }
}

TEST_F(CameraTest, AGuidThatIsNoTextOnlyLogs) {
  board_.TakeLog();
  board_.Command(id_, "startCaptureCamera", {{"guid", 5}});
  EXPECT_TRUE(LogHas(board_.TakeLog(), "guid not a string"));
  EXPECT_EQ(lensor_testing::CallsOf("Create"), Calls{});
  EXPECT_EQ(Posted(), std::vector<json>{});
  EXPECT_FALSE(Running());
}

TEST_F(CameraTest, FramesLetterboxedFittedAndStretchedAfterStop) {
  // A green stroke across the middle, drawn before the camera starts.
  OnMain([&](WBInstanceTestPeer& p) {
    SkPaint green;
    green.setColor(SK_ColorGREEN);
    green.setStyle(SkPaint::kStroke_Style);
    green.setStrokeWidth(9);
    auto line = std::make_unique<ToolPath>(PATH_LINE, green);
    line->path.moveTo(400, 360);
    line->path.lineTo(560, 360);
    p.current_page()->AddToolPath(std::move(line), false, false);
  });
  board_.TakeLog();
  Start("cam-hd");
  EXPECT_TRUE(Running());
  // The capture is asked for at the page's 960 x 720, not the camera's 1280 x 720; the frames
  // below still come in their own size.
  EXPECT_EQ(lensor_testing::CallsOf("BeginCapture"),
            Calls{R"(["BeginCapture","cam-hd",960,720,30,0,false])"});
  // The scale is 960 / 1280 = 0.75, the smaller of the two ratios, so 720 rows become 540 and (720
  // - 540) / 2 = 90 stay black above and below. The picture ends at row 630, hence the probes at
  // 628 and 630.
  Deliver(1280, 720);
  // 1280 x 720 into 960 x 720: 960 x 540 from row 90, black bands around.
  ExpectPresented({{100, 0, 'k'},
                   {100, 89, 'k'},
                   {100, 91, 'r'},
                   {860, 91, 'b'},
                   {100, 628, 'r'},
                   {860, 628, 'b'},
                   {100, 630, 'k'},
                   {860, 719, 'k'},
                   {480, 360, 'g'}});
  Deliver(1280, 720);
  std::string log = board_.TakeLog();
  // Two frames of one size were delivered since the log was last taken, yet the sizes are logged
  // once.
  EXPECT_EQ(Occurrences(log, "frame(w:1280, h:720)"), 1u);
  EXPECT_EQ(Occurrences(log, "srcRect(x:0, y:0, w:1280, h:720)"), 1u);
  EXPECT_EQ(Occurrences(log, "dstRect(x:0, y:0, w:960, h:720)"), 1u);
  EXPECT_EQ(Occurrences(log, "letterBoxRect(x:0, y:90, w:960, h:540)"), 1u);

  // Packed R, G, B, A pixels of the page's shape fill the page.
  Deliver(960, 720, vexo::kFrameRgba);
  ExpectPresented(
      {{100, 2, 'r'}, {860, 2, 'b'}, {100, 717, 'r'}, {480, 360, 'g'}});
  Deliver(1280, 720);
  ExpectPresented({{100, 45, 'k'}, {100, 300, 'r'}});

  lensor_testing::ClearCallLog();
  board_.Command(id_, "stopCaptureCamera", json::object());
  EXPECT_EQ(lensor_testing::CallLog(),
            (Calls{R"(["DetachSink","cam-hd"])", R"(["EndCapture","cam-hd"])",
                   R"(["FreeVideoCapture","cam-hd"])"}));
  EXPECT_FALSE(Running());
  Repaint();
  // The last frame over the whole page, no bands.
  ExpectPresented({{100, 2, 'r'},
                   {860, 2, 'b'},
                   {100, 717, 'r'},
                   {860, 717, 'b'},
                   {480, 360, 'g'}});
}

TEST_F(CameraTest, AFailedStartReplacingARunningCameraShowsAPlainPage) {
  // The running camera is ended and freed before the new one is created, so a failed start leaves
  // none running. The first row fails at BeginCapture, the second already at Create, before a sink
  // is attached.
  const struct {
    std::string guid;
    bool beginFails;
    Calls calls;
  } rows[] = {
      {"cam-rgba",
       true,
       {R"(["EndCapture","cam-hd"])", R"(["FreeVideoCapture","cam-hd"])",
        R"(["Create","cam-rgba",0])", R"(["AttachSink","cam-rgba"])",
        R"(["BeginCapture","cam-rgba",960,720,30,0,false])"}},
      {"no-such-camera",
       false,
       {R"(["EndCapture","cam-hd"])", R"(["FreeVideoCapture","cam-hd"])",
        R"(["Create","no-such-camera",0])"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.guid);
    // The first row leaves this set to fail, which would keep the second from getting its cam-hd
    // picture.
    lensor_testing::SetBeginCaptureFails(false);
    Start("cam-hd");
    Deliver(1280, 720);
    ExpectPresented({{100, 300, 'r'}});
    // A stroke drawn over the camera freezes the page, camera and all, for
    // the brush's repaints.
    board_.Command(id_, "chooseBrush", {{"color", -16776961}, {"width", 4}});
    using lorvan::ppapi::MakeMouseEvent;
    for (auto [type, x] : {std::pair{PP_INPUTEVENT_TYPE_MOUSEDOWN, 400},
                           {PP_INPUTEVENT_TYPE_MOUSEMOVE, 450},
                           {PP_INPUTEVENT_TYPE_MOUSEUP, 500}})
      board_.host().SendInputEvent(id_, MakeMouseEvent(type, x, 500));
    board_.host().Sync();
    lensor_testing::ClearCallLog();
    lensor_testing::SetBeginCaptureFails(row.beginFails);
    board_.TakeLog();
    Start(row.guid);
    EXPECT_EQ(lensor_testing::CallLog(), row.calls);
    EXPECT_TRUE(LogHas(board_.TakeLog(), "StartCapture failed"));
    EXPECT_EQ(Posted(),
              (std::vector<json>{{{"funcName", "startCaptureCameraFailed"},
                                  {"params", json::object()}}}));
    EXPECT_FALSE(Running());
    // Checked before Repaint() is called: the failed start itself has to get rid of the frozen
    // picture, the black band at row 45 included.
    ExpectPresented(
        {{100, 45, '-'}, {100, 300, '-'}, {860, 600, '-'}, {480, 360, '-'}});
    Repaint();
    // The stroke outlives the camera. Its color -16776961 is 0xFF0000FF, opaque blue with alpha in
    // the top byte, and it runs along row 500 from x 400 to 500, through (450, 500).
    ExpectPresented({{100, 45, '-'},
                     {100, 300, '-'},
                     {860, 600, '-'},
                     {480, 360, '-'},
                     {450, 500, 'b'}});
    board_.Command(id_, "clear", json::object());
    board_.Command(id_, "unChosen", json::object());
  }
}

TEST_F(CameraTest, LibraryTextsAreLoggedUnchanged) {
  // As a format string this id would make %s read an argument that was not passed and %n write
  // through one, so the text has to be logged as data.
  cameras_.emplace("cam%s%n=64x48/i420");
  board_.TakeLog();
  Start("cam%s%n");
  EXPECT_TRUE(Running());
  EXPECT_TRUE(LogHas(board_.TakeLog(), "fake camera cam%s%n: 64x48 at 30 fps"));
}

TEST_F(CameraTest, ABoardGoneWhileAJournalTaskHoldsItsPageEndsTheCapture) {
  Start("cam-hd");
  std::promise<void> latch;
  std::shared_future<void> opened = latch.get_future().share();
  OnMain([&](WBInstanceTestPeer& p) {
    // The task owns a reference to the page and waits, which keeps the page alive and the
    // journal's thread busy across Destroy().
    ToolPathSerialize::Instance()->AddTask(
        [page = p.current_page(), opened] { opened.wait(); });
  });
  lensor_testing::ClearCallLog();
  board_.Destroy(id_);
  EXPECT_EQ(lensor_testing::CallLog(),
            (Calls{R"(["DetachSink","cam-hd"])", R"(["EndCapture","cam-hd"])",
                   R"(["FreeVideoCapture","cam-hd"])"}))
      << "the page lives on, its camera does not";
  EXPECT_FALSE(lensor_testing::DeliverFrame("cam-hd", 64, 48, 0));
  // Opened before FlushJournal(), which would otherwise wait for a task that cannot end.
  latch.set_value();
  FlushJournal();
  EXPECT_EQ(lensor_testing::CallsOf("FreeDeviceInfo").size(), 1u)
      << "the page went on the journal's thread";
}

TEST_F(CameraTest, FramesThatCannotBeReadAreIgnored) {
  static std::vector<uint8_t> bytes(1 << 16);
  const uint8_t* plane = bytes.data();
  // The frame's fields run width, height, three planes, Y stride, UV stride and, last, the kind.
  // For 5 x 3 the least strides are 5 for Y, (5 + 1) / 2 = 3 for U and V, and 5 * 4 = 20 for
  // packed pixels; the stride rows are one short of these.
  const struct {
    const char* what;
    vexo::VideoFrame frame;
    bool shown;
  } rows[] = {
      {"I420", {5, 3, plane, plane, plane, 5, 3, {}, 0}, true},
      {"RGBA", {5, 3, plane, nullptr, nullptr, 20, 0, {}, 2}, true},
      {"width 0", {0, 3, plane, plane, plane, 5, 3, {}, 0}, false},
      {"height below 0", {5, -3, plane, plane, plane, 5, 3, {}, 0}, false},
      // 65536 * 4 * 8193 passes 2^31 only when counted in 64 bits.
      {"above the cap",
       {65536, 8193, plane, plane, plane, 65536, 32768, {}, 0},
       false},
      {"no U plane", {5, 3, plane, nullptr, plane, 5, 3, {}, 0}, false},
      {"no pixels", {5, 3, nullptr, nullptr, nullptr, 20, 0, {}, 2}, false},
      {"Y stride", {5, 3, plane, plane, plane, 4, 3, {}, 0}, false},
      {"UV stride", {5, 3, plane, plane, plane, 5, 2, {}, 0}, false},
      {"packed stride", {5, 3, plane, nullptr, nullptr, 19, 0, {}, 2}, false},
      {"kind 1", {5, 3, plane, plane, plane, 5, 3, {}, 1}, false},
  };
  std::atomic<int> posts{0};
  std::shared_ptr<WBPage> page = Shown();
  OnMain([&](WBInstanceTestPeer& p) {
    p.set_post_hook([&](int32_t, bool) {
      ++posts;
      return true;
    });
  });
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const int before = posts.load();
    page->OnFrame(row.frame);  // this thread stands for the capture thread
    EXPECT_EQ(posts.load() - before, row.shown ? 1 : 0);
  }
  // The hook refers to the local counter, so it must not outlive this test body.
  OnMain([&](WBInstanceTestPeer& p) { p.set_post_hook(nullptr); });
}

TEST(CameraRotationTest, TurnsA3By2Grid) {
  // 1 2 3
  // 4 5 6
  const struct {
    // Width, height and the destination pointer are references: quarter turns swap the sizes, and
    // Rotate0 points the destination at the source instead of copying.
    void (*rotate)(uint32_t*, int32_t&, int32_t&, uint32_t*&);
    std::vector<uint32_t> expected;
    int32_t width, height;
  } rows[] = {
      {Rotate0, {1, 2, 3, 4, 5, 6}, 3, 2},
      {Rotate90, {4, 1, 5, 2, 6, 3}, 2, 3},
      {Rotate180, {6, 5, 4, 3, 2, 1}, 3, 2},
      {Rotate270, {3, 6, 2, 5, 1, 4}, 2, 3},
  };
  // Rotate90 turns clockwise: the left column 1, 4 becomes the top row 4, 1.
  for (const auto& row : rows) {
    uint32_t source[] = {1, 2, 3, 4, 5, 6};
    uint32_t target[6] = {};
    uint32_t* destination = target;
    int32_t width = 3, height = 2;
    row.rotate(source, width, height, destination);
    EXPECT_EQ(std::vector<uint32_t>(destination, destination + 6),
              row.expected);
    EXPECT_EQ(width, row.width);
    EXPECT_EQ(height, row.height);
    EXPECT_EQ(destination == source, row.rotate == Rotate0);
  }
  uint32_t one = 7, untouched = 9;
  uint32_t* destination = &untouched;
  int32_t width = 0, height = 1;
  Rotate180(&one, width, height, destination);
  EXPECT_EQ(untouched, 9u) << "an empty grid is left alone";
}

}  // namespace
