// The class-room window's own GTK window and the browser it holds, over a
// scripted Chromium, on Xvfb.
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/browser/window/main_message_loop_gtk.h"
#include "host/browser/window/native_window_gtk.h"
#include "platform/cef/browser/testing/browser_test_util.h"
#include "platform/cef/browser/testing/fake_chromium.h"
#include "platform/cef/runtime/cef_task.h"
#include "platform/desktop/testing/test_support.h"

namespace client {
namespace {

using lorvan::cef::FakeChromium;
using lorvan::cef::FakeDevToolsTransport;
using lorvan::cef::Json;
using lorvan::cef::testing::RecordingClient;
using lorvan::cef::testing::RunUntil;

// GTK's and GObject's complaints: a call on a widget that is gone.
class Complaints {
 public:
  Complaints() {
    for (const char* domain : kDomains) {
      ids_.push_back(g_log_set_handler(
          domain,
          static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL |
                                      G_LOG_LEVEL_WARNING),
          +[](const gchar* domain, GLogLevelFlags, const gchar* message,
              gpointer data) {
            *static_cast<std::string*>(data) +=
                std::string(domain) + ": " + message + "\n";
          },
          &seen_));
    }
  }
  ~Complaints() {
    for (size_t i = 0; i < ids_.size(); ++i)
      g_log_remove_handler(kDomains[i], ids_[i]);
  }
  const std::string& seen() const { return seen_; }

 private:
  static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib-GObject"};
  std::vector<guint> ids_;
  std::string seen_;
};

// Chromium's answers arrive while the window is closed and gone: the
// browser, still closing, must not call into it. A focus report asked for
// before the close is answered after it, and Chromium closes the target
// only after both.
TEST(GtkNativeWindowTest, ReportsAnsweredAfterTheCloseFindNoWindow) {
  lorvan::desktop::testing::VirtualDisplay xvfb;
  LORVAN_START_OR_SKIP(xvfb);
  ASSERT_TRUE(MainMessageLoopGtk::InitializeGtk());
  FakeDevToolsTransport transport;
  FakeChromium chromium(transport);
  // The focus question and the close are left for the test to answer.
  transport.SetResponder(
      "Runtime.evaluate",
      [](const FakeDevToolsTransport::Command& c) -> std::optional<Json> {
        if (c.params.value("expression", "") == "document.hasFocus()")
          return std::nullopt;
        return Json{{"result", {{"type", "undefined"}}}};
      });
  transport.SetResponder(
      "Target.closeTarget",
      [](const FakeDevToolsTransport::Command&) -> std::optional<Json> {
        return std::nullopt;
      });
  ASSERT_TRUE(lorvan::cef::testing::StartFrameworkOver(&transport));
  {
    CefRefPtr<RecordingClient> browser_client = new RecordingClient();
    ASSERT_TRUE(lorvan::cef::testing::OpenBrowser(browser_client,
                                                  "http://class.test/room"));
    ASSERT_TRUE(RunUntil([&] {
      return browser_client->Has("LoadEnd:http://class.test/room:200");
    }));
    const std::string session = chromium.SessionOf(0);

    Complaints complaints;
    auto window = std::make_unique<GtkNativeWindow>(true);
    window->AttachBrowser(browser_client->browser);
    // The page's focus moved: the browser asks where it is now.
    transport.EmitEvent(session, "Runtime.bindingCalled",
                        {{"name", "__lorvanPage"},
                         {"payload", "{\"t\":\"focus\"}"},
                         {"executionContextId", chromium.ContextOf(session)}});
    auto asked = [&]() -> int64_t {
      for (const auto& c : transport.CommandsNamed("Runtime.evaluate")) {
        if (c.params.value("expression", "") == "document.hasFocus()")
          return c.id;
      }
      return 0;
    };
    ASSERT_TRUE(RunUntil([&] { return asked() != 0; }));

    EXPECT_TRUE(window->PerformClose());
    window.reset();
    ASSERT_TRUE(RunUntil([&] {
      return !transport.CommandsNamed("Target.closeTarget").empty();
    }));
    transport.Respond(asked(),
                      {{"result", {{"type", "boolean"}, {"value", true}}}});
    transport.Drain();
    // The answer's UI task was posted before this one.
    bool after = false;
    CefPostTask(TID_UI, [&] { after = true; });
    ASSERT_TRUE(RunUntil([&] { return after; }));
    EXPECT_EQ(complaints.seen(), "");

    transport.EmitEvent("", "Target.targetDestroyed",
                        {{"targetId", chromium.TargetOf(0)}});
    transport.Respond(transport.CommandsNamed("Target.closeTarget")[0].id,
                      {{"success", true}});
    EXPECT_TRUE(RunUntil([&] { return browser_client->Has("BeforeClose"); }));
  }
  lorvan::cef::testing::StopFramework();
}

}  // namespace
}  // namespace client
