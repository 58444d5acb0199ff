/*
 * Runs one blocking libcurl transfer per Fetch call and turns its outcome into a Response. Fetch
 * prepares libcurl once per process, takes a handle from NewCurlHandle, adds the options of the
 * Request and performs it, while AppendBody stores the arriving bytes straight in the Response.
 * Calls share only the one-time start-up. Pointers handed to libcurl refer to the Request and to
 * locals of Fetch, so these must last through curl_easy_perform.
 */
#include "base/net/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/net/curl_handle.h"

namespace lorvan::http {

namespace {

// Must run before curl_easy_init, which would otherwise do the global set-up itself. Threads that
// arrive meanwhile wait in call_once.
void GlobalInit() {
  // curl_global_init is not thread-safe; do it once before any transfer.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body;
  size_t max;  // 0: any
  bool* too_large;
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // The kept size never passes max, so the subtraction cannot wrap. A chunk that would overshoot
  // is dropped whole: with max 10 and 8 bytes kept, 2 more fit but 3 end the transfer.
  if (sink->max && n > sink->max - sink->body->size()) {
    *sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, n);
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

long Millis(std::chrono::milliseconds d) {
  return d.count() > 0 ? static_cast<long>(d.count()) : 0L;
}

}  // namespace

Response Fetch(const Request& request) {
  GlobalInit();
  Response response;
  CurlHandle curl = NewCurlHandle();
  if (!curl) {
    response.error = "cannot create a transfer";
    return response;
  }
  CURL* h = curl.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      // curl_slist_append returns the head of the list, normally the one already held; without the
      // release, reset would free the list it is taking.
      headers.release();
      headers.reset(next);
    }
  };
  if (request.no_cache) {
    add_header("Cache-Control: no-cache");
    add_header("Pragma: no-cache");
  }
  for (const auto& [name, value] : request.headers)
    add_header(name + ": " + value);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // A bare host (no scheme) goes out as plain http.
  curl_easy_setopt(h, CURLOPT_DEFAULT_PROTOCOL, "http");
  if (request.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS,
                     static_cast<long>(request.max_redirects));
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   Millis(request.connect_timeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, Millis(request.timeout));
  BodySink sink{&response.body, request.max_body, &response.too_large};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (request.max_body) {
    // An announced length past the cap is refused before any body.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.max_body));
  }
  if (request.method == Method::kPost) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy the body here. The explicit size lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  }
  if (headers)
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (request.cancel) {
    // Progress calls are off by default. A nonzero answer from the function aborts the transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(
        h, CURLOPT_XFERINFOFUNCTION,
        +[](void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
          return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
        });
    curl_easy_setopt(h, CURLOPT_XFERINFODATA,
                     const_cast<std::atomic<bool>*>(request.cancel));
  }

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
      effective) {
    // Copied now because the string belongs to the handle.
    response.effective_url = effective;
  }
  response.completed = code == CURLE_OK;
  response.timed_out = code == CURLE_OPERATION_TIMEDOUT;
  // An announced excess ends with this code; a streamed one was already flagged by AppendBody.
  if (code == CURLE_FILESIZE_EXCEEDED)
    response.too_large = true;
  if (!response.completed)
    response.error = error[0] ? error : curl_easy_strerror(code);
  return response;
}

}  // namespace lorvan::http
