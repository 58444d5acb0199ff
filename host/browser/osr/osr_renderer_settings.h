// Settings of the off-screen renderer, filled before an off-screen browser
// window is created; the renderer only reads them.
#ifndef LORVAN_HOST_BROWSER_OSR_OSR_RENDERER_SETTINGS_H_
#define LORVAN_HOST_BROWSER_OSR_OSR_RENDERER_SETTINGS_H_

#include "platform/cef/runtime/cef_types.h"

namespace client {

struct OsrRendererSettings {
  // The renderer marks each updated area.
  bool show_update_rect = false;
  cef_color_t background_color = 0xFFFFFFFF;
  bool shared_texture_enabled = false;
  // The browser is driven by begin-frame signals that the host sends.
  bool external_begin_frame_enabled = false;
  // Frames per second.
  int begin_frame_rate = 0;
};

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_OSR_OSR_RENDERER_SETTINGS_H_
