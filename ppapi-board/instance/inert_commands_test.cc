/*
 * Sends commands by name with JSON parameters to one board instance and checks the log lines each
 * leaves behind, plus the screen share mode where a command stores one. The fixture creates the
 * board and its instance, and its helpers put a page on show, run a command and return just that
 * command's log. Many commands log once from their own handler or parser and again from the page,
 * so whether a page is on show decides which lines appear. Page and mode last for the whole test,
 * so the order of commands within a test matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/testing/board_harness.h"
#include "ppapi-board/testing/log_lines.h"

namespace {

using nlohmann::json;

class InertCommandsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests can rely on a loaded board and
  // a nonzero id_.
  void SetUp() override {
    ASSERT_TRUE(board_.loaded()) << board_.load_error();
    id_ = board_.Create();
    ASSERT_NE(id_, 0);
  }
  // Sets the page directly on the board's main thread instead of sending a page command, so no
  // command has to succeed first. Until a test calls this, the instance has no page on show.
  void ShowPage() {
    board_.OnMain(id_, [](WBInstanceTestPeer& p) {
      p.current_page() = std::make_shared<WBPage>(
          p.board(), "", 0, 0, SkISize::Make(0, 0), p.page_size(), "");
    });
  }
  void HidePage() {
    board_.OnMain(id_, [](WBInstanceTestPeer& p) { p.current_page().reset(); });
  }
  // The first TakeLog throws away whatever earlier commands or the set-up logged, so the returned
  // text belongs to this command alone. Checks that a line is absent, or that there is only one,
  // depend on this.
  std::string Run(const std::string& name, const json& params) {
    board_.TakeLog();
    board_.Command(id_, name, params);
    return board_.TakeLog();
  }
  int32_t Mode() {
    // Written by reference from the main thread and read straight after, so OnMain has to finish
    // the lambda before returning. The tests expect modes of 0 and above, so a leftover -1 would
    // fail them.
    int32_t mode = -1;
    board_.OnMain(id_,
                  [&](WBInstanceTestPeer& p) { mode = p.screen_share_mode(); });
    return mode;
  }
  // Builds the start of the messages that carry the instance id: with id 5, N() gives "5" and N(",
  // targetWnd:77") gives "5, targetWnd:77".
  std::string N(const std::string& rest = "") {
    return std::to_string(id_) + rest;
  }

  BoardHarness board_;
  PP_Instance id_ = 0;
};

// A missing partner and an empty one differ: the missing key is logged but the command does not
// report failure, while a partner that is present but empty makes it fail.
TEST_F(InertCommandsTest, LoadIcUrlPartner) {
  std::string log = Run("loadIcUrl", {{"url", "https://ic.example/x"}});
  EXPECT_TRUE(HasLogLine(log, "GetIcUrlParams", "cannot find partner key"));
  EXPECT_FALSE(HasLogMessage(log, N(", GetIcUrlParams failed")));
  log = Run("loadIcUrl", {{"url", "u"}, {"partner", ""}});
  EXPECT_TRUE(HasLogLine(log, "GetIcUrlParams", "partner is a empty string"));
  EXPECT_TRUE(HasLogLine(log, "LoadIcUrl", N(", GetIcUrlParams failed")));
  log = Run("loadIcUrl", {{"url", ""}});
  EXPECT_TRUE(HasLogLine(log, "GetIcUrlParams", "url is a empty string"));
}

struct ModeStep {
  int mode;
  json mode_params;
  int32_t stored;         // the mode afterwards
  const char* page_line;  // the page operation that must log, or ""
};

// The steps run in order on one page, each starting from the mode the last one stored. Going from
// 1 to 3 only stores 3; sending 3 again is what makes the page log SendTargetWnd. Reordering the
// rows would change which ones count as repeats.
TEST_F(InertCommandsTest, ScreenShareModeWithAPage) {
  ShowPage();
  const ModeStep steps[] = {
      {1, {{"goodnotes", true}}, 1, ""},
      {1, {{"goodnotes", true}}, 1, "SetGoodNotes"},  // a repeat
      {3, {{"HWND", 77}}, 3, ""},
      {3, {{"HWND", 77}}, 3, "SendTargetWnd"},
      {2, json::object(), 2, ""},
      {2, json::object(), 2, ""},  // mode 2 is new each time
      {7, json::object(), 7, ""},
  };
  for (const ModeStep& step : steps) {
    SCOPED_TRACE(step.mode);
    std::string log =
        Run("loadScreenCapture",
            {{"mode", step.mode}, {"modeParams", step.mode_params}});
    EXPECT_EQ(Mode(), step.stored);
    // Both operations are checked at every step, so a row also proves the other one stayed silent.
    // A row with "" matches neither name and therefore demands that both lines be absent.
    for (const char* op : {"SetGoodNotes", "SendTargetWnd"}) {
      EXPECT_EQ(HasLogLine(log, op, N()), std::string(op) == step.page_line)
          << log;
    }
    if (std::string(step.page_line) == "SendTargetWnd") {
      EXPECT_TRUE(HasLogLine(log, "LoadScreenCapture", N(", targetWnd:77")));
    }
  }
}

// The parameters hold both spellings with opposite values. The logged goodNotes:1 shows that
// screen sharing reads the lower-case "goodnotes" and ignores "goodNotes".
TEST_F(InertCommandsTest, ScreenShareModeWithoutAPageAndItsLines) {
  std::string log =
      Run("loadScreenCapture",
          {{"mode", 1},
           {"modeParams",
            {{"goodnotes", true}, {"goodNotes", false}, {"name", "screen"}}}});
  EXPECT_EQ(Mode(), 1);  // stored without a page too
  EXPECT_TRUE(HasLogLine(log, "GetScreenShareParams", "mode:1"));
  EXPECT_TRUE(HasLogLine(log, "GetScreenShareParams",
                         "modeparamsVar is really a dictionary"));
  EXPECT_TRUE(
      HasLogLine(log, "GetScreenShareParams", "goodnotes:1 removeLabel:0"));
  EXPECT_TRUE(HasLogLine(log, "GetScreenShareParams",
                         "no fixBlack key or it's not bool type"));
  EXPECT_TRUE(HasLogLine(
      log, "LoadScreenCapture",
      "mode:1, apowersoft:1, areaShare:0, goodNotes:1, removeLabel:0, "
      "appShare:0, desktopShare:0, _index:0, HWND:0, name:screen"));
  // The mode is sent as text here, which the parser reports instead of converting it to a number.
  log = Run("loadScreenCapture", {{"mode", "1"}});
  EXPECT_TRUE(HasLogLine(log, "GetScreenShareParams", "modeVar is not number"));
  // "closeScreenCapture" clears the mode only with a page on show.
  log = Run("closeScreenCapture", nullptr);
  EXPECT_TRUE(HasLogLine(log, "CloseScreenCapture", "Recieved close msg"));
  EXPECT_EQ(Mode(), 1);
  ShowPage();
  Run("closeScreenCapture", nullptr);
  EXPECT_EQ(Mode(), 0);
}

// This command reads "goodNotes", the opposite of screen sharing, so the lower-case key counts as
// missing. Missing keys do not stop it: it carries on with both values at 0.
TEST_F(InertCommandsTest, GoodNotesKeysDifferFromScreenShare) {
  ShowPage();
  std::string log = Run("setGoodNotes", {{"goodnotes", true}});
  EXPECT_TRUE(
      HasLogLine(log, "GetGoodNotesParams", "cannot find goodNotes key"));
  EXPECT_TRUE(
      HasLogLine(log, "GetGoodNotesParams", "cannot find removeLabel key"));
  EXPECT_TRUE(HasLogLine(log, "SetGoodNotes", "goodNotes:0, removeLabel:0"));
  log = Run("setGoodNotes", {{"goodNotes", true}, {"removeLabel", true}});
  EXPECT_TRUE(HasLogLine(log, "SetGoodNotes", "goodNotes:1, removeLabel:1"));
  EXPECT_TRUE(HasLogLine(log, "SetGoodNotes", N()));  // the page's line
}

struct LineRow {
  const char* command;
  json params;
  const char* function;
  // A std::string rather than a pointer because many rows build it at run time from the instance
  // id.
  std::string message;
};

// Rows cover parameters of the wrong type (5), missing keys, empty values and accepted input. Each
// row looks for one line and says nothing about others, so a command that should log two lines
// appears in two rows and is run twice. All rows share one page.
TEST_F(InertCommandsTest, ParsersAndPageLines) {
  ShowPage();
  const std::string n = N();
  const LineRow rows[] = {
      {"sendIcData", json::object(), "SendIcData",
       n + ", params is not string"},
      {"showPPTWindow", json::object(), "GetShowPPTWindowParams",
       "cannot find enable key"},
      {"showPPTWindow", json::object(), "ShowPPTWindow",
       n + ", GetShowPPTWindowParams failed"},
      {"showPPTWindow", {{"enable", true}}, "ShowPPTWindow", n},
      {"showApowerSoftWindow", 5, "ShowApowerSoftWindow",
       n + ", GetShowApowerSoftWindowParams failed"},
      {"showIcWindow", 5, "ShowIcWindow", n + ", GetShowIcWindowParams failed"},
      {"showProgress", json::object(), "ShowProgress",
       "cannot find needBigPic key"},
      {"showProgress", json::object(), "ShowProgress", n},  // the page's
      {"showProgress", 5, "ShowProgress", "params is not a dictionary"},
      {"openMediaFile",
       {{"filePath", "/m.mp4"}},
       "GetMediaFileParams",
       "cannot find partner key"},
      {"openMediaFile",
       {{"partner", "p"}},
       "GetMediaFileParams",
       "cannot find filePath key"},
      {"openMediaFile",
       {{"filePath", "/m"},
        {"partner", ""},
        {"backGround", {{"$arraybuffer", ""}}}},
       "GetMediaFileParams",
       "buffer_size is 0"},
      {"gotoPPTPage", json::object(), "GetPPTGotoPageParams",
       "cannot find pageIndex key"},
      {"gotoPPTPage", {{"pageIndex", 3}}, "GotoPPTPage", n},
      {"gotoPPTPage", {{"pageIndex", 3}}, "GotoPPTPage", n + ", pageIndex:3"},
      {"loadPPT",
       {{"absolutePath", ""}},
       "GetPPTPathParams",
       "path is a empty string"},
      {"loadPPT",
       {{"absolutePath", "/p.ppt"}},
       "GetPPTPathParams",
       "cannot find thumbnailWidth key"},
      {"targetWnd", 5, "GetTargetWndParams",
       "targetWndparamsVar is not a dictionary"},
      {"targetWnd",
       {{"targetWnd", 9}, {"fixBlack", true}},
       "TargetWnd",
       n + ", targetWnd:9, fixBlack:1"},
      {"targetWnd", {{"targetWnd", 9}}, "SendTargetWnd", n},
      {"seekMediaFile", json::object(), "GetSeekPosParams",
       "cannot find position key"},
      {"setMediaFileVolume",
       {{"volume", "x"}},
       "GetMediaVolumeParams",
       "cannot find volume key"},
      {"getFileInfos",
       {{"filePath", ""}},
       "GetFileInfos",
       n + ", GetFileInfosParams failed"},
      {"requestThumbnails", nullptr, "RequestThumbnails", n},
      {"pPTNextStep", nullptr, "SendPPTMouseClick", n},
      {"pPTPrevStep", nullptr, "SendPPTPrevStep", n},
      {"closePPTWindow", nullptr, "ClosePPTWindow", ""},
      {"uploadFile", nullptr, "UploadFile", n},
  };
  for (const LineRow& row : rows) {
    // Several rows share a command, so the trace adds the parameters to tell which one failed.
    SCOPED_TRACE(std::string(row.command) + " " + row.params.dump());
    std::string log = Run(row.command, row.params);
    EXPECT_TRUE(HasLogLine(log, row.function, row.message)) << log;
  }
}

// With no page on show the page's lines must be missing: pPTNextStep logs nothing at all, while
// requestThumbnails still logs from its own handler.
TEST_F(InertCommandsTest, WithoutAPageOnlyTheCommandsOwnLines) {
  std::string log = Run("pPTNextStep", nullptr);
  EXPECT_EQ(log, "");
  log = Run("requestThumbnails", nullptr);
  EXPECT_TRUE(HasLogLine(log, "RequestThumbnails", N()));
  // The first newline has to be the last character. An empty log would also pass, since both sides
  // then equal npos, so it is the check above that proves the line is there.
  EXPECT_EQ(log.find("\n"), log.size() - 1) << log;  // one line only
  log = Run("showProgress", {{"needBigPic", true}});
  EXPECT_EQ(log.find("\n"), log.size() - 1) << log;
}

}  // namespace
