/*
 * Asks windows of one process that show on an X display to close, from a background thread. A map
 * event on the root, or an earlier scan, sets the time of the next scan, and the thread sleeps in
 * poll until then. A scan walks down from the root, drops windows that are ours or transient, and
 * remembers when it first saw and last asked the rest. The constructor finishes its X calls before
 * the thread starts and the destructor joins before it disconnects, so the connection has one user
 * at a time.
 */
#include "platform/cef/browser/stray_windows.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/cef/browser/xcb_display.h"

namespace lorvan::cef {

namespace {

using Clock = std::chrono::steady_clock;

// A window of ours may still be getting its title when it first shows.
constexpr auto kLookAgain = std::chrono::milliseconds(250);
// A window that ignored the close is asked again.
constexpr auto kAskAgain = std::chrono::seconds(2);
// Frames of a window manager around a client window.
constexpr int kFrameDepth = 3;

class XcbStrayWindowCloser : public StrayWindowCloser {
 public:
  static std::unique_ptr<StrayWindowCloser> Open(int pid,
                                                 const std::string& token) {
    if (pid <= 0)
      return nullptr;
    xcb_window_t root = 0;
    xcb_connection_t* c = ConnectToDisplay(&root);
    if (!c)
      return nullptr;
    // The thread may sleep in poll with no timeout, so the destructor needs a descriptor that can
    // wake it.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
      xcb_disconnect(c);
      return nullptr;
    }
    // From here the object owns the connection and both pipe ends; the failure paths above release
    // what they had opened.
    return std::unique_ptr<StrayWindowCloser>(
        new XcbStrayWindowCloser(c, root, pid, token, wake));
  }

  ~XcbStrayWindowCloser() override {
    // The byte makes wake_[0] readable, which ends Run. The join has to come before the closes and
    // the disconnect, as the thread uses the pipe and the connection until it returns.
    char b = 1;
    (void)!write(wake_[1], &b, 1);
    if (thread_.joinable())
      thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    xcb_disconnect(c_);
  }

 private:
  XcbStrayWindowCloser(xcb_connection_t* c,
                       xcb_window_t root,
                       int pid,
                       const std::string& token,
                       const int wake[2])
      : c_(c), root_(root), chromium_pid_(pid), token_(token) {
    wake_[0] = wake[0];
    wake_[1] = wake[1];
    pid_atom_ = Intern("_NET_WM_PID");
    name_atom_ = Intern("_NET_WM_NAME");
    protocols_atom_ = Intern("WM_PROTOCOLS");
    delete_atom_ = Intern("WM_DELETE_WINDOW");
    // On the root this reports map events of its direct children only, so a client window mapped
    // later inside an existing frame sends none here.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    // Whatever showed before we watched.
    next_scan_ = Clock::now();
    // Started last, because Run reads the atoms and next_scan_ without a lock.
    thread_ = std::thread([this] { Run(); });
  }

  xcb_atom_t Intern(const char* name) { return InternAtom(c_, name); }

