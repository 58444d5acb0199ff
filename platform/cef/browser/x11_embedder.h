// Internal: Chromium's top-level X11 windows taken into X windows of the
// host, as a window manager holds its clients. One connection of its own on
// a thread of its own (XCB: errors come back per connection, nothing
// process-wide). Only windows whose _NET_WM_PID is our Chromium's are taken;
// a taken window that goes away is forgotten at its DestroyNotify, never
// touched again.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_X11_EMBEDDER_H_
#define LORVAN_PLATFORM_CEF_BROWSER_X11_EMBEDDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lorvan::cef {

class X11Embedder {
 public:
  // Which top-level to take: Chromium's process id and a token in its
  // WM_CLASS instance name (an app window's name comes from its start URL
  // and never changes) or its whole title.
  struct Match {
    int pid = -1;
    std::string class_token;
    std::string title;
  };
  // |found| gets the taken window (0 when none appeared within the bound),
  // |gone| runs once when that window is destroyed. Both on the embedder's
  // thread; callers post on.
  using Found = std::function<void(uint32_t window)>;
  using Gone = std::function<void()>;

  // The process-wide embedder; null without an X display.
  static X11Embedder* Get();

  virtual ~X11Embedder() = default;

  // Takes the matching window into |parent| at (0, 0) with the size given.
  virtual void Embed(const Match& match,
                     uint32_t parent,
                     int width,
                     int height,
                     Found found,
                     Gone gone) = 0;
  // From the moment a window matching |match| appears (by class token, and
  // by process id unless that is -1), keeps it out of sight and out of any
  // window manager's hands until an Embed takes it or LetGo hands it to the
  // desktop. For a window wanted before it exists (Chromium's start window).
  virtual void Claim(const Match& match) = 0;
  // Claimed windows not taken go to the root as they were, to be managed.
  virtual void LetGo() = 0;
  // Chromium's other top-levels (not asked for by Embed or Claim) are kept
  // out of sight from their creation once a window of the same Chromium is
  // held; dialogs of a window (WM_TRANSIENT_FOR) go to the desktop, windows
  // whose class or title carries the claimed token wait for their Embed,
  // the rest are asked to close. This shows those kept now and those that
  // appear in the next 2 s (a popup the client lets open).
  virtual void ShowStrays() = 0;
  // Windows not (or no longer) taken are ignored by these.
  virtual void Resize(uint32_t window, int width, int height) = 0;
  virtual void Focus(uint32_t window) = 0;
  // Whether the host wants the held window to have the keyboard. While it
  // does, the X focus landing on the host's own top-level or a window just
  // inside it (a click on its title bar, a window manager's take-focus,
  // GDK's focus window) goes on to the held window, as a window manager
  // hands it to its client; a click in the held window wants it again.
  virtual void SetFocusWanted(uint32_t window, bool wanted) = 0;
  // The host window moved: the taken window hears its position on the
  // screen (a synthetic ConfigureNotify), as from a window manager.
  virtual void NotifyMoved(uint32_t window) = 0;
  // Stops holding the window (the browser is closing).
  virtual void Release(uint32_t window) = 0;
  // Wakes a search in progress: a title may just have been set.
  virtual void Rescan() = 0;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_X11_EMBEDDER_H_
