// The page's side of pepper_host: one WebSocket endpoint on 127.0.0.1
// (libwebsockets, its own service thread) through which a page element talks
// to its instance directly.
//
// The parent allows an instance with a secret and the origin that created it;
// the page connects to ws://127.0.0.1:P/<secret>. The handshake needs a known,
// unused secret, that Origin and Host "127.0.0.1:P", else 403. A connection
// speaks for its own instance only and knows only the page commands:
//   {"t":"message","data":<var_json>}  {"t":"input","event":{...}}
//   {"t":"view","rect":[x,y,w,h],"scale":s}  {"t":"focus","focus":b}
//   {"t":"ack"}  (the last frame is drawn)
// To the page: text {"t":"message","data":...}, {"t":"cursor","type":N};
// binary frames of seven little-endian uint32 (surface width, height, changed
// x, y, w, h, serial) then the changed rows as straight RGBA, in fragments of
// about 256 KB. While a page is connected, its acks pace the instance's 2D
// flushes.
#ifndef LORVAN_PLATFORM_PPAPI_TOOLS_PAGE_SOCKET_H_
#define LORVAN_PLATFORM_PPAPI_TOOLS_PAGE_SOCKET_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ppapi/host/plugin_host.h"

namespace lorvan::ppapi {

// Converts premultiplied BGRA rows of `frame` inside the rectangle to
// straight RGBA at `dst` (w * h * 4 bytes, rows packed): each channel
// becomes min(255, (255c + a/2) / a) in integers, 0 where alpha is 0.
void ConvertToStraightRgba(const Frame& frame,
                           int32_t x,
                           int32_t y,
                           int32_t w,
                           int32_t h,
                           uint8_t* dst);
// The same, appended to `out`.
void AppendStraightRgba(const Frame& frame,
                        int32_t x,
                        int32_t y,
                        int32_t w,
                        int32_t h,
                        std::vector<uint8_t>* out);

// The smallest rectangle where `now` differs from `before` (same size and
// stride); false when nothing changed.
bool ChangedRect(const Frame& before, const Frame& now, int32_t rect[4]);

class PageSocket {
 public:
  PageSocket();
  ~PageSocket();
  PageSocket(const PageSocket&) = delete;
  PageSocket& operator=(const PageSocket&) = delete;

  // Listens on 127.0.0.1 at a port the system picks; `host` is driven by the
  // page's commands and told which frames the page has drawn.
  bool Start(PluginHost* host, std::string* error);
  // Stops serving (before `host` goes); the destructor does it too.
  void Stop();
  int port() const;

  // The parent's side. `secret` is 64 hex digits.
  bool Allow(PP_Instance instance,
             const std::string& secret,
             const std::string& origin);
  void Revoke(PP_Instance instance);

  // The plug-in's side, from any thread.
  void PostMessage(PP_Instance instance, const nlohmann::json& data);
  void SetCursor(PP_Instance instance, int32_t type);
  void PresentFrame(PP_Instance instance, std::shared_ptr<const Frame> frame);
  // Whether a page is connected to the instance: its acks pace the 2D
  // flushes (HostOptions::paces_flushes).
  bool PacesFlushes(PP_Instance instance);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Also hands the plug-in's messages, cursors and frames to `page`.
HostOptions WithPageSocket(HostOptions options, PageSocket* page);

// A parent's command (pepper_protocol.h); "create" may carry "secret" and
// "origin", which allow the new instance on `page` (a refused secret
// destroys it again and answers instance 0), and "destroy" revokes it.
nlohmann::json RunParentCommand(PluginHost& host,
                                PageSocket& page,
                                const nlohmann::json& command,
                                bool* quit);

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_TOOLS_PAGE_SOCKET_H_
