/*
 * Helpers that let desktop tests start servers of their own and inspect what happens on them.
 * ReportingChild starts a program with a pipe and reads the line it reports; PrivateBus and
 * VirtualDisplay build on it and put the reported address or display name into the environment
 * through env_. FakeBusService owns names on a bus and answers calls from its own thread, logging
 * each for the test. The remaining functions send X protocol messages and read pixels, properties,
 * windows and gamma ramps, or deal with scripts, files and waiting.
 */
#include "platform/desktop/testing/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <fstream>
#include <sstream>

#include "base/scoped_fd.h"
#include "base/spawn.h"

namespace lorvan::desktop::testing {

void WriteScript(const std::filesystem::path& path, const std::string& body) {
  {
    // The inner scope closes the file before it can be run; Linux refuses to execute one that is
    // still open for writing.
    std::ofstream out(path, std::ios::trunc);
    out << "#!/bin/sh\n" << body;
  }
  chmod(path.c_str(), 0755);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock, so it is tried at least once even with a zero bound.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ReportingChild::~ReportingChild() {
  Stop();
}

bool ReportingChild::Start(std::vector<std::string> argv, int report_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  ScopedFd read_end(fds[0]), write_end(fds[1]);
  // The first {fd} in each argument becomes the number the child sees: with report_fd 3,
  // --print-address={fd} turns into --print-address=3.
  for (auto& arg : argv) {
    size_t at = arg.find("{fd}");
    if (at != std::string::npos)
      arg.replace(at, 4, std::to_string(report_fd));
  }
  SpawnOptions options;
  options.fds = {
      {report_fd, write_end.get()}, {1, kSpawnDevNull}, {2, kSpawnDevNull}};
  // A display or bus kept for the whole program (GTK cannot start twice in
  // one process) must still go when the program does, however it ends.
  options.end_with_parent = true;
  SpawnResult result = Spawn(argv, options);
  if (!result.started)
    return false;
  child_ = ChildProcess(result.pid);
  // The read end alone is kept. With the write end gone from this process, the child's exit shows
  // up as end of file in ReadLine.
  read_fd_ = read_end.release();
  return true;
}

// Reads byte by byte so that nothing after the newline is taken from the pipe. A timeout, an error
// or end of file gives an empty string and drops a partial line.
std::string ReportingChild::ReadLine(std::chrono::milliseconds bound) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + bound;
  while (read_fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return {};
    pollfd p{read_fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    char c;
    ssize_t n = read(read_fd_, &c, 1);
    if (n <= 0)
      return {};
    if (c == '\n')
      return line;
    line += c;
  }
  return {};
}

void ReportingChild::Stop() {
  if (read_fd_ >= 0) {
    close(read_fd_);
    read_fd_ = -1;
  }
  child_.Terminate(std::chrono::seconds(10));
  child_ = ChildProcess();
}

bool PrivateBus::Start() {
  if (!child_.Start({kProgram, "--session", "--nofork", "--nopidfile",
                     "--print-address={fd}"}))
    return false;
  address_ = child_.ReadLine(std::chrono::seconds(20));
  if (address_.empty())
    return false;
  env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
  return true;
}

bool VirtualDisplay::Start(const std::string& screen) {
  // With -displayfd the server picks a free number itself and writes it once it is ready, so a
  // reported 7 gives the name :7.
  if (!child_.Start({kProgram, "-displayfd", "{fd}", "-nolisten", "tcp",
                     "-screen", "0", screen}))
    return false;
  std::string number = child_.ReadLine(std::chrono::seconds(20));
  if (number.empty())
    return false;
  name_ = ":" + number;
  env_.emplace("DISPLAY", name_.c_str());
  return true;
}

FakeBusService::~FakeBusService() {
  Stop();
}

bool FakeBusService::Start(const std::string& address,
                           const std::vector<std::string>& names,
                           Handler handler) {
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  // Private, because libdbus does not allow dbus_connection_close on a shared connection.
  connection_ = dbus_connection_open_private(address.c_str(), &error);
  if (!connection_ || !dbus_bus_register(connection_, &error)) {
    dbus_error_free(&error);
    return false;
  }
  // Keeps libdbus from ending the test program when the bus goes away.
  dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  for (const auto& name : names) {
    // Without queueing, a name owned by another connection fails at once instead of leaving this
    // service waiting for it.
    int rc = dbus_bus_request_name(connection_, name.c_str(),
                                   DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    if (rc != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      dbus_error_free(&error);
      return false;
    }
  }
  handler_ = std::move(handler);
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Run waits at most 20 ms for input before it looks at the flag again. The connection is closed
// after the join, since the thread uses it until then.
void FakeBusService::Stop() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  if (connection_) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    connection_ = nullptr;
  }
}

std::vector<std::string> FakeBusService::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

size_t FakeBusService::CountCalls(const std::string& name) {
  size_t n = 0;
  for (const auto& call : calls())
    n += call == name;
  return n;
}

void FakeBusService::Run() {
  while (!stop_) {
    if (!dbus_connection_read_write(connection_, 20))
      return;
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
      if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        const char* iface = dbus_message_get_interface(message);
        const char* member = dbus_message_get_member(message);
        // Recorded before the reply goes out, so a caller whose call has
        // returned finds it recorded.
        {
          std::lock_guard<std::mutex> lock(mutex_);
          calls_.push_back(std::string(iface ? iface : "") + "." +
                           (member ? member : ""));
        }
        bool answered = handler_(connection_, message);
        // Without an answer the caller would wait out its timeout, so an unhandled call gets an
        // error unless it asked for no reply.
        if (!answered && !dbus_message_get_no_reply(message)) {
          DBusMessage* reply = dbus_message_new_error(
              message, DBUS_ERROR_UNKNOWN_METHOD, "not handled");
          dbus_connection_send(connection_, reply, nullptr);
          dbus_message_unref(reply);
        }
        dbus_connection_flush(connection_);
      }
      dbus_message_unref(message);
    }
  }
}

