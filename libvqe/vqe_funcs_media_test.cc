/*
 * Drives the engine's media and recording functions by name, as the page does: a test hands Call a
 * function name and JSON text, then compares the answer text, the fake library's call log and the
 * events the host received. Blocks meant for the UI thread land in the fixture's queue and stay
 * there until RunQueue, so a test can tell what happens during a call from what happens after it.
 * The free space the engine sees comes from a fake statvfs fed by one global. The order is
 * therefore: give the library, script the panel or the free space, call, check what is immediate,
 * run the queue, check the rest. A last, smaller fixture registers no host queue and waits for the
 * worker that takes its place.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <json/writer.h>

#include "libvqe/family_test_support.h"
#include "libvqe/vqe_media.h"
#include "platform/desktop/main_queue.h"
#include "platform/desktop/testing/fakes.h"

namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// The three texts are compared byte for byte after JSON writing, so spacing and punctuation
// matter, including the missing space before "磁盘" or "路径" style clauses being kept exactly as
// written.
const char kLowDisk[] =
    "本地录制失败, 磁盘空间不足(Local Recording failed, Disk space is not "
    "enough)";
const char kNoFolder[] =
    "本地录制失败, 路径不存在(Local Recording failed, path does not exist)";
const char kBadParams[] =
    "本地录制失败, 参数错误(Local Recording failed, Parameters are wrong)";

// Texts as the engine's compact writer makes them (it escapes non-ASCII).
std::string Compact(const Json::Value& v) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // FastWriter writes object keys in sorted order and ends the text with a newline, which is why
  // the hand-written answers in the tables put "code" before "data" and end in \n.
  return Json::FastWriter().write(v);
#pragma GCC diagnostic pop
}
// Builds the refusal that carries a message, {"code":-1,"data":"..."} and a newline. Refusals
// without a message are compared with kFailed instead.
std::string Failed(const std::string& data) {
  Json::Value v(Json::objectValue);
  v["code"] = -1;
  v["data"] = data;
  return Compact(v);
}
// The host event for a recording that did not start. Indexing the null "params" value turns it
// into an object, so code and data end up nested under it.
std::string StartRecordComplete(const std::string& message) {
  Json::Value v(Json::objectValue);
  v["funcName"] = "StartRecordComplete";
  v["params"]["code"] = -1;
  v["params"]["data"] = message;
  return Compact(v);
}

// Free space the fake statvfs reports, in bytes.
unsigned long long free_bytes = 0;
// Ignores the path, so each volume reports the same space. The division drops a partial block: 500
// MB is 524288000 bytes and gives exactly 128000 blocks of 4096, so test values should be
// multiples of 4096 to survive the round trip.
int FakeStatvfs(const char* path, struct statvfs* out) {
  *out = {};
  // Both block sizes are equal, so the product with f_bavail comes out the same whichever of them
  // a reader multiplies by.
  out->f_frsize = 4096;
  out->f_bsize = 4096;
  out->f_bavail = free_bytes / 4096;
  return 0;
}

// Holds queued UI blocks, the scripted panel and the launcher for one test. The poster captures
// this fixture, which ties its registration to the fixture's lifetime.
class MediaFunctionsTest : public vqe_testing::FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    // The host's UI loop: blocks wait here until the test runs them.
    lorvan::desktop::RegisterMainQueuePoster(
        [this](lorvan::desktop::MainQueueTask task) {
          queued_.push_back(std::move(task));
        });
    vqe_media::SetStatvfsForTesting(&FakeStatvfs);
    // 10000 MB is far above the 500 MB limit, so tests about other matters are not refused for
    // space. It is set again for each test because the value is global and some tests lower it.
    free_bytes = 10000ull << 20;
  }
  void TearDown() override {
    // Leftover blocks run first, while the base fixture and the fakes they may use are still in
    // place. The poster is removed afterwards because its lambda would otherwise push into a
    // destroyed queue during a later test.
    RunQueue();
    FamilyTest::TearDown();
    lorvan::desktop::RegisterMainQueuePoster(nullptr);
    vqe_media::SetStatvfsForTesting(nullptr);
  }
  // Each block is moved out and popped before it runs, so a block that posts another does not
  // disturb the one in progress. The loop tests the queue again each time, so blocks posted
  // meanwhile run in the same drain.
  void RunQueue() {
    while (!queued_.empty()) {
      lorvan::desktop::MainQueueTask task = std::move(queued_.front());
      queued_.pop_front();
      task();
    }
  }
  // Keeps only the PostEvent entries, leaving out library operations such as MediaFileOpen that
  // share the same log.
  static Calls Events() { return strova_testing::CallsOf("PostEvent"); }

  std::deque<lorvan::desktop::MainQueueTask> queued_;
  lorvan::desktop::testing::FakeFilePanel panel_;
  lorvan::desktop::testing::FakeLauncher launcher_;
};

TEST_F(MediaFunctionsTest, HandlersPassTheirKeysToTheLibrary) {
  GiveLibrary();
  engine_->smallClass = true;
  // The "rec" folder does not exist yet; a start has to create it before the library is called.
  std::string rec = (dir_ / "rec" / "class.mp4").string();
  // One row is a page call with the library calls and answer it must give. Empty calls mean the
  // library must not be reached. Optional keys of the wrong type fall back one by one: in the last
  // row wbWidth "1920" is text and becomes 1280, wbHeight 1080 is taken, and recordClarity 1.5
  // becomes 2. Required keys are stricter, so a position of "10" is refused rather than converted.
  struct Case {
    const char* name;
    std::string params;
    Calls calls;
    std::string answer;
  } cases[] = {
      {"OpenMediaFile", "null", {}, "{\"code\":0,\"data\":null}\n"},
      {"PlayMediaFile",
       R"({"pseudoLive":true})",
       {R"(["MediaFilePlay",true])"},
       kOk},
      // Anything but a flag, and params that are no object, play live false.
      {"PlayMediaFile",
       R"({"pseudoLive":1})",
       {R"(["MediaFilePlay",false])"},
       kOk},
      {"PlayMediaFile", "[true]", {R"(["MediaFilePlay",false])"}, kOk},
      {"SeekMediaFile",
       R"({"position":1500})",
       {R"(["MediaFileSeek",1500])"},
       kOk},
      {"SeekMediaFile", R"({"position":"10"})", {}, kFailed},
      {"SeekMediaFile", "{}", {}, kFailed},
      {"SetMediaFileVolume", "{}", {R"(["MediaFileSetVolume",0])"}, kOk},
      {"SetMediaFileVolume",
       R"({"volume":80})",
       {R"(["MediaFileSetVolume",80])"},
       kOk},
      {"SetMediaFileVolume", "null", {}, kFailed},
      {"PauseMediaFile", "null", {R"(["MediaFilePause"])"}, kOk},
      {"StopMediaFile", "null", {R"(["MediaFileStop"])"}, kOk},
      {"CloseMediaFile", "null", {R"(["MediaFileClose"])"}, kOk},
      {"SendMicDataMediaFile",
       R"({"sendMicData":1})",
       {R"(["MediaFileSendToMic",1])"},
       kOk},
      {"SendMicDataMediaFile", "{}", {}, kFailed},
      {"StartRecord", R"({"filePath":"/tmp/x.mp4"})", {}, kFailed},
      {"StopRecord", "null", {R"(["StopLocalRecording"])"}, kOk},
      {"PauseRecording",
       R"({"enable":true})",
       {R"(["PauseLocalRecording",true])"},
       kOk},
      {"PauseRecording", "{}", {}, kFailed},
      {"StopWbRecord", "null", {R"(["StopWhiteboardRecording"])"}, kOk},
      {"PauseWbRecord",
       R"({"enable":false})",
       {R"(["PauseWhiteboardRecording",false])"},
       kOk},
      {"GetRecordFilePath", R"({"fileName":"a.mp4"})", {}, kOk},
      {"GetRecordFilePath", "{}", {}, kFailed},
      // Full screen unless "isFullscreen" is false.
      {"StartRecordFile",
       R"({"filePath":")" + rec + R"("})",
       {R"(["StartLocalRecording",true,0,0,")" + rec + R"(",false,true])"},
       kOk},
      {"StartRecordFile",
       R"({"filePath":")" + rec +
           R"(","isFullscreen":false,"width":640,"height":360,"addWaterMark":true})",
       {R"(["StartLocalRecording",false,640,360,")" + rec + R"(",true,true])"},
       kOk},
      {"StartRecordFile",
       R"({"filePath":")" + rec +
           R"(","isFullscreen":false,"width":0,"height":360})",
       {},
       Failed(kBadParams)},
      {"StartRecordFile",
       R"({"filePath":")" + rec + R"(","isFullscreen":false,"width":640})",
       {},
       Failed(kBadParams)},
      {"StartRecordFile", "{}", {}, kFailed},
      {"StartWbRecord",
       R"({"filePath":")" + rec + R"("})",
       {R"(["StartWhiteboardRecording",")" + rec + R"(",2,false])"},
       kOk},
      {"StartWbRecord",
       R"({"filePath":")" + rec + R"(","clarity":3,"useHW":true})",
       {R"(["StartWhiteboardRecording",")" + rec + R"(",3,true])"},
       kOk},
      {"StartWbRecord",
       R"({"filePath":")" + rec + R"(","clarity":"3","useHW":1})",
       {R"(["StartWhiteboardRecording",")" + rec + R"(",2,false])"},
       kOk},
      // A number is no text here: refused before any check.
      {"StartWbRecord", R"({"filePath":5})", {}, kFailed},
      {"BeginWbRecord",
       R"({"filePath":")" + rec + R"("})",
       {R"(["BeginWhiteboardRecording",")" + rec + R"(",1280,720,2])"},
       kOk},
      {"BeginWbRecord",
       R"({"filePath":")" + rec +
           R"(","wbWidth":"1920","wbHeight":1080,"recordClarity":1.5})",
       {R"(["BeginWhiteboardRecording",")" + rec + R"(",1280,1080,2])"},
       kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.params);
    // Clearing before each row lets the whole log be compared, so an extra library call fails the
    // row just as a missing one does.
    strova_testing::ClearCallLog();
    EXPECT_EQ(Call(c.name, c.params), c.answer);
    EXPECT_EQ(strova_testing::CallLog(), c.calls);
  }
  // No row may leave a block or a host event behind. That covers the bad width and height rows
  // too: they answer with a message but, unlike the folder and disk refusals, queue no cancel.
  EXPECT_TRUE(queued_.empty());
  EXPECT_TRUE(scripted_->Events().empty());
}

// Makes one library operation at a time answer false and checks what the page sees. Only
// StartRecordFile turns that into a message, the bad parameters text; both whiteboard starts give
// the plain failure.
TEST_F(MediaFunctionsTest, LibraryRefusalsAnswerFailure) {
  GiveLibrary();
  std::string rec = (dir_ / "class.mp4").string();
  struct Case {
    const char* operation;
    const char* name;
    std::string params;
    std::string answer;
  } cases[] = {
      {"MediaFilePlay", "PlayMediaFile", "null", kFailed},
      {"MediaFileSeek", "SeekMediaFile", R"({"position":1})", kFailed},
      {"StopLocalRecording", "StopRecord", "null", kFailed},
      {"StartLocalRecording", "StartRecordFile",
       R"({"filePath":")" + rec + R"("})", Failed(kBadParams)},
      {"StartWhiteboardRecording", "StartWbRecord",
       R"({"filePath":")" + rec + R"("})", kFailed},
      {"BeginWhiteboardRecording", "BeginWbRecord",
       R"({"filePath":")" + rec + R"("})", kFailed},
      // The pause answers are not read.
      {"PauseLocalRecording", "PauseRecording", R"({"enable":true})", kOk},
      {"PauseWhiteboardRecording", "PauseWbRecord", R"({"enable":true})", kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row names a different operation, so an answer set by an earlier row has no effect on a
    // later one.
    strova_testing::SetAnswer(c.operation, false);
    EXPECT_EQ(Call(c.name, c.params), c.answer);
  }
}

// The limit is inclusive: 524288000 free bytes start a recording, and one 4096-byte block less is
// refused. All three start functions must share this rule.
TEST_F(MediaFunctionsTest, RecordingNeedsFiveHundredMegabytesOnItsOwnVolume) {
  GiveLibrary();
  // Two folder levels are missing, so creating only the last one would not be enough.
  std::string rec = (dir_ / "new" / "deeper" / "class.mp4").string();
  const std::string params = R"({"filePath":")" + rec + R"("})";
  struct Case {
    unsigned long long free;
    bool starts;
  } cases[] = {
      {499ull << 20, false},
      {(500ull << 20) - 4096, false},
      {500ull << 20, true},
  };
  for (const char* name :
       {"StartRecordFile", "StartWbRecord", "BeginWbRecord"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(c.free));
      free_bytes = c.free;
      strova_testing::ClearCallLog();
      // Host events pile up over the cases, so a refusal is recognised by growth of exactly one
      // rather than by the total.
      size_t events = scripted_->Events().size();
      std::string answer = Call(name, params);
      // The cancel event is sent by a queued block, so the queue must run before Events() can show
      // it.
      RunQueue();
      if (c.starts) {
        EXPECT_EQ(answer, kOk);
        EXPECT_EQ(scripted_->Events().size(), events);
        EXPECT_EQ(Events(), Calls{});
      } else {
        EXPECT_EQ(answer, Failed(kLowDisk));
        // An assertion that stops the test, because back() on an empty list in the next check
        // would be undefined.
        ASSERT_EQ(scripted_->Events().size(), events + 1);
        EXPECT_EQ(scripted_->Events().back(), StartRecordComplete(kLowDisk));
        EXPECT_EQ(
            Events(),
            Calls{
                R"(["PostEvent","cancelRecordComplete",{"code":0,"reason":1001}])"});
      }
    }
  }
  // The recording's folder was made, and measured rather than Documents.
  EXPECT_TRUE(fs::is_directory(dir_ / "new" / "deeper"));
  EXPECT_FALSE(fs::exists(dir_ / "Documents"));
}

// Fixes the order of the three reports a refused start makes: host event during the call, then the
// answer, then the cancel event from the queue.
TEST_F(MediaFunctionsTest,
       MissingFolderIsToldByEventThenAnswerThenQueuedCancel) {
  GiveLibrary();
  // A file where a folder should be: the recording's folder cannot be made.
  std::ofstream(dir_ / "plain") << "x";
  std::string rec = (dir_ / "plain" / "sub" / "class.mp4").string();
  // Backslashes count as slashes.
  std::string page_path = rec;
  // The literal is two backslashes, which JSON reads as one, so the engine receives
  // "sub\class.mp4". The path must still be cut there, giving "plain/sub" as the reported folder.
  page_path.replace(page_path.rfind('/'), 1, "\\\\");

  std::string answer =
      Call("StartRecordFile", R"({"filePath":")" + page_path + R"("})");
  EXPECT_EQ(answer, Failed(kNoFolder));
  // The host event went out during the call; the cancel is still queued.
  EXPECT_EQ(scripted_->Events(), Calls{StartRecordComplete(kNoFolder)});
  // The whole log is empty here: the library was not asked to record, and the cancel event has not
  // gone out yet.
  EXPECT_EQ(strova_testing::CallLog(), Calls{});
  ASSERT_EQ(queued_.size(), 1u);
  RunQueue();
  EXPECT_EQ(Events(),
            Calls{"[\"PostEvent\",\"cancelRecordComplete\",{\"code\":"
                  "0,\"path\":\"" +
                  (dir_ / "plain" / "sub").string() + "\",\"reason\":1002}]"});
  // The engine's own fields keep the reason and path after the block has run, matching what the
  // event carried.
  EXPECT_EQ(engine_->cancelRecordReason, 1002);
  EXPECT_EQ(engine_->cancelRecordPath, (dir_ / "plain" / "sub").string());
}

// Both refusals happen before either block runs. Blocks that read the engine's shared cancel
// fields only when run would report the second failure twice, so each must carry its own reason
// and path.
TEST_F(MediaFunctionsTest, TwoQuickFailuresEachReportTheirOwn) {
  GiveLibrary();
  std::ofstream(dir_ / "plain") << "x";
  std::string missing = (dir_ / "plain" / "sub" / "a.mp4").string();
  std::string low = (dir_ / "b.mp4").string();
  // With only 100 MB free, the first call would fail on space as well. Its answer names the
  // folder, which shows that the folder check comes before the space check.
  free_bytes = 100ull << 20;
  EXPECT_EQ(Call("StartRecordFile", R"({"filePath":")" + missing + R"("})"),
            Failed(kNoFolder));
  EXPECT_EQ(Call("BeginWbRecord", R"({"filePath":")" + low + R"("})"),
            Failed(kLowDisk));
  RunQueue();
  EXPECT_EQ(
      Events(),
      (Calls{
          "[\"PostEvent\",\"cancelRecordComplete\",{\"code\":0,"
          "\"path\":\"" +
              (dir_ / "plain" / "sub").string() + "\",\"reason\":1002}]",
          R"(["PostEvent","cancelRecordComplete",{"code":0,"reason":1001}])"}));
}

// A path without a slash is refused and reported whole, so "class.mp4" appears as the path itself.
// The second path fails because folders cannot be created under /proc.
TEST_F(MediaFunctionsTest, PathCutAtTheLastSlash) {
  GiveLibrary();
  struct Case {
    const char* path;
    const char* reported;
  } cases[] = {
      {"class.mp4", "class.mp4"},  // no folder at all
      {"/proc/no/such/class.mp4", "/proc/no/such"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    strova_testing::ClearCallLog();
    EXPECT_EQ(Call("StartWbRecord",
                   std::string(R"({"filePath":")") + c.path + R"("})"),
              Failed(kNoFolder));
    RunQueue();
    EXPECT_EQ(Events(),
              Calls{std::string("[\"PostEvent\",\"cancelRecordComplete"
                                "\",{\"code\":0,\"path\":\"") +
                    c.reported + "\",\"reason\":1002}]"});
  }
}

// Covers the edges of the cut: a trailing slash does not count as an empty name ("/a/b/" gives
// "/a"), the root stays "/", a doubled slash leaves none behind ("a//b" gives "a"), and a bare
// name gives an empty folder.
TEST_F(MediaFunctionsTest, FolderPartDropsTheLastComponent) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/a/b/c.mp4", "/a/b"}, {"/a/b/", "/a"}, {"/a", "/"},         {"/", "/"},
      {"c.mp4", ""},          {"a//b", "a"},   {"rel/c.mp4", "rel"}};
  for (const Case& c : cases)
    EXPECT_EQ(vqe_media::FolderPart(c.path), c.folder) << c.path;
}

// Follows a chosen file from the panel to MediaFileOpen and then to the completion event, which
// carries the bare file name instead of the path.
TEST_F(MediaFunctionsTest, MediaFileSelection) {
  GiveLibrary();
  engine_->mediaFileId = "u1";
  // The panel runs only after the call has answered.
  panel_.AddChosen("/music/class one/a b.mp3");
  EXPECT_EQ(Call("GetMediaFileName", "null"), kOk);
  // Zero panels at this point proves that the answer did not wait for the user.
  EXPECT_EQ(panel_.file_panels(), 0);
  RunQueue();
  EXPECT_EQ(panel_.file_panels(), 1);
  // The list is compared in order, so reordering the extensions fails this check as well as adding
  // or dropping one.
  EXPECT_EQ(panel_.last_extensions(),
            (std::vector<std::string>{"mp4",  "avi", "mp3", "wav", "wmv", "wma",
                                      "mkv",  "flv", "m4a", "m4p", "aac", "asf",
                                      "mpeg", "mpg", "mpe", "3gp", "3g2", "mov",
                                      "m2v",  "ogg", "rmvb"}));
  EXPECT_EQ(
      strova_testing::CallLog(),
      (Calls{
          R"(["MediaFileOpen","/music/class one/a b.mp3","u1"])",
          R"(["PostEvent","GetMediaFileNameComplete",{"code":0,"fileName":"a b.mp3"}])"}));

  // Each request opens its file under the identifier it set.
  strova_testing::ClearCallLog();
  // Scripted choices are used in the order they were added, one for each panel shown.
  panel_.AddChosen("/x/one.mp4");
  panel_.AddChosen("/x/two.mp4");
  EXPECT_EQ(Call("GetMediaFileNameWithID", R"({"identifier":"first"})"), kOk);
  EXPECT_EQ(Call("GetMediaFileNameWithID", R"({"identifier":7})"), kOk);
  // The number 7 is taken as the text "7". The field already holds the second identifier before
  // any panel opens, so the first file can open under "first" only if its block kept that value
  // from the time of the request.
  EXPECT_EQ(engine_->mediaFileId, "7");
  RunQueue();
  EXPECT_EQ(strova_testing::CallsOf("MediaFileOpen"),
            (Calls{R"(["MediaFileOpen","/x/one.mp4","first"])",
                   R"(["MediaFileOpen","/x/two.mp4","7"])"}));
  // A missing key and null params are both refused before anything is queued.
  EXPECT_EQ(Call("GetMediaFileNameWithID", "{}"), kFailed);
  EXPECT_EQ(Call("GetMediaFileNameWithID", "null"), kFailed);
  EXPECT_TRUE(queued_.empty());

  // Cancelled, or refused by the library: code -1 and no name.
  strova_testing::ClearCallLog();
  // The full log is compared, so a cancelled panel must not lead to MediaFileOpen at all.
  panel_.AddCancelled();
  Call("GetMediaFileName", "null");
  RunQueue();
  EXPECT_EQ(
      strova_testing::CallLog(),
      Calls{
          R"(["PostEvent","GetMediaFileNameComplete",{"code":-1,"fileName":""}])"});
  strova_testing::ClearCallLog();
  // A file the library refuses gives the same event as a cancelled panel, so the page cannot tell
  // the two apart from it.
  strova_testing::SetAnswer("MediaFileOpen", false);
  panel_.AddChosen("/x/bad.mp4");
  Call("GetMediaFileName", "null");
  RunQueue();
  EXPECT_EQ(
      Events(),
      Calls{
          R"(["PostEvent","GetMediaFileNameComplete",{"code":-1,"fileName":""}])"});
}

// GiveLibrary is deliberately absent. Both calls still succeed and both panels open, but the
// choices cause neither a MediaFileOpen nor an event.
TEST_F(MediaFunctionsTest, PanelsWithoutTheLibraryShowButHandNothingOn) {
  panel_.AddChosen("/x/a.mp4");
  panel_.AddChosen("/x/folder");
  EXPECT_EQ(Call("GetMediaFileName", "null"), kOk);
  EXPECT_EQ(Call("GetRecordFileDirectory", R"({"funcname":1})"), kOk);
  RunQueue();
  EXPECT_EQ(panel_.file_panels(), 1);
  EXPECT_EQ(panel_.folder_panels(), 1);
  EXPECT_TRUE(strova_testing::CallLog().empty());
}

// Traces recordFolderRequest: a call with "funcname" sets it to 1, a chosen folder sends it along
// and resets it to 0, and a cancelled panel leaves it standing.
TEST_F(MediaFunctionsTest, RecordFolderSelection) {
  GiveLibrary();
  // Presence of "funcname" counts, whatever its value.
  panel_.AddChosen("/home/u/rec");
  EXPECT_EQ(Call("GetRecordFileDirectory", R"({"funcname":false})"), kOk);
  EXPECT_EQ(engine_->recordFolderRequest, 1);
  RunQueue();
  EXPECT_EQ(engine_->recordFolderRequest, 0);
  // Without it, and a cancelled panel that keeps the request for the next.
  panel_.AddChosen("/home/u/plain");
  EXPECT_EQ(Call("GetRecordFileDirectory", "null"), kOk);
  RunQueue();
  panel_.AddCancelled();
  EXPECT_EQ(Call("GetRecordFileDirectory", R"({"funcname":null})"), kOk);
  RunQueue();
  EXPECT_EQ(engine_->recordFolderRequest, 1);
  panel_.AddChosen("/home/u/later");
  // This call has no "funcname", yet its event carries funcname 1, left over from the cancelled
  // request before it.
  EXPECT_EQ(Call("GetRecordFileDirectory", "{}"), kOk);
  RunQueue();
  EXPECT_EQ(engine_->recordFolderRequest, 0);
  EXPECT_EQ(
      Events(),
      (Calls{
          R"(["PostEvent","GetRecordFileDirectoryComplete",{"fileDirectory":"/home/u/rec","funcname":1}])",
          R"(["PostEvent","GetRecordFileDirectoryComplete",{"fileDirectory":"/home/u/plain"}])",
          R"(["PostEvent","GetRecordFileDirectoryComplete",{"fileDirectory":"/home/u/later","funcname":1}])"}));
  // Three choices and one cancel make four panels, although only three events were sent.
  EXPECT_EQ(panel_.folder_panels(), 4);
  // Null params are accepted as having no "funcname", but an array is refused.
  EXPECT_EQ(Call("GetRecordFileDirectory", "[1]"), kFailed);
}

// Needs no library: neither function depends on one here.
TEST_F(MediaFunctionsTest, RevealAndDefaultFolder) {
  // JSON turns each doubled backslash into one, and the launcher must then receive "C:/rec/class
  // 1.mp4" with forward slashes and the space kept.
  EXPECT_EQ(Call("PopupFileFolder", R"({"path":"C:\\rec\\class 1.mp4"})"), kOk);
  EXPECT_EQ(Call("PopupFileFolder", R"({"path":"/rec/two.mp4"})"), kOk);
  EXPECT_EQ(Call("PopupFileFolder", "{}"), kFailed);
  // Both calls have answered, but revealing the file is left to the queue.
  EXPECT_TRUE(launcher_.revealed().empty());
  RunQueue();
  EXPECT_EQ(launcher_.revealed(),
            (Calls{"C:/rec/class 1.mp4", "/rec/two.mp4"}));

  EXPECT_EQ(Call("GetRecordFileDefaultDirectory", "null"),
            "{\"code\":0,\"data\":{\"fileDirectory\":\"" +
                (dir_ / "Desktop").string() + "\"}}\n");
}

// Two blocks, one for a panel and one for a cancel, outlive the engine that posted them. They must
// notice this when run, or they would use a destroyed object.
TEST_F(MediaFunctionsTest, BlocksOfAGoneEngineDoNothing) {
  GiveLibrary();
  panel_.AddChosen("/x/a.mp4");
  Call("GetMediaFileName", "null");
  // Refused because the path has no folder, which leaves a cancel block in the queue.
  Call("StartWbRecord", R"({"filePath":"nofolder.mp4"})");
  engine_.reset();
  RunQueue();
  EXPECT_EQ(panel_.file_panels(), 0);
}

TEST_F(MediaFunctionsTest, LogsTheMicDataSwitch) {
  GiveLibrary();
  // The log is opened before the call so that the line written during it ends up in this file.
  fs::path log = OpenLog(FileLogger::Instance(), "vqe.log");
  EXPECT_EQ(Call("SendMicDataMediaFile", R"({"sendMicData":3})"), kOk);
  EXPECT_NE(ReadLog(FileLogger::Instance(), log).find("sendMicData:3"),
            std::string::npos);
}

// Without a host the serial worker runs the blocks.
class MediaWithoutHostTest : public vqe_testing::FamilyTest {
 protected:
  // No poster is registered in this fixture, so only the panel needs faking.
  lorvan::desktop::testing::FakeFilePanel panel_;
};

TEST_F(MediaWithoutHostTest, SerialWorkerRunsThePanel) {
  GiveLibrary();
  engine_->mediaFileId = "u1";
  panel_.AddChosen("/x/y/song.mp3");
  EXPECT_EQ(Call("GetMediaFileName", "null"), kOk);
  // The block runs on another thread, so the log may be read only after this wait. Stopping the
  // test on failure avoids comparing a log that is still being written.
  ASSERT_TRUE(lorvan::desktop::WaitForMainQueueForTesting());
  EXPECT_EQ(
      strova_testing::CallLog(),
      (Calls{
          R"(["MediaFileOpen","/x/y/song.mp3","u1"])",
          R"(["PostEvent","GetMediaFileNameComplete",{"code":0,"fileName":"song.mp3"}])"}));
}

}  // namespace
