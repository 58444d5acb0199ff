/*
 * Runs the resource manager without a browser. Served makes the same two calls a load makes,
 * OnBeforeResourceLoad and then GetResourceHandler, and drains the handler into a string that the
 * cases compare. One test covers provider order, folder limits and the URL filter against real
 * files in a temporary folder; the other checks extension lookup alone.
 */
#include "platform/cef/browser/cef_resource_manager.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/cef/browser/testing/fake_request.h"

namespace {

using lorvan::cef::testing::FakeRequest;

// The body a manager serves for |url|, or "<none>".
std::string Served(CefRefPtr<CefResourceManager> m, const std::string& url) {
  // Each call needs its own identifier, since the manager parks the chosen handler under it.
  static uint64_t id = 1;
  CefRefPtr<CefRequest> r = new FakeRequest(url, id++, TT_EXPLICIT);
  // Browser, frame and callback can be null because the manager never touches them.
  EXPECT_EQ(RV_CONTINUE, m->OnBeforeResourceLoad(nullptr, nullptr, r, nullptr));
  CefRefPtr<CefResourceHandler> h = m->GetResourceHandler(nullptr, nullptr, r);
  if (!h)
    return "<none>";
  char buf[256];
  int n = 0;
  std::string body;
  // ReadResponse returns false with nothing left over, so the bytes of every successful read are
  // appended and the last call adds none.
  while (h->ReadResponse(buf, sizeof(buf), n, nullptr))
    body.append(buf, n);
  return body;
}

TEST(ResourceManagerTest, ProvidersByOrderAndFolderConfinement) {
  auto root = std::filesystem::temp_directory_path() /
              ("lorvan-rm-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "pages");
  std::ofstream(root / "pages" / "a.html") << "A";
  // Lies beside "pages", not in it, so only a path that climbs out of the served folder could
  // reach it.
  std::ofstream(root / "secret.txt") << "S";
  CefRefPtr<CefResourceManager> m = new CefResourceManager();
  m->AddDirectoryProvider("http://int/", (root / "pages").string(), 100, "d");
  m->AddContentProvider("http://int/a.html", "first", "text/html", 50, "c");

  struct Case {
    const char* url;
    const char* body;
  } cases[] = {
      {"http://int/a.html", "first"},          // lower order wins
      {"http://int/a.html?q=1#f", "first"},    // query and fragment ignored
      {"http://int/missing.html", "<none>"},   // not there: goes on
      {"http://int/../secret.txt", "<none>"},  // leaves the folder
      {"http://int/%2e%2e/secret.txt", "<none>"},
      {"http://int/x%zz", "<none>"},  // bad escape
      {"http://other/a.html", "<none>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.body, Served(m, c.url)) << c.url;

  // With the in-memory page gone, the same URL falls through to the file on disk.
  m->RemoveProviders("c");
  EXPECT_EQ("A", Served(m, "http://int/a.html"));
  EXPECT_EQ("A", Served(m, "http://int/%61.html"));
  m->SetUrlFilter([](const std::string& url) { return url + ".html"; });
  EXPECT_EQ("A", Served(m, "http://int/a"));
  std::filesystem::remove_all(root);
}

// Served files take their type from the framework's one table, whatever the
// extension's case.
TEST(ResourceManagerTest, FileTypesComeFromTheFrameworksTable) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"x/Y.HTML", "text/html"},
      {"a/b.Js", "text/javascript"},
      {"pack.tar.GZ", "application/gzip"},
      {"doc.pdf", "application/pdf"},
      {"dir.d/README", "application/octet-stream"},
      {"dot.", "application/octet-stream"},
      {"a.unknown", "application/octet-stream"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.type, CefResourceManager::MimeTypeFor(c.path)) << c.path;
}

}  // namespace
