// The first document of a start, again and again: it is always intercepted
// (served by the client's resource handler, at a host no network knows) and
// its first script always finds the router's page function in place.
// Each round starts Chromium afresh, as a start of the client does.
#include <gtest/gtest.h>

#include <string>

#include "platform/cef/browser/testing/browser_test_util.h"

namespace lorvan::cef {
namespace {

using testing::ManagedClient;
using testing::RecordingClient;
using testing::RunUntil;

constexpr int kStarts = 200;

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
