// The first document of a start, again and again: it is always intercepted
// (served by the client's resource handler, at a host no network knows) and
// its first script always finds the router's page function in place.
// Each round starts Chromium afresh, as a start of the client does.
#include <gtest/gtest.h>

#include <string>

#include "platform/cef/browser/cef_resource_manager.h"
#include "platform/cef/browser/testing/browser_test_util.h"

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

constexpr int kStarts = 200;

class ManagedClient : public RecordingClient, public CefResourceRequestHandler {
 public:
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();

  CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
      CefRefPtr<CefBrowser> b,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      bool is_navigation,
      bool is_download,
      const CefString& initiator,
      bool& disable_default_handling) override {
    return this;
  }
  cef_return_value_t OnBeforeResourceLoad(
      CefRefPtr<CefBrowser> b,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      CefRefPtr<CefRequestCallback> callback) override {
    return manager->OnBeforeResourceLoad(b, frame, request, callback);
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> b,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request) override {
    return manager->GetResourceHandler(b, frame, request);
  }

 private:
  IMPLEMENT_REFCOUNTING(ManagedClient);
};

TEST(FirstDocumentTest, InterceptedWithThePageScriptsAtEveryStart) {
  int good = 0;
  std::string failures;
  for (int start = 0; start < kStarts; ++start) {
    ASSERT_TRUE(testing::StartFramework()) << "start " << start;
    CefRefPtr<ManagedClient> client = new ManagedClient();
    client->manager->AddContentProvider(
        "http://lorvan.internal/first.html",
        "<script>cefQuery({request: 'first ' + typeof cefQuery});</script>",
        "text/html", 0, "");
    client->on_query = [](const RecordingClient::Query&) { return true; };
    const bool opened =
        testing::OpenBrowser(client, "http://lorvan.internal/first.html");
    if (opened && RunUntil([&] { return client->Find("first function"); },
                           std::chrono::seconds(10))) {
      ++good;
    } else {
      failures += " " + std::to_string(start);
      if (!client->errors.empty())
        failures += " (" + client->errors.front().text + ")";
      for (const std::string& e : client->events)
        failures += " [" + e + "]";
      for (const std::string& c : client->console)
        failures += " {" + c + "}";
    }
    if (opened) {
      EXPECT_TRUE(testing::CloseBrowser(client));
    }
    testing::StopFramework();
  }
  EXPECT_EQ(good, kStarts) << "failed at" << failures;
}

}  // namespace
}  // namespace lorvan::cef
