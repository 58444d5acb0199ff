// A window manager for tests on Xvfb, which has none: on a connection and
// thread of its own it maps what asks to be mapped (and gives it the focus),
// carries out configure requests, and answers the EWMH/ICCCM state requests
// a toolkit sends (_NET_WM_STATE maximised and full screen, WM_CHANGE_STATE
// iconic, _NET_ACTIVE_WINDOW) by setting the properties and geometry a
// real one would, so the client sees its states change.
#ifndef LORVAN_PLATFORM_DESKTOP_TESTING_MINI_WINDOW_MANAGER_H_
#define LORVAN_PLATFORM_DESKTOP_TESTING_MINI_WINDOW_MANAGER_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace lorvan::desktop::testing {

class MiniWindowManager {
 public:
  MiniWindowManager() = default;
  ~MiniWindowManager();
  // On $DISPLAY; false when another manager runs or there is no display.
  bool Start();

  // Requests seen, in order: "maximize+", "maximize-", "fullscreen+",
  // "fullscreen-", "iconify", "activate", "map".
  std::vector<std::string> requests();

 private:
  void Run();
  void Handle(const void* event);
  void SetState(uint32_t window);
  void Configure(uint32_t window, int x, int y, int width, int height);

  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  int screen_width_ = 0, screen_height_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  // The manager thread's own.
  struct Client {
    bool maximized = false, fullscreen = false, iconic = false;
    int x = 0, y = 0, width = 0, height = 0;  // before maximise/full screen
  };
  std::map<uint32_t, Client> clients_;
  std::map<std::string, uint32_t> atoms_;
};

}  // namespace lorvan::desktop::testing

#endif  // LORVAN_PLATFORM_DESKTOP_TESTING_MINI_WINDOW_MANAGER_H_
