// Serves requests of given origins from local folders, asked by the client
// handler for every request of its browser (IO thread). Providers with lower
// order numbers are asked first; the URL filter rewrites each URL before the
// providers see it.
#ifndef LORVAN_HOST_BROWSER_RESOURCE_MANAGER_H_
#define LORVAN_HOST_BROWSER_RESOURCE_MANAGER_H_

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_request.h"
#include "platform/cef/runtime/cef_ref_counted.h"

class CefResourceManager : public virtual CefBaseRefCounted {
 public:
  using UrlFilter = std::function<std::string(const std::string& url)>;

  CefResourceManager();

  // Any thread.
  void SetUrlFilter(const UrlFilter& filter);
  // Requests whose (filtered) URL begins with |url_path| are answered from
  // the file of the rest of the path inside |directory_path|.
  void AddDirectoryProvider(const std::string& url_path,
                            const std::string& directory_path,
                            int order,
                            const std::string& identifier);

  // The handler's resource operations. A request no provider serves
  // continues to the network.
  cef_return_value_t OnBeforeResourceLoad(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      CefRefPtr<CefRequestCallback> callback);
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request);

  // The file a URL maps to, or nothing (also for a path that would leave
  // the provider's folder).
  std::optional<std::string> FileForUrl(const std::string& url);
  std::string FilterUrl(const std::string& url);

  // "%XX" decoded; nothing for a path that names a parent folder or holds
  // a NUL or backslash once decoded.
  static std::optional<std::string> SafeRelativePath(const std::string& path);
  static std::string MimeTypeOf(const std::string& path);

 private:
  struct Provider {
    std::string url_path;
    std::string directory;
    int order;
    std::string identifier;
  };

  std::mutex mutex_;
  UrlFilter filter_;
  std::vector<Provider> providers_;

  IMPLEMENT_REFCOUNTING(CefResourceManager);
};

#endif  // LORVAN_HOST_BROWSER_RESOURCE_MANAGER_H_
