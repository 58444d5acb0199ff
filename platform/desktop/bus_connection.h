// A private connection to the session or system message bus, closed when the
// object goes. Private so that a held inhibitor lives exactly as long as we
// want and so that the bus address is read afresh each time.
#ifndef LORVAN_PLATFORM_DESKTOP_BUS_CONNECTION_H_
#define LORVAN_PLATFORM_DESKTOP_BUS_CONNECTION_H_

#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace lorvan::desktop {

enum class BusKind { kSession, kSystem };

// The bus's address from the environment, else the usual socket when it
// exists; "" when there is none. Never starts a bus.
std::string BusAddress(BusKind kind);

class BusConnection {
 public:
  // Null when there is no bus or it cannot be reached.
  static std::unique_ptr<BusConnection> Open(BusKind kind);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  DBusConnection* get() const { return connection_; }

  // Sends `call` (consumed) and waits up to `timeout_ms` for the reply.
  // Returns the reply (the caller unrefs it), or null on any error.
  DBusMessage* Call(DBusMessage* call, int timeout_ms);

 private:
  explicit BusConnection(DBusConnection* connection)
      : connection_(connection) {}
  DBusConnection* connection_;
};

// Unrefs a message when leaving scope.
struct MessageUnref {
  void operator()(DBusMessage* m) const {
    if (m)
      dbus_message_unref(m);
  }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

}  // namespace lorvan::desktop

#endif  // LORVAN_PLATFORM_DESKTOP_BUS_CONNECTION_H_
