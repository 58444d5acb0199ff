// Chromium's windows as the host drives them: bounds and states, the user's
// close answered by the host, and windows the page opens.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "base/settings.h"
#include "base/testing/http_test_server.h"
#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/browser/chromium_window.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

// Starts the framework once before the first test and stops it after the last. The tests share
// that one instance, so each closes the browsers it opened.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Lets scripts call window.open without a user gesture, which the popup test relies on.
    ASSERT_TRUE(testing::StartFramework({"--disable-popup-blocking"}));
  }
  void TearDown() override { testing::StopFramework(); }
};
// Initialised before main, so the environment is registered by the time the tests run. GoogleTest
// takes ownership of the object; the variable exists only to make the call happen.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// One client serves the opener and its popups. `browser` in the base class stays the opener, while
// `created` lists every browser in order of creation.
class PopupClient : public RecordingClient {
 public:
  bool cancel_popups = true;
  std::vector<std::string> popups;
  std::vector<CefRefPtr<CefBrowser>> created;

  bool OnBeforePopup(CefRefPtr<CefBrowser> b,
                     CefRefPtr<CefFrame> frame,
                     const CefString& url,
                     const CefString& name,
                     cef_window_open_disposition_t disposition,
                     bool user_gesture,
                     const CefPopupFeatures& features,
                     CefWindowInfo& info,
                     CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue>& extra,
                     bool* no_js) override {
    // Recorded as "url|name|disposition", also for popups that are then cancelled.
    popups.push_back(url.ToString() + "|" + name.ToString() + "|" +
                     std::to_string(disposition));
    // True cancels the popup, so no browser is created for it.
    return cancel_popups;
  }
  void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
    created.push_back(b);
    // Only the first browser reaches the base class; otherwise a popup would take the opener's
    // place.
    if (!browser)
      RecordingClient::OnAfterCreated(b);
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> b) override {
    // A popup's close is kept from the base class, which would otherwise take it for the opener's.
    if (browser && b->IsSame(browser))
      RecordingClient::OnBeforeClose(b);
  }

 private:
  IMPLEMENT_REFCOUNTING(PopupClient);
};

// GoogleTest builds a new fixture for each test, so every test has its own server and responses
// set in one do not carry over.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.SetResponse("/w.html", HttpTestResponse::Make(
                                       200, "<title>W</title>x", "text/html"));
  }
  void Open(CefRefPtr<RecordingClient> client) {
    ASSERT_TRUE(testing::OpenBrowser(client, server_.url("/w.html")));
    // Waits for the end of the load, so tests start with a finished page and with one LoadEnd for
    // it already recorded.
    ASSERT_TRUE(RunUntil([&] {
      return client->Has("LoadEnd:" + server_.url("/w.html") + ":200");
    }));
  }
  // As the user's own input: gives the page its user activation.
  void Click(CefRefPtr<CefBrowser> b) {
    auto* impl = dynamic_cast<BrowserImpl*>(b.get());
    // The callbacks share ownership of the counter, so an answer that comes after the wait has
    // given up still writes to live memory. It is atomic because the answers may arrive on another
    // thread.
    auto answered = std::make_shared<std::atomic<int>>(0);
    // A click is a press and a release, sent as two commands; hence the wait for two answers.
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      impl->Send("Input.dispatchMouseEvent",
                 {{"type", type},
                  {"x", 5},
                  {"y", 5},
                  {"button", "left"},
                  {"clickCount", 1}},
                 [answered](const DevToolsResult&) { ++*answered; });
    }
    ASSERT_TRUE(RunUntil([&] { return *answered == 2; }));
  }
  // Scripts of one frame run in order: once this query arrives, everything
  // run in the page before it (the close objection included) is in place.
  void Settle(CefRefPtr<RecordingClient> client, const std::string& tag) {
    // The tag goes into a single-quoted script string, so it must not contain a quote. It should
    // also differ from earlier requests, or Find could match an old one.
    client->browser->GetMainFrame()->ExecuteJavaScript(
        "cefQuery({request:'" + tag + "'})", "", 0);
    ASSERT_TRUE(RunUntil([&] { return client->Find(tag) != nullptr; }));
  }
  HttpTestServer server_;
};

TEST_F(WindowTest, BoundsAndStates) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  Open(client);
  SetWindowBounds(client->browser, CefRect(40, 30, 640, 480));
  // Takes the value of `ok`, so a failed read makes the wait run out instead of comparing empty
  // bounds.
  bool got = false;
  WindowBounds bounds;
  GetWindowBounds(client->browser, [&](bool ok, const WindowBounds& b) {
    got = ok;
    bounds = b;
  });
  ASSERT_TRUE(RunUntil([&] { return got; }));
  EXPECT_EQ(CefRect(40, 30, 640, 480), bounds.rect);
  EXPECT_EQ(WindowState::kNormal, bounds.state);
  EXPECT_NE(0u, client->browser->GetHost()->GetWindowHandle());
  EXPECT_TRUE(testing::CloseBrowser(client));
}