  void Run() {
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        // The top bit marks events sent by another client with SendEvent; masking it treats those
        // alike.
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
          ScanSoon(Clock::now());
        free(event);
      }
      // An XCB connection never recovers from an error, so the thread ends; the destructor can
      // still join it.
      if (xcb_connection_has_error(c_)) {
        LORVAN_LOG(kError, "the X connection of the window watcher broke");
        return;
      }
      if (next_scan_ && *next_scan_ <= Clock::now()) {
        // Cleared before the scan, since Scan sets the next time itself and a later reset would
        // lose it.
        next_scan_.reset();
        Scan();
      }
      xcb_flush(c_);
      int timeout = -1;
      if (next_scan_) {
        // The cast drops fractions, so 249.6 ms left gives 249 and the 1 makes it 250, which
        // avoids waking early and spinning. A time 5 ms past gives -4, raised to 0 because a
        // negative timeout would wait forever.
        timeout = static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(
                   *next_scan_ - Clock::now())
                       .count() +
                   1));
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0},
                       {wake_[0], POLLIN, 0}};
      // A timeout, an interrupted poll or X input goes round the loop again; only the wake pipe
      // ends it.
      if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN))
        return;
    }
  }

  // Keeps the earlier of two times: with a scan due in 250 ms, a request for 2 s changes nothing.
  // The later need is not lost, as the earlier scan sets a time again for windows still waiting.
  void ScanSoon(Clock::time_point when) {
    if (!next_scan_ || when < *next_scan_)
      next_scan_ = when;
  }

  std::vector<xcb_window_t> Children(xcb_window_t w) {
    std::vector<xcb_window_t> out;
    xcb_query_tree_reply_t* r =
        xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
    // The window may have gone since it was listed; it then counts as having no children.
    if (!r)
      return out;
    xcb_window_t* children = xcb_query_tree_children(r);
    // The child list lies inside the reply, so it is copied before the free.
    out.assign(children, children + xcb_query_tree_children_length(r));
    free(r);
    return out;
  }

  int Pid(xcb_window_t w) { return WindowPid(c_, w, pid_atom_); }

  std::string Text(xcb_window_t w, xcb_atom_t property) {
    return WindowText(c_, w, property);
  }

  // Viewable, and not an override-redirect window (menus, pop-ups).
  bool Shows(xcb_window_t w, bool* override_redirect) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
        c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    *override_redirect = a && a->override_redirect;
    free(a);
    return viewable;
  }

  // A dialog of one of Chromium's windows (a page's file chooser, say)
  // belongs to that window.
  bool TransientFor(xcb_window_t w) { return IsTransient(c_, w); }

  // Read afresh on each scan, so a window whose title gets the token late is still recognised.
  bool Ours(xcb_window_t w) {
    for (xcb_atom_t property :
         {static_cast<xcb_atom_t>(XCB_ATOM_WM_CLASS),
          static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME), name_atom_}) {
      if (Text(w, property).find(token_) != std::string::npos)
        return true;
    }
    return false;
  }

  // Chromium's client windows in |w| or below it (inside a window
  // manager's frame), not in a window of the host.
  void FindChromium(xcb_window_t w, int depth, std::vector<xcb_window_t>* out) {
    // Stopping at the host's own pid keeps the walk out of the windows it holds. A match is not
    // searched further. The top-level is depth 0, so windows down to depth 3 are checked but the
    // children of those at depth 3 are not.
    const int pid = Pid(w);
    if (pid == own_pid_)
      return;
    if (pid == chromium_pid_) {
      out->push_back(w);
      return;
    }
    if (depth >= kFrameDepth)
      return;
    for (xcb_window_t child : Children(w))
      FindChromium(child, depth + 1, out);
  }

  void Scan() {
    const Clock::time_point now = Clock::now();
    // Only windows that still qualify are carried over; one that was hidden or closed in between
    // starts its wait anew.
    std::map<xcb_window_t, Seen> still;
    for (xcb_window_t top : Children(root_)) {
      bool override_redirect = false;
      if (!Shows(top, &override_redirect) || override_redirect)
        continue;
      std::vector<xcb_window_t> found;
      FindChromium(top, 0, &found);
      for (xcb_window_t w : found) {
        bool inner_override = false;
        // The client is checked as well as the top-level, since a viewable frame can hold a client
        // that is not mapped.
        if (!Shows(w, &inner_override) || inner_override || Ours(w) ||
            TransientFor(w))
          continue;
        auto it = seen_.find(w);
        Seen seen = it == seen_.end() ? Seen{now, std::nullopt} : it->second;
        // A window first seen at 0 ms is looked at again from 250 ms and asked then; if it still
        // shows, it is asked again 2 s after that request.
        if (now - seen.first_seen < kLookAgain) {
          ScanSoon(seen.first_seen + kLookAgain);
        } else if (!seen.asked || now - *seen.asked >= kAskAgain) {
          AskToClose(w);
          seen.asked = now;
          ScanSoon(now + kAskAgain);
        } else {
          ScanSoon(*seen.asked + kAskAgain);
        }
        still[w] = seen;
      }
    }
    seen_.swap(still);
  }

  void AskToClose(xcb_window_t w) {
    LORVAN_LOG(kInfo, "closing a window of Chromium's own: %s",
               Text(w, name_atom_).c_str());
    AskWindowToClose(c_, w, protocols_atom_, delete_atom_);
  }

  // |asked| stays empty until the first request and then holds the time of the latest one.
  struct Seen {
    Clock::time_point first_seen;
    std::optional<Clock::time_point> asked;
  };

  xcb_connection_t* const c_;
  const xcb_window_t root_;
  const int chromium_pid_;
  const int own_pid_ = static_cast<int>(getpid());
  const std::string token_;
  int wake_[2] = {-1, -1};
  xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
  xcb_atom_t name_atom_ = XCB_ATOM_NONE;
  xcb_atom_t protocols_atom_ = XCB_ATOM_NONE;
  xcb_atom_t delete_atom_ = XCB_ATOM_NONE;
  // The watcher thread's own.
  std::optional<Clock::time_point> next_scan_;
  std::map<xcb_window_t, Seen> seen_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<StrayWindowCloser> StrayWindowCloser::Start(
    int pid,
    const std::string& token) {
  return XcbStrayWindowCloser::Open(pid, token);
}

}  // namespace lorvan::cef
