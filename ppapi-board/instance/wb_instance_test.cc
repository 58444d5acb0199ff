/*
 * Tests how a board takes its set-up, its user id and its messages, by sending commands through a
 * harness as the page would. A test sends JSON, takes the log written since the last take, and
 * then reads the board's private state through the test peer. The set-up tests start from one
 * valid parameter set and merge small changes into it, so a row shows just what differs. Log text
 * is part of what is checked, and rewording a message in the board code therefore breaks rows
 * here.
 */
#include "ppapi-board/instance/wb_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

using nlohmann::json;

// The base set for the rows. With the ratio 2.0 it gives the position 20, 40 and the size 1602 x
// 1202, the numbers the tests below expect. The odd sides 801 and 601 are useful with other
// ratios, where rounding up to even shows. Each call returns a fresh object, so a row's changes
// don't leak into the next.
json ValidInit() {
  return {{"xPos", 10},
          {"yPos", 20},
          {"width", 801},
          {"height", 601},
          {"classId", "c1"},
          {"userId", "7"},
          {"clientName", "web"},
          {"devicePixelRatio", 2.0},
          {"openDataChannel", true},
          {"clipFitDoc", true}};
}

class WBInstanceTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a loaded
  // plug-in and a valid instance; 0 is no valid PP_Instance.
  void SetUp() override {
    ASSERT_TRUE(board_.loaded()) << board_.load_error();
    id_ = board_.Create();
    ASSERT_NE(id_, 0);
    // Drops the lines written while the board was created, so that a test's first TakeLog holds
    // only what its own commands logged.
    board_.TakeLog();
  }
  void Init(const json& params) { board_.Command(id_, "initInstance", params); }
  // Runs the checks through OnMain, because the board's members belong to the plug-in's main
  // thread. The lambda may capture the test's locals by reference, as several tests here do.
  template <typename F>
  void Peek(F f) {
    board_.OnMain(id_, [&](WBInstanceTestPeer& p) { f(p); });
  }
  // Many of the board's log messages begin with the instance id; this puts the id before the rest,
  // so N(", x") for instance 3 is "3, x".
  std::string N(const std::string& rest = "") {
    return std::to_string(id_) + rest;
  }

  BoardHarness board_;
  PP_Instance id_ = 0;
};

// Expected values are in device pixels, after the ratio has been applied, while the changes are in
// the page's own units.
struct GeometryRow {
  const char* what;
  json changes;  // merged into ValidInit()
  int32_t x, y, width, height;
  const char* logged;  // a message the row must log, or ""
};

// Positions and sides are multiplied by the ratio, and sides then end up even. With 1.5, 801
// becomes 1201.5 and then 1202, 601 becomes 901.5 and then 902, and the position is 15, 30. With
// ratio 1 the odd 801 x 601 becomes 802 x 602, and xPos 3.9 counts as 3. The largest row reaches
// 16384 on one side, and the next one 8192 x 8192 pixels; both still pass. 2000000000 doubled
// doesn't fit an int32_t, so the position stops at 2147483647.
TEST_F(WBInstanceTest, InitInstanceGeometry) {
  const GeometryRow rows[] = {
      {"2.0", json::object(), 20, 40, 1602, 1202, ""},
      {"1.5 rounds up to even",
       {{"devicePixelRatio", 1.5}},
       15,
       30,
       1202,
       902,
       ""},
      {"negative x", {{"xPos", -5}}, -10, 40, 1602, 1202, "xPos:-5 less 0"},
      {"negative y", {{"yPos", -3}}, 20, -6, 1602, 1202, "yPos:-3 less 0"},
      {"doubles are cut",
       {{"xPos", 3.9}, {"devicePixelRatio", 1}},
       3,
       20,
       802,
       602,
       ""},
      {"largest side",
       {{"width", 8192}, {"height", 2048}},
       20,
       40,
       16384,
       4096,
       ""},
      {"most pixels",
       {{"width", 4096}, {"height", 4096}},
       20,
       40,
       8192,
       8192,
       ""},
      {"positions saturate",
       {{"xPos", 2000000000}},
       2147483647,
       40,
       1602,
       1202,
       ""},
  };
  // The rows share one board, so each one also shows that a further initInstance replaces the
  // geometry left by the row before.
  for (const GeometryRow& row : rows) {
    SCOPED_TRACE(row.what);
    json params = ValidInit();
    params.update(row.changes);
    Init(params);
    std::string log = board_.TakeLog();
    // A negative position is logged but accepted, unlike a side of 0 or less, which makes the
    // whole command fail in the failure test below.
    EXPECT_FALSE(HasLogMessage(log, N(", GetInitInstanceParams failed")));
    // An empty text has the terminating zero as its first character, so rows without an expected
    // message skip this check.
    if (*row.logged) {
      EXPECT_TRUE(HasLogLine(log, "GetInitInstanceParams", row.logged)) << log;
    }
    Peek([&](WBInstanceTestPeer& p) {
      EXPECT_EQ(p.x(), row.x);
      EXPECT_EQ(p.y(), row.y);
      EXPECT_EQ(p.width(), row.width);
      EXPECT_EQ(p.height(), row.height);
      EXPECT_EQ(p.page_size().fWidth, row.width);
      EXPECT_EQ(p.page_size().fHeight, row.height);
      EXPECT_EQ(p.canvas_scale(), 1.0f);
      EXPECT_EQ(p.class_id(), "c1");
      EXPECT_TRUE(p.has_text_font());
    });
  }
}

