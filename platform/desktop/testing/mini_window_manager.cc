/*
 * Manages the windows of an X display over an xcb connection of its own. Start interns the atoms,
 * claims the root window, publishes what EWMH clients look for and only then launches the thread;
 * from there Run takes events off the connection and Handle acts on them. Handle keeps a Client
 * entry per window and mirrors it into properties and geometry through SetState and Configure. The
 * thread alone touches the client map, while the request log is shared with the test and guarded
 * by a mutex. The destructor wakes the thread through a pipe and joins it before disconnecting.
 */
#include "platform/desktop/testing/mini_window_manager.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lorvan::desktop::testing {

namespace {

// WM_STATE values from ICCCM; the iconic one is also what a WM_CHANGE_STATE message carries to ask
// for iconifying.
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;

}  // namespace

MiniWindowManager::~MiniWindowManager() {
  stop_ = true;
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!write(wake_[1], &b, 1);
  }
  // The thread uses the connection and the pipe, so both are closed only after the join. After a
  // failed Start there is no thread to join.
  if (thread_.joinable())
    thread_.join();
  if (c_)
    xcb_disconnect(c_);
  for (int fd : wake_) {
    if (fd >= 0)
      close(fd);
  }
}

bool MiniWindowManager::Start() {
  int screen_number = 0;
  c_ = xcb_connect(nullptr, &screen_number);
  if (!c_ || xcb_connection_has_error(c_))
    return false;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  // DISPLAY may name a screen other than the first, as :1.1 does; rem reaches 0 when that screen
  // does not exist.
  for (int i = 0; i < screen_number && it.rem; ++i)
    xcb_screen_next(&it);
  if (!it.rem)
    return false;
  root_ = it.data->root;
  screen_width_ = it.data->width_in_pixels;
  screen_height_ = it.data->height_in_pixels;
  for (const char* name :
       {"_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT",
        "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_FULLSCREEN",
        "_NET_WM_STATE_HIDDEN", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED",
        "_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME", "UTF8_STRING", "WM_STATE",
        "WM_CHANGE_STATE"}) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, strlen(name), name), nullptr);
    atoms_[name] = r ? r->atom : 0;
    free(r);
  }
  // The server lets only one client select substructure redirection on a root window. The checked
  // request waits for the answer, so a running manager shows up here as an error.
  const uint32_t mask =
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_generic_error_t* error =
      xcb_request_check(c_, xcb_change_window_attributes_checked(
                                c_, root_, XCB_CW_EVENT_MASK, &mask));
  if (error) {
    free(error);
    return false;
  }
  // What a toolkit looks for before it trusts the manager with states.
  const uint32_t check = xcb_generate_id(c_);
  xcb_create_window(c_, 0, check, root_, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                    nullptr);
  // EWMH wants the property on the root and on the check window itself, both naming the check
  // window; clients compare the two to tell a live manager from a stale property.
  for (uint32_t w : {root_, check}) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w,
                        atoms_["_NET_SUPPORTING_WM_CHECK"], XCB_ATOM_WINDOW, 32,
                        1, &check);
  }
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, check, atoms_["_NET_WM_NAME"],
                      atoms_["UTF8_STRING"], 8, 4, "mini");
  const uint32_t supported[] = {atoms_["_NET_WM_STATE"],
                                atoms_["_NET_WM_STATE_MAXIMIZED_VERT"],
                                atoms_["_NET_WM_STATE_MAXIMIZED_HORZ"],
                                atoms_["_NET_WM_STATE_FULLSCREEN"],
                                atoms_["_NET_WM_STATE_HIDDEN"],
                                atoms_["_NET_ACTIVE_WINDOW"]};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_,
                      atoms_["_NET_SUPPORTED"], XCB_ATOM_ATOM, 32,
                      sizeof(supported) / sizeof(supported[0]), supported);
  xcb_flush(c_);
  if (pipe(wake_) != 0)
    return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

std::vector<std::string> MiniWindowManager::requests() {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

void MiniWindowManager::Run() {
  while (!stop_) {
    // Events are drained before polling: those xcb has already read into its queue, for instance
    // while Handle waited for a geometry reply, no longer make the socket readable.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      Handle(event);
      free(event);
    }
    xcb_flush(c_);
    if (xcb_connection_has_error(c_))
      return;
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0},
                     {wake_[0], POLLIN, 0}};
    // No timeout, so an idle manager sleeps until the server or the destructor's byte wakes it;
    // requests still in xcb's buffer would be stuck that long, hence the flush above.
    poll(fds, 2, -1);
  }
}

