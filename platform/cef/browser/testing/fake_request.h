// A read-only GET request for a URL, for tests that hand requests to
// resource managers and handlers (header only).
#ifndef LORVAN_PLATFORM_CEF_BROWSER_TESTING_FAKE_REQUEST_H_
#define LORVAN_PLATFORM_CEF_BROWSER_TESTING_FAKE_REQUEST_H_

#include <cstdint>
#include <string>
#include <utility>

#include "platform/cef/browser/cef_request.h"

namespace lorvan::cef::testing {

// Answers with fixed values apart from the URL, id and transition given to it. SetURL is the only
// setter that stores anything; the method and header setters discard their arguments.
class FakeRequest : public CefRequest {
 public:
  // Requests share the id 1 unless one is passed, so a test that tells requests apart by
  // identifier must number them itself.
  explicit FakeRequest(std::string url,
                       uint64_t id = 1,
                       cef_transition_type_t transition = TT_LINK)
      : url_(std::move(url)), id_(id), transition_(transition) {}
  bool IsReadOnly() override { return true; }
  CefString GetURL() override { return url_; }
  void SetURL(const CefString& url) override { url_ = url.ToString(); }
  CefString GetMethod() override { return "GET"; }
  void SetMethod(const CefString&) override {}
  CefString GetReferrerURL() override { return ""; }
  // Leaves the caller's map as it is, so entries already in it remain.
  void GetHeaderMap(HeaderMap&) override {}
  void SetHeaderMap(const HeaderMap&) override {}
  CefString GetHeaderByName(const CefString&) override { return ""; }
  void SetHeaderByName(const CefString&, const CefString&, bool) override {}
  // Every request counts as a main frame load, whatever its URL.
  cef_resource_type_t GetResourceType() override { return RT_MAIN_FRAME; }
  cef_transition_type_t GetTransitionType() override { return transition_; }
  uint64_t GetIdentifier() override { return id_; }

 private:
  std::string url_;
  uint64_t id_;
  cef_transition_type_t transition_;
  IMPLEMENT_REFCOUNTING(FakeRequest);
};

}  // namespace lorvan::cef::testing

#endif  // LORVAN_PLATFORM_CEF_BROWSER_TESTING_FAKE_REQUEST_H_
