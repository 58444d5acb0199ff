// The network stack's error codes by name ("net::ERR_CONNECTION_REFUSED" or
// "ERR_CONNECTION_REFUSED"), as DevTools reports them in errorText.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CEF_NET_ERROR_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CEF_NET_ERROR_H_

#include <string>

namespace lorvan::cef {

// The negative code for the name; ERR_FAILED (-2) for a name we do not know,
// 0 for an empty text.
int NetErrorFromName(const std::string& name);
// "ERR_..." for a known code, else "ERR_FAILED".
std::string NetErrorName(int code);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CEF_NET_ERROR_H_
