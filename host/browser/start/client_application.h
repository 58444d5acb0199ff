// The thin shell around the browser process: the application object that
// turns quitting (and SIGINT/SIGTERM) into an orderly closing of all
// windows, and the application delegate that creates the class-room window
// once the message loop runs and receives custom-URL launches.
#ifndef LORVAN_HOST_BROWSER_CLIENT_APPLICATION_H_
#define LORVAN_HOST_BROWSER_CLIENT_APPLICATION_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "host/shared/termination.h"

namespace client {

class ClientAppDelegate {
 public:
  // What creating the first window needs; the root window manager takes it.
  struct WindowRequest {
    bool with_controls = false;
    bool with_osr = false;
  };
  using WindowCreator = std::function<void(const WindowRequest&)>;
  // Closes every root window; `force` skips the windows' own veto.
  using WindowCloser = std::function<void(bool force)>;

  ClientAppDelegate(bool with_controls, bool with_osr);

  // Main thread, once the loop runs: creates the class-room window through
  // the window creator.
  void CreateApplication();
  // A custom-URL launch: the text less its scheme and "://" goes to the
  // bridge. A text no longer than that prefix is ignored.
  void HandleURLEvent(const std::string& url);
  // Closes all windows without force; a window may refuse (during a class).
  void TryToTerminateApplication();
  // Closes all windows whatever they say (a signal asks the process to end).
  void TerminateApplication();
  bool ApplicationShouldTerminate() const { return true; }

  bool with_controls() const { return with_controls_; }
  bool with_osr() const { return with_osr_; }

  // Who makes the first window and who closes them all (the start-up
  // sequence sets both from the root window manager).
  static void SetWindowCreator(WindowCreator creator);
  static void SetWindowCloser(WindowCloser closer);
  // Who receives the launch text (default: the bridge's DealProtocolStr);
  // tests only. An empty function restores the default.
  static void SetLaunchHandlerForTesting(
      std::function<void(const std::string&)> handler);

 private:
  const bool with_controls_;
  const bool with_osr_;
};

class ClientApplication {
 public:
  // The one application object; created on first use.
  static ClientApplication* sharedApplication();

  void SetDelegate(ClientAppDelegate* delegate) { delegate_ = delegate; }
  ClientAppDelegate* delegate() const { return delegate_; }

  bool isHandlingSendEvent() const { return handling_send_event_; }
  void setHandlingSendEvent(bool handling) { handling_send_event_ = handling; }

  // Does not quit by itself: asks the delegate to close all windows. Main
  // thread.
  void Terminate();
  // SIGINT or SIGTERM: the delegate closes all windows with force. Main
  // thread.
  void TerminateOnSignal();

  // From now on SIGINT and SIGTERM request termination at once (any stage
  // of start-up) and reach TerminateOnSignal on the main thread once there
  // is a main message loop (posted to it). When the client has not ended
  // 5 s after the first signal (a page in class keeps its window), or at a
  // second signal, the main message loop is left. Stop restores the
  // defaults.
  void WatchTerminationSignals();
  void StopWatchingTerminationSignals();

 private:
  ClientApplication() = default;
  // Leaves the main message loop, whatever the windows say. Any thread.
  void EndNow();

  ClientAppDelegate* delegate_ = nullptr;
  bool handling_send_event_ = false;
  std::thread signal_thread_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_CLIENT_APPLICATION_H_
