// The embedder's core: the window search, claims and the windows held. Its
// other topics have pieces of their own: Chromium's other top-levels
// (x11_strays.h), the host's focus handed on (x11_host_focus.h), the kept
// chords (x11_chords.h) and the fight with a window manager
// (x11_reparent_fight.h).
#include "platform/cef/browser/x11_embedder.h"

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/cef/browser/x11_chords.h"
#include "platform/cef/browser/x11_host_focus.h"
#include "platform/cef/browser/x11_reparent_fight.h"
#include "platform/cef/browser/x11_strays.h"
#include "platform/cef/browser/xcb_display.h"

namespace lorvan::cef {

namespace {

using Clock = std::chrono::steady_clock;

// How long a window may take to appear after it was asked for.
constexpr auto kSearchBound = std::chrono::seconds(10);
class XcbEmbedder : public X11Embedder {
 public:
  static XcbEmbedder* Open() {
    xcb_window_t root = 0;
    xcb_connection_t* c = ConnectToDisplay(&root);
    return c ? new XcbEmbedder(c, root) : nullptr;
  }

  void Embed(const Match& match,
             uint32_t parent,
             int width,
             int height,
             Found found,
             Gone gone) override {
    Post([this, match, parent, width, height, found, gone] {
      jobs_.push_back({match, parent, width, height, found, gone,
                       Clock::now() + kSearchBound});
      Scan();
    });
  }

  void Claim(const Match& match) override {
    Post([this, match] {
      if (!match.class_token.empty())
        strays_.set_own_token(match.class_token);
      claims_.push_back(match);
      // It may be there already.
      for (uint32_t w : Candidates())
        CheckClaim(w);
    });
  }

  void LetGo() override {
    Post([this] {
      claims_.clear();
      for (uint32_t w : parked_)
        ToDesktop(c_, root_, w);
      parked_.clear();
      xcb_flush(c_);
    });
  }

  void ShowStrays() override {
    Post([this] {
      strays_.ShowAll();
      xcb_flush(c_);
    });
  }

  void Resize(uint32_t window, int width, int height) override {
    Post([this, window, width, height] {
      auto it = held_.find(window);
      if (it == held_.end())
        return;
      it->second.width = width;
      it->second.height = height;
      Place(window, it->second);
      xcb_flush(c_);
    });
  }

  void Focus(uint32_t window) override {
    Post([this, window] {
      if (!held_.count(window))
        return;
      // Fails harmlessly (an error event) while the window is not viewable.
      xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
      xcb_flush(c_);
    });
  }

  void SetFocusWanted(uint32_t window, bool wanted) override {
    Post([this, window, wanted] {
      auto it = held_.find(window);
      if (it != held_.end())
        it->second.focus_wanted = wanted;
    });
  }

  void NotifyMoved(uint32_t window) override {
    Post([this, window] {
      auto it = held_.find(window);
      if (it != held_.end())
        SendPosition(window, it->second);
    });
  }

  void Release(uint32_t window) override {
    Post([this, window] {
      focus_.Forget(window);
      if (held_.erase(window)) {
        xcb_ungrab_button(c_, XCB_BUTTON_INDEX_ANY, window, XCB_MOD_MASK_ANY);
        xcb_ungrab_key(c_, XCB_GRAB_ANY, window, XCB_MOD_MASK_ANY);
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &none);
        xcb_flush(c_);
      }
    });
  }

  void Rescan() override {
    Post([this] { Scan(); });
  }

 private:
  struct Job {
    Match match;
    uint32_t parent;
    int width, height;
    Found found;
    Gone gone;
    Clock::time_point deadline;
  };
  struct Held {
    uint32_t parent;
    int width, height;
    Gone gone;
    ReparentFight fight;
    bool focus_wanted = true;
  };

  XcbEmbedder(xcb_connection_t* c, xcb_window_t root)
      : c_(c),
        root_(root),
        strays_(c, root),
        focus_(c, root, InternAtom(c, "WM_PROTOCOLS")) {
    pid_atom_ = Intern("_NET_WM_PID");
    name_atom_ = Intern("_NET_WM_NAME");
    id_mask_ = xcb_get_setup(c_)->resource_id_mask;
    // New top-levels and their mapping show on the root.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    if (pipe(wake_) != 0)
      wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
    thread_.detach();
  }

