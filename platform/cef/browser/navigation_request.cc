/*
 * Looks up and replaces headers of a request, and makes the empty, writable main-frame request
 * behind CefRequest::Create.
 */
#include "platform/cef/browser/navigation_request.h"

namespace lorvan::cef {

CefString NavigationRequest::GetHeaderByName(const CefString& name) {
  auto it = headers_.find(name);
  return it == headers_.end() ? CefString() : it->second;
}

void NavigationRequest::SetHeaderByName(const CefString& name,
                                        const CefString& value,
                                        bool overwrite) {
  auto it = headers_.find(name);
  if (it != headers_.end()) {
    if (!overwrite)
      return;
    // erase drops every entry under the name, so the one added below is the only one left.
    headers_.erase(name);
  }
  headers_.emplace(name, value);
}

}  // namespace lorvan::cef

CefRefPtr<CefRequest> CefRequest::Create() {
  return new lorvan::cef::NavigationRequest("", RT_MAIN_FRAME, TT_EXPLICIT,
                                            /*read_only=*/false);
}
