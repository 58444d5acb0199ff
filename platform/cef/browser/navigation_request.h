// Internal: the request a frame's navigation stands for (OnBeforeBrowse),
// and what CefRequest::Create hands out.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_NAVIGATION_REQUEST_H_
#define LORVAN_PLATFORM_CEF_BROWSER_NAVIGATION_REQUEST_H_

#include <string>
#include <utility>

#include "platform/cef/browser/cef_request.h"

namespace lorvan::cef {

// Plain storage for one request: the setters write the fields the getters read back. The resource
// type, transition and read-only flag are fixed at construction; URL, method and headers can be
// replaced later.
class NavigationRequest : public CefRequest {
 public:
  NavigationRequest(std::string url,
                    cef_resource_type_t type,
                    cef_transition_type_t transition,
                    bool read_only)
      : url_(std::move(url)),
        type_(type),
        transition_(transition),
        read_only_(read_only) {}

  bool IsReadOnly() override { return read_only_; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url; }
  CefString GetMethod() override { return method_; }
  void SetMethod(const CefString& m) override { method_ = m; }
  CefString GetReferrerURL() override { return CefString(); }
  // Copies the whole map out: what the caller's map held before is lost, and later changes to it
  // do not reach this request.
  void GetHeaderMap(HeaderMap& headers) override { headers = headers_; }
  // Replaces all headers at once, unlike SetHeaderByName, which touches a single name.
  void SetHeaderMap(const HeaderMap& headers) override { headers_ = headers; }
  CefString GetHeaderByName(const CefString& name) override;
  void SetHeaderByName(const CefString& name,
                       const CefString& value,
                       bool overwrite) override;
  cef_resource_type_t GetResourceType() override { return type_; }
  cef_transition_type_t GetTransitionType() override { return transition_; }
  // The same for every request, so the identifier cannot tell two of them apart.
  uint64_t GetIdentifier() override { return 0; }

 private:
  IMPLEMENT_REFCOUNTING(NavigationRequest);
  std::string url_;
  // GET until SetMethod is called, as for an ordinary link.
  std::string method_ = "GET";
  HeaderMap headers_;
  const cef_resource_type_t type_;
  const cef_transition_type_t transition_;
  const bool read_only_;
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_NAVIGATION_REQUEST_H_
