// Serves requests of chosen URL prefixes from the host (its folders, its
// own handlers); everything else continues to the network. Used from a
// resource request handler's OnBeforeResourceLoad and GetResourceHandler,
// on IO. Requests reach those handlers through Chromium's request
// interception, so every request of a browser whose client has a request
// handler is offered to it.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_CEF_RESOURCE_MANAGER_H_
#define LORVAN_PLATFORM_CEF_BROWSER_CEF_RESOURCE_MANAGER_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cef/browser/cef_browser.h"
#include "platform/cef/browser/cef_request.h"
#include "platform/cef/runtime/cef_ref_counted.h"

class CefResourceManager : public virtual CefBaseRefCounted {
 public:
  // Rewrites a request URL before providers see it.
  typedef std::function<std::string(const std::string& url)> UrlFilter;
  // A provider of one's own: answers a handler for the URL, or null.
  typedef std::function<CefRefPtr<CefResourceHandler>(
      const std::string& url,
      CefRefPtr<CefRequest> request)>
      HandlerProvider;

  CefResourceManager();

  // Serves files of |directory_path| for URLs beginning with |url_path|
  // (the rest of the URL, without query or fragment, is the relative path;
  // paths leaving the folder are refused). Lower |order| is asked first.
  void AddDirectoryProvider(const std::string& url_path,
                            const std::string& directory_path,
                            int order,
                            const std::string& identifier);
  // Serves |content| with |mime_type| for exactly |url|.
  void AddContentProvider(const std::string& url,
                          const std::string& content,
                          const std::string& mime_type,
                          int order,
                          const std::string& identifier);
  void AddProvider(const std::string& url_prefix,
                   HandlerProvider provider,
                   int order,
                   const std::string& identifier);
  void RemoveProviders(const std::string& identifier);
  void RemoveAllProviders();
  void SetUrlFilter(const UrlFilter& filter);
  void SetMimeTypeResolver(
      std::function<std::string(const std::string& url)> resolver);

  // IO thread. RV_CONTINUE in every case: a request a provider takes is
  // answered by the handler GetResourceHandler then gives.
  cef_return_value_t OnBeforeResourceLoad(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request,
      CefRefPtr<CefRequestCallback> callback);
  CefRefPtr<CefResourceHandler> GetResourceHandler(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      CefRefPtr<CefRequest> request);

  // "text/html" and the like by the file extension of |path|.
  static std::string MimeTypeFor(const std::string& path);

 private:
  struct Provider {
    std::string prefix;
    std::string directory;  // directory provider
    std::string content;    // content provider (exact URL)
    std::string mime;
    HandlerProvider handler;
    bool exact = false;
    int order = 0;
    std::string identifier;
  };
  void Add(Provider p);

  IMPLEMENT_REFCOUNTING(CefResourceManager);
  std::mutex mutex_;
  std::vector<Provider> providers_;
  UrlFilter filter_;
  std::function<std::string(const std::string&)> mime_resolver_;
  // Handlers chosen in OnBeforeResourceLoad, by request identifier.
  std::map<uint64_t, CefRefPtr<CefResourceHandler>> chosen_;
};

// A handler that answers one request from memory.
class CefStreamResourceHandler : public CefResourceHandler {
 public:
  CefStreamResourceHandler(int status_code,
                           const std::string& mime_type,
                           std::string data);
  bool ProcessRequest(CefRefPtr<CefRequest> request,
                      CefRefPtr<CefCallback> callback) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString& redirectUrl) override;
  bool ReadResponse(void* data_out,
                    int bytes_to_read,
                    int& bytes_read,
                    CefRefPtr<CefCallback> callback) override;
  void Cancel() override {}

 private:
  IMPLEMENT_REFCOUNTING(CefStreamResourceHandler);
  int status_;
  std::string mime_;
  std::string data_;
  size_t offset_ = 0;
};

#endif  // LORVAN_PLATFORM_CEF_BROWSER_CEF_RESOURCE_MANAGER_H_
