// Local resources: the URL filter, path joins, internal extensions and the
// files the resource manager serves.
#include "host/browser/window/resource_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "host/browser/testing/fake_browser.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// Gives the tests a real folder under the temporary directory and installs it as the resource
// override, so lookups work although the test program does not run from a bundle.
class ResourceUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's folder.
    dir_ = fs::temp_directory_path() /
           ("lorvan_resources_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "extensions" / "set_page_color");
    fs::create_directories(dir_ / "sub");
    SetResourceDirForTesting(dir_.string());
  }
  void TearDown() override {
    // The override goes before the folder does, so no lookup is left pointing at a removed
    // directory.
    SetResourceDirForTesting("");
    fs::remove_all(dir_);
  }
  void Write(const std::string& name, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the next line can
    // read the file. The parent folder must exist; ofstream does not create it.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  fs::path dir_;
};

TEST_F(ResourceUtilTest, RequestUrlFilter) {
  const std::string o = "https://lorvan.internal/";
  // Covers a dot in a folder or in the query, which must not count as a file type, and two foreign
  // addresses: one carries the internal origin in its query, the other has a host that starts the
  // same.
  struct Case {
    std::string url, expected;
  } cases[] = {
      {o + "LorvanError", o + "LorvanError.html"},
      {o + "ErrorPage?code=1", o + "ErrorPage.html?code=1"},
      {o + "page#top", o + "page.html#top"},
      {o + "page?a=b#c", o + "page.html?a=b#c"},
      {o + "a.b/page?x=y.z", o + "a.b/page.html?x=y.z"},
      {o + "logo.png", o + "logo.png"},
      {o + "css/site.css?v=2", o + "css/site.css?v=2"},
      {"https://other.example/x?u=" + o + "page",
       "https://other.example/x?u=" + o + "page"},
      {"https://lorvan.internal.example/page",
       "https://lorvan.internal.example/page"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RequestUrlFilter(c.url), c.expected) << c.url;
}

TEST_F(ResourceUtilTest, JoinPath) {
  // An empty side returns the other unchanged, and "/" with "/" collapses to a single slash;
  // longer runs lose one slash only.
  struct Case {
    std::string a, b, joined;
  } cases[] = {
      {"a/", "/b", "a/b"}, {"a", "b", "a/b"},  {"", "b", "b"},
      {"a", "", "a"},      {"", "", ""},       {"a//", "//b", "a///b"},
      {"/", "/", "/"},     {"a/", "b", "a/b"}, {"a", "/b", "a/b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(file_util::JoinPath(c.a, c.b), c.joined) << c.a << "|" << c.b;
}

TEST_F(ResourceUtilTest, InternalExtensions) {
  const std::string root = dir_.string() + "/";
  // Pins the edges of the match: a longer name with the same start, the right name outside the
  // resource folder, and different letter case are all refused.
  struct Case {
    std::string path;
    bool internal;
  } cases[] = {
      {root + "set_page_color", true},      {root + "set_page_color/sub", true},
      {root + "set_page_color_2", false},   {"set_page_color", true},
      {"/elsewhere/set_page_color", false}, {root + "Set_Page_Color", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extension_util::IsInternalExtension(c.path), c.internal)
        << c.path;
  EXPECT_EQ(extension_util::GetExtensionOrigin("abc"),
            "chrome-extension://abc/");
}

TEST_F(ResourceUtilTest, ManifestErrorTexts) {
  const std::string ext = dir_.string() + "/set_page_color";
  const std::string manifest = "extensions/set_page_color/manifest.json";
  // One string serves all the steps: each failure must overwrite the text of the one before.
  std::string error;
  EXPECT_FALSE(extension_util::ReadInternalManifest(ext, &error));
  EXPECT_EQ(error, "Failed to load manifest from " + manifest);

  // An empty file is reported as a load failure, with the same text as a missing one.
  Write(manifest, "");
  EXPECT_FALSE(extension_util::ReadInternalManifest(ext, &error));
  EXPECT_EQ(error, "Failed to load manifest from " + manifest);

  // This parses, but is no dictionary, so the parser supplies no reason and the fixed one is used.
  Write(manifest, "[1, 2]");
  EXPECT_FALSE(extension_util::ReadInternalManifest(ext, &error));
  EXPECT_EQ(error, "Failed to parse manifest from " + manifest +
                       "; Incorrectly formatted dictionary contents.");

  Write(manifest, "{\"name\": }");
  EXPECT_FALSE(extension_util::ReadInternalManifest(ext, &error));
  // rfind with position 0 tests for a prefix; the column and the parser's own wording after it are
  // left open.
  EXPECT_EQ(error.rfind("Failed to parse manifest from " + manifest +
                            "; Line: 1, column: ",
                        0),
            0u)
      << error;

  Write(manifest, "{\"browser_action\": {\"default_popup\": \"p.html\"}}");
  // Needed because a successful read does not touch the string: the old parse error would fail the
  // emptiness check below.
  error.clear();
  CefRefPtr<CefDictionaryValue> value =
      extension_util::ReadInternalManifest(ext, &error);
  ASSERT_TRUE(value);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(value->GetDictionary("browser_action")
                ->GetString("default_popup")
                .ToString(),
            "p.html");
}

TEST_F(ResourceUtilTest, ResourceFilesAndTheResourceManager) {
  Write("LorvanError.html", "<p>error</p>");
  Write("sub/pic.png", "PNG");
  // Starting from "x" shows that a read appends, and that a failed one leaves the earlier contents
  // alone.
  std::string data = "x";
  EXPECT_TRUE(LoadBinaryResource("LorvanError.html", data));
  EXPECT_EQ(data, "x<p>error</p>");
  EXPECT_FALSE(LoadBinaryResource("missing.html", data));
  EXPECT_EQ(data, "x<p>error</p>");

  // The threads must be running first, since SetupResourceManager posts itself to IO when called
  // from here.
  cef_runtime::StartThreads();
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();
  SetupResourceManager(manager);
  // Set up on IO: wait for it by a task queued behind it.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  CefPostTask(TID_IO, [&] {
    // The flag changes under the mutex and the wait tests it, so a notification sent before the
    // wait begins is not lost.
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(
        cv.wait_for(hold, std::chrono::seconds(10), [&] { return done; }));
  }
  const std::string o = "https://lorvan.internal/";
  // Besides plain hits, the table tries "." and ".." segments, their percent-encoded forms, an
  // encoded NUL and a foreign host; climbing with ".." must serve nothing, even where the path
  // would lead back into the folder.
  struct Case {
    std::string url;
    std::string content;  // empty: not served
  } cases[] = {
      {o + "LorvanError", "<p>error</p>"},
      {o + "LorvanError?code=3#x", "<p>error</p>"},
      {o + "sub/pic.png", "PNG"},
      {o + "sub/./pic.png", "PNG"},
      {o + "../etc/passwd", ""},
      {o + "sub/../../x.png", ""},
      {o + "sub/%2e%2e/sub/pic.png", ""},
      {o + "sub/%2E%2e/%2e./x.png", ""},
      {o + "a%00.png", ""},
      {"https://elsewhere.example/LorvanError", ""},
  };
  // A fresh id for each request keeps the cases from looking like one and the same request.
  uint64_t id = 1;
  for (const Case& c : cases) {
    CefRefPtr<CefRequest> request = new testing::FakeRequest(c.url, id++);
    // The load is expected to continue for unserved addresses too; what differs is whether a
    // handler follows.
    EXPECT_EQ(manager->OnBeforeResourceLoad(nullptr, nullptr, request, nullptr),
              RV_CONTINUE);
    CefRefPtr<CefResourceHandler> handler =
        manager->GetResourceHandler(nullptr, nullptr, request);
    std::string content;
    if (handler) {
      char buffer[256];
      int read = 0;
      // The loop ends when ReadResponse returns false. Without a handler the content stays empty,
      // which is what the table expects for "not served".
      while (handler->ReadResponse(buffer, sizeof(buffer), read, nullptr))
        content.append(buffer, read);
    }
    EXPECT_EQ(content, c.content) << c.url;
  }
  cef_runtime::StopThreads();
}

}  // namespace
}  // namespace client