  xcb_atom_t Intern(const char* name) { return InternAtom(c_, name); }

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      tasks_.push_back(std::move(task));
    }
    char b = 1;
    if (wake_[1] >= 0)
      (void)!write(wake_[1], &b, 1);
  }

  void RunTasks() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks)
      task();
  }

  void Run() {
    for (;;) {
      RunTasks();
      bool rescan = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        rescan |= Handle(event);
        free(event);
      }
      if (xcb_connection_has_error(c_)) {
        LORVAN_LOG(kError, "the X connection of the window embedder broke");
        return;
      }
      if (rescan && !jobs_.empty())
        Scan();
      Expire();
      strays_.CloseDue();
      xcb_flush(c_);
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0},
                       {wake_[0], POLLIN, 0}};
      // While a window is awaited, look again now and then: a title set
      // on a window we do not watch yet tells us nothing.
      const int timeout = jobs_.empty() && strays_.empty() ? -1 : 50;
      if (poll(fds, wake_[0] >= 0 ? 2 : 1, timeout) > 0 &&
          (fds[1].revents & POLLIN)) {
        char buffer[64];
        (void)!read(wake_[0], buffer, sizeof(buffer));
      }
      if (!jobs_.empty())
        Scan();
    }
  }

  // True when the event may have brought the awaited window.
  bool Handle(xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7f;
    const bool synthetic = event->response_type & 0x80;
    switch (type) {
      case 0:  // an error of a request on a window that went away
        return false;
      case XCB_DESTROY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
        parked_.erase(e->window);
        strays_.Forget(e->window);
        auto it = held_.find(e->window);
        if (it != held_.end()) {
          Gone gone = it->second.gone;
          held_.erase(it);
          if (gone)
            gone();
        }
        return false;
      }
      case XCB_CREATE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
        // A new top-level: a claimed one is taken before it first maps,
        // when a window manager would frame it. Its process and name come
        // as properties, maybe only just after this.
        if (!claims_.empty() && e->parent == root_ && !e->override_redirect) {
          const uint32_t mask =
              XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
          xcb_change_window_attributes(c_, e->window, XCB_CW_EVENT_MASK, &mask);
          CheckClaim(e->window);
        }
        // Any other top-level of the Chromium whose windows we hold (a
        // popup, a window of its own) is out of sight before it can map:
        // windows of ours are taken from there, dialogs of a window go to
        // the desktop, the rest is asked to close.
        if (e->parent == root_ && !e->override_redirect && strays_.Keeping() &&
            chromium_clients_.count(e->window & ~id_mask_) &&
            !held_.count(e->window) && !parked_.count(e->window) &&
            EnsurePark() && MoveInto(e->window, park_)) {
          const uint32_t mask =
              XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
          xcb_change_window_attributes(c_, e->window, XCB_CW_EVENT_MASK, &mask);
          strays_.Keep(e->window);
        }
        return true;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (!claims_.empty() &&
            (e->atom == pid_atom_ || e->atom == XCB_ATOM_WM_CLASS))
          CheckClaim(e->window);
        if (e->atom == XCB_ATOM_WM_TRANSIENT_FOR)
          strays_.OwnerNamed(e->window);
        return true;
      }
      case XCB_REPARENT_NOTIFY: {
        auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        auto it = held_.find(e->window);
        // A window manager framed it after all (it was a top-level for a
        // moment), or gave it back to the root when it let go: take it back.
        if (it != held_.end() && e->event == e->window &&
            e->parent != it->second.parent)
          TakeBack(e->window, it->second);
        return true;
      }
      case XCB_UNMAP_NOTIFY: {
        auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
        auto it = held_.find(e->window);
        // A held window always shows: a window manager letting go of it (or
        // Chromium hearing the manager had withdrawn it) may unmap it inside
        // ours, and then the page stays black. One being taken elsewhere is
        // mapped again where it lands (above).
        if (it != held_.end() && e->event == e->window &&
            WindowParent(c_, e->window) == it->second.parent) {
          xcb_map_window(c_, e->window);
          xcb_flush(c_);
        }
        return false;
      }
      case XCB_FOCUS_IN: {
        auto* e = reinterpret_cast<xcb_focus_in_event_t*>(event);
        // The host may have taken the keyboard for itself (its address
        // field) just before it set the focus that this reports.
        RunTasks();
        if (const uint32_t held = focus_.HeldFor(*e)) {
          auto it = held_.find(held);
          if (it != held_.end() && it->second.focus_wanted) {
            xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, it->first,
                                XCB_CURRENT_TIME);
            xcb_flush(c_);
          }
        }
        return false;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE:
        // A kept chord (the grab in Take): it goes no further.
        return false;
      case XCB_BUTTON_PRESS: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        if (auto it = held_.find(e->event); it != held_.end()) {
          it->second.focus_wanted = true;
          xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, e->event, e->time);
        }
        // The pointer is frozen until this, whatever the window.
        xcb_allow_events(c_, XCB_ALLOW_REPLAY_POINTER, e->time);
        xcb_flush(c_);
        return false;
      }
      case XCB_CONFIGURE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        auto it = held_.find(e->window);
        // Chromium moving or sizing its own window: put it back.
        if (!synthetic && it != held_.end() && e->event == e->window &&
            (e->x != 0 || e->y != 0 || e->width != it->second.width ||
             e->height != it->second.height))
          Place(e->window, it->second);
        return false;
      }
      default:
        return true;
    }
  }

  void Expire() {
    const Clock::time_point now = Clock::now();
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (it->deadline > now) {
        ++it;
        continue;
      }
      Found found = it->found;
      it = jobs_.erase(it);
      if (found)
        found(0);
    }
  }

  std::string Text(uint32_t window, xcb_atom_t property) {
    return WindowText(c_, window, property);
  }

  // Top-levels and, below a window manager, its frames' clients.
  std::vector<uint32_t> Candidates() {
    std::vector<uint32_t> out;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!tree)
      return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    std::vector<xcb_query_tree_cookie_t> below;
    for (int i = 0; i < n; ++i) {
      out.push_back(children[i]);
      below.push_back(xcb_query_tree(c_, children[i]));
    }
    for (auto& cookie : below) {
      xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, cookie, nullptr);
      if (!r)
        continue;
      const xcb_window_t* inner = xcb_query_tree_children(r);
      for (int i = 0; i < xcb_query_tree_children_length(r); ++i)
        out.push_back(inner[i]);
      free(r);
    }
    free(tree);
    return out;
  }

  void Scan() {
    if (jobs_.empty())
      return;
    std::vector<uint32_t> windows = Candidates();
    std::vector<xcb_get_property_cookie_t> pids;
    for (uint32_t w : windows) {
      pids.push_back(
          xcb_get_property(c_, 0, w, pid_atom_, XCB_ATOM_CARDINAL, 0, 1));
    }
    for (size_t i = 0; i < windows.size() && !jobs_.empty(); ++i) {
      xcb_get_property_reply_t* r =
          xcb_get_property_reply(c_, pids[i], nullptr);
      int pid = -1;
      if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        pid = static_cast<int>(
            *static_cast<const uint32_t*>(xcb_get_property_value(r)));
      free(r);
      const uint32_t w = windows[i];
      if (pid <= 0 || held_.count(w))
        continue;
      bool wanted = false;
      for (const Job& job : jobs_)
        wanted |= job.match.pid == pid;
      if (!wanted)
        continue;
      // Watch its title from now on: a search by title hears the change.
      const uint32_t mask =
          XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &mask);
      const std::string wm_class = Text(w, XCB_ATOM_WM_CLASS);
      std::string title = Text(w, name_atom_);
      if (title.empty())
        title = Text(w, XCB_ATOM_WM_NAME);
      const std::string instance = wm_class.substr(0, wm_class.find('\0'));
      for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
        const Match& m = it->match;
        if (m.pid != pid)
          continue;
        if (!m.class_token.empty() &&
            instance.find(m.class_token) == std::string::npos)
          continue;
        if (!m.title.empty() && title != m.title)
          continue;
        Job job = *it;
        if (!Take(w, job))
          break;  // tried again at the next look
        jobs_.erase(it);
        if (job.found)
          job.found(w);
        break;
      }
    }
  }

  int PidOf(uint32_t window) { return WindowPid(c_, window, pid_atom_); }

  void CheckClaim(uint32_t window) {
    if (claims_.empty() || held_.count(window) || parked_.count(window))
      return;
    const int pid = PidOf(window);
    if (pid <= 0)
      return;
    const std::string wm_class = Text(window, XCB_ATOM_WM_CLASS);
    const std::string instance = wm_class.substr(0, wm_class.find('\0'));
    for (auto it = claims_.begin(); it != claims_.end(); ++it) {
      if ((it->pid > 0 && it->pid != pid) || it->class_token.empty() ||
          instance.find(it->class_token) == std::string::npos)
        continue;
      EnsurePark();
      if (MoveInto(window, park_)) {
        parked_.insert(window);
        claims_.erase(it);
      }
      return;
    }
  }

  bool EnsurePark() {
    if (!park_) {
      // Never mapped: what it holds is out of sight. At (0, 0), so that a
      // position inside it is one on the screen.
      park_ = xcb_generate_id(c_);
      const uint32_t override_redirect = 1;
      xcb_create_window(c_, XCB_COPY_FROM_PARENT, park_, root_, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                        XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
    }
    return park_ != 0;
  }

  // A held window taken elsewhere comes back, unless a window manager
  // keeps taking it: the two would fight for ever.
  void TakeBack(uint32_t window, Held& held) {
    if (held.fight.TakeBack(Clock::now()))
      Reparent(window, held);
  }

  // Kept from window managers from now on: a window that redirects no map
  // request is never framed, even should it reach the root again.
  bool MoveInto(uint32_t window, uint32_t parent) {
    const uint32_t override_redirect = 1;
    xcb_change_window_attributes(c_, window, XCB_CW_OVERRIDE_REDIRECT,
                                 &override_redirect);
    xcb_generic_error_t* error = xcb_request_check(
        c_, xcb_reparent_window_checked(c_, window, parent, 0, 0));
    if (error) {
      free(error);
      return false;
    }
    return true;
  }

  // Into its holder, shown.
  bool Reparent(uint32_t window, const Held& held) {
    if (!MoveInto(window, held.parent))
      return false;
    Place(window, held);
    xcb_map_window(c_, window);
    xcb_flush(c_);
    return true;
  }

  bool Take(uint32_t window, const Job& job) {
    Held held{job.parent, job.width, job.height, job.gone, {}, true};
    if (!Reparent(window, held))
      return false;
    held_[window] = held;
    parked_.erase(window);
    strays_.Forget(window);
    chromium_clients_.insert(window & ~id_mask_);
    KeepChords(c_, window);
    focus_.Watch(window, job.parent);
    // Click to focus, as a window manager does: a click in the page takes
    // the keyboard from the host's own widgets (the address field), then
    // goes on to Chromium as if never seen.
    xcb_grab_button(c_, 0, window, XCB_EVENT_MASK_BUTTON_PRESS,
                    XCB_GRAB_MODE_SYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE,
                    XCB_BUTTON_INDEX_ANY, XCB_MOD_MASK_ANY);
    xcb_flush(c_);
    return true;
  }

  void Place(uint32_t window, const Held& held) {
    const uint32_t values[] = {
        0, 0, static_cast<uint32_t>(std::max(1, held.width)),
        static_cast<uint32_t>(std::max(1, held.height)), 0};
    xcb_configure_window(
        c_, window,
        XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
            XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_BORDER_WIDTH,
        values);
    SendPosition(window, held);
  }

  // What a window manager tells a client after moving its frame: where the
  // window is on the screen. Chromium places its menus and popups by it.
  void SendPosition(uint32_t window, const Held& held) {
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
    if (!r)
      return;
    xcb_configure_notify_event_t e{};
    e.response_type = XCB_CONFIGURE_NOTIFY;
    e.event = window;
    e.window = window;
    e.above_sibling = XCB_NONE;
    e.x = r->dst_x;
    e.y = r->dst_y;
    e.width = static_cast<uint16_t>(std::max(1, held.width));
    e.height = static_cast<uint16_t>(std::max(1, held.height));
    free(r);
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(c_);
  }

  xcb_connection_t* const c_;
  const xcb_window_t root_;
  xcb_atom_t pid_atom_ = XCB_ATOM_NONE;
  xcb_atom_t name_atom_ = XCB_ATOM_NONE;
  uint32_t id_mask_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  std::thread thread_;
  // The embedder thread's own.
  std::vector<Job> jobs_;
  std::map<uint32_t, Held> held_;
  // Claimed windows, and those found, out of sight in a window of ours.
  std::vector<Match> claims_;
  std::set<uint32_t> parked_;
  uint32_t park_ = 0;
  // The X clients (resource id bases) of the windows held: Chromium's.
  std::set<uint32_t> chromium_clients_;
  // Its other top-levels, out of sight in the same window.
  StrayWindows strays_;
  // The host's windows whose focus goes on to a held window.
  HostFocus focus_;
};

}  // namespace

X11Embedder* X11Embedder::Get() {
  // Lives as long as the process: its thread may still be reading when the
  // layer shuts down.
  static X11Embedder* embedder = XcbEmbedder::Open();
  return embedder;
}

}  // namespace lorvan::cef
