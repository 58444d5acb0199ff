/*
 * Answers browser requests from files on disk. GetResourceHandler gives the URL to FileForUrl,
 * which filters it, drops query and fragment, finds the first provider whose prefix matches and
 * turns the rest into a relative path. The file is then read whole into a FileResourceHandler,
 * which hands it out in pieces. If a step yields nothing, the handler returned is null. The filter
 * and the provider list are shared under mutex_, which is not recursive, so code holding it must
 * not call a method that locks it.
 */
#include "host/browser/resource_manager.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// The digit's value, 0 to 15, or -1 for a character that is not a hexadecimal digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// A file's bytes as a response.
class FileResourceHandler : public CefResourceHandler {
 public:
  FileResourceHandler(std::string data, std::string mime_type)
      : data_(std::move(data)), mime_type_(std::move(mime_type)) {}

  bool ProcessRequest(CefRefPtr<CefRequest> request,
                      CefRefPtr<CefCallback> callback) override {
    callback->Continue();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString& redirect_url) override {
    response->SetStatus(200);
    response->SetStatusText("OK");
    response->SetMimeType(mime_type_);
    response_length = static_cast<int64_t>(data_.size());
  }
  bool ReadResponse(void* data_out,
                    int bytes_to_read,
                    int& bytes_read,
                    CefRefPtr<CefCallback> callback) override {
    bytes_read = 0;
    // Returning false with bytes_read 0 ends the response. Ten bytes read four at a time come as
    // 4, 4 and 2, and the fourth call ends it; an empty file ends at the first.
    if (offset_ >= data_.size() || bytes_to_read <= 0)
      return false;
    size_t n = std::min(data_.size() - offset_,
                        static_cast<size_t>(bytes_to_read));
    std::copy_n(data_.data() + offset_, n, static_cast<char*>(data_out));
    offset_ += n;
    bytes_read = static_cast<int>(n);
    return true;
  }
  void Cancel() override {}

 private:
  std::string data_;
  std::string mime_type_;
  size_t offset_ = 0;

  IMPLEMENT_REFCOUNTING(FileResourceHandler);
};

}  // namespace

CefResourceManager::CefResourceManager() = default;

void CefResourceManager::SetUrlFilter(const UrlFilter& filter) {
  std::lock_guard<std::mutex> hold(mutex_);
  filter_ = filter;
}

void CefResourceManager::AddDirectoryProvider(const std::string& url_path,
                                              const std::string& directory,
                                              int order,
                                              const std::string& identifier) {
  std::lock_guard<std::mutex> hold(mutex_);
  Provider provider{url_path, directory, order, identifier};
  // upper_bound places a new provider after those of equal order: adding 5 to 1, 5, 9 gives 1, 5,
  // new 5, 9. The list stays sorted, and FileForUrl relies on that when it takes the first match.
  auto at = std::upper_bound(
      providers_.begin(), providers_.end(), provider,
      [](const Provider& a, const Provider& b) { return a.order < b.order; });
  providers_.insert(at, provider);
}

std::string CefResourceManager::FilterUrl(const std::string& url) {
  // The filter is copied and then called outside the lock, so it may itself call this object, and
  // a slow one does not hold up other threads.
  UrlFilter filter;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    filter = filter_;
  }
  return filter ? filter(url) : url;
}

std::optional<std::string> CefResourceManager::SafeRelativePath(
    const std::string& path) {
  // Decoding comes before the checks and the splitting, so %2e%2e is seen as ".." and %2F as a
  // separator. It runs once: %252e becomes %2e and stays so. An incomplete escape is kept as
  // written.
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 &&
        HexValue(path[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(path[i + 1]) * 16 +
                                   HexValue(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  if (decoded.find('\0') != std::string::npos ||
      decoded.find('\\') != std::string::npos)
    return std::nullopt;
  std::string out;
  std::stringstream parts(decoded);
  std::string part;
  // Empty and "." parts vanish, so "a//./b%20c" becomes "a/b c". A ".." is refused wherever it
  // stands, even in "a/../b".
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == ".")
      continue;
    if (part == "..")
      return std::nullopt;
    if (!out.empty())
      out += '/';
    out += part;
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

std::optional<std::string> CefResourceManager::FileForUrl(
    const std::string& raw_url) {
  // FilterUrl locks mutex_ itself, so it has to run before the lock below.
  std::string url = FilterUrl(raw_url);
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Provider& p : providers_) {
    if (path.compare(0, p.url_path.size(), p.url_path) != 0)
      continue;
    std::optional<std::string> relative =
        SafeRelativePath(path.substr(p.url_path.size()));
    // The first matching provider decides: a refused path ends the search instead of passing to
    // the next one.
    if (!relative)
      return std::nullopt;
    return p.directory + "/" + *relative;
  }
  return std::nullopt;
}

std::string CefResourceManager::MimeTypeOf(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},
      {".js", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".svg", "image/svg+xml"},
      {".webp", "image/webp"},      {".txt", "text/plain"},
  };
  // The table's order does not matter, since no listed ending is the tail of another: ".json" does
  // not end in ".js".
  for (const auto& [ext, type] : kTypes) {
    std::string e = ext;
    if (path.size() >= e.size() &&
        path.compare(path.size() - e.size(), e.size(), e) == 0)
      return type;
  }
  return "application/octet-stream";
}

cef_return_value_t CefResourceManager::OnBeforeResourceLoad(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request,
    CefRefPtr<CefRequestCallback> callback) {
  return RV_CONTINUE;
}

CefRefPtr<CefResourceHandler> CefResourceManager::GetResourceHandler(
    CefRefPtr<CefBrowser> browser,
    CefRefPtr<CefFrame> frame,
    CefRefPtr<CefRequest> request) {
  if (!request)
    return nullptr;
  std::optional<std::string> file = FileForUrl(request->GetURL().ToString());
  if (!file)
    return nullptr;
  std::ifstream in(*file, std::ios::binary);
  if (!in)
    return nullptr;
  std::ostringstream data;
  data << in.rdbuf();
  return new FileResourceHandler(data.str(), MimeTypeOf(*file));
}
