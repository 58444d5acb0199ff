// Internal: what DevTools' key events need that a framework key event does
// not carry, derived from the native key code (an X hardware key code with
// the evdev layout, as GDK reports it).
#ifndef LORVAN_PLATFORM_CEF_BROWSER_WINDOWLESS_KEYS_H_
#define LORVAN_PLATFORM_CEF_BROWSER_WINDOWLESS_KEYS_H_

#include <string>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/devtools_transport.h"

namespace lorvan::cef {

struct NativeKey {
  const char* code = "";  // DOM code ("KeyA"), empty when unknown
  int windows_key_code = 0;
  // DOM key of a key without a character ("Enter", "Shift"), else null.
  const char* key_name = nullptr;
  int location = 0;  // 0 standard, 1 left, 2 right, 3 numpad
};

NativeKey LookUpNativeKey(int native_key_code);

// DevTools modifiers: Alt 1, Ctrl 2, Meta 4, Shift 8.
int DevToolsModifiers(uint32_t event_flags);

// Input.dispatchKeyEvent's parameters for |event|; null when the event
// sends nothing (a character event without a character).
Json KeyEventParams(const CefKeyEvent& event);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_WINDOWLESS_KEYS_H_
