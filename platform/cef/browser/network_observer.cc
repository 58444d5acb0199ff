/*
 * Follows document requests through the DevTools Network events and reports their outcome to the
 * host. The start of a request stores its frame and URL under the request id; a failure is matched
 * to them by that id, and either end of the request removes the entry. A response only passes its
 * HTTP status to the frame. A failure with no stored entry is ignored, which leaves out other
 * resource types.
 */
#include "platform/cef/browser/network_observer.h"

#include <optional>
#include <utility>

#include "base/url.h"
#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/browser/cef_net_error.h"

namespace lorvan::cef {

namespace {

// DevTools does not hand out the server's certificate; its subject is
// taken to be the host that failed.
class Principal : public CefCertPrincipal {
 public:
  explicit Principal(std::string name) : name_(std::move(name)) {}
  CefString GetDisplayName() override { return name_; }
  CefString GetCommonName() override { return name_; }

 private:
  IMPLEMENT_REFCOUNTING(Principal);
  std::string name_;
};

class Certificate : public CefX509Certificate {
 public:
  explicit Certificate(std::string host) : host_(std::move(host)) {}
  CefRefPtr<CefCertPrincipal> GetSubject() override {
    return new Principal(host_);
  }
  CefRefPtr<CefCertPrincipal> GetIssuer() override { return new Principal(""); }

 private:
  IMPLEMENT_REFCOUNTING(Certificate);
  std::string host_;
};

class CertificateInfo : public CefSSLInfo {
 public:
  explicit CertificateInfo(std::string host) : host_(std::move(host)) {}
  cef_cert_status_t GetCertStatus() override { return 0; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() override {
    return new Certificate(host_);
  }

 private:
  IMPLEMENT_REFCOUNTING(CertificateInfo);
  std::string host_;
};

CefRefPtr<CefSSLInfo> CertificateInfoFor(const std::string& url) {
  std::optional<Url> parsed = ParseUrl(url);
  return new CertificateInfo(parsed ? parsed->host : std::string());
}

bool IsDocument(const Json& params) {
  return params.value("type", "") == "Document";
}

}  // namespace

Json NetworkObserver::EnableParams() {
  // Only request and response events are wanted: DevTools would otherwise
  // keep copies of response bodies for the life of the page.
  return {{"maxTotalBufferSize", 1024}, {"maxResourceBufferSize", 1024}};
}

void NetworkObserver::OnRequestWillBeSent(const Json& params) {
  if (!IsDocument(params))
    return;
  // A redirect comes as another event with the same request id; assigning overwrites the entry, so
  // a later failure names the URL last requested.
  documents_[params.value("requestId", "")] = {
      params.value("frameId", ""), params["request"].value("url", "")};
}

void NetworkObserver::OnResponseReceived(const Json& params) {
  if (!IsDocument(params))
    return;
  CefRefPtr<FrameImpl> frame =
      browser_->FrameByDevToolsId(params.value("frameId", ""));
  if (frame)
    frame->set_http_status(params["response"].value("status", 0));
}

void NetworkObserver::OnLoadingFinished(const Json& params) {
  documents_.erase(params.value("requestId", ""));
}

void NetworkObserver::OnLoadingFailed(const Json& params) {
  auto it = documents_.find(params.value("requestId", ""));
  if (it == documents_.end())
    return;
  // Moved out and erased before the handlers run, so the entry is gone even when there is no frame
  // or load handler to tell.
  DocumentRequest request = std::move(it->second);
  documents_.erase(it);
  CefRefPtr<FrameImpl> frame = browser_->FrameByDevToolsId(request.frame_id);
  CefRefPtr<CefClient> client = browser_->GetClient();
  CefRefPtr<CefLoadHandler> load = client ? client->GetLoadHandler() : nullptr;
  if (!frame || !load)
    return;
  std::string text = params.value("errorText", "");
  int code = NetErrorFromName(text);
  // A cancelled request counts as aborted whatever its error text said, and code and text are
  // changed together so that they agree.
  if (params.value("canceled", false)) {
    code = ERR_ABORTED;
    text = "net::ERR_ABORTED";
  } else if (params.contains("blockedReason") && code == ERR_FAILED) {
    // Only the generic failure is refined; a more exact code from the error text is kept.
    code = ERR_BLOCKED_BY_CLIENT;
  }
  // 0 would mean success to the handler, so it becomes the generic failure; the text is left as
  // received.
  if (code == 0)
    code = ERR_FAILED;
  const std::string& url = request.url;
  // Certificate errors run from -200 down to -299: -201 enters this block, -300 does not.
  // OnLoadError follows in both cases.
  if (code <= -200 && code > -300) {
    // Chromium refuses the certificate itself; the handler may react
    // (its callback cannot override the refusal over DevTools).
    if (auto rh = client->GetRequestHandler())
      rh->OnCertificateError(browser_, static_cast<cef_errorcode_t>(code), url,
                             CertificateInfoFor(url), nullptr);
  }
  load->OnLoadError(browser_, frame.get(), static_cast<cef_errorcode_t>(code),
                    text, url);
}

}  // namespace lorvan::cef
