/*
 * Serves chosen URLs from memory, from a folder or from a custom handler. Providers sit in one
 * list sorted by order; OnBeforeResourceLoad walks it, and the first provider that can answer
 * wins. The handler found is parked in chosen_ under the request's identifier until
 * GetResourceHandler takes it out, so the two calls must come in that order with the same
 * identifier. CefStreamResourceHandler then plays back a body that is already complete in memory.
 * One mutex guards the providers, the filter, the MIME resolver and chosen_.
 */
#include "platform/cef/browser/cef_resource_manager.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/url_escape.h"
#include "platform/cef/browser/cef_drag_data.h"

CefResourceManager::CefResourceManager() = default;

void CefResourceManager::Add(Provider p) {
  std::lock_guard<std::mutex> lock(mutex_);
  // upper_bound puts a provider after those of equal order, so ties go to the one added first.
  // With orders 50 and 100 present, another 50 lands between them.
  auto at = std::upper_bound(
      providers_.begin(), providers_.end(), p.order,
      [](int order, const Provider& q) { return order < q.order; });
  providers_.insert(at, std::move(p));
}

void CefResourceManager::AddDirectoryProvider(const std::string& url_path,
                                              const std::string& directory,
                                              int order,
                                              const std::string& identifier) {
  // An empty prefix would match every URL, and an empty directory would make the file paths
  // relative to the working directory.
  if (url_path.empty() || directory.empty())
    return;
  Provider p;
  p.prefix = url_path;
  p.directory = directory;
  p.order = order;
  p.identifier = identifier;
  Add(std::move(p));
}

void CefResourceManager::AddContentProvider(const std::string& url,
                                            const std::string& content,
                                            const std::string& mime_type,
                                            int order,
                                            const std::string& identifier) {
  Provider p;
  p.prefix = url;
  // An exact provider answers just this one URL, compared without the request's query and
  // fragment, so a url that itself holds a '?' or '#' can never match.
  p.exact = true;
  p.content = content;
  p.mime = mime_type;
  p.order = order;
  p.identifier = identifier;
  Add(std::move(p));
}

void CefResourceManager::AddProvider(const std::string& url_prefix,
                                     HandlerProvider provider,
                                     int order,
                                     const std::string& identifier) {
  Provider p;
  // Matched as a plain string prefix; an empty one puts the provider in line for every URL.
  p.prefix = url_prefix;
  p.handler = std::move(provider);
  p.order = order;
  p.identifier = identifier;
  Add(std::move(p));
}

void CefResourceManager::RemoveProviders(const std::string& identifier) {
  // A load already past its snapshot in OnBeforeResourceLoad still uses the removed providers.
  std::lock_guard<std::mutex> lock(mutex_);
  providers_.erase(std::remove_if(providers_.begin(), providers_.end(),
                                  [&](const Provider& p) {
                                    return p.identifier == identifier;
                                  }),
                   providers_.end());
}

void CefResourceManager::RemoveAllProviders() {
  std::lock_guard<std::mutex> lock(mutex_);
  providers_.clear();
}

void CefResourceManager::SetUrlFilter(const UrlFilter& filter) {
  std::lock_guard<std::mutex> lock(mutex_);
  filter_ = filter;
}

void CefResourceManager::SetMimeTypeResolver(
    std::function<std::string(const std::string&)> resolver) {
  std::lock_guard<std::mutex> lock(mutex_);
  mime_resolver_ = std::move(resolver);
}

std::string CefResourceManager::MimeTypeFor(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::string type =
      ext.empty() ? "" : CefGetMimeType(ext.substr(1)).ToString();
  return type.empty() ? "application/octet-stream" : type;
}

namespace {

std::string StripQuery(const std::string& url) {
  size_t cut = url.find_first_of("?#");
  return cut == std::string::npos ? url : url.substr(0, cut);
}

// The URL path below a provider's prefix as a relative file path, escapes
// decoded; false for a bad escape or a path that would leave the folder.
bool SafeRelativePath(const std::string& raw, std::string* out) {
  std::string path;
  // Decoding comes before the check for "..", so that "%2e%2e/secret.txt" is seen as
  // "../secret.txt" and refused.
  if (!lorvan::UnescapePercentStrict(raw, &path))
    return false;
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..")
      return false;
  }
  // Leading slashes must go because joining a directory with an absolute path drops the directory:
  // "pages" / "/etc" is "/etc".
  while (!path.empty() && path[0] == '/')
    path.erase(0, 1);
  *out = path;
  return true;
}

}  // namespace

