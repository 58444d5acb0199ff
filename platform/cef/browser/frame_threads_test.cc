// Frames are the host's to use from any thread while DevTools events change
// them on UI. Run under ThreadSanitizer (the tsan build of `make check`) this
// shows unguarded frame state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/browser/testing/fake_chromium.h"

namespace lorvan::cef {
namespace {

using testing::RecordingClient;
using testing::RunUntil;

// Counts the main frame's navigations as they start on UI. The count is
// relaxed on purpose: the test thread paces itself by it without the count
// ordering anything the layer itself does not order.
class NavigationCountingClient : public RecordingClient {
 public:
  std::atomic<int> started{0};

  bool OnBeforeBrowse(CefRefPtr<CefBrowser> b,
                      CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request,
                      bool user_gesture,
                      bool is_redirect) override {
    if (frame->IsMain())
      started.fetch_add(1, std::memory_order_relaxed);
    return RecordingClient::OnBeforeBrowse(b, frame, request, user_gesture,
                                           is_redirect);
  }
};

TEST(FrameThreadsTest, LoadUrlAndGetParentFromAnotherThreadDuringNavigation) {
  FakeDevToolsTransport transport;
  FakeChromium chromium(transport);
  ASSERT_TRUE(testing::StartFrameworkOver(&transport));

  CefRefPtr<NavigationCountingClient> client = new NavigationCountingClient();
  ASSERT_TRUE(testing::OpenBrowser(client, "http://class.test/room"));
  ASSERT_TRUE(RunUntil(
      [&] { return client->Has("LoadEnd:http://class.test/room:200"); }));
  const std::string session = chromium.SessionOf(0);
  const std::string main_id = chromium.TargetOf(0);
  transport.EmitEvent(session, "Page.frameAttached",
                      {{"frameId", "F1"}, {"parentFrameId", main_id}});
  ASSERT_TRUE(RunUntil([&] { return client->browser->GetFrameCount() == 2u; }));
  CefRefPtr<CefFrame> main = client->browser->GetMainFrame();
  CefRefPtr<CefFrame> child;
  std::vector<int64_t> ids;
  client->browser->GetFrameIdentifiers(ids);
  for (int64_t id : ids) {
    if (id != main->GetIdentifier())
      child = client->browser->GetFrame(id);
  }
  ASSERT_TRUE(child);

  // Each navigation of the main frame re-reads its session on UI, and each
  // commit of the child re-sets its parent. This thread asks for the next
  // load and the child's parent while UI is in the middle of the last load.
  constexpr int kLoads = 40;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<int> wrong_parent{0};
  const int before = client->started.load();
  std::thread host([&] {
    for (int i = 0; i < kLoads && !stop; ++i) {
      transport.EmitEvent(
          session, "Page.frameNavigated",
          {{"frame",
            {{"id", "F1"}, {"parentId", main_id}, {"url", "about:blank"}}}});
      main->LoadURL("http://class.test/page" + std::to_string(i));
      while (client->started.load(std::memory_order_relaxed) <= before + i &&
             !stop)
        std::this_thread::yield();
      CefRefPtr<CefFrame> parent = child->GetParent();
      if (!parent || parent->GetIdentifier() != main->GetIdentifier())
        ++wrong_parent;
    }
    done = true;
  });
  const std::string last =
      "LoadEnd:http://class.test/page" + std::to_string(kLoads - 1) + ":200";
  bool loaded = RunUntil([&] { return done && client->Has(last); });
  stop = true;
  host.join();
  EXPECT_TRUE(loaded);
  EXPECT_EQ(0, wrong_parent.load());
  EXPECT_EQ(kLoads + 1,
            static_cast<int>(transport.CommandsNamed("Page.navigate").size()));

  EXPECT_TRUE(testing::CloseBrowser(client));
  testing::StopFramework();
}

}  // namespace
}  // namespace lorvan::cef
