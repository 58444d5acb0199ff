/*
 * Turns JSON commands into calls on a PluginHost and their results into JSON replies. RunCommand
 * picks the action by the command's name and checks its arguments before it touches the host;
 * ParseInputEvent builds the event for the input command. Optional fields are read through one
 * helper that falls back to a default, while malformed attributes, rectangles or event types yield
 * an error reply. A null result means there is nothing to send back.
 */
#include "ppapi/host/pepper_protocol.h"

#include <cstring>
#include <map>
#include <string>

namespace lorvan::ppapi {
namespace {

using nlohmann::json;

json Error(const std::string& why) {
  return {{"event", "error"}, {"error", why}};
}

// A missing key, a null and a value of the wrong kind all give the fallback, so a text where a
// number belongs does not throw out of here.
template <typename T>
T Get(const json& j, const char* key, T fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null())
    return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

}  // namespace

// On false `out` has not been written, so the caller must not read it.
bool ParseInputEvent(const json& e, PP_InputEventData* out) {
  static const std::map<std::string, PP_InputEvent_Type> kTypes = {
      {"mousedown", PP_INPUTEVENT_TYPE_MOUSEDOWN},
      {"mouseup", PP_INPUTEVENT_TYPE_MOUSEUP},
      {"mousemove", PP_INPUTEVENT_TYPE_MOUSEMOVE},
      {"mouseenter", PP_INPUTEVENT_TYPE_MOUSEENTER},
      {"mouseleave", PP_INPUTEVENT_TYPE_MOUSELEAVE},
      {"wheel", PP_INPUTEVENT_TYPE_WHEEL},
      {"rawkeydown", PP_INPUTEVENT_TYPE_RAWKEYDOWN},
      {"keydown", PP_INPUTEVENT_TYPE_KEYDOWN},
      {"keyup", PP_INPUTEVENT_TYPE_KEYUP},
      {"char", PP_INPUTEVENT_TYPE_CHAR},
      {"contextmenu", PP_INPUTEVENT_TYPE_CONTEXTMENU},
  };
  if (!e.is_object())
    return false;
  auto it = kTypes.find(Get<std::string>(e, "type", ""));
  if (it == kTypes.end())
    return false;
  PP_InputEvent_Type type = it->second;
  // The key test below is a range, so it relies on the raw key down, key down, key up and char
  // types being consecutive in the enum.
  if (type == PP_INPUTEVENT_TYPE_WHEEL) {
    *out = MakeWheelEvent(Get<float>(e, "dx", 0), Get<float>(e, "dy", 0));
  } else if (type >= PP_INPUTEVENT_TYPE_RAWKEYDOWN &&
             type <= PP_INPUTEVENT_TYPE_CHAR) {
    *out = MakeKeyEvent(type, Get<uint32_t>(e, "key", 0),
                        Get<std::string>(e, "text", "").c_str());
  } else {
    *out =
        MakeMouseEvent(type, Get<int32_t>(e, "x", 0), Get<int32_t>(e, "y", 0),
                       static_cast<PP_InputEvent_MouseButton>(
                           Get<int32_t>(e, "button",
                                        type == PP_INPUTEVENT_TYPE_MOUSEMOVE
                                            ? PP_INPUTEVENT_MOUSEBUTTON_NONE
                                            : 0)),
                       Get<int32_t>(e, "clicks", 1));
  }
  // None of the calls above passes modifiers on, so they are set here for every kind of event.
  out->modifiers = Get<uint32_t>(e, "modifiers", 0);
  return true;
}

json RunCommand(PluginHost& host, const json& command, bool* quit) {
  if (!command.is_object())
    return Error("a command is an object");
  std::string cmd = Get<std::string>(command, "cmd", "");
  PP_Instance instance = Get<int32_t>(command, "instance", 0);
  if (cmd == "create") {
    std::vector<std::pair<std::string, std::string>> attrs;
    auto a = command.find("attrs");
    if (a != command.end() && a->is_array()) {
      for (const auto& pair : *a) {
        // One bad pair refuses the whole command, before any instance has been made.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
            !pair[1].is_string())
          return Error("attrs holds [name, value] text pairs");
        attrs.emplace_back(pair[0].get<std::string>(),
                           pair[1].get<std::string>());
      }
    }
    json reply = {{"event", "created"},
                  {"instance", host.CreateInstance(attrs)}};
    // The tag comes back unchanged, whatever its JSON type, so the sender can match the reply to
    // its request.
    if (command.contains("tag"))
      reply["tag"] = command["tag"];
    return reply;
  }
  if (cmd == "destroy") {
    host.DestroyInstance(instance);
    return nullptr;
  }
  if (cmd == "view") {
    auto r = command.find("rect");
    if (r == command.end() || !r->is_array() || r->size() != 4)
      return Error("view needs rect [x, y, w, h]");
    for (const auto& v : *r)
      if (!v.is_number())
        return Error("view needs rect [x, y, w, h]");
    // Fractions are cut off in the conversion to integers: a width of 10.7 becomes 10.
    PP_Rect rect{{(*r)[0].get<int32_t>(), (*r)[1].get<int32_t>()},
                 {(*r)[2].get<int32_t>(), (*r)[3].get<int32_t>()}};
    float scale = Get<float>(command, "scale", 1.0f);
    // Written as a negation so that a NaN is refused along with 0 and negative values. A scale
    // that is not a number has already become 1.
    if (!(scale > 0))
      return Error("scale must be positive");
    host.ChangeView(instance, rect, scale);
    return nullptr;
  }
  if (cmd == "focus") {
    host.ChangeFocus(instance, Get<bool>(command, "focus", true));
    return nullptr;
  }
  if (cmd == "input") {
    PP_InputEventData event;
    if (!ParseInputEvent(command.value("event", json()), &event))
      return Error("unknown input event");
    InputResult r = host.SendInputEvent(instance, event);
    // Indexed by the value of the result, so the order must follow the declaration of InputResult.
    const char* names[] = {"not_delivered", "handled", "not_handled"};
    return {{"event", "input"},
            {"instance", instance},
            {"result", names[static_cast<int>(r)]}};
  }
  if (cmd == "message") {
    host.SendMessage(instance, command.value("data", json()));
    return nullptr;
  }
  if (cmd == "dump") {
    std::string path = Get<std::string>(command, "path", "");
    Frame frame;
    // The steps stop at the first failure: without a path or a frame no file is written, and `ok`
    // is false.
    bool ok = !path.empty() && host.GetFrame(instance, &frame) &&
              frame.WritePng(path);
    return {{"event", "dumped"}, {"instance", instance}, {"ok", ok}};
  }
  if (cmd == "quit") {
    if (quit)
      *quit = true;
    return nullptr;
  }
  return Error("unknown command: " + cmd);
}

}  // namespace lorvan::ppapi