TEST_F(WindowTest, UserCloseIsAnsweredByTheCloseHandler) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  Open(client);
  int asked = 0;
  bool allow = false;
  // `allow` is captured by reference, so changing it later changes the answer without setting a
  // new handler.
  SetWindowCloseHandler(client->browser, [&](CefRefPtr<CefBrowser>) {
    ++asked;
    return allow;
  });
  Settle(client, "armed");
  // Chromium lets a page object to being closed only after the user has interacted with it, so
  // without this click the handler would not be asked.
  Click(client->browser);
  // What the window's close button does: ask the page to close.
  auto* impl = dynamic_cast<BrowserImpl*>(client->browser.get());
  impl->Send("Page.close", Json::object());
  ASSERT_TRUE(RunUntil([&] { return asked == 1; }));
  // Kept open: the page still answers.
  client->browser->GetMainFrame()->ExecuteJavaScript(
      "cefQuery({request:'alive'})", "", 0);
  ASSERT_TRUE(RunUntil([&] { return client->Find("alive") != nullptr; }));
  EXPECT_FALSE(client->closed);

  allow = true;
  impl->Send("Page.close", Json::object());
  ASSERT_TRUE(RunUntil([&] { return client->closed; }));
  // One question per attempt: the refused close and the allowed one.
  EXPECT_EQ(2, asked);
}

TEST_F(WindowTest, HostCloseAndNavigationDoNotAskTheCloseHandler) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  Open(client);
  int asked = 0;
  SetWindowCloseHandler(client->browser, [&](CefRefPtr<CefBrowser>) {
    ++asked;
    // Refuses every close. If the host's own CloseBrowser did ask, the browser would stay open and
    // the wait for `closed` below would fail.
    return false;
  });
  Settle(client, "armed");
  Click(client->browser);
  client->browser->Reload();
  ASSERT_TRUE(RunUntil([&] {
    // Open already recorded the first LoadEnd, so the reload is done when the count reaches 2.
    return std::count(client->events.begin(), client->events.end(),
                      "LoadEnd:" + server_.url("/w.html") + ":200") == 2;
  }));
  // The reload brought a new document without user activation, so it is clicked again; otherwise
  // the close below would prove nothing.
  Click(client->browser);
  client->browser->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(RunUntil([&] { return client->closed; }));
  EXPECT_EQ(0, asked);
}

