// Internal: the document requests of one browser's frames, from the Network
// events of its sessions. A response gives its frame's HTTP status; a
// failure becomes OnLoadError with the network stack's code (certificate
// failures go to OnCertificateError first). UI thread.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_NETWORK_OBSERVER_H_
#define LORVAN_PLATFORM_CEF_BROWSER_NETWORK_OBSERVER_H_

#include <map>
#include <string>

#include "platform/cef/browser/devtools_transport.h"

namespace lorvan::cef {

class BrowserImpl;

class NetworkObserver {
 public:
  explicit NetworkObserver(BrowserImpl* browser) : browser_(browser) {}

  // Network.enable's parameters for every session of a browser.
  static Json EnableParams();

  void OnRequestWillBeSent(const Json& params);
  void OnResponseReceived(const Json& params);
  void OnLoadingFinished(const Json& params);
  void OnLoadingFailed(const Json& params);

 private:
  struct DocumentRequest {
    std::string frame_id;
    std::string url;
  };

  BrowserImpl* const browser_;
  std::map<std::string, DocumentRequest> documents_;  // by request id
};

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_NETWORK_OBSERVER_H_