// The line shows the values as received, before the ratio: 10 and 801 instead of 20 and 1602.
// Flags are printed as 1, and the ratio with two decimals.
TEST_F(WBInstanceTest, InitInstanceLogsWhatItReceived) {
  Init(ValidInit());
  std::string log = board_.TakeLog();
  EXPECT_TRUE(HasLogLine(log, "InitInstance", N()));
  EXPECT_TRUE(HasLogLine(
      log, "InitInstance",
      N(", x:10, y:20, insWidth:801, insHeight:601, classid:c1, userid:7, "
        "clientName:web, devicePixelRatio:2.00, openDataChannel:1, "
        "clipFitDoc:1")))
      << log;
  EXPECT_TRUE(HasLogLine(log, "InitInstance", "scale factor:1.000000"));
  Peek([](WBInstanceTestPeer& p) {
    // The declared width stays in the page's units, while width() is the scaled 1602.
    EXPECT_EQ(p.declared_width(), 801);
    EXPECT_TRUE(p.clip_fit_doc());
    EXPECT_EQ(p.client_name(), "web");
  });
}

// The logged text is the reason for the refusal; the general "GetInitInstanceParams failed" line
// is checked for every row as well.
struct FailureRow {
  const char* what;
  json changes;
  const char* logged;
};

// Each row fails on a board of its own; the class id is stored only on
// success.
TEST(WBInstanceFailureTest, InitInstanceFailures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A null stands for a key to be removed. 1e300 is finite as a double but far beyond the largest
  // float, about 3.4e38, so it is refused with the infinities. A user id may hold neither a comma
  // nor a line break.
  const FailureRow rows[] = {
      {"width 0", {{"width", 0}}, "width:0 less 0"},
      {"height -1", {{"height", -1}}, "height:-1 less 0"},
      {"xPos a text", {{"xPos", "1"}}, "cannot find xPos key"},
      {"classId empty", {{"classId", ""}}, "classId is a empty string"},
      {"userId empty", {{"userId", ""}}, "userId is a empty string"},
      {"userId missing", {{"userId", nullptr}}, "cannot find userId key"},
      {"userId comma",
       {{"userId", "7,8"}},
       "userId holds a comma or a line break"},
      {"userId line feed",
       {{"userId", "7\n8"}},
       "userId holds a comma or a line break"},
      {"userId return",
       {{"userId", "7\r"}},
       "userId holds a comma or a line break"},
      {"clientName empty",
       {{"clientName", ""}},
       "clientName is a empty string"},
      {"ratio 0",
       {{"devicePixelRatio", 0}},
       "devicePixelRatio:0 is not a finite number above 0"},
      {"ratio negative",
       {{"devicePixelRatio", -2}},
       "devicePixelRatio:-2 is not a finite number above 0"},
      {"ratio NaN",
       {{"devicePixelRatio", nan}},
       "devicePixelRatio:nan is not a finite number above 0"},
      {"ratio infinite",
       {{"devicePixelRatio", inf}},
       "devicePixelRatio:inf is not a finite number above 0"},
      {"ratio beyond float",
       {{"devicePixelRatio", 1e300}},
       "devicePixelRatio:1e+300 is not a finite number above 0"},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A new board per row, since the empty class id checked at the end would prove nothing on a
    // board that an earlier command had set up.
    BoardHarness board;
    PP_Instance id = board.Create();
    json params = ValidInit();
    params.update(row.changes);
    // Merging stores the null under the key, so the key has to be erased to make it truly missing.
    if (params["userId"].is_null())
      params.erase("userId");
    board.Command(id, "initInstance", params);
    std::string log = board.TakeLog();
    EXPECT_TRUE(HasLogMessage(log, row.logged)) << log;
    EXPECT_TRUE(
        HasLogLine(log, "InitInstance",
                   std::to_string(id) + ", GetInitInstanceParams failed"))
        << log;
    // The cursor images are absent too: a refused command stops before they are made, while a
    // successful one leaves them in place, as the prefix test checks.
    board.OnMain(id, [](WBInstanceTestPeer& p) {
      EXPECT_EQ(p.class_id(), "");
      EXPECT_FALSE(p.has_cursor_images());
    });
  }
}

