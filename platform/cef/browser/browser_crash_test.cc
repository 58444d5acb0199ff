// Renderer and Chromium deaths reach the handlers instead of hanging the
// host. A program of its own: it kills the Chromium it started.
#include <signal.h>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

TEST(BrowserCrashTest, RendererCrashThenChromiumKilledFromOutside) {
  ASSERT_TRUE(testing::StartFramework());
  HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse(
      "/a.html",
      HttpTestResponse::Make(200, "<script>cefQuery({request:'wait'})</script>",
                             "text/html"));
  CefRefPtr<RecordingClient> client = new RecordingClient();
  client->on_query = [](const RecordingClient::Query&) { return true; };
  ASSERT_TRUE(testing::OpenBrowser(client, server.url("/a.html")));
  ASSERT_TRUE(RunUntil([&] { return client->Find("wait") != nullptr; }));

  // The renderer dies: the handler hears of it and the query is dropped.
  client->browser->GetMainFrame()->LoadURL("chrome://crash");
  ASSERT_TRUE(RunUntil([&] {
    for (auto& e : client->events) {
      if (e.rfind("RendererGone:", 0) == 0)
        return true;
    }
    return false;
  }));
  EXPECT_EQ(1u, client->canceled.size());
  EXPECT_FALSE(client->closed);

  // The browser process dies: the browser closes as if its window went.
  int pid = LastChromiumPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(0, kill(pid, SIGKILL));
  ASSERT_TRUE(RunUntil([&] { return client->closed; }));
  EXPECT_TRUE(client->Has("DoClose"));
  EXPECT_FALSE(BrowserProcess::Get()->exit_reason().empty());
  // Nothing new can be started, and it says so at once.
  CefRefPtr<RecordingClient> late = new RecordingClient();
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(
      CefWindowInfo(), late.get(), server.url("/a.html"), CefBrowserSettings(),
      nullptr, nullptr));
  testing::StopFramework();
  EXPECT_EQ(-1, kill(pid, 0));
}

}  // namespace
}  // namespace lorvan::cef
