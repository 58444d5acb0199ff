// Cookies set through the framework reach the server with the next
// navigation, and their completions run on IO.
#include <atomic>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"
#include "platform/cef/browser/cef_cookie.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

// One object serves as the completion for both SetCookie and FlushStore, so the test can wait on a
// single set of counters. They are atomic because completions change them while the test thread
// polls them.
class CountingCallback : public CefSetCookieCallback,
                         public CefCompletionCallback {
 public:
  void OnComplete(bool success) override {
    // Once one completion has run off the IO thread the flag stays false, so a later correct one
    // cannot hide it.
    on_io = on_io && CefCurrentlyOn(TID_IO);
    (success ? ok : failed)++;
  }
  void OnComplete() override {
    on_io = on_io && CefCurrentlyOn(TID_IO);
    flushed++;
  }
  std::atomic<int> ok{0}, failed{0}, flushed{0};
  std::atomic<bool> on_io{true};

 private:
  IMPLEMENT_REFCOUNTING(CountingCallback);
};

// has_expires must be set for the date to count. The date, 11 April 2300, lies far ahead, so the
// cookie cannot expire during the test.
CefCookie Cookie(const std::string& name, const std::string& value) {
  CefCookie c;
  c.name = name;
  c.value = value;
  c.domain = "127.0.0.1";
  c.path = "/";
  c.has_expires = 1;
  c.expires.year = 2300;
  c.expires.month = 4;
  c.expires.day_of_month = 11;
  return c;
}

TEST(CookieTest, CookiesSetBeforeNavigationReachItsRequest) {
  ASSERT_TRUE(testing::StartFramework());
  HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse("/blank.html",
                     HttpTestResponse::Make(200, "blank", "text/html"));
  server.SetResponse("/page.html",
                     HttpTestResponse::Make(200, "page", "text/html"));

  CefRefPtr<CefCookieManager> manager =
      CefCookieManager::GetGlobalManager(nullptr);
  ASSERT_TRUE(manager);
  CefRefPtr<CountingCallback> done = new CountingCallback();
  std::string origin = "http://" + server.host_port();
  EXPECT_TRUE(manager->SetCookie(origin, Cookie("PHPSESSID", "tok"), done));
  EXPECT_TRUE(manager->SetCookie(origin, Cookie("sid", "s 1"), done));
  // The refused call must return false and must not reach the callback either: the checks below
  // expect two successes and no failures from three calls.
  EXPECT_FALSE(manager->SetCookie("not a url", Cookie("x", "y"), done));
  EXPECT_TRUE(manager->FlushStore(done));
  // Waiting here, before any browser opens, makes sure both cookies are stored when the navigation
  // starts.
  ASSERT_TRUE(RunUntil([&] { return done->ok == 2 && done->flushed == 1; }));
  EXPECT_TRUE(done->on_io);
  EXPECT_EQ(0, done->failed);

  CefRefPtr<RecordingClient> client = new RecordingClient();
  ASSERT_TRUE(testing::OpenBrowser(client, server.url("/page.html")));
  // The request list must be non-empty before its first element is read below.
  ASSERT_TRUE(
      RunUntil([&] { return !server.RequestsFor("/page.html").empty(); }));
  std::string sent = server.RequestsFor("/page.html")[0].Header("Cookie");
  // Searching for each pair leaves the order of the cookies in the header open.
  EXPECT_NE(std::string::npos, sent.find("PHPSESSID=tok")) << sent;
  EXPECT_NE(std::string::npos, sent.find("sid=s 1")) << sent;
  // Closing while the page may still load.
  EXPECT_TRUE(testing::CloseBrowser(client));
  testing::StopFramework();
}

}  // namespace
}  // namespace lorvan::cef
