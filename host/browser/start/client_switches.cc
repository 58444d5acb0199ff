/*
 * Gives the text of command-line switch names, without the leading dashes. A const at namespace
 * scope has external linkage only if declared extern first, so such declarations must come before
 * these definitions.
 */
#include "host/browser/start/client_switches.h"

namespace client {
namespace switches {

const char kUrl[] = "url";
const char kOffScreenRenderingEnabled[] = "off-screen-rendering-enabled";
const char kOffScreenFrameRate[] = "off-screen-frame-rate";
const char kTransparentPaintingEnabled[] = "transparent-painting-enabled";
const char kExternalBeginFrameEnabled[] = "external-begin-frame-enabled";
const char kBackgroundColor[] = "background-color";
const char kWidevineCdmPath[] = "widevine-cdm-path";
const char kExternalMessagePump[] = "external-message-pump";
const char kCachePath[] = "cache-path";
const char kShowUpdateRect[] = "show-update-rect";

}  // namespace switches
}  // namespace client
