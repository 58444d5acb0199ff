/*
 * Tests the page functions that save decoded pictures, open them in a viewer and take screenshots.
 * Each test works on real files below the fixture's folder `dir_` and checks both the answer text
 * and what is left on disk: contents, modes, links and stray files. The launcher and the recording
 * library are replaced by fakes where only the call to them matters; one test runs a small script
 * as the viewer instead. Tests that change the working folder, a signal handler or a resource
 * limit put it back before they check results, as these belong to the whole process.
 */
#include <gtest/gtest.h>
#include <json/writer.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "libvqe/family_test_support.h"
#include "platform/desktop/testing/fakes.h"
#include "platform/desktop/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using lorvan::desktop::testing::ReadFile;

std::string Compact(const Json::Value& v) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // FastWriter puts the value on one line and ends it with a newline, the same form as the
  // engine's answers, so its output can serve both as a request and as an expected answer.
  return Json::FastWriter().write(v);
#pragma GCC diagnostic pop
}
// `data` goes in unescaped, so it must not contain quotes or backslashes.
std::string Failed(const char* data) {
  return std::string("{\"code\":-1,\"data\":\"") + data + "\"}\n";
}
mode_t ModeOf(const fs::path& path) {
  // Zeroed, so a failed stat reports the failure and returns mode 0 instead of stray bits.
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}
// The folder's entries, to see that no half-written file stayed behind.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

class FilesFunctionsTest : public vqe_testing::FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    // Sets the default save folder, which the tests below then read from the engine. The base
    // SetUp has to come first, as it provides `engine_`.
    engine_->InitDefaultFilePath();
    save_dir_ = engine_->fileSaveDirectory;
  }
  // Builds the request with the JSON writer, so a path with quotes or other special characters
  // arrives unchanged.
  std::string Save(const std::string& base64, const fs::path& path) {
    Json::Value params(Json::objectValue);
    params["base64"] = base64;
    params["filePath"] = path.string();
    return Call("DecodeBase64AndSave", Compact(params));
  }

  // The default folder as it was at set-up; it stays the same when a test points the engine at
  // another one.
  fs::path save_dir_;
};

TEST_F(FilesFunctionsTest, SaveFolderIsOnTheDesktopAndCannotBeChanged) {
  EXPECT_EQ(save_dir_, dir_ / "Desktop" / "笔记截图");
  Json::Value data(Json::objectValue);
  data["code"] = 0;
  data["data"]["fileDir"] = save_dir_.string();
  EXPECT_EQ(Call("GetFileSaveDirectory", "null"), Compact(data));
  EXPECT_EQ(Call("SetFileSaveDirectory", R"({"fileDir":"/tmp"})"),
            Failed("MacOS don't support this interface"));
  EXPECT_EQ(engine_->fileSaveDirectory, save_dir_);
}

