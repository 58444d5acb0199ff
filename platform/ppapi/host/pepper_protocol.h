// The command language of pepper_host, shared by its socket mode and its
// script mode. Commands and events are JSON objects; on the socket each is
// one line.
//
// Commands (parent to pepper_host), "cmd" naming the command:
//   {"cmd":"create","attrs":[["name","value"],...],"tag":any}
//       -> {"event":"created","instance":N,"tag":any}  (N = 0: refused)
//   {"cmd":"destroy","instance":N}
//   {"cmd":"view","instance":N,"rect":[x,y,w,h],"scale":s}   CSS pixels
//   {"cmd":"focus","instance":N,"focus":true}
//   {"cmd":"input","instance":N,"event":{"type":"mousedown","x":1,"y":2,
//        "button":0,"clicks":1,"modifiers":0,"dx":0,"dy":0,"key":65,
//        "text":"a"}}
//       -> {"event":"input","instance":N,"result":"handled"|"not_handled"|
//           "not_delivered"}
//   {"cmd":"message","instance":N,"data":<message in the var_json form>}
//   {"cmd":"dump","instance":N,"path":"out.png"}
//       -> {"event":"dumped","instance":N,"ok":bool}
//   {"cmd":"quit"}
// A malformed command answers {"event":"error","error":"..."}.
//
// Events (pepper_host to parent), "event" naming the event:
//   {"event":"ready"} once the plug-in is loaded
//   {"event":"loadFailed","error":"..."} then pepper_host exits with 1
//   {"event":"message","instance":N,"data":...} the plug-in posted a message
//   {"event":"cursor","instance":N,"type":t,"hot":[x,y]}
//   {"event":"frame","instance":N,"width":w,"height":h,"serial":s,"is3d":b}
// A plug-in crash ends the process; the parent sees the socket close and the
// exit status.
#ifndef LORVAN_PLATFORM_PPAPI_HOST_PEPPER_PROTOCOL_H_
#define LORVAN_PLATFORM_PPAPI_HOST_PEPPER_PROTOCOL_H_

#include <nlohmann/json.hpp>

#include "ppapi/host/plugin_host.h"

namespace lorvan::ppapi {

// Input events by name ("mousedown", "wheel", "keydown", ...).
bool ParseInputEvent(const nlohmann::json& event, PP_InputEventData* out);

// Runs one command against `host`; returns the reply event or null when the
// command has none. Sets `*quit` for "quit".
nlohmann::json RunCommand(PluginHost& host,
                          const nlohmann::json& command,
                          bool* quit);

}  // namespace lorvan::ppapi

#endif  // LORVAN_PLATFORM_PPAPI_HOST_PEPPER_PROTOCOL_H_
