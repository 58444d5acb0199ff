// The one small HTTP client of the client program and the updater, over
// libcurl. Requests are synchronous and self-contained: each makes its own
// transfer, so they may run on any thread at the same time.
//
// Rules every request follows: only http and https, also for redirects;
// certificate and host-name checks on https; the proxy environment
// (http_proxy, https_proxy, no_proxy) honoured as libcurl reads it; bounded
// time-outs; no signals.
//
//   lorvan::http::Request request;
//   request.url = "https://example.invalid/conf";
//   request.timeout = std::chrono::seconds(60);
//   lorvan::http::Response response = lorvan::http::Fetch(request);
//   if (response.completed && response.status == 200) Use(response.body);
//
// Further needs of a downloader (byte ranges, resumed transfers) fit as a
// "Range" header here and a streaming sink later.
#ifndef LORVAN_BASE_NET_HTTP_CLIENT_H_
#define LORVAN_BASE_NET_HTTP_CLIENT_H_

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace lorvan::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { kGet, kPost };

struct Request {
  Method method = Method::kGet;
  // An URL without a scheme is taken as http.
  std::string url;
  // Sent in order, besides what libcurl adds itself (Host, Accept).
  Headers headers;
  // The POST body, sent with its exact length.
  std::string body;
  // Asks every cache on the way to go to the origin server
  // ("Cache-Control: no-cache", "Pragma: no-cache").
  bool no_cache = false;
  // Redirects followed (to http and https only); 0 follows none.
  int max_redirects = 5;
  // Zero leaves libcurl's own limit: 300 s to connect, none for the whole
  // transfer.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // The most body bytes taken; 0 takes any. A longer answer (announced or
  // streamed) ends the request at once, not completed and `too_large`, with
  // at most this much of the body kept.
  size_t max_body = 0;
  // When given: once it reads true the request ends (within a second or
  // so), not completed. It must outlive the call.
  const std::atomic<bool>* cancel = nullptr;
};

struct Response {
  // The transfer ran to its end (whatever the HTTP status).
  bool completed = false;
  // The last response's status; 0 when none arrived.
  int status = 0;
  std::string body;
  // The request ran out of time (connect or whole transfer).
  bool timed_out = false;
  // The answer was longer than Request::max_body.
  bool too_large = false;
  // libcurl's description of the failure; empty when completed.
  std::string error;
  // Where the last request went, after redirects.
  std::string effective_url;
};

Response Fetch(const Request& request);

}  // namespace lorvan::http

#endif  // LORVAN_BASE_NET_HTTP_CLIENT_H_