void MiniWindowManager::Handle(const void* raw) {
  const auto* event = static_cast<const xcb_generic_event_t*>(raw);
  auto note = [this](const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(what);
  };
  auto wm_state = [this](uint32_t w, uint32_t state) {
    const uint32_t value[] = {state, XCB_NONE};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atoms_["WM_STATE"],
                        atoms_["WM_STATE"], 32, 2, value);
  };
  // iconic is cleared before SetState, which writes the property from the flags; otherwise a
  // window shown again would still be marked hidden.
  auto show = [&](uint32_t w) {
    Client& client = clients_[w];
    client.iconic = false;
    xcb_map_window(c_, w);
    wm_state(w, kNormalState);
    SetState(w);
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
  };
  // The top bit marks events sent with SendEvent, as client messages are, and is masked off to
  // leave the type.
  switch (event->response_type & 0x7f) {
    case XCB_MAP_REQUEST: {
      const auto* e = reinterpret_cast<const xcb_map_request_event_t*>(event);
      note("map");
      show(e->window);
      break;
    }
    case XCB_CONFIGURE_REQUEST: {
      const auto* e =
          reinterpret_cast<const xcb_configure_request_event_t*>(event);
      Client& client = clients_[e->window];
      xcb_get_geometry_reply_t* g =
          xcb_get_geometry_reply(c_, xcb_get_geometry(c_, e->window), nullptr);
      // Starts from the present geometry and replaces the fields named in value_mask: a window at
      // 10,20 of 640x480 asking just for width 800 gets 10,20 and 800x480.
      int x = g ? g->x : 0, y = g ? g->y : 0;
      int width = g ? g->width : 1, height = g ? g->height : 1;
      free(g);
      if (e->value_mask & XCB_CONFIG_WINDOW_X)
        x = e->x;
      if (e->value_mask & XCB_CONFIG_WINDOW_Y)
        y = e->y;
      if (e->value_mask & XCB_CONFIG_WINDOW_WIDTH)
        width = e->width;
      if (e->value_mask & XCB_CONFIG_WINDOW_HEIGHT)
        height = e->height;
      if (client.maximized || client.fullscreen) {
        // Kept for when the state ends.
        client.x = x, client.y = y, client.width = width,
        client.height = height;
        break;
      }
      Configure(e->window, x, y, width, height);
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto* e =
          reinterpret_cast<const xcb_client_message_event_t*>(event);
      Client& client = clients_[e->window];
      if (e->type == atoms_["_NET_WM_STATE"]) {
        // EWMH actions: 0 removes, 1 adds, 2 toggles. One message can name two states, in slots 1
        // and 2.
        const uint32_t action = e->data.data32[0];
        for (int i = 1; i <= 2; ++i) {
          const uint32_t atom = e->data.data32[i];
          bool* flag = nullptr;
          std::string name;
          if (atom == atoms_["_NET_WM_STATE_FULLSCREEN"]) {
            flag = &client.fullscreen;
            name = "fullscreen";
          } else if (atom == atoms_["_NET_WM_STATE_MAXIMIZED_VERT"]) {
            flag = &client.maximized;
            name = "maximize";
          } else {
            // The horizontal atom lands here: a maximise request can name both atoms in one
            // message, and acting on each would toggle the single flag twice.
            continue;
          }
          const bool was_special = client.maximized || client.fullscreen;
          const bool value = action == 2 ? !*flag : action == 1;
          if (value == *flag)
            continue;
          // Saved only when leaving the normal state. Going from maximised to full screen would
          // otherwise overwrite the normal geometry with the screen's.
          if (!was_special) {
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(
                c_, xcb_get_geometry(c_, e->window), nullptr);
            if (g) {
              client.x = g->x, client.y = g->y, client.width = g->width,
              client.height = g->height;
            }
            free(g);
          }
          *flag = value;
          note(name + (value ? "+" : "-"));
          if (client.maximized || client.fullscreen)
            Configure(e->window, 0, 0, screen_width_, screen_height_);
          else
            Configure(e->window, client.x, client.y, client.width,
                      client.height);
        }
        SetState(e->window);
      } else if (e->type == atoms_["WM_CHANGE_STATE"] &&
                 e->data.data32[0] == kIconicState) {
        note("iconify");
        // Set before unmapping: this flag tells the UnmapNotify that follows from a client's own
        // withdrawal.
        client.iconic = true;
        wm_state(e->window, kIconicState);
        SetState(e->window);
        xcb_unmap_window(c_, e->window);
      } else if (e->type == atoms_["_NET_ACTIVE_WINDOW"]) {
        note("activate");
        show(e->window);
      }
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
      auto it = clients_.find(e->window);
      // The client withdrew its window (hid it): no state of ours remains.
      if (it != clients_.end() && !it->second.iconic) {
        xcb_delete_property(c_, e->window, atoms_["WM_STATE"]);
        it->second.maximized = it->second.fullscreen = false;
        xcb_delete_property(c_, e->window, atoms_["_NET_WM_STATE"]);
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto* e =
          reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      clients_.erase(e->window);
      break;
    }
    default:
      break;
  }
}

// Rewrites the whole list from the flags, so states that ended disappear; with no flag set the
// property stays but is empty.
void MiniWindowManager::SetState(uint32_t window) {
  const Client& client = clients_[window];
  std::vector<uint32_t> state;
  if (client.maximized) {
    state.push_back(atoms_["_NET_WM_STATE_MAXIMIZED_VERT"]);
    state.push_back(atoms_["_NET_WM_STATE_MAXIMIZED_HORZ"]);
  }
  if (client.fullscreen)
    state.push_back(atoms_["_NET_WM_STATE_FULLSCREEN"]);
  if (client.iconic)
    state.push_back(atoms_["_NET_WM_STATE_HIDDEN"]);
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window,
                      atoms_["_NET_WM_STATE"], XCB_ATOM_ATOM, 32, state.size(),
                      state.data());
}

void MiniWindowManager::Configure(uint32_t window,
                                  int x,
                                  int y,
                                  int width,
                                  int height) {
  // X reads the values in the order of the mask bits: x, y, width, height. Sizes are raised to at
  // least 1 because the server rejects 0.
  const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                             static_cast<uint32_t>(std::max(1, width)),
                             static_cast<uint32_t>(std::max(1, height))};
  xcb_configure_window(c_, window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                           XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
}

}  // namespace lorvan::desktop::testing