TEST_F(WindowTest, FocusChangesOfTheWindowReachTheFocusHandler) {
  if (settings::IsSet("test_windowed"))
    GTEST_SKIP() << "without a window manager minimising keeps the focus";
  server_.SetResponse("/inner.html",
                      HttpTestResponse::Make(200, "<input id=i>", "text/html"));
  server_.SetResponse(
      "/outer.html",
      HttpTestResponse::Make(
          200, "<input id=o><iframe src=inner.html></iframe>", "text/html"));
  CefRefPtr<RecordingClient> client = new RecordingClient();
  ASSERT_TRUE(testing::OpenBrowser(client, server_.url("/outer.html")));
  ASSERT_TRUE(RunUntil([&] {
    return client->Has("LoadEnd:" + server_.url("/inner.html") + ":200") &&
           client->Has("LoadEnd:" + server_.url("/outer.html") + ":200");
  }));
  std::vector<bool> seen;
  // Removed however the test ends: it refers to this test's locals.
  std::shared_ptr<void> remove(nullptr, [&](void*) {
    // A shared_ptr calls its deleter even for a null pointer, which makes it a scope guard. It is
    // declared after `client` and `seen`, so it runs while both still exist.
    SetWindowFocusHandler(client->browser, nullptr);
    testing::CloseBrowser(client);
  });
  SetWindowFocusHandler(client->browser,
                        [&](CefRefPtr<CefBrowser> b, bool focused) {
                          EXPECT_TRUE(b->IsSame(client->browser));
                          seen.push_back(focused);
                        });
  client->browser->GetHost()->SetFocus(true);
  // Setting the handler may already have reported a state, so this waits for the latest value to
  // be true and not for a certain number of reports.
  ASSERT_TRUE(RunUntil([&] { return !seen.empty() && seen.back(); }));
  // The baseline for the counts below: if it is 1, the moves inside the page must leave 1,
  // minimising must make it 2 and restoring 3.
  const size_t focused_at = seen.size();

  // Focus moving into a frame of the page and back stays in the window.
  client->browser->GetMainFrame()->ExecuteJavaScript(
      "document.querySelector('iframe').contentDocument.getElementById('i')"
      ".focus();document.getElementById('o').focus();"
      "document.querySelector('iframe').contentDocument.getElementById('i')"
      ".focus();cefQuery({request:'inside'})",
      "", 0);
  ASSERT_TRUE(RunUntil([&] { return client->Find("inside") != nullptr; }));
  // The layer's focus checks went out before the query came in; once a later
  // command of the page is answered, their answers are in too.
  bool synced = false;
  // The flag is set through RunOnUI, so it turns true only after work queued for the UI earlier,
  // such as the handling of the focus answers.
  dynamic_cast<BrowserImpl*>(client->browser.get())
      ->Send("Runtime.evaluate", {{"expression", "0"}},
             [&](const DevToolsResult&) { RunOnUI([&] { synced = true; }); });
  ASSERT_TRUE(RunUntil([&] { return synced; }));
  EXPECT_EQ(focused_at, seen.size());

  SetWindowState(client->browser, WindowState::kMinimized);
  ASSERT_TRUE(RunUntil([&] { return seen.size() == focused_at + 1; }));
  EXPECT_FALSE(seen.back());
  SetWindowState(client->browser, WindowState::kNormal);
  ASSERT_TRUE(RunUntil([&] { return seen.size() == focused_at + 2; }));
  EXPECT_TRUE(seen.back());

  // A handler set later learns the state at once.
  bool now = false;
  // Replaces the first handler. `now` is checked without waiting, so the state has to be reported
  // within the call itself.
  SetWindowFocusHandler(client->browser,
                        [&](CefRefPtr<CefBrowser>, bool f) { now = f; });
  EXPECT_TRUE(now);
}

TEST_F(WindowTest, PopupsGoThroughOnBeforePopup) {
  server_.SetResponse(
      "/pop.html",
      HttpTestResponse::Make(
          200, "<script>cefQuery({request:'in-popup'})</script>", "text/html"));
  CefRefPtr<PopupClient> client = new PopupClient();
  Open(client);
  std::string url = server_.url("/pop.html");
  // cancel_popups is still true here, so this window is reported but never opened.
  client->browser->GetMainFrame()->ExecuteJavaScript(
      "window.open('" + url + "','one')", "", 0);
  ASSERT_TRUE(RunUntil([&] { return client->popups.size() == 1; }));
  // window.open without a feature string counts as a new tab; the second call gives a width and
  // height and is reported as a popup.
  EXPECT_EQ(url + "|one|" + std::to_string(WOD_NEW_FOREGROUND_TAB),
            client->popups[0]);

  // Deciding on a popup holds nothing of its opener: a window.open run at
  // once after the one cancelled gets its window, and loads its page.
  client->cancel_popups = false;
  client->browser->GetMainFrame()->ExecuteJavaScript(
      "window.open('" + url + "','two','width=300,height=200')", "", 0);
  // The opener is the first entry, so the popup is created[1].
  ASSERT_TRUE(RunUntil([&] { return client->created.size() == 2; }));
  // Exactly one request: the cancelled popup must not have fetched the page.
  EXPECT_TRUE(
      RunUntil([&] { return server_.RequestsFor("/pop.html").size() == 1; }));
  CefRefPtr<CefBrowser> popup = client->created[1];
  EXPECT_TRUE(popup->IsPopup());
  EXPECT_NE(client->browser->GetIdentifier(), popup->GetIdentifier());
  EXPECT_EQ(url + "|two|" + std::to_string(WOD_NEW_POPUP), client->popups[1]);
  // The popup is closed first and by force. PopupClient does not count that as the opener's close,
  // so CloseBrowser below still waits for the right browser.
  popup->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(testing::CloseBrowser(client));
}

