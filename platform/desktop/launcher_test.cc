#include "platform/desktop/launcher.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/desktop/file_uri.h"
#include "platform/desktop/testing/test_support.h"

namespace lorvan::desktop {
namespace {

using testing::FakeBusService;
using testing::PrivateBus;
using testing::ReadFile;
using testing::WaitUntil;
using testing::WriteScript;

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes of a literal, embedded NULs included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  // N counts the terminating NUL the compiler adds, so only that one is dropped.
  return std::string(literal, N - 1);
}

const std::string kPng = Bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR");

TEST(IsPictureFileTest, KnowsPicturesByTheirFirstBytes) {
  TempDir dir;
  // The BMP entry is the shortest that passes: 18 bytes, with header size 0x28 (40) at offset 14.
  // In the HEIC entry the literal is split because "\x18f" would be read as one longer hex escape.
  struct Case {
    const char* name;
    std::string bytes;
    bool picture;
  } cases[] = {
      {"a.png", kPng, true},
      {"a.jpg", "\xff\xd8\xff\xe0", true},
      {"a.gif", "GIF89a....", true},
      {"a.webp", Bytes("RIFF\x10\0\0\0WEBPVP8 "), true},
      {"a.bmp", Bytes("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"), true},
      {"a.heic",
       Bytes("\0\0\0\x18"
             "ftypheic"),
       true},
      {"bm.txt", "BMW is a car maker, not a bitmap", false},
      {"fake.png", "not really a picture", false},
      {"empty.png", "", false},
  };
  for (const Case& c : cases) {
    Write(dir.path() / c.name, c.bytes);
    EXPECT_EQ(IsPictureFile(dir.path() / c.name), c.picture) << c.name;
  }
  // A directory and a missing path are refused before any bytes are read.
  EXPECT_FALSE(IsPictureFile(dir.path()));
  EXPECT_FALSE(IsPictureFile(dir.path() / "missing.png"));
}

// A stand-in program that appends its argument count and arguments, one per
// line, to a log.
struct FakeProgram {
  explicit FakeProgram(const std::filesystem::path& dir,
                       const std::string& name)
      : path(dir / name), log(dir / (name + ".log")) {
    // The count comes first so that a path split at its spaces would show up as a number above 1.
    // Appending keeps earlier calls in the log, so tests can also see a call that should not have
    // happened.
    WriteScript(path, "{ printf '%s\\n' \"$#\"; printf '%s\\n' \"$@\"; } >> '" +
                          log.string() + "'\n");
  }
  // Polls until the log has at least `count` lines and returns what it last read, even if that is
  // fewer. A call with one argument adds two lines, so two such calls make four.
  std::vector<std::string> WaitForLines(size_t count) {
    std::vector<std::string> lines;
    WaitUntil([&] {
      lines.clear();
      std::istringstream in(ReadFile(log));
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      return lines.size() >= count;
    });
    return lines;
  }
  std::filesystem::path path, log;
};

TEST(LauncherTest, ViewerGetsOnlyPicturesAsOneAbsoluteArgument) {
  TempDir dir;
  FakeProgram viewer(dir.path(), "viewer");
  ScopedEnv setting("LORVAN_PICTURE_VIEWER", viewer.path.c_str());
  std::filesystem::path odd = dir.path() / "it's a \"b\" $(x).png";
  Write(odd, kPng);
  Write(dir.path() / "-n.png", kPng);
  Write(dir.path() / "notes.png", "plain text");
  DesktopLauncher launcher;

  // None of these may start the viewer: text under a picture's name, a missing file and a folder.
  // A start would leave extra lines ahead of those expected below.
  EXPECT_FALSE(launcher.OpenPicture((dir.path() / "notes.png").string()));
  EXPECT_FALSE(launcher.OpenPicture((dir.path() / "none.png").string()));
  EXPECT_FALSE(launcher.OpenPicture(dir.path().string()));
  ASSERT_TRUE(launcher.OpenPicture(odd.string()));
  EXPECT_EQ(viewer.WaitForLines(2),
            (std::vector<std::string>{"1", odd.string()}));

  // A relative name that looks like an option reaches the viewer as an
  // absolute path.
  char cwd[4096];
  // The working directory belongs to the whole process, so it is put back before the result is
  // asserted; a failure then does not leave later tests inside the temporary folder.
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  bool opened = launcher.OpenPicture("-n.png");
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(opened);
  EXPECT_EQ(viewer.WaitForLines(4),
            (std::vector<std::string>{"1", odd.string(), "1",
                                      (dir.path() / "-n.png").string()}));
}

TEST(LauncherTest, RevealAsksTheFileManagerElseOpensTheFolder) {
  PrivateBus bus;
  LORVAN_START_OR_SKIP(bus);
  TempDir dir;
  FakeProgram xdg_open(dir.path(), "xdg-open");
  // Puts the fake xdg-open ahead of an installed one and keeps the system folders for the tools
  // that scripts need.
  ScopedEnv path_env("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str());
  std::filesystem::path file = dir.path() / "class one" / "rec 1.mp4";
  std::filesystem::create_directory(file.parent_path());
  Write(file, "x");
  DesktopLauncher launcher;

  // No file manager on the bus: its folder opens.
  ASSERT_TRUE(launcher.RevealInFileManager(file.string()));
  EXPECT_EQ(xdg_open.WaitForLines(2),
            (std::vector<std::string>{"1", file.parent_path().string()}));

  std::mutex mutex;
  std::vector<std::string> shown;
  FakeBusService manager;
  ASSERT_TRUE(manager.Start(
      bus.address(), {"org.freedesktop.FileManager1"},
      [&](DBusConnection* c, DBusMessage* m) {
        if (!dbus_message_is_method_call(m, "org.freedesktop.FileManager1",
                                         "ShowItems")) {
          return false;
        }
        char** uris = nullptr;
        int count = 0;
        const char* startup = nullptr;
        // On success libdbus allocates the string array for the caller, so it is copied into
        // `shown` and then freed. `startup` points into the message and is not freed.
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING,
                                  &uris, &count, DBUS_TYPE_STRING, &startup,
                                  DBUS_TYPE_INVALID)) {
          std::lock_guard<std::mutex> lock(mutex);
          shown.assign(uris, uris + count);
          dbus_free_string_array(uris);
        }
        // An empty method return is enough: ShowItems has no results, and the launcher only needs
        // a reply to count the file as shown.
        DBusMessage* reply = dbus_message_new_method_return(m);
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return true;
      }));
  ASSERT_TRUE(launcher.RevealInFileManager(file.string()));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(shown,
              (std::vector<std::string>{FileUriFromPath(file.string())}));
  }
  // xdg-open was not started again.
  EXPECT_EQ(xdg_open.WaitForLines(2).size(), 2u);
}

}  // namespace
}  // namespace lorvan::desktop
