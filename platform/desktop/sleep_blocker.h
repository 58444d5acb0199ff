// Keeping the display and the machine awake during a class: a screen-saver
// inhibitor on the session bus (display sleep) and a logind idle inhibitor
// on the system bus (idle sleep). Without a bus it fails quietly.
#ifndef LORVAN_PLATFORM_DESKTOP_SLEEP_BLOCKER_H_
#define LORVAN_PLATFORM_DESKTOP_SLEEP_BLOCKER_H_

#include <cstdint>
#include <memory>
#include <mutex>

namespace lorvan::desktop {

class BusConnection;

class SleepBlocker {
 public:
  virtual ~SleepBlocker() = default;
  // true: hold both inhibitors (each at most once, so repeated calls hold
  // nothing more); false: release what is held.
  virtual void DisableSleep(bool enable) = 0;

  // The process-wide blocker: a BusSleepBlocker unless a test replaced it.
  static SleepBlocker& Get();
  // Null goes back to the bus blocker. Not owned.
  static void SetForTesting(SleepBlocker* blocker);
};

class BusSleepBlocker : public SleepBlocker {
 public:
  BusSleepBlocker();
  ~BusSleepBlocker() override;  // releases what is held

  void DisableSleep(bool enable) override;

  bool holds_display_inhibitor() const;
  bool holds_idle_inhibitor() const;

 private:
  void Release();

  mutable std::mutex mutex_;
  // The screen saver drops an inhibitor when its caller's connection
  // closes, so the connection is kept while the cookie is held.
  std::unique_ptr<BusConnection> session_;
  uint32_t cookie_ = 0;
  int idle_fd_ = -1;  // logind holds the inhibitor while this stays open
};

}  // namespace lorvan::desktop

#endif  // LORVAN_PLATFORM_DESKTOP_SLEEP_BLOCKER_H_
