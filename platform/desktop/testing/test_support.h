// Test helpers of the desktop layer: child processes that report readiness
// on a pipe (a private message bus, a virtual X server, each set in the
// environment while it runs) and fake services on a bus.
#ifndef LORVAN_PLATFORM_DESKTOP_TESTING_TEST_SUPPORT_H_
#define LORVAN_PLATFORM_DESKTOP_TESTING_TEST_SUPPORT_H_

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/spawn.h"
#include "base/testing/ci.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"

struct _XDisplay;
struct _XImage;

namespace lorvan::desktop::testing {

// Writes an executable shell script (a stand-in program for tests).
void WriteScript(const std::filesystem::path& path, const std::string& body);
std::string ReadFile(const std::filesystem::path& path);

// Polls `condition` until it holds or `bound` passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::seconds(20));

// A child whose fd `report_fd` is the write end of a pipe; ReadLine reads
// the first line it writes there. It ends with this process, however that
// ends, if not stopped before.
class ReportingChild {
 public:
  ReportingChild() = default;
  ~ReportingChild();
  // Use "{fd}" in argv for the number of the child's report fd.
  bool Start(std::vector<std::string> argv, int report_fd = 3);
  // The first line (without its newline), "" on EOF or when `bound` passes.
  std::string ReadLine(std::chrono::milliseconds bound);
  void Stop();
  pid_t pid() const { return child_.pid(); }

 private:
  ChildProcess child_;
  int read_fd_ = -1;
};

// A private session bus (dbus-daemon --session) for one test; while it
// lives DBUS_SESSION_BUS_ADDRESS names it.
class PrivateBus {
 public:
  bool Start();
  const std::string& address() const { return address_; }
  static constexpr char kProgram[] = "dbus-daemon";

 private:
  ReportingChild child_;
  std::string address_;
  std::optional<ScopedEnv> env_;
};

// Xvfb on a display number it picks itself; while it lives DISPLAY names
// it.
class VirtualDisplay {
 public:
  // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
  bool Start(const std::string& screen = "640x480x24");
  const std::string& name() const { return name_; }  // ":N"
  static constexpr char kProgram[] = "Xvfb";

 private:
  ReportingChild child_;
  std::string name_;
  std::optional<ScopedEnv> env_;
};

// Starts `service`, a PrivateBus or a VirtualDisplay, for the test.
#define LORVAN_START_OR_SKIP(service)       \
  LORVAN_REQUIRE_OR_SKIP((service).Start(), \
                         (service).kProgram << " could not start")

// Owns names on a bus and answers method calls on its own thread through
// `handler`, which sends whatever reply it wants on the connection given.
// Calls with no handled reply get an error reply.
class FakeBusService {
 public:
  using Handler = std::function<bool(DBusConnection*, DBusMessage*)>;
  FakeBusService() = default;
  ~FakeBusService();
  bool Start(const std::string& address,
             const std::vector<std::string>& names,
             Handler handler);
  void Stop();
  // "interface.member" of every call received, in order.
  std::vector<std::string> calls();
  size_t CountCalls(const std::string& name);

 private:
  void Run();

  DBusConnection* connection_ = nullptr;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Sends `window` the WM_PROTOCOLS message `protocol` (WM_DELETE_WINDOW,
// WM_TAKE_FOCUS) as a window manager does.
void SendWmProtocol(::_XDisplay* display,
                    unsigned long window,
                    const char* protocol);
// Asks `window` to close as a window manager does: WM_DELETE_WINDOW.
void SendWindowDelete(::_XDisplay* display, unsigned long window);

// Rows from the top of `image` that are `colour` all across (but for the
// right edge, where a scroll bar may be), counted until the first that is
// not; 0 for no image. Destroys `image`.
int RowsOfColour(::_XImage* image, unsigned long colour);

// A window's 32-bit property `name` (-1 when it has none, or is gone), its
// UTF-8 text property ("" then), its children, bottom first.
long Cardinal(::_XDisplay* display, unsigned long window, const char* name);
std::string Utf8(::_XDisplay* display, unsigned long window, const char* name);
std::vector<unsigned long> Children(::_XDisplay* display, unsigned long window);
// The viewable top-level (a child of the root) wider than 100 pixels whose
// _NET_WM_PID is `pid`, 0 when there is none.
unsigned long TopLevelOf(::_XDisplay* display, pid_t pid);

// Reads the gamma ramps of the first active CRTC of an X display over a
// connection of its own, kept open: Xvfb loses ramps when clients leave.
class CrtcGammaReader {
 public:
  explicit CrtcGammaReader(const std::string& display);
  ~CrtcGammaReader();
  bool Read(std::vector<unsigned short>* red,
            std::vector<unsigned short>* green,
            std::vector<unsigned short>* blue);

 private:
  ::_XDisplay* display_ = nullptr;
};

}  // namespace lorvan::desktop::testing

#endif  // LORVAN_PLATFORM_DESKTOP_TESTING_TEST_SUPPORT_H_
