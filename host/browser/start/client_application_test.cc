/*
 * Runs the delegate and the application object against hooks that record their calls. The hooks
 * are static and capture locals of the test by reference, so each test clears them before those
 * locals go. The signal test drives the whole path, from a raised signal through the watcher
 * thread to the forced closing on the main loop.
 */
#include "host/browser/start/client_application.h"

#include <signal.h>

#include "gtest/gtest.h"
#include "host/shared/main_message_loop_std.h"
#include "platform/cef/runtime/cef_task.h"

namespace client {
namespace {

TEST(ClientApplicationTest, LaunchTextLosesItsSchemeShortOnesAreIgnored) {
  std::vector<std::string> handed;
  ClientAppDelegate::SetLaunchHandlerForTesting(
      [&](const std::string& text) { handed.push_back(text); });
  ClientAppDelegate delegate(true, false);
  for (const char* url :
       {"", "lorv", "lorvn://", "lorvn://u", "lorvn://urlpath=x"})
    delegate.HandleURLEvent(url);
  ClientAppDelegate::SetLaunchHandlerForTesting({});
  EXPECT_EQ(handed, (std::vector<std::string>{"u", "urlpath=x"}));
}

TEST(ClientApplicationTest, CreatesTheWindowWithItsFlags) {
  std::vector<std::pair<bool, bool>> made;
  ClientAppDelegate::SetWindowCreator(
      [&](const ClientAppDelegate::WindowRequest& r) {
        made.emplace_back(r.with_controls, r.with_osr);
      });
  ClientAppDelegate plain(false, false);
  ClientAppDelegate osr(true, true);
  plain.CreateApplication();
  osr.CreateApplication();
  ClientAppDelegate::SetWindowCreator({});
  EXPECT_EQ(made,
            (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}));
  // The last delegate to call CreateApplication is the registered one.
  EXPECT_EQ(ClientApplication::sharedApplication()->delegate(), &osr);
}

// SIGTERM and SIGINT close the windows, on the main thread, with force;
// here closing ends the loop.
TEST(ClientApplicationTest, TerminationSignalsCloseAllWindows) {
  // The second pass also shows that watching can start again after a stop.
  for (int signo : {SIGTERM, SIGINT}) {
    cef_runtime::StartThreads();
    {
      MainMessageLoopStd loop;
      ClientAppDelegate delegate(true, false);
      ClientApplication* application = ClientApplication::sharedApplication();
      application->SetDelegate(&delegate);
      std::vector<bool> forced;
      ClientAppDelegate::SetWindowCloser([&](bool force) {
        EXPECT_TRUE(loop.RunsTasksOnCurrentThread());
        forced.push_back(force);
        loop.Quit();
      });
      application->WatchTerminationSignals();
      // Raised before Run(), but the loop object exists already, so the watcher can post the
      // closing to it.
      raise(signo);
      EXPECT_EQ(loop.Run(), 0);
      // Joins the watcher while the loop and the delegate are still alive.
      application->StopWatchingTerminationSignals();
      ClientAppDelegate::SetWindowCloser({});
      application->SetDelegate(nullptr);
      // A signal asks the process to end: no window may keep it.
      EXPECT_EQ(forced, std::vector<bool>{true});
      EXPECT_TRUE(TerminationRequested());
    }
    cef_runtime::StopThreads();
  }
}

}  // namespace
}  // namespace client