// The cases also fix the order of the checks: base64 present, not empty, path present, decodable.
// "YWJ" lacks its fourth character and "YW*j" has one outside the alphabet. The number 5 is taken
// as text and fails only in decoding, while "YWJj" decodes to "abc".
TEST_F(FilesFunctionsTest, DecodeBase64AndSaveAnswers) {
  fs::path log = OpenLog(FileLogger::Instance(), "vqe.log");
  fs::path out = dir_ / "out.bin";
  struct Case {
    std::string params;
    std::string answer;
    const char* written;  // null: no file
  } cases[] = {
      {R"({"base64":"","filePath":")" + out.string() + R"("})",
       Failed("Invalid base64 string"), nullptr},
      // The empty text is told before a missing path.
      {R"({"base64":""})", Failed("Invalid base64 string"), nullptr},
      {R"({"base64":"YWJ","filePath":")" + out.string() + R"("})",
       Failed("Failed to decode base64"), nullptr},
      {R"({"base64":"YW*j","filePath":")" + out.string() + R"("})",
       Failed("Failed to decode base64"), nullptr},
      {R"({"filePath":")" + out.string() + R"("})", kFailed, nullptr},
      {R"({"base64":"YWJj"})", kFailed, nullptr},
      {R"({"base64":5,"filePath":")" + out.string() + R"("})",
       Failed("Failed to decode base64"), nullptr},
      {"[]", kFailed, nullptr},
      {R"({"base64":"YWJj","filePath":")" + out.string() + R"("})", kOk, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Removed before each request, so a file found afterwards was written by that request.
    fs::remove(out);
    EXPECT_EQ(Call("DecodeBase64AndSave", c.params), c.answer);
    if (c.written)
      EXPECT_EQ(ReadFile(out), c.written);
    else
      EXPECT_FALSE(fs::exists(out));
  }
  std::string text = ReadLog(FileLogger::Instance(), log);
  EXPECT_NE(text.find("The base64 string is empty"), std::string::npos);
  EXPECT_NE(text.find("Failed to decode"), std::string::npos);
}

TEST_F(FilesFunctionsTest, SaveFolderIsRecreatedPrivatelyWithItsParents) {
  // Neither the Desktop nor the folder exist any more.
  fs::remove_all(dir_ / "Desktop");
  fs::path out = dir_ / "note.png";
  EXPECT_EQ(Save("YWJj", out), kOk);
  ASSERT_TRUE(fs::is_directory(save_dir_));
  EXPECT_EQ(ModeOf(save_dir_), 0700u);
  // Only made to exist: the file goes where the page said.
  EXPECT_TRUE(fs::is_empty(save_dir_));
  EXPECT_EQ(ReadFile(out), "abc");

  // This time just the last level is missing, and the file goes into it: the folder has to be made
  // before the file is written.
  fs::remove(save_dir_);
  EXPECT_EQ(Save("YWJj", save_dir_ / "n.png"), kOk);
  EXPECT_EQ(ModeOf(save_dir_), 0700u);
  EXPECT_EQ(ReadFile(save_dir_ / "n.png"), "abc");

  // A save folder that cannot be made.
  std::ofstream(dir_ / "plain") << "x";
  // "plain" is a regular file, so no folder can be made below it. The request fails there, even
  // though `out` itself could be written.
  engine_->fileSaveDirectory = (dir_ / "plain" / "pics").string();
  EXPECT_EQ(Save("YWJj", out), Failed("Failed to create folder"));
}

TEST_F(FilesFunctionsTest, ReplacesWholeFilesKeepingTheirMode) {
  fs::create_directories(save_dir_);
  fs::path out = dir_ / "pic.png";
  // Longer than the new content, so leftover bytes of the old picture would show.
  std::ofstream(out) << "an older and longer picture";
  chmod(out.c_str(), 0640);
  EXPECT_EQ(Save("eHl6", out), kOk);
  EXPECT_EQ(ReadFile(out), "xyz");
  EXPECT_EQ(ModeOf(out), 0640u);

  // A relative path is relative to the working folder.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The answer is kept and checked after the return to the old working folder, so a wrong answer
  // does not leave the process in `dir_`.
  std::string answer = Save("YWJj", "rel.png");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(answer, kOk);
  EXPECT_EQ(ReadFile(dir_ / "rel.png"), "abc");

  // Through a link the linked file is written and the link stays.
  fs::create_symlink(out, dir_ / "link.png");
  EXPECT_EQ(Save("YWJj", dir_ / "link.png"), kOk);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
  EXPECT_EQ(ReadFile(out), "abc");

  // Files that cannot be made.
  for (const fs::path& bad :
       {dir_ / "missing" / "x.png", dir_ / "Desktop", fs::path("")}) {
    // The parent folder of "filePath" is not created, a directory is not replaced by a file, and
    // an empty path names no file.
    SCOPED_TRACE(bad);
    EXPECT_EQ(Save("YWJj", bad), Failed("Failed to create file"));
  }
}

TEST_F(FilesFunctionsTest, ShortWriteAnswersFailureAndKeepsTheOldFile) {
  fs::create_directories(save_dir_);
  fs::path folder = dir_ / "pics";
  fs::create_directory(folder);
  fs::path out = folder / "pic.png";
  std::ofstream(out) << "OLD";
  // Files may grow to 2 bytes only: the write of "abc" comes up short.
  struct sigaction ignore {
  }, previous{};
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which the
  // engine can report.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit limit {
  }, saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  limit = saved;
  // Just the soft limit is lowered, so the old value can be set again without privileges.
  limit.rlim_cur = 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Nothing but the request runs under the limit, which applies to every file the process writes.
  std::string answer = Save("YWJj", out);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(answer, Failed("Failed to create file"));
  EXPECT_EQ(ReadFile(out), "OLD");
  // The old picture is the one entry left: no temporary file stayed beside it.
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"pic.png"});
}

TEST_F(FilesFunctionsTest, OpenImageFileHandsThePathToTheLauncher) {
  lorvan::desktop::testing::FakeLauncher launcher;
  // Quotes, a space and $(...) would be altered by a shell; the launcher must receive them as they
  // are.
  const std::string odd = "/pics/it's a \"b\" $(x).png";
  Json::Value params(Json::objectValue);
  params["filePath"] = odd;
  EXPECT_EQ(Call("OpenImageFile", Compact(params)), kOk);
  EXPECT_EQ(Call("OpenImageFile", "{}"), kFailed);
  EXPECT_EQ(Call("OpenImageFile", "null"), kFailed);
  EXPECT_EQ(launcher.pictures(), std::vector<std::string>{odd});
}

