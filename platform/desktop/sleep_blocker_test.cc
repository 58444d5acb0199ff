/*
 * Checks BusSleepBlocker with no bus to reach and against a private bus where one fake answers for
 * both the screen saver and logind. The fake hands out a fixed cookie and the write end of a pipe,
 * keeping the read end, so end of file there shows that the blocker closed its descriptor. Its
 * handler runs on the service's thread, while the test reads what it stored after the blocker's
 * calls have returned.
 */
#include "platform/desktop/sleep_blocker.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/desktop/testing/test_support.h"

namespace lorvan::desktop {
namespace {

using testing::FakeBusService;
using testing::PrivateBus;

TEST(SleepBlockerTest, WithoutABusFailsQuietly) {
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "");
  // A socket path that does not exist makes the connection attempt fail instead of reaching the
  // machine's real system bus.
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  BusSleepBlocker blocker;
  blocker.DisableSleep(true);
  EXPECT_FALSE(blocker.holds_display_inhibitor());
  EXPECT_FALSE(blocker.holds_idle_inhibitor());
  blocker.DisableSleep(false);
}

// The screen saver and logind, played by one fake on a private bus.
class FakeInhibitServices {
 public:
  // The service thread is stopped first, because its handler may still be storing idle_read_fd_.
  ~FakeInhibitServices() {
    service_.Stop();
    if (idle_read_fd_ >= 0)
      close(idle_read_fd_);
  }
  bool Start(const std::string& address) {
    return service_.Start(
        address, {"org.freedesktop.ScreenSaver", "org.freedesktop.login1"},
        [this](DBusConnection* c, DBusMessage* m) { return Handle(c, m); });
  }
  FakeBusService& service() { return service_; }
  int idle_read_fd() const { return idle_read_fd_; }
  uint32_t released_cookie() const { return released_cookie_; }
  std::string idle_what() const { return idle_what_; }

 private:
  // Returning false leaves the call to FakeBusService, which answers it with an unknown-method
  // error; true means a reply was sent here.
  bool Handle(DBusConnection* c, DBusMessage* m) {
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver",
                                    "Inhibit")) {
      reply = dbus_message_new_method_return(m);
      dbus_uint32_t cookie = 4711;
      dbus_message_append_args(reply, DBUS_TYPE_UINT32, &cookie,
                               DBUS_TYPE_INVALID);
    } else if (dbus_message_is_method_call(m, "org.freedesktop.ScreenSaver",
                                           "UnInhibit")) {
      dbus_uint32_t cookie = 0;
      dbus_message_get_args(m, nullptr, DBUS_TYPE_UINT32, &cookie,
                            DBUS_TYPE_INVALID);
      // Stored before the reply is sent, so it is there once the blocker's call returns.
      released_cookie_ = cookie;
      reply = dbus_message_new_method_return(m);
    } else if (dbus_message_is_method_call(m, "org.freedesktop.login1.Manager",
                                           "Inhibit")) {
      const char *what, *who, *why, *mode;
      dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &what,
                            DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                            DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
      idle_what_ = std::string(what) + "/" + mode;
      int fds[2];
      if (pipe(fds) != 0)
        return false;
      idle_read_fd_ = fds[0];
      reply = dbus_message_new_method_return(m);
      dbus_message_append_args(reply, DBUS_TYPE_UNIX_FD, &fds[1],
                               DBUS_TYPE_INVALID);
      close(fds[1]);  // the message holds its own copy
    }
    if (!reply)
      return false;
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);
    return true;
  }

  FakeBusService service_;
  int idle_read_fd_ = -1;
  uint32_t released_cookie_ = 0;
  std::string idle_what_;
};

// Waits up to 20 seconds for the pipe to become readable or hang up. A read of 0 means no write
// end is open anywhere; a byte or a timeout gives false.
bool WriteEndClosed(int read_fd) {
  pollfd p{read_fd, POLLIN, 0};
  if (poll(&p, 1, 20000) != 1)
    return false;
  char c;
  return read(read_fd, &c, 1) == 0;
}

TEST(SleepBlockerTest, HoldsOnePairOfInhibitorsAndReleasesThem) {
  PrivateBus bus;
  LORVAN_START_OR_SKIP(bus);
  FakeInhibitServices fake;
  ASSERT_TRUE(fake.Start(bus.address()));
  // PrivateBus::Start has already set the session address; pointing the system address at the same
  // bus lets the one fake receive both calls.
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());

  BusSleepBlocker blocker;
  blocker.DisableSleep(true);
  EXPECT_TRUE(blocker.holds_display_inhibitor());
  EXPECT_TRUE(blocker.holds_idle_inhibitor());
  // Enabling again takes nothing more (the first pair would leak).
  blocker.DisableSleep(true);
  EXPECT_EQ(fake.service().CountCalls("org.freedesktop.ScreenSaver.Inhibit"),
            1u);
  EXPECT_EQ(fake.service().CountCalls("org.freedesktop.login1.Manager.Inhibit"),
            1u);
  EXPECT_EQ(fake.idle_what(), "idle/block");

  blocker.DisableSleep(false);
  EXPECT_FALSE(blocker.holds_display_inhibitor());
  EXPECT_FALSE(blocker.holds_idle_inhibitor());
  EXPECT_EQ(fake.service().CountCalls("org.freedesktop.ScreenSaver.UnInhibit"),
            1u);
  EXPECT_EQ(fake.released_cookie(), 4711u);
  ASSERT_GE(fake.idle_read_fd(), 0);
  EXPECT_TRUE(WriteEndClosed(fake.idle_read_fd()));

  blocker.DisableSleep(false);  // nothing held: nothing sent
  // The three are the two Inhibit calls and one UnInhibit; letting go of the logind inhibitor is a
  // close and sends no call.
  EXPECT_EQ(fake.service().calls().size(), 3u);
}

}  // namespace
}  // namespace lorvan::desktop
