// Which window a browser gets: Chromium's start window is an app window (the
// page alone); a browser that asks for controls gets a window with tabs and a
// toolbar instead, and the unused start window closes. Pages no browser
// asked for are closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/browser/testing/fake_chromium.h"

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_.OpenStartWindow();
    SetStartWindowIsAppForTesting(true);
    ASSERT_TRUE(testing::StartFrameworkOver(&transport_));
  }
  void TearDown() override {
    testing::StopFramework();
    SetStartWindowIsAppForTesting(false);
  }

  CefRefPtr<RecordingClient> Open(bool with_controls) {
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefWindowInfo info;
    info.with_controls = with_controls;
    EXPECT_TRUE(
        CefBrowserHost::CreateBrowser(info, client.get(), "http://class.test/",
                                      CefBrowserSettings(), nullptr, nullptr));
    EXPECT_TRUE(RunUntil([&] { return client->browser != nullptr; }));
    return client;
  }
  static BrowserImpl* Impl(CefRefPtr<RecordingClient> client) {
    return dynamic_cast<BrowserImpl*>(client->browser.get());
  }
  std::vector<std::string> Targets(const std::string& method) {
    std::vector<std::string> out;
    for (const auto& c : transport_.CommandsNamed(method)) {
      if (method == "Target.createTarget")
        out.push_back(c.params.value("newWindow", false) ? "new window"
                                                         : "tab");
      else
        out.push_back(c.params.value("targetId", ""));
    }
    return out;
  }

  FakeDevToolsTransport transport_;
  FakeChromium chromium_{transport_};
};

TEST_F(AppWindowTest, WithoutControlsTheStartWindowIsTaken) {
  CefRefPtr<RecordingClient> page = Open(false);
  EXPECT_EQ("T0", Impl(page)->target_id());
  EXPECT_TRUE(Impl(page)->app_window());
  EXPECT_TRUE(Targets("Target.createTarget").empty());

  // Later windows are new ones, with controls whatever was asked.
  CefRefPtr<RecordingClient> second = Open(false);
  EXPECT_FALSE(Impl(second)->app_window());
  EXPECT_EQ(std::vector<std::string>{"new window"},
            Targets("Target.createTarget"));
  EXPECT_TRUE(Targets("Target.closeTarget").empty());
  EXPECT_TRUE(testing::CloseBrowser(second));
  EXPECT_TRUE(testing::CloseBrowser(page));
}

TEST_F(AppWindowTest, WithControlsANewWindowReplacesTheStartWindow) {
  CefRefPtr<RecordingClient> admin = Open(true);
  EXPECT_NE("T0", Impl(admin)->target_id());
  EXPECT_FALSE(Impl(admin)->app_window());
  EXPECT_TRUE(Impl(admin)->with_controls());
  EXPECT_EQ(std::vector<std::string>{"new window"},
            Targets("Target.createTarget"));
  EXPECT_EQ(std::vector<std::string>{"T0"}, Targets("Target.closeTarget"));
  for (const std::string& t : Targets("Target.attachToTarget"))
    EXPECT_NE("T0", t);
  EXPECT_TRUE(testing::CloseBrowser(admin));
}

TEST_F(AppWindowTest, WithControlsTheStartWindowStaysWhenNoWindowOpens) {
  transport_.SetResponder(
      "Target.createTarget",
      [](const FakeDevToolsTransport::Command&) -> std::optional<Json> {
        return std::nullopt;
      });
  // Answered with failures: the page still gets a window.
  std::thread refuse([&] {
    for (size_t answered = 0; answered < 2; ++answered) {
      ASSERT_TRUE(
          transport_.WaitForCommand("Target.createTarget", answered + 1));
      transport_.Fail(
          transport_.CommandsNamed("Target.createTarget")[answered].id, -32000,
          "no window");
    }
  });
  CefRefPtr<RecordingClient> admin = Open(true);
  refuse.join();
  EXPECT_EQ("T0", Impl(admin)->target_id());
  EXPECT_TRUE(Targets("Target.closeTarget").empty());
  EXPECT_TRUE(testing::CloseBrowser(admin));
}

// A start window without app: the first browser always takes it, so it is
// attached at start, once, before any browser is asked for.
TEST(StartWindowTest, APlainStartWindowIsAttachedAtStartForTheFirstBrowser) {
  FakeDevToolsTransport transport;
  FakeChromium chromium(transport);
  chromium.OpenStartWindow();
  ASSERT_TRUE(testing::StartFrameworkOver(&transport));
  std::vector<FakeDevToolsTransport::Command> attached =
      transport.CommandsNamed("Target.attachToTarget");
  ASSERT_EQ(1u, attached.size());
  EXPECT_EQ("T0", attached[0].params.value("targetId", ""));

  CefRefPtr<RecordingClient> page = new RecordingClient();
  ASSERT_TRUE(testing::OpenBrowser(page, "http://class.test/"));
  ASSERT_TRUE(
      RunUntil([&] { return page->Has("LoadEnd:http://class.test/:200"); }));
  auto* impl = dynamic_cast<BrowserImpl*>(page->browser.get());
  ASSERT_TRUE(impl);
  EXPECT_EQ("T0", impl->target_id());
  EXPECT_EQ("S-T0", impl->session_id());
  EXPECT_EQ(1u, transport.CommandsNamed("Target.attachToTarget").size());
  EXPECT_TRUE(testing::CloseBrowser(page));
  testing::StopFramework();
}

