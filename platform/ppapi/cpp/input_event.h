/*
 * Wraps the host's input event record in value classes that a plug-in can copy and narrow.
 * InputEvent holds the whole record; the mouse, wheel and keyboard classes add no data, only
 * getters for their part of it. A handler receives the base type, constructs the class it wants
 * from it and tests is_null(): an event of a type that does not fit yields the undefined type,
 * which is what marks an event as null.
 */
#ifndef LORVAN_PLATFORM_PPAPI_CPP_INPUT_EVENT_H_
#define LORVAN_PLATFORM_PPAPI_CPP_INPUT_EVENT_H_

// Input events as the plug-in receives them.
#include <string>

#include "ppapi/c/pp_abi.h"
#include "ppapi/cpp/rect.h"
#include "ppapi/cpp/var.h"

namespace pp {

class InputEvent {
 public:
  // data_{} clears the record first, so getters on a null event do not read uninitialized memory.
  InputEvent() : data_{} { data_.type = PP_INPUTEVENT_TYPE_UNDEFINED; }
  explicit InputEvent(const PP_InputEventData& data) : data_(data) {}
  virtual ~InputEvent() = default;
  bool is_null() const { return data_.type == PP_INPUTEVENT_TYPE_UNDEFINED; }
  PP_InputEvent_Type GetType() const {
    return static_cast<PP_InputEvent_Type>(data_.type);
  }
  PP_TimeTicks GetTimeStamp() const { return data_.time_stamp; }
  uint32_t GetModifiers() const { return data_.modifiers; }
  const PP_InputEventData& data() const { return data_; }

 protected:
  // Null unless `event` is of one of the types in [first, last].
  InputEvent(const InputEvent& event, int32_t first, int32_t last)
      : InputEvent(event.data_.type >= first && event.data_.type <= last
                       ? event
                       : InputEvent()) {}

  PP_InputEventData data_;
};

// Mouse down, up, move, enter, leave and context menu.
class MouseInputEvent : public InputEvent {
 public:
  MouseInputEvent() = default;
  explicit MouseInputEvent(const InputEvent& event);
  PP_InputEvent_MouseButton GetButton() const {
    return static_cast<PP_InputEvent_MouseButton>(data_.mouse_button);
  }
  Point GetPosition() const { return Point(data_.mouse_position); }
  int32_t GetClickCount() const { return data_.click_count; }
  Point GetMovement() const { return Point(data_.mouse_movement); }
};

class WheelInputEvent : public InputEvent {
 public:
  WheelInputEvent() = default;
  explicit WheelInputEvent(const InputEvent& event)
      : InputEvent(event, PP_INPUTEVENT_TYPE_WHEEL, PP_INPUTEVENT_TYPE_WHEEL) {}
  FloatPoint GetDelta() const { return FloatPoint(data_.wheel_delta); }
  FloatPoint GetTicks() const { return FloatPoint(data_.wheel_ticks); }
  bool GetScrollByPage() const { return data_.scroll_by_page; }
};

class KeyboardInputEvent : public InputEvent {
 public:
  KeyboardInputEvent() = default;
  // Accepts the whole span from raw key down to char, so it relies on the key types being
  // contiguous in PP_InputEvent_Type.
  explicit KeyboardInputEvent(const InputEvent& event)
      : InputEvent(event,
                   PP_INPUTEVENT_TYPE_RAWKEYDOWN,
                   PP_INPUTEVENT_TYPE_CHAR) {}
  uint32_t GetKeyCode() const { return data_.key_code; }
  // Reads the text up to its zero byte and makes a host string of it; without a host the Var is
  // null.
  Var GetCharacterText() const {
    return Var(std::string(data_.character_text));
  }
  Var GetCode() const { return Var(std::string(data_.code)); }
};

}  // namespace pp

#endif  // LORVAN_PLATFORM_PPAPI_CPP_INPUT_EVENT_H_
