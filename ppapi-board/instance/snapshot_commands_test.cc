/*
 * Sends "requestSnapShort" through the board's command entry and checks the
 * "requestSnapShortResult" messages that the recording host receives. Results arrive
 * asynchronously, so the tests wait for the next one, and silence is shown by a second request
 * whose answer must come first. The cases cover the request types, refused requests, a page
 * without pixels, the order of two requests, and a board destroyed with a request outstanding.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "ppapi-board/instance/testing/board_fixture.h"

namespace {

using nlohmann::json;

class SnapshotCommandsTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    Init();
    // Drops what creation and Init posted, so that later checks for an empty queue see the test's
    // own messages.
    board_.host().TakeMessages();
  }
  void Ask(int doc, int page, int type) {
    board_.Command(id_, "requestSnapShort",
                   {{"docId", doc}, {"page", page}, {"type", type}});
  }
  // The next "requestSnapShortResult" (its params).
  json Result() {
    lorvan::ppapi::PostedMessage m;
    // Waits up to 30 seconds and takes the message, so a second call yields the following result.
    // On a timeout the test is marked failed and a null json comes back.
    bool got = board_.host().WaitForMessage(
        [](const lorvan::ppapi::PostedMessage& m) {
          return m.data.value("funcName", "") == "requestSnapShortResult";
        },
        std::chrono::seconds(30), &m);
    EXPECT_TRUE(got);
    return got ? m.data["params"] : json();
  }
  static std::string Data(const json& params) {
    std::string bytes;
    EXPECT_TRUE(lorvan::Base64Decode(
        params["data"]["$arraybuffer"].get<std::string>(), &bytes));
    return bytes;
  }
  // (docId, page, width, height) of a result.
  static std::vector<int> Head(const json& r) {
    return {r["docId"].get<int>(), r["page"].get<int>(), r["width"].get<int>(),
            r["height"].get<int>()};
  }
  // Asks for what must post nothing, then for the page on show: the
  // first result is the latter's.
  void ExpectNothingFrom(const std::function<void()>& ask) {
    ask();
    // Type 2 is answered for the page on show whatever docId and page say, which makes it a
    // barrier. The page number -1 holds while that page has no courseware step, so callers must
    // not have switched to one.
    Ask(0, 0, 2);
    EXPECT_EQ(Result()["page"], -1) << "only the barrier answered";
    EXPECT_TRUE(board_.host().TakeMessages().empty());
  }
};

TEST_F(SnapshotCommandsTest, KindsOfRequestAndTheirPageNumber) {
  NewPage(1, 0);
  NewPage(1, 2);
  // No page 7-7 exists: the answer names document 1, the one on show, with -1 for the page until a
  // step is set. After the switch to step 3 the same request reports 3.
  Ask(7, 7, 2);
  EXPECT_EQ(Head(Result()), (std::vector<int>{1, -1, 800, 600}))
      << "the step of the page on show, whatever was asked";
  board_.Command(id_, "switchDynamicPPtPage", {{"docId", 1}, {"page", 3}});
  Ask(7, 7, 2);
  EXPECT_EQ(Result()["page"], 3);
  // Types 1 and 3 report the page number asked for, 2, and not the step 3 that is now on show.
  for (int type : {1, 3}) {
    Ask(1, 2, type);
    EXPECT_EQ(Head(Result()), (std::vector<int>{1, 2, 800, 600})) << type;
  }
}

TEST_F(SnapshotCommandsTest, RequestsThatPostNothing) {
  NewPage(1, 0);
  NewPage(1, 1);
  // Empties the entry of page 0 while page 1 is on show, so the lookup succeeds but finds no
  // object.
  OnMain([&](WBInstanceTestPeer& p) {
    for (PageInfo& e : p.pages()) {
      if (e.pageIndex == 0)
        e.page.reset();
    }
  });
  board_.TakeLog();
  ExpectNothingFrom([&] { Ask(1, 0, 1); });
  EXPECT_TRUE(LogHas(board_.TakeLog(), "Can't found page."));
  ExpectNothingFrom([&] { Ask(9, 0, 1); });
  EXPECT_TRUE(LogHas(board_.TakeLog(), "cannot find page"));
  // 0 and 4 lie just outside the handled types 1 to 3.
  ExpectNothingFrom([&] { Ask(1, 1, 0); });
  ExpectNothingFrom([&] { Ask(1, 1, 4); });
  ExpectNothingFrom([&] { Ask(-1, 1, 1); });
  EXPECT_TRUE(LogHas(board_.TakeLog(), "GetSwitchPageParams failed"));
  ExpectNothingFrom([&] {
    board_.Command(id_, "requestSnapShort", {{"docId", 1}, {"page", 1}});
  });
  EXPECT_TRUE(LogHas(board_.TakeLog(), "Get type error"));
  // The barrier must not run while scaled, so the status is put back before the second request.
  // Both name page 1; the empty queue afterwards shows that one of them was answered.
  OnMain([&](WBInstanceTestPeer& p) { p.set_status(WBInstance::kScaled); });
  Ask(1, 1, 1);
  OnMain([&](WBInstanceTestPeer& p) { p.set_status(WBInstance::kNormal); });
  Ask(1, 1, 3);
  EXPECT_EQ(Result()["page"], 1);
  EXPECT_TRUE(board_.host().TakeMessages().empty()) << "scaled: nothing";
}

TEST_F(SnapshotCommandsTest, ADeferredPageAnswersEmpty) {
  NewPage(1, 0);
  // With a release size of 0 the added page has no pixels to send. The request is still answered,
  // with size 0 x 0 and empty data, so the page script is not left waiting.
  board_.Command(id_, "setReleaseMemory", {{"size", 0}});
  board_.Command(id_, "addPage", PageParams(2, 0));
  board_.TakeLog();
  Ask(2, 0, 1);
  json r = Result();
  EXPECT_EQ(Head(r), (std::vector<int>{2, 0, 0, 0}));
  EXPECT_EQ(Data(r), "");
  EXPECT_TRUE(LogHas(board_.TakeLog(), "send data is null"));
}

TEST_F(SnapshotCommandsTest, TwoInARowBothInOrderThePngIsThePage) {
  NewPage(1, 0, MakePng(80, 60, SK_ColorBLUE, SK_ColorBLUE));
  Ask(1, 0, 1);
  Stroke();
  OnMain([&](WBInstanceTestPeer& p) {
    SkPaint red;
    red.setColor(SK_ColorRED);
    p.current_page()->GetCanvas()->drawRect(SkRect::MakeXYWH(0, 0, 10, 10),
                                            red);
  });
  SkBitmap page;
  OnMain([&](WBInstanceTestPeer& p) {
    // Copies the pixels within the main-thread task, since the page's own bitmap can change once
    // the task ends.
    const SkBitmap& shown = p.current_page()->GetPageBitmap();
    page.allocPixels(shown.info());
    shown.readPixels(page.pixmap(), 0, 0);
  });
  Ask(1, 0, 3);
  const std::string first = Data(Result());
  const std::string second = Data(Result());
  auto decode = [](const std::string& png) {
    SkBitmap out;
    sk_sp<SkImage> image =
        SkImage::MakeFromEncoded(SkData::MakeWithCopy(png.data(), png.size()));
    if (image && out.tryAllocPixels(SkImageInfo::MakeN32Premul(
                     image->width(), image->height())))
      image->readPixels(out.pixmap(), 0, 0);
    return out;
  };
  SkBitmap before = decode(first);
  SkBitmap after = decode(second);
  ASSERT_EQ(after.width(), page.width());
  ASSERT_EQ(after.height(), page.height());
  // The first request came before the red rectangle, so its picture must still be blue at (5, 5),
  // even though both results are read after the drawing.
  EXPECT_EQ(before.getColor(5, 5), SK_ColorBLUE) << "taken before the rect";
  // Compares every seventh pixel in both directions. PNG is lossless, so the colours must match
  // exactly.
  for (int y = 0; y < page.height(); y += 7) {
    for (int x = 0; x < page.width(); x += 7)
      ASSERT_EQ(after.getColor(x, y), page.getColor(x, y)) << x << "," << y;
  }
  EXPECT_EQ(after.getColor(5, 5), SK_ColorRED);
}

TEST_F(SnapshotCommandsTest, ABoardGoingAwayWaitsForItsSnapshots) {
  // The page outlives its board, as a queued journal task keeps it.
  NewPage(1, 0);
  std::shared_ptr<WBPage> kept = Shown();
  Ask(1, 0, 1);
  board_.Destroy(id_);
  id_ = 0;
  bool posted = false;
  // Takes the messages without waiting: the result must already be there when Destroy returns.
  for (const auto& m : board_.host().TakeMessages())
    posted |= m.data.value("funcName", "") == "requestSnapShortResult";
  EXPECT_TRUE(posted) << "posted before the board was gone";
  // The page is still held here, so its pointer to the destroyed board must have been cleared.
  EXPECT_EQ(kept->GetWBInstance(), nullptr);
  kept.reset();
}

}  // namespace