// Records the links it is handed for a new tab.
class LinkClient : public RecordingClient {
 public:
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        const CefString& target_url,
                        cef_window_open_disposition_t disposition,
                        bool user_gesture) override {
    links.push_back(target_url.ToString() + ":" + std::to_string(disposition));
    return true;
  }
  std::vector<std::string> links;
};

// Chromium's own pages (its keys and menus open them) are closed as they
// appear; a web page among them is a link the user opened in a new tab,
// which the client gets as one. One without an address waits for it.
TEST_F(AppWindowTest, PagesNoBrowserAskedForAreClosed) {
  CefRefPtr<LinkClient> client = new LinkClient();
  ASSERT_TRUE(testing::OpenBrowser(client, "http://class.test/"));
  const std::string tab = std::to_string(WOD_NEW_FOREGROUND_TAB);
  const struct {
    const char* target;
    const char* url;
    const char* later_url;  // a targetInfoChanged, null none
    const char* link;       // handed to the client, null none
  } kCases[] = {
      {"N1", "chrome://newtab/", nullptr, nullptr},
      {"N2", "devtools://devtools/bundled/devtools_app.html", nullptr, nullptr},
      {"N3", "https://web.test/linked", nullptr, "https://web.test/linked"},
      {"N4", "", "http://web.test/later", "http://web.test/later"},
      {"N5", "about:blank", "chrome://history/", nullptr},
      {"N6", "", nullptr, nullptr},  // closed after a moment
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    client->links.clear();
    transport_.EmitEvent("", "Target.targetCreated",
                         {{"targetInfo",
                           {{"targetId", c.target},
                            {"type", "page"},
                            {"url", c.url},
                            {"attached", false}}}});
    if (c.later_url) {
      transport_.EmitEvent(
          "", "Target.targetInfoChanged",
          {{"targetInfo",
            {{"targetId", c.target}, {"type", "page"}, {"url", c.later_url}}}});
    }
    ASSERT_TRUE(RunUntil([&] {
      std::vector<std::string> closed = Targets("Target.closeTarget");
      return std::find(closed.begin(), closed.end(), c.target) != closed.end();
    }));
    if (c.link)
      EXPECT_EQ(std::vector<std::string>{c.link + (":" + tab)}, client->links);
    else
      EXPECT_TRUE(client->links.empty());
  }
  // Other kinds of target are parts of Chromium's windows, not pages.
  transport_.EmitEvent("", "Target.targetCreated",
                       {{"targetInfo",
                         {{"targetId", "W1"},
                          {"type", "service_worker"},
                          {"url", "https://web.test/sw.js"}}}});
  EXPECT_TRUE(testing::CloseBrowser(client));
  for (const std::string& t : Targets("Target.closeTarget"))
    EXPECT_NE("W1", t);
}

// A page that appears while a window of ours is being made may be that
// window: it waits for the answer, and only another page is closed.
TEST_F(AppWindowTest, APageThatAppearsWhileAWindowIsMadeWaitsForIt) {
  CefRefPtr<RecordingClient> page = Open(false);
  transport_.SetResponder(
      "Target.createTarget",
      [](const FakeDevToolsTransport::Command&) -> std::optional<Json> {
        return std::nullopt;
      });
  CefRefPtr<RecordingClient> second = new RecordingClient();
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(
      CefWindowInfo(), second.get(), "http://class.test/2",
      CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(transport_.WaitForCommand("Target.createTarget", 1));
  for (const char* target : {"T1", "X1"}) {
    transport_.EmitEvent("", "Target.targetCreated",
                         {{"targetInfo",
                           {{"targetId", target},
                            {"type", "page"},
                            {"url", "chrome://newtab/"},
                            {"attached", false}}}});
  }
  // Nothing is closed while the answer is out (an unasked page otherwise
  // goes at once).
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(Targets("Target.closeTarget").empty());
  transport_.Respond(transport_.CommandsNamed("Target.createTarget")[0].id,
                     {{"targetId", "T1"}});
  ASSERT_TRUE(RunUntil([&] { return second->browser != nullptr; }));
  EXPECT_EQ("T1", Impl(second)->target_id());
  ASSERT_TRUE(RunUntil([&] {
    return Targets("Target.closeTarget") == std::vector<std::string>{"X1"};
  }));
  EXPECT_TRUE(testing::CloseBrowser(second));
  EXPECT_TRUE(testing::CloseBrowser(page));
}

}  // namespace
}  // namespace lorvan::cef
