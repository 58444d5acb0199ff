// Drop data from other programs and the promised file of a page's drag.
#include "host/browser/osr/osr_drag_drop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "host/browser/testing/fake_drag_data.h"
#include "platform/desktop/file_uri.h"
#include "platform/desktop/testing/test_support.h"

namespace client {
namespace {

namespace fs = std::filesystem;
using lorvan::TempDir;
using lorvan::desktop::FileUriFromPath;
using lorvan::desktop::testing::ReadFile;

CefRefPtr<CefDragData> File(const std::string& name,
                            const std::string& bytes = "data") {
  return new testing::FakeFileDragData(name, bytes, bytes.size());
}

TEST(PromisedFileTest, NamesStayInTheFolder) {
  TempDir root;
  const fs::path folder = root.path() / "drop";
  fs::create_directory(folder);
  struct Case {
    const char* page_name;
    const char* written;  // "" refused
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"", ""},
      {".", ""},
      {"..", ""},
      {"dir/", ""},
  };
  for (const Case& c : cases) {
    std::string path = WritePromisedFile(folder, File(c.page_name));
    if (*c.written == '\0') {
      EXPECT_EQ("", path) << c.page_name;
      continue;
    }
    EXPECT_EQ((folder / c.written).string(), path) << c.page_name;
    EXPECT_EQ("data", ReadFile(path));
  }
  EXPECT_FALSE(fs::exists(root.path() / ".bashrc"));
}

TEST(PromisedFileTest, ExistingFilesAndLinksAreNeverWrittenOver) {
  TempDir folder;
  std::ofstream(folder.path() / "a.txt") << "mine";
  const fs::path outside = folder.path() / "outside";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, folder.path() / "a (1).txt");

  std::string path = WritePromisedFile(folder.path(), File("a.txt"));
  EXPECT_EQ((folder.path() / "a (2).txt").string(), path);
  EXPECT_EQ("mine", ReadFile(folder.path() / "a.txt"));
  EXPECT_EQ("keep", ReadFile(outside));
  // A name without a dot, or with a leading one, counts from its end.
  EXPECT_EQ((folder.path() / "README").string(),
            WritePromisedFile(folder.path(), File("README")));
  EXPECT_EQ((folder.path() / "README (1)").string(),
            WritePromisedFile(folder.path(), File("README")));
  EXPECT_EQ((folder.path() / ".env").string(),
            WritePromisedFile(folder.path(), File(".env")));
  EXPECT_EQ((folder.path() / ".env (1)").string(),
            WritePromisedFile(folder.path(), File(".env")));
}

TEST(PromisedFileTest, AShortWriteLeavesNothing) {
  TempDir folder;
  CefRefPtr<CefDragData> short_file =
      new testing::FakeFileDragData("cut.bin", "abc", 10);
  EXPECT_EQ("", WritePromisedFile(folder.path(), short_file));
  EXPECT_FALSE(fs::exists(folder.path() / "cut.bin"));
  // Nothing to write, or no folder: nothing.
  EXPECT_EQ("", WritePromisedFile(folder.path(), File("empty", "")));
  EXPECT_EQ(
      "", WritePromisedFile((folder.path() / "none").string(), File("x.txt")));
}

TEST(PromisedFileTest, MimeTypeFromTheLastExtensionOrTheWholeName) {
  EXPECT_EQ("application/gzip", PromisedFileMimeType("report.tar.gz"));
  EXPECT_EQ("", PromisedFileMimeType("README"));
  EXPECT_EQ("image/png", PromisedFileMimeType("png"));
}

TEST(DropDataTest, ExistingRegularFilesAndValidText) {
  TempDir folder;
  std::ofstream(folder.path() / "one.txt") << "1";
  std::ofstream(folder.path() / "two words.txt") << "2";
  fs::create_directory(folder.path() / "sub");
  CefRefPtr<CefDragData> data = CefDragData::Create();
  PopulateDropData(
      data,
      {FileUriFromPath((folder.path() / "one.txt").string()),
       FileUriFromPath((folder.path() / "missing.txt").string()),
       FileUriFromPath((folder.path() / "two words.txt").string()),
       FileUriFromPath((folder.path() / "sub").string()),
       "file://elsewhere/etc/passwd", "file:///tmp/%00x", "http://a/b"},
      "hello");
  std::vector<CefString> names;
  ASSERT_TRUE(data->GetFileNames(names));
  ASSERT_EQ(2u, names.size());
  EXPECT_EQ((folder.path() / "one.txt").string(), names[0].ToString());
  EXPECT_EQ((folder.path() / "two words.txt").string(), names[1].ToString());
  EXPECT_EQ("hello", data->GetFragmentText().ToString());

  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\xFF"}) {
    CefRefPtr<CefDragData> d = CefDragData::Create();
    PopulateDropData(d, {}, bad);
    EXPECT_EQ("", d->GetFragmentText().ToString());
  }
  CefRefPtr<CefDragData> ok = CefDragData::Create();
  PopulateDropData(ok, {}, "grüße 🙂");
  EXPECT_EQ("grüße 🙂", ok->GetFragmentText().ToString());
}

}  // namespace
}  // namespace client
