// Command-line switches the host reads.
#ifndef LORVAN_HOST_BROWSER_CLIENT_SWITCHES_H_
#define LORVAN_HOST_BROWSER_CLIENT_SWITCHES_H_

namespace client {
namespace switches {

// Declares the switch names as extern arrays, so all users share one definition that has to be
// linked in. Their lengths are unknown here, so sizeof cannot be applied to them.
extern const char kUrl[];
extern const char kOffScreenRenderingEnabled[];
extern const char kOffScreenFrameRate[];
extern const char kTransparentPaintingEnabled[];
extern const char kExternalBeginFrameEnabled[];
extern const char kBackgroundColor[];
extern const char kWidevineCdmPath[];
extern const char kExternalMessagePump[];
extern const char kCachePath[];
extern const char kShowUpdateRect[];

}  // namespace switches
}  // namespace client

#endif  // LORVAN_HOST_BROWSER_CLIENT_SWITCHES_H_
