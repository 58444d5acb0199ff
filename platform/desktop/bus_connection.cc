/*
 * Finds a message bus from the environment or its usual socket paths, connects to it and registers
 * there. BusAddress feeds Open, which gives up with null at the first step that fails; Call then
 * uses the connection for blocking requests. The destructor closes the connection, so a pointer
 * taken from get() must not be used after the object goes.
 */
#include "platform/desktop/bus_connection.h"

#include <sys/stat.h>

#include <cstdlib>

namespace lorvan::desktop {

namespace {

bool IsSocket(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string BusAddress(BusKind kind) {
  if (kind == BusKind::kSession) {
    // Set but empty means no bus (libdbus would otherwise try to launch one).
    if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      return env;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
      std::string socket = std::string(runtime) + "/bus";
      // An empty or relative directory is passed over; empty would otherwise probe /bus. With
      // /run/user/1000 the address is unix:path=/run/user/1000/bus.
      if (runtime[0] == '/' && IsSocket(socket))
        return "unix:path=" + socket;
    }
    return {};
  }
  if (const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
    return env;
  for (const char* socket :
       {"/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"}) {
    if (IsSocket(socket))
      return std::string("unix:path=") + socket;
  }
  return {};
}

std::unique_ptr<BusConnection> BusConnection::Open(BusKind kind) {
  std::string address = BusAddress(kind);
  if (address.empty())
    return nullptr;
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection =
      dbus_connection_open_private(address.c_str(), &error);
  if (!connection) {
    dbus_error_free(&error);
    return nullptr;
  }
  // A lost bus must never end the client.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  // Opening a private connection does not register it, and the bus gives out the unique name only
  // on registration.
  if (!dbus_bus_register(connection, &error)) {
    dbus_error_free(&error);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
  }
  return std::unique_ptr<BusConnection>(new BusConnection(connection));
}

BusConnection::~BusConnection() {
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

DBusMessage* BusConnection::Call(DBusMessage* call, int timeout_ms) {
  if (!call)
    return nullptr;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(
      connection_, call, timeout_ms, &error);
  // Sending does not take over our reference, so it is dropped here whether or not a reply came.
  dbus_message_unref(call);
  if (!reply)
    dbus_error_free(&error);
  return reply;
}

}  // namespace lorvan::desktop