void SendWmProtocol(::_XDisplay* display,
                    unsigned long window,
                    const char* protocol) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = XInternAtom(display, protocol, False);
  e.xclient.data.l[1] = CurrentTime;
  // An empty event mask sends the event to the client that created the window, whatever events it
  // selected.
  XSendEvent(display, window, False, NoEventMask, &e);
  XFlush(display);
}

void SendWindowDelete(::_XDisplay* display, unsigned long window) {
  SendWmProtocol(display, window, "WM_DELETE_WINDOW");
}

// Counts rows of one colour from the top down and stops at the first that differs. The last 20
// columns are not looked at, so a width of 120 tests x from 0 to 99. The image is destroyed here
// and must not be used afterwards.
int RowsOfColour(::_XImage* image, unsigned long colour) {
  if (!image)
    return 0;
  int rows = 0;
  for (int y = 0; y < image->height; ++y) {
    bool all = true;
    for (int x = 0; x < image->width - 20 && all; ++x)
      all = (XGetPixel(image, x, y) & 0xffffff) == colour;
    if (!all)
      break;
    ++rows;
  }
  XDestroyImage(image);
  return rows;
}

// Gives -1 for a property that is absent or not a single 32-bit value. Xlib hands out format 32
// items as long, even where long has 64 bits.
long Cardinal(::_XDisplay* d, unsigned long w, const char* name) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False,
                         AnyPropertyType, &type, &format, &n, &after,
                         &data) == Success &&
      data && n == 1 && format == 32)
    value = *reinterpret_cast<long*>(data);
  if (data)
    XFree(data);
  return value;
}

std::string Utf8(::_XDisplay* d, unsigned long w, const char* name) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string value;
  // The length counts 32-bit units, so up to 4096 bytes are read; n is in bytes for format 8.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False,
                         AnyPropertyType, &type, &format, &n, &after,
                         &data) == Success &&
      data && format == 8)
    value.assign(reinterpret_cast<char*>(data), n);
  if (data)
    XFree(data);
  return value;
}

std::vector<unsigned long> Children(::_XDisplay* d, unsigned long w) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  std::vector<unsigned long> out;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    out.assign(children, children + n);
    XFree(children);
  }
  return out;
}

// Looks at direct children of the root, so a window put inside a frame is not found. Windows 100
// pixels wide or less are passed over; 0 means no match.
unsigned long TopLevelOf(::_XDisplay* d, pid_t pid) {
  for (Window w : Children(d, DefaultRootWindow(d))) {
    XWindowAttributes a;
    if (Cardinal(d, w, "_NET_WM_PID") == pid &&
        XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable &&
        a.width > 100)
      return w;
  }
  return 0;
}

CrtcGammaReader::CrtcGammaReader(const std::string& name)
    : display_(XOpenDisplay(name.c_str())) {}

CrtcGammaReader::~CrtcGammaReader() {
  if (display_)
    XCloseDisplay(display_);
}

// Takes the ramps of the first CRTC that has a mode set and a readable gamma. On false the vectors
// are left as they were.
bool CrtcGammaReader::Read(std::vector<unsigned short>* red,
                           std::vector<unsigned short>* green,
                           std::vector<unsigned short>* blue) {
  Display* d = display_;
  if (!d)
    return false;
  bool found = false;
  XRRScreenResources* res =
      XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
  for (int i = 0; res && !found && i < res->ncrtc; ++i) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(d, res, res->crtcs[i]);
    bool active = info && info->mode != None;
    if (info)
      XRRFreeCrtcInfo(info);
    if (!active)
      continue;
    if (XRRCrtcGamma* g = XRRGetCrtcGamma(d, res->crtcs[i])) {
      red->assign(g->red, g->red + g->size);
      green->assign(g->green, g->green + g->size);
      blue->assign(g->blue, g->blue + g->size);
      XRRFreeGamma(g);
      found = true;
    }
  }
  if (res)
    XRRFreeScreenResources(res);
  return found;
}

}  // namespace lorvan::desktop::testing
