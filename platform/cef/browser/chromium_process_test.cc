/*
 * Runs the launcher against a real Chromium and checks start-up, commands and how the process
 * ends. The first test sends commands over the pipe through a blocking helper and then kills the
 * browser, the second only drops the pipe, and the third starts programs that cannot work.
 * Replies, the disconnect and the exit arrive through callbacks, so they reach the test body by
 * promise or by a mutex and condition variable. The pipe is taken after Start has succeeded and is
 * destroyed before its ChromiumProcess.
 */
#include "platform/cef/browser/chromium_process.h"

#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

namespace lorvan::cef {
namespace {

// The program and profile folder stay empty, so Chromium is looked up by the launcher and each
// start gets a fresh profile.
ChromiumLaunchOptions TestOptions() {
  ChromiumLaunchOptions options;
  options.headless = true;
  options.end_with_parent = true;
  options.switches = {{"disable-gpu", ""}, {"disable-quic", ""}};
  return options;
}

// Blocks until the reply callback fills the promise, so it must not run on the thread that
// delivers replies. The callback may run only once, as a second set_value throws.
DevToolsResult Call(DevToolsTransport& t,
                    const std::string& method,
                    Json params = Json::object(),
                    const std::string& session = "") {
  // A promise can only be moved; sharing it keeps the lambda copyable, as std::function requires.
  auto p = std::make_shared<std::promise<DevToolsResult>>();
  auto f = p->get_future();
  t.SendCommand(session, method, std::move(params),
                [p](const DevToolsResult& r) { p->set_value(r); });
  return f.get();
}

// One Chromium for the whole program: it starts, answers commands on the
// browser endpoint and in an attached page session, and its death from
// outside is reported rather than waited on.
TEST(ChromiumProcessTest, LaunchRoundTripAndDeathFromOutside) {
  ChromiumProcess chromium;
  std::mutex mutex;
  std::condition_variable cv;
  // Reported statuses are 0 or more, so -1 means not reported yet.
  int exit_status = -1;
  bool disconnected = false;
  chromium.SetExitHandler([&](int status) {
    std::lock_guard<std::mutex> lock(mutex);
    exit_status = status;
    cv.notify_all();
  });
  std::string error;
  ASSERT_TRUE(chromium.Start(TestOptions(), &error)) << error;
  std::string profile = chromium.user_data_dir();
  EXPECT_TRUE(std::filesystem::is_directory(profile));
  auto pipe = chromium.TakeTransport();
  ASSERT_TRUE(pipe);
  pipe->SetDisconnectHandler([&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    disconnected = true;
    cv.notify_all();
  });

  DevToolsResult created =
      Call(*pipe, "Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(created.ok) << created.error_message;
  // With flatten, the page's commands use this same pipe, marked with the session id.
  DevToolsResult attached =
      Call(*pipe, "Target.attachToTarget",
           {{"targetId", created.result["targetId"]}, {"flatten", true}});
  ASSERT_TRUE(attached.ok) << attached.error_message;
  std::string session = attached.result["sessionId"];
  DevToolsResult eval =
      Call(*pipe, "Runtime.evaluate",
           {{"expression", "6*7"}, {"returnByValue", true}}, session);
  ASSERT_TRUE(eval.ok) << eval.error_message;
  EXPECT_EQ(42, eval.result["result"]["value"]);
  DevToolsResult bad = Call(*pipe, "No.such", Json::object());
  EXPECT_FALSE(bad.ok);
  EXPECT_LT(bad.error_code, 0);

  // A command in flight when Chromium dies fails instead of hanging.
  auto p = std::make_shared<std::promise<DevToolsResult>>();
  auto in_flight = p->get_future();
  ASSERT_EQ(0, kill(chromium.pid(), SIGKILL));
  // The script's promise never resolves and the bound is an hour, so only the disconnect can end
  // this wait soon.
  pipe->SendCommand(
      session, "Runtime.evaluate",
      {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}},
      [p](const DevToolsResult& r) { p->set_value(r); }, std::chrono::hours(1));
  EXPECT_EQ(kDevToolsDisconnected, in_flight.get().error_code);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The two reports may come in either order, so both are awaited.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30),
                            [&] { return disconnected && exit_status >= 0; }));
  }
  EXPECT_EQ(128 + SIGKILL, exit_status);
  EXPECT_TRUE(chromium.HasExited());
  pipe.reset();
}

// Nothing but the pipe ties Chromium to us: once it closes (our process
// gone, whichever way) Chromium ends by itself.
TEST(ChromiumProcessTest, EndsWhenItsPipeCloses) {
  ChromiumProcess chromium;
  std::string error;
  ASSERT_TRUE(chromium.Start(TestOptions(), &error)) << error;
  // No signal is sent here; status 0 below shows an orderly exit, where a SIGKILL would give 137.
  chromium.TakeTransport().reset();
  ASSERT_TRUE(chromium.WaitForExit(std::chrono::seconds(60)));
  EXPECT_EQ(0, chromium.exit_status());
}

TEST(ChromiumProcessTest, ProgramThatIsNoChromiumIsAClearError) {
  ChromiumProcess process;
  ChromiumLaunchOptions options = TestOptions();
  // Runs and exits at once without ever answering on the pipe, unlike the missing program below.
  options.program = "/bin/true";
  std::string error;
  EXPECT_FALSE(process.Start(options, &error));
  EXPECT_NE(std::string::npos, error.find("did not come up")) << error;
  EXPECT_TRUE(process.HasExited());

  ChromiumProcess missing;
  options.program = "/nonexistent/chromium";
  EXPECT_FALSE(missing.Start(options, &error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent/chromium")) << error;
}

}  // namespace
}  // namespace lorvan::cef
