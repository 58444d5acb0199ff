/*
 * Takes two inhibitors over D-Bus and gives them back, each tied to something the process keeps
 * open: the session connection for the screen saver, a file descriptor for logind. DisableSleep
 * takes whichever of the two is missing and Release drops what is held, both under one mutex. Get
 * picks the blocker that callers see, a test override first and otherwise one instance made on
 * first use.
 */
#include "platform/desktop/sleep_blocker.h"

#include <unistd.h>

#include "platform/desktop/bus_connection.h"

namespace lorvan::desktop {

namespace {

constexpr char kApplication[] = "Lorvan";
constexpr char kReason[] = "Chrome Remote Desktop connection active";
constexpr int kCallTimeoutMs = 3000;

// Function-local statics, built on first use, so a blocker can be installed or fetched even while
// other globals are still being constructed.
std::mutex& OverrideMutex() {
  static std::mutex m;
  return m;
}
SleepBlocker*& Override() {
  static SleepBlocker* blocker = nullptr;
  return blocker;
}

// False when the service is not there.
bool InhibitScreenSaver(BusConnection* bus, uint32_t* cookie_out) {
  DBusMessage* call = dbus_message_new_method_call(
      "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
      "org.freedesktop.ScreenSaver", "Inhibit");
  if (!call)
    return false;
  const char* app = kApplication;
  const char* reason = kReason;
  dbus_message_append_args(call, DBUS_TYPE_STRING, &app, DBUS_TYPE_STRING,
                           &reason, DBUS_TYPE_INVALID);
  MessagePtr reply(bus->Call(call, kCallTimeoutMs));
  dbus_uint32_t cookie = 0;
  // A missing reply and one without a uint32 both count as failure, and cookie_out is then left as
  // it was.
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32,
                                       &cookie, DBUS_TYPE_INVALID)) {
    return false;
  }
  *cookie_out = cookie;
  return true;
}

void UnInhibitScreenSaver(BusConnection* bus, uint32_t cookie) {
  DBusMessage* call = dbus_message_new_method_call(
      "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
      "org.freedesktop.ScreenSaver", "UnInhibit");
  if (!call)
    return;
  dbus_uint32_t value = cookie;
  dbus_message_append_args(call, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
  MessagePtr reply(bus->Call(call, kCallTimeoutMs));
}

// Returns the inhibitor's fd, or -1.
int InhibitIdle() {
  // The bus connection ends with this function; the inhibitor lives on in the returned descriptor
  // alone.
  std::unique_ptr<BusConnection> bus = BusConnection::Open(BusKind::kSystem);
  if (!bus)
    return -1;
  DBusMessage* call = dbus_message_new_method_call(
      "org.freedesktop.login1", "/org/freedesktop/login1",
      "org.freedesktop.login1.Manager", "Inhibit");
  if (!call)
    return -1;
  const char* what = "idle";
  const char* who = kApplication;
  const char* why = kReason;
  const char* mode = "block";
  dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING,
                           &who, DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING,
                           &mode, DBUS_TYPE_INVALID);
  MessagePtr reply(bus->Call(call, kCallTimeoutMs));
  int fd = -1;
  if (!reply || !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UNIX_FD,
                                       &fd, DBUS_TYPE_INVALID)) {
    return -1;
  }
  return fd;  // ours: libdbus hands out a duplicate
}

}  // namespace

SleepBlocker& SleepBlocker::Get() {
  {
    // The lock covers the lookup of the pointer, not the calls made later on the blocker.
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (Override())
      return *Override();
  }
  static BusSleepBlocker* blocker = new BusSleepBlocker;
  return *blocker;
}

void SleepBlocker::SetForTesting(SleepBlocker* blocker) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  Override() = blocker;
}

BusSleepBlocker::BusSleepBlocker() = default;

BusSleepBlocker::~BusSleepBlocker() {
  std::lock_guard<std::mutex> lock(mutex_);
  Release();
}

void BusSleepBlocker::DisableSleep(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enable) {
    Release();
    return;
  }
  // The two halves are tried separately: if the first call got the cookie but no logind
  // descriptor, a second call skips this block and asks logind alone.
  if (!session_) {
    std::unique_ptr<BusConnection> bus = BusConnection::Open(BusKind::kSession);
    if (bus && InhibitScreenSaver(bus.get(), &cookie_))
      session_ = std::move(bus);
  }
  if (idle_fd_ < 0)
    idle_fd_ = InhibitIdle();
}

bool BusSleepBlocker::holds_display_inhibitor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_ != nullptr;
}

bool BusSleepBlocker::holds_idle_inhibitor() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_fd_ >= 0;
}

// Callers hold mutex_, which is not recursive. Clearing session_ and idle_fd_ makes a second call
// do nothing.
void BusSleepBlocker::Release() {
  if (session_) {
    // The cookie goes back over the connection that obtained it, so this must come before the
    // reset.
    UnInhibitScreenSaver(session_.get(), cookie_);
    session_.reset();
    cookie_ = 0;
  }
  if (idle_fd_ >= 0) {
    close(idle_fd_);
    idle_fd_ = -1;
  }
}

}  // namespace lorvan::desktop
