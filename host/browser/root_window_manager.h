// Owns the host's root windows.
#ifndef LORVAN_HOST_BROWSER_ROOT_WINDOW_MANAGER_H_
#define LORVAN_HOST_BROWSER_ROOT_WINDOW_MANAGER_H_

namespace client {

class RootWindowManager {
 public:
  // With terminate_when_all_windows_closed, closing the last window ends the
  // main message loop.
  explicit RootWindowManager(bool terminate_when_all_windows_closed);
  ~RootWindowManager();

  RootWindowManager(const RootWindowManager&) = delete;
  RootWindowManager& operator=(const RootWindowManager&) = delete;

 private:
  const bool terminate_when_all_windows_closed_;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_ROOT_WINDOW_MANAGER_H_