// With the desktop launcher, the configured viewer gets the picture as its
// one argument; what is no picture is not handed on, and the answer is 0
// either way.
TEST_F(FilesFunctionsTest, ViewerGetsThePictureAsOneArgument) {
  fs::path viewer = dir_ / "viewer";
  fs::path record = dir_ / "viewer.log";
  // The script appends its argument count and first argument as "count|path", so a path split at
  // its spaces would show a count above 1.
  lorvan::desktop::testing::WriteScript(
      viewer, "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + record.string() + "'\n");
  lorvan::ScopedEnv setting("LORVAN_PICTURE_VIEWER", viewer.c_str());
  fs::path text = dir_ / "notes.png";
  std::ofstream(text) << "plain text";
  fs::path picture = dir_ / "a \"quoted\" picture $HOME.png";
  std::ofstream(picture, std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

  // The first path has a picture's name but plain text inside, the second does not exist, and only
  // the third begins as a PNG file does.
  for (const fs::path& path : {text, dir_ / "none.png", picture}) {
    Json::Value params(Json::objectValue);
    params["filePath"] = path.string();
    EXPECT_EQ(Call("OpenImageFile", Compact(params)), kOk) << path;
  }
  std::string expected = "1|" + picture.string() + "\n";
  // The viewer runs on its own after the answer, hence the wait. The whole record is compared, so
  // a line for either of the other two paths would spoil the match.
  EXPECT_TRUE(lorvan::desktop::testing::WaitUntil([&] {
    return ReadFile(record) == expected;
  })) << ReadFile(record);
}

TEST_F(FilesFunctionsTest, CheckPNGFilePathMakesOneMissingLevel) {
  fs::path log = OpenLog(FileLogger::Instance(), "vqe.log");
  fs::create_directory(dir_ / "have");
  // Set explicitly, whatever the umask, and different from the 0700 of a newly made folder, so a
  // change would be seen.
  chmod((dir_ / "have").c_str(), 0755);
  engine_->CheckPNGFilePath((dir_ / "have" / "a.png").string());
  EXPECT_EQ(ModeOf(dir_ / "have"), 0755u);

  engine_->CheckPNGFilePath((dir_ / "new" / "a.png").string());
  ASSERT_TRUE(fs::is_directory(dir_ / "new"));
  EXPECT_EQ(ModeOf(dir_ / "new"), 0700u);

  // Two levels are missing. mkdir makes one level at a time, so it fails, and the method just logs
  // the error.
  std::string deep = (dir_ / "no" / "such").string();
  engine_->CheckPNGFilePath(deep + "/a.png");
  EXPECT_FALSE(fs::exists(dir_ / "no"));
  engine_->CheckPNGFilePath("bare.png");
  engine_->CheckPNGFilePath("/root.png");

  std::string text = ReadLog(FileLogger::Instance(), log);
  EXPECT_NE(text.find("filepath:" + (dir_ / "have" / "a.png").string()),
            std::string::npos);
  EXPECT_NE(text.find("file directory is not exist"), std::string::npos);
  EXPECT_NE(text.find("construct " + deep + " error"), std::string::npos);
}

TEST_F(FilesFunctionsTest, ScreenShotMakesItsFolderThenAsksTheLibrary) {
  // Without a library ScreenShot would not get as far as the folder.
  GiveLibrary();
  fs::path shot = dir_ / "shots" / "s.png";
  Json::Value params(Json::objectValue);
  params["fileName"] = shot.string();
  EXPECT_EQ(Call("ScreenShot", Compact(params)), kOk);
  EXPECT_TRUE(fs::is_directory(dir_ / "shots"));
  EXPECT_EQ(strova_testing::CallLog(),
            std::vector<std::string>{"[\"TakeScreenShot\",\"" + shot.string() +
                                     "\"]"});
  // The library's answer is not read.
  strova_testing::SetAnswer("TakeScreenShot", false);
  EXPECT_EQ(Call("ScreenShot", Compact(params)), kOk);
  EXPECT_EQ(Call("ScreenShot", "{}"), kFailed);
  // Two, not three: the request without "fileName" was refused before the library was asked.
  EXPECT_EQ(strova_testing::CallsOf("TakeScreenShot").size(), 2u);
}

}  // namespace
