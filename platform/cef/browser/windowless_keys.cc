/*
 * Builds the parameters of a DevTools key event from a framework key event. KeyEventParams looks
 * up the native key code in a table for the DOM code, key name and location, then combines these
 * with the event's own characters and modifiers. The table is built on first use and not changed
 * afterwards. A key missing from it can still give an event, with an empty code and whatever the
 * framework event itself carries.
 */
#include "platform/cef/browser/windowless_keys.h"

#include <unordered_map>

namespace lorvan::cef {

namespace {

// Encodes one UTF-16 unit, so only characters up to U+FFFF fit: 0xE9 becomes the bytes C3 A9. A
// surrogate yields an empty string, which KeyEventParams takes as no character.
std::string Utf8(char16_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    // A lone surrogate is no character.
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

const std::unordered_map<int, NativeKey>& Keys() {
  static const std::unordered_map<int, NativeKey> keys = [] {
    std::unordered_map<int, NativeKey> k;
    // NativeKey keeps plain pointers, so |code| and |name| must outlive the table. A null name
    // marks a key whose DOM key is the character it types.
    auto add = [&k](int native, const char* code, int vk,
                    const char* name = nullptr, int location = 0) {
      k[native] = NativeKey{code, vk, name, location};
    };
    add(9, "Escape", 0x1B, "Escape");
    static const char* kDigits[] = {"Digit1", "Digit2", "Digit3", "Digit4",
                                    "Digit5", "Digit6", "Digit7", "Digit8",
                                    "Digit9", "Digit0"};
    // The digit row ends in 0: i = 0 gives native code 10 and '1', i = 9 gives 19 and '0'.
    for (int i = 0; i < 10; ++i)
      add(10 + i, kDigits[i], i == 9 ? '0' : '1' + i);
    add(20, "Minus", 0xBD);
    add(21, "Equal", 0xBB);
    add(22, "Backspace", 0x08, "Backspace");
    add(23, "Tab", 0x09, "Tab");
    static const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const int kRowStart[] = {24, 38, 52};
    // Static because the table keeps c_str() pointers into these strings. Each one is filled
    // before its pointer is taken and not touched again.
    static std::string codes[26];
    int n = 0;
    for (int row = 0; row < 3; ++row) {
      // |n| counts on across the rows, 10 + 9 + 7 letters, and so fills |codes| exactly. For 'a',
      // row 1 and i = 0 give native code 38, "KeyA" and 65.
      for (int i = 0; kRows[row][i]; ++i, ++n) {
        char c = kRows[row][i];
        codes[n] = std::string("Key") + static_cast<char>(c - 'a' + 'A');
        add(kRowStart[row] + i, codes[n].c_str(), c - 'a' + 'A');
      }
    }
    add(34, "BracketLeft", 0xDB);
    add(35, "BracketRight", 0xDD);
    add(36, "Enter", 0x0D, "Enter");
    add(37, "ControlLeft", 0x11, "Control", 1);
    add(47, "Semicolon", 0xBA);
    add(48, "Quote", 0xDE);
    add(49, "Backquote", 0xC0);
    add(50, "ShiftLeft", 0x10, "Shift", 1);
    add(51, "Backslash", 0xDC);
    add(59, "Comma", 0xBC);
    add(60, "Period", 0xBE);
    add(61, "Slash", 0xBF);
    add(62, "ShiftRight", 0x10, "Shift", 2);
    add(63, "NumpadMultiply", 0x6A, nullptr, 3);
    add(64, "AltLeft", 0x12, "Alt", 1);
    add(65, "Space", 0x20);
    add(66, "CapsLock", 0x14, "CapsLock");
    static const char* kF[] = {"F1", "F2", "F3", "F4", "F5",
                               "F6", "F7", "F8", "F9", "F10"};
    for (int i = 0; i < 10; ++i)
      add(67 + i, kF[i], 0x70 + i, kF[i]);
    add(77, "NumLock", 0x90, "NumLock");
    add(78, "ScrollLock", 0x91, "ScrollLock");
    // The keypad from 7 to the decimal point, row by row: one native code
    // after another, all at the keypad location.
    static const struct {
      const char* code;
      int vk;
    } kPad[] = {
        {"Numpad7", 0x67},        {"Numpad8", 0x68},   {"Numpad9", 0x69},
        {"NumpadSubtract", 0x6D}, {"Numpad4", 0x64},   {"Numpad5", 0x65},
        {"Numpad6", 0x66},        {"NumpadAdd", 0x6B}, {"Numpad1", 0x61},
        {"Numpad2", 0x62},        {"Numpad3", 0x63},   {"Numpad0", 0x60},
        {"NumpadDecimal", 0x6E}};
    // With i = 8 this is native code 87, Numpad1 with Windows code 0x61.
    for (int i = 0; i < 13; ++i)
      add(79 + i, kPad[i].code, kPad[i].vk, nullptr, 3);
    add(94, "IntlBackslash", 0xE2);
    add(95, "F11", 0x7A, "F11");
    add(96, "F12", 0x7B, "F12");
    // Shares its Windows code and key name with the main Enter; only the DOM code and the location
    // tell them apart.
    add(104, "NumpadEnter", 0x0D, "Enter", 3);
    add(105, "ControlRight", 0x11, "Control", 2);
    add(106, "NumpadDivide", 0x6F, nullptr, 3);
    add(108, "AltRight", 0x12, "Alt", 2);
    add(110, "Home", 0x24, "Home");
    add(111, "ArrowUp", 0x26, "ArrowUp");
    add(112, "PageUp", 0x21, "PageUp");
    add(113, "ArrowLeft", 0x25, "ArrowLeft");
    add(114, "ArrowRight", 0x27, "ArrowRight");
    add(115, "End", 0x23, "End");
    add(116, "ArrowDown", 0x28, "ArrowDown");
    add(117, "PageDown", 0x22, "PageDown");
    add(118, "Insert", 0x2D, "Insert");
    add(119, "Delete", 0x2E, "Delete");
    add(133, "MetaLeft", 0x5B, "Meta", 1);
    add(134, "MetaRight", 0x5C, "Meta", 2);
    add(135, "ContextMenu", 0x5D, "ContextMenu");
    return k;
  }();
  return keys;
}

}  // namespace

NativeKey LookUpNativeKey(int native_key_code) {
  auto it = Keys().find(native_key_code);
  return it == Keys().end() ? NativeKey() : it->second;
}

int DevToolsModifiers(uint32_t flags) {
  return ((flags & EVENTFLAG_ALT_DOWN) ? 1 : 0) |
         ((flags & EVENTFLAG_CONTROL_DOWN) ? 2 : 0) |
         ((flags & EVENTFLAG_COMMAND_DOWN) ? 4 : 0) |
         ((flags & EVENTFLAG_SHIFT_DOWN) ? 8 : 0);
}

Json KeyEventParams(const CefKeyEvent& event) {
  NativeKey native = LookUpNativeKey(event.native_key_code);
  // The event's own Windows code wins; the table fills in when it is zero.
  const int vk =
      event.windows_key_code ? event.windows_key_code : native.windows_key_code;
  Json p = {{"modifiers", DevToolsModifiers(event.modifiers)},
            {"windowsVirtualKeyCode", vk},
            {"nativeVirtualKeyCode", event.native_key_code},
            {"code", native.code},
            {"isKeypad", (event.modifiers & EVENTFLAG_IS_KEY_PAD) != 0 ||
                             native.location == 3},
            {"location", native.location},
            {"autoRepeat", (event.modifiers & EVENTFLAG_IS_REPEAT) != 0},
            {"isSystemKey", event.is_system_key != 0}};
  // The key: the character where it is printable, else the key's name.
  std::string character = event.character >= 0x20 && event.character != 0x7F
                              ? Utf8(event.character)
                              : std::string();
  // A name from the table comes first, so Enter reads "Enter" and not a carriage return. With
  // Ctrl+A the character can be the control code 1, which isn't printable, and the unmodified 'a'
  // is used instead.
  p["key"] = native.key_name      ? native.key_name
             : !character.empty() ? character
                                  : (event.unmodified_character >= 0x20
                                         ? Utf8(event.unmodified_character)
                                         : std::string("Unidentified"));
  switch (event.type) {
    case KEYEVENT_RAWKEYDOWN:
    case KEYEVENT_KEYDOWN:
      // The character comes with its own char event.
      p["type"] = "rawKeyDown";
      break;
    case KEYEVENT_KEYUP:
      p["type"] = "keyUp";
      break;
    case KEYEVENT_CHAR: {
      if (event.character == 0)
        return nullptr;
      // Control characters pass here, unlike in the key above: Enter's 0x0D is sent as text. Only
      // zero and a lone surrogate are turned away.
      std::string text = Utf8(event.character);
      if (text.empty())
        return nullptr;
      p["type"] = "char";
      p["text"] = text;
      p["unmodifiedText"] =
          event.unmodified_character ? Utf8(event.unmodified_character) : text;
      break;
    }
  }
  return p;
}

}  // namespace lorvan::cef