TEST_F(WindowTest, ZoomLevelScalesThePageAndStaysAcrossLoads) {
  CefRefPtr<RecordingClient> client = new RecordingClient();
  Open(client);
  // Chromium's zoom factor is 1.2 to the power of the level, so level 1.0 gives 1.2, the value the
  // page is expected to report.
  client->browser->GetHost()->SetZoomLevel(1.0);
  EXPECT_DOUBLE_EQ(1.0, client->browser->GetHost()->GetZoomLevel());
  const std::string report =
      "cefQuery({request:'zoom:'+getComputedStyle(document.documentElement)"
      ".zoom})";
  client->browser->GetMainFrame()->ExecuteJavaScript(report, "", 0);
  ASSERT_TRUE(RunUntil([&] { return client->Find("zoom:1.2") != nullptr; }));
  client->browser->Reload();
  ASSERT_TRUE(RunUntil([&] {
    return std::count(client->events.begin(), client->events.end(),
                      "LoadEnd:" + server_.url("/w.html") + ":200") == 2;
  }));
  // Drops the answer from before the reload, which would otherwise satisfy the next wait at once.
  client->queries.clear();
  client->browser->GetMainFrame()->ExecuteJavaScript(report, "", 0);
  ASSERT_TRUE(RunUntil([&] { return client->Find("zoom:1.2") != nullptr; }));
  EXPECT_TRUE(testing::CloseBrowser(client));
}

// Sends every download to `path`, which a test must set before the download starts, and records
// how each one ends.
class DownloadClient : public RecordingClient, public CefDownloadHandler {
 public:
  std::string path;
  std::vector<std::string> updates;
  std::string suggested;
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  void OnBeforeDownload(
      CefRefPtr<CefBrowser> b,
      CefRefPtr<CefDownloadItem> item,
      const CefString& name,
      CefRefPtr<CefBeforeDownloadCallback> callback) override {
    suggested = name;
    callback->Continue(path, true);
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser> b,
                         CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback> callback) override {
    // Progress updates are skipped, so a non-empty `updates` means that a download has finished,
    // one way or the other.
    if (item->IsComplete())
      updates.push_back("complete:" + item->GetFullPath().ToString() + ":" +
                        std::to_string(item->GetReceivedBytes()));
    if (item->IsInterrupted())
      updates.push_back(
          "interrupted:" + std::to_string(item->GetInterruptReason()) + ":" +
          item->GetFullPath().ToString());
  }

 private:
  IMPLEMENT_REFCOUNTING(DownloadClient);
};

// /notes.bin: an attachment of `size` bytes named notes.bin.
void ServeNotes(lorvan::HttpTestServer& server, size_t size) {
  HttpTestResponse file = HttpTestResponse::Make(200, std::string(size, 'z'),
                                                 "application/octet-stream");
  // "attachment" turns the navigation into a download, and the filename is what OnBeforeDownload
  // gets as the suggested name.
  file.headers.push_back(
      {"Content-Disposition", "attachment; filename=\"notes.bin\""});
  server.SetResponse("/notes.bin", file);
}

TEST_F(WindowTest, DownloadsLandWhereOnBeforeDownloadSays) {
  ServeNotes(server_, 5000);
  CefRefPtr<DownloadClient> client = new DownloadClient();
  // The process id keeps test programs running side by side out of each other's folders.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("lorvan-dl-" + std::to_string(getpid()));
  // The test does not create the folder, so the download has to do so. The file name differs from
  // the suggested notes.bin, which shows that the path given to Continue decides.
  client->path = (dir / "saved.bin").string();
  Open(client);
  client->browser->GetMainFrame()->LoadURL(server_.url("/notes.bin"));
  ASSERT_TRUE(RunUntil([&] { return !client->updates.empty(); }));
  EXPECT_EQ("notes.bin", client->suggested);
  // The 5000 is the size given to ServeNotes, checked both as bytes received and as the size on
  // disk.
  EXPECT_EQ("complete:" + client->path + ":5000", client->updates[0]);
  EXPECT_EQ(5000u, std::filesystem::file_size(client->path));
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(testing::CloseBrowser(client));
}

// A download that cannot be placed (its folder is a file) is reported
// interrupted, with why, never complete somewhere else.
TEST_F(WindowTest, ADownloadThatCannotBePlacedIsInterrupted) {
  ServeNotes(server_, 100);
  CefRefPtr<DownloadClient> client = new DownloadClient();
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("lorvan-dl-file-" + std::to_string(getpid()));
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // download starts. It has the name the folder would need, so saved.bin cannot be created beneath
  // it.
  std::ofstream(dir.string()) << "a file, not a folder";
  client->path = (dir / "saved.bin").string();
  Open(client);
  client->browser->GetMainFrame()->LoadURL(server_.url("/notes.bin"));
  ASSERT_TRUE(RunUntil([&] { return !client->updates.empty(); }));
  // The string ends in a bare colon because an interrupted download is expected to have an empty
  // full path.
  EXPECT_EQ("interrupted:" +
                std::to_string(CEF_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED) + ":",
            client->updates[0]);
  std::filesystem::remove(dir);
  EXPECT_TRUE(testing::CloseBrowser(client));
}

}  // namespace
}  // namespace lorvan::cef