cef_return_value_t CefResourceManager::OnBeforeResourceLoad(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request,
    CefRefPtr<CefRequestCallback> callback) {
  std::vector<Provider> providers;
  UrlFilter filter;
  std::function<std::string(const std::string&)> mime_resolver;
  {
    // Work on copies, so the filter, the resolver and custom handlers run without the lock. They
    // may then call back into this manager, which would deadlock on the non-recursive mutex
    // otherwise, and file reads don't hold up other threads.
    std::lock_guard<std::mutex> lock(mutex_);
    providers = providers_;
    filter = filter_;
    mime_resolver = mime_resolver_;
  }
  // From here on the filtered URL is used for matching, for custom handlers and for the MIME
  // resolver; the request itself keeps its own.
  std::string url = request->GetURL();
  if (filter)
    url = filter(url);
  CefRefPtr<CefResourceHandler> handler;
  for (const Provider& p : providers) {
    if (p.exact) {
      if (StripQuery(url) == p.prefix) {
        handler = new CefStreamResourceHandler(200, p.mime, p.content);
        break;
      }
      continue;
    }
    if (url.compare(0, p.prefix.size(), p.prefix) != 0)
      continue;
    if (p.handler) {
      // A null handler means the provider declines, and the search goes on with the next one.
      handler = p.handler(url, request);
      if (handler)
        break;
      continue;
    }
    std::string rest = StripQuery(url.substr(p.prefix.size()));
    std::string relative;
    if (!SafeRelativePath(rest, &relative))
      continue;
    std::filesystem::path file = std::filesystem::path(p.directory) / relative;
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing. A missing file or a directory
    // passes the URL on to later providers.
    if (!std::filesystem::is_regular_file(file, ec))
      continue;
    std::ifstream in(file, std::ios::binary);
    if (!in)
      continue;
    std::ostringstream data;
    data << in.rdbuf();
    std::string mime = mime_resolver ? mime_resolver(url) : std::string();
    // The resolver may leave a type open by returning an empty string; the file's extension then
    // decides.
    if (mime.empty())
      mime = MimeTypeFor(file.string());
    handler = new CefStreamResourceHandler(200, mime, data.str());
    break;
  }
  if (handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen_[request->GetIdentifier()] = handler;
  }
  // Also returned when no provider matched: GetResourceHandler then gives null, which leaves the
  // request to its normal load.
  return RV_CONTINUE;
}

CefRefPtr<CefResourceHandler> CefResourceManager::GetResourceHandler(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = chosen_.find(request->GetIdentifier());
  if (it == chosen_.end())
    return nullptr;
  CefRefPtr<CefResourceHandler> handler = it->second;
  // Handing the handler out removes it, so a second call for the same request gets null.
  chosen_.erase(it);
  return handler;
}

CefStreamResourceHandler::CefStreamResourceHandler(int status_code,
                                                   const std::string& mime,
                                                   std::string data)
    : status_(status_code), mime_(mime), data_(std::move(data)) {}

bool CefStreamResourceHandler::ProcessRequest(CefRefPtr<CefRequest> request,
                                              CefRefPtr<CefCallback> callback) {
  // The whole body is in memory, so the headers are ready at once and the callback is continued
  // before returning.
  callback->Continue();
  return true;
}

void CefStreamResourceHandler::GetResponseHeaders(
    CefRefPtr<CefResponse> response,
    int64_t& response_length,
    CefString& redirectUrl) {
  response->SetStatus(status_);
  response->SetMimeType(mime_);
  response_length = static_cast<int64_t>(data_.size());
}

bool CefStreamResourceHandler::ReadResponse(void* data_out,
                                            int bytes_to_read,
                                            int& bytes_read,
                                            CefRefPtr<CefCallback> callback) {
  // offset_ never passes the size, so the subtraction can't wrap. A 300-byte body read through a
  // 256-byte buffer gives 256, then 44, and then false with bytes_read 0.
  size_t left = data_.size() - offset_;
  if (left == 0 || bytes_to_read <= 0) {
    bytes_read = 0;
    return false;
  }
  size_t n = std::min(left, static_cast<size_t>(bytes_to_read));
  std::memcpy(data_out, data_.data() + offset_, n);
  offset_ += n;
  bytes_read = static_cast<int>(n);
  return true;
}