// Here each input is acceptable alone and only its product with the ratio is not. 8193 * 2 is
// 16386, above the 16384 that still passes. 4097 * 2 is 8194, a legal side, but 8194 x 8194 is
// 67141636 pixels against the 67108864 of 8192 x 8192. A height of 1 at ratio 0.4 is cut to 0.
TEST_F(WBInstanceTest, SidesOutOfRangeAfterTheRatioFail) {
  const json rows[] = {
      {{"width", 8193}},                           // 16386
      {{"height", 1}, {"devicePixelRatio", 0.4}},  // 0
      {{"height", 2147483647}},                    // saturated
      {{"devicePixelRatio", 1e-30}},               // 0 x 0
      {{"width", 4097}, {"height", 4097}},         // more pixels than 8192²
  };
  for (const json& changes : rows) {
    SCOPED_TRACE(changes.dump());
    json params = ValidInit();
    params.update(changes);
    Init(params);
    std::string log = board_.TakeLog();
    EXPECT_NE(log.find("out of range"), std::string::npos) << log;
    Peek([](WBInstanceTestPeer& p) { EXPECT_EQ(p.class_id(), ""); });
  }
}

// After one good set-up, each row sends a set in which nearly every value is new and one is bad.
// If the board stored values while still reading them, the new ones ahead of the bad one would
// show up in the checks.
TEST_F(WBInstanceTest, AFailedInitInstanceChangesNothing) {
  Init(ValidInit());
  struct Row {
    const char* what;
    json changes;
  };
  // The ratio row turns 401 into 40100, over the side limit. The last two rows run at ratio 1.0,
  // so 20000 is too long by itself, and 9000 x 9000 has legal sides but 81000000 pixels.
  const Row rows[] = {
      {"width 0", {{"width", 0}}},
      {"userId empty", {{"userId", ""}}},
      {"ratio 100", {{"devicePixelRatio", 100}}},
      {"side out of range", {{"width", 20000}}},
      {"more pixels than a page may hold", {{"width", 9000}, {"height", 9000}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    json params = ValidInit();
    params.update({{"xPos", 99},
                   {"yPos", 98},
                   {"width", 401},
                   {"height", 301},
                   {"userId", "8"},
                   {"devicePixelRatio", 1.0},
                   {"openDataChannel", false},
                   {"clipFitDoc", false},
                   {"dataChannelFactor", 3}});
    // Merged last, so that the row's bad value wins over the good replacement above.
    params.update(row.changes);
    Init(params);
    Peek([](WBInstanceTestPeer& p) {
      EXPECT_EQ(p.x(), 20);
      EXPECT_EQ(p.y(), 40);
      EXPECT_EQ(p.width(), 1602);
      EXPECT_EQ(p.height(), 1202);
      EXPECT_EQ(p.page_size().fWidth, 1602);
      EXPECT_EQ(p.page_size().fHeight, 1202);
      EXPECT_FLOAT_EQ(p.device_pixel_ratio(), 2.0f);
      EXPECT_EQ(p.user_id(), "7");
      EXPECT_TRUE(p.open_data_channel());
      EXPECT_TRUE(p.clip_fit_doc());
      EXPECT_EQ(p.data_channel_factor(), 1);
    });
  }
  // A view change then keeps the board's own size.
  board_.host().ChangeView(id_, PP_Rect{{0, 0}, {801, 601}}, 2.0f);
  // The new page takes its size from the board, which shows that neither the refused commands nor
  // the view change altered it.
  board_.Command(id_, "newPage", {{"docId", 1}, {"page", 0}});
  Peek([](WBInstanceTestPeer& p) {
    ASSERT_TRUE(p.current_page());
    EXPECT_EQ(p.current_page()->GetPageSize(), SkISize::Make(1602, 1202));
  });
}

// The keys fall into two groups when left out of a later initInstance. openDataChannel,
// devicePixelRatio and clipFitDoc go back to false, 1.0 and false whatever was set before, and the
// command still succeeds. dataChannelFactor keeps its earlier value.
TEST_F(WBInstanceTest, DefaultsBeforeEachReadAndTheFactor) {
  Peek([](WBInstanceTestPeer& p) {
    EXPECT_TRUE(p.open_data_channel());
    EXPECT_EQ(p.data_channel_factor(), 1);
    EXPECT_EQ(p.page_size().fWidth, 960);
    EXPECT_EQ(p.page_size().fHeight, 720);
  });
  json params = ValidInit();
  params["dataChannelFactor"] = 4;
  Init(params);
  params = ValidInit();
  params.erase("openDataChannel");
  params.erase("devicePixelRatio");
  params.erase("clipFitDoc");
  // Not an integer, so the 4 from the first command has to survive.
  params["dataChannelFactor"] = 2.5;
  Init(params);
  std::string log = board_.TakeLog();
  EXPECT_TRUE(HasLogLine(log, "GetInitInstanceParams",
                         "cannot find devicePixelRatio key"));
  EXPECT_TRUE(
      HasLogLine(log, "GetInitInstanceParams", "cannot find clipFitDoc key"));
  Peek([](WBInstanceTestPeer& p) {
    // Differs from the true a new board starts with: once initInstance has run, a missing key
    // means closed.
    EXPECT_FALSE(p.open_data_channel());
    EXPECT_EQ(p.device_pixel_ratio(), 1.0f);
    EXPECT_FALSE(p.clip_fit_doc());
    EXPECT_EQ(p.data_channel_factor(), 4);  // a double is ignored
    // 801 at the default ratio 1, rounded up to even.
    EXPECT_EQ(p.width(), 802);
  });
}

// The id is added to the prefix, not put in place of an earlier one, so two commands with the user
// id "7" leave "77" at its end.
TEST_F(WBInstanceTest, EverySuccessAppendsTheUserIdToThePrefix) {
  std::string initial;
  Peek([&](WBInstanceTestPeer& p) { initial = p.id_prefix(); });
  ASSERT_EQ(initial.size(), 25u);  // asctime's 24 characters and a space
  EXPECT_EQ(initial.back(), ' ');
  Init(ValidInit());
  Init(ValidInit());
  Peek([&](WBInstanceTestPeer& p) {
    EXPECT_EQ(p.id_prefix(), initial + "77");
    EXPECT_TRUE(p.has_cursor_images());
  });
}

// The second id is refused for its comma, and the 5 because it is no dictionary. The two refusals
// come from different readers, ReadUserId and GetUserIdParams, and their log lines carry those
// names.
TEST_F(WBInstanceTest, UpdateUserIdAndUnInit) {
  board_.Command(id_, "updateUserId", {{"userId", "42"}});
  board_.Command(id_, "updateUserId", {{"userId", "4,2"}});
  board_.Command(id_, "updateUserId", 5);
  board_.Command(id_, "unInitInstance", nullptr);
  std::string log = board_.TakeLog();
  EXPECT_TRUE(HasLogLine(log, "UpdateUserId", N(", userid:42")));
  EXPECT_TRUE(
      HasLogLine(log, "ReadUserId", "userId holds a comma or a line break"));
  EXPECT_TRUE(
      HasLogLine(log, "GetUserIdParams", "paramsVar is not a dictionary"));
  EXPECT_TRUE(HasLogLine(log, "UpdateUserId", "GetUserIdParams failed"));
  EXPECT_TRUE(HasLogLine(log, "UnInitInstance", N()));
}

// Fixes the spelling and the order of the names. The order can only be checked through
// CommandNames, as the board's own table is a map sorted by name. A new command needs its name
// here at the same place and both counts raised.
TEST_F(WBInstanceTest, TheTableHoldsTheCommandsInOrder) {
  const std::vector<std::string> expected = {"newPage",
                                             "addPage",
                                             "switchPage",
                                             "switchDynamicPPtPage",
                                             "clearPageToolPaths",
                                             "unChosen",
                                             "clear",
                                             "chooseBrush",
                                             "chooseHighLighter",
                                             "chooseIntelligenceBrush",
                                             "chooseRect",
                                             "chooseArrow",
                                             "chooseLine",
                                             "setCurrentToolRegular",
                                             "chooseText",
                                             "setText",
                                             "chooseErase",
                                             "chooseMove",
                                             "chooseIcTool",
                                             "choosePptTool",
                                             "initInstance",
                                             "updateUserId",
                                             "deletePage",
                                             "chooseLaser",
                                             "unInitInstance",
                                             "setCapturePos",
                                             "positionChanged",
                                             "loadIcUrl",
                                             "sendIcData",
                                             "showIcWindow",
                                             "closeIcWindow",
                                             "insertImage",
                                             "chooseOval",
                                             "chooseTriangle",
                                             "screenSnapshot",
                                             "getFileInfos",
                                             "loadPPT",
                                             "closePPTWindow",
                                             "requestThumbnails",
                                             "gotoPPTPage",
                                             "showPPTWindow",
                                             "pPTNextStep",
                                             "pPTPrevStep",
                                             "loadScreenCapture",
                                             "chooseScsTool",
                                             "showApowerSoftWindow",
                                             "setGoodNotes",
                                             "chooseUndo",
                                             "chooseRedo",
                                             "openMediaFile",
                                             "closeMediaFile",
                                             "playMediaFile",
                                             "pauseMediaFile",
                                             "seekMediaFile",
                                             "stopMediaFile",
                                             "setMediaFileVolume",
                                             "showProgress",
                                             "targetWnd",
                                             "closeScreenCapture",
                                             "setReleaseMemory",
                                             "requestSnapShort",
                                             "setForeground",
                                             "uploadFile",
                                             "stuShapeAddTrigger",
                                             "stuShapeDelTrigger",
                                             "lockPushTab",
                                             "openAutoStroke",
                                             "getCameraList",
                                             "startCaptureCamera",
                                             "stopCaptureCamera",
                                             "setDocUrl",
                                             "setCdnHostNames",
                                             "resetAllContents",
                                             "setWbPipeName",
                                             "stuPaint"};
  ASSERT_EQ(expected.size(), 75u);
  EXPECT_EQ(WBInstance::CommandNames(), expected);
  // A map keeps one entry per name, so a name listed twice would make this count fall short.
  Peek([](WBInstanceTestPeer& p) { EXPECT_EQ(p.command_count(), 75u); });
}

// Follows a message through HandleMessage: unknown name, name that is no text, message that is no
// dictionary, and a known name without parameters. "newpage" fails because names are matched with
// their case, and the command is "newPage".
TEST_F(WBInstanceTest, Dispatch) {
  board_.Send(id_, {{"funcName", "newpage"}});
  board_.Send(id_, {{"funcName", 5}});
  board_.Send(id_, {{"params", json::object()}});
  std::string log = board_.TakeLog();
  EXPECT_TRUE(
      HasLogLine(log, "HandleMessage", N(", cannot find newpage function")));
  // A number and a missing name alike.
  const std::string not_text =
      "|HandleMessage|" + N(", funcNameVar is not a string") + "\n";
  size_t first = log.find(not_text);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching on from just past the first match asks for a second line, one for each of the two
  // messages without a usable name.
  EXPECT_NE(log.find(not_text, first + 1), std::string::npos) << log;
  // Not a dictionary: nothing at all.
  board_.Send(id_, "clear");
  board_.Send(id_, 5);
  // Comparing with an empty log works because the earlier TakeLog has already taken the lines of
  // the first three messages.
  EXPECT_EQ(board_.TakeLog(), "");
  // A handler runs with or without "params".
  board_.Send(id_, {{"funcName", "clear"}});
  board_.Send(id_, {{"funcName", "chooseBrush"}});
  log = board_.TakeLog();
  // Only the entry lines are checked: they show that the handlers were reached, not that they did
  // their work without parameters.
  EXPECT_TRUE(HasLogLine(log, "Clear", N()));
  EXPECT_TRUE(HasLogLine(log, "ChooseBrush", N()));
}

}  // namespace
