/*
 * Turns a fixed list of key chords into passive key grabs on one window. KeepChords looks up the
 * keycodes for each keysym in the server's keyboard mapping, then grabs every one of them once per
 * state of the lock keys.
 */
#include "platform/cef/browser/x11_chords.h"

#include <stdlib.h>

#include <cstdint>
#include <vector>

namespace lorvan::cef {

namespace {

struct KeptChord {
  uint32_t keysym;
  uint16_t modifiers;
};
constexpr uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
constexpr KeptChord kKeptChords[] = {
    {0xffc9, 0},  // F12
    {'i', kCtrlShift},
    {'j', kCtrlShift},
    {'c', kCtrlShift},
};
// Caps Lock and Num Lock (Mod2 on every common layout) do not change a
// chord.
constexpr uint16_t kIgnoredModifiers[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                          XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The keycodes that give |keysym| on this keyboard.
std::vector<xcb_keycode_t> KeycodesOf(xcb_connection_t* c, uint32_t keysym) {
  std::vector<xcb_keycode_t> out;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  if (!r)
    return out;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
  const int per = r->keysyms_per_keycode;
  for (int i = 0; i < count; ++i) {
    // Only the first two columns count, the plain and the shifted symbol, so a key with the symbol
    // on a further level is not taken.
    for (int j = 0; j < per && j < 2; ++j) {
      if (syms[i * per + j] == keysym) {
        out.push_back(static_cast<xcb_keycode_t>(first + i));
        break;
      }
    }
  }
  free(r);
  return out;
}

}  // namespace

void KeepChords(xcb_connection_t* c, xcb_window_t window) {
  for (const KeptChord& chord : kKeptChords) {
    for (xcb_keycode_t code : KeycodesOf(c, chord.keysym)) {
      for (uint16_t ignored : kIgnoredModifiers) {
        // A grab matches its modifiers exactly, so each keycode needs four, one for each mix of
        // the two locks.
        xcb_grab_key(c, 0, window, chord.modifiers | ignored, code,
                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      }
    }
  }
}

}  // namespace lorvan::cef
