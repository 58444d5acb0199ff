// The one place a libcurl transfer of ours is made, with the rules every
// transfer keeps whatever it is for: only http and https, redirects
// included; certificate and host-name checks on https; no signals (time-outs
// must not raise SIGALRM in a threaded process).
#ifndef LORVAN_BASE_NET_CURL_HANDLE_H_
#define LORVAN_BASE_NET_CURL_HANDLE_H_

#include <curl/curl.h>

#include <memory>

namespace lorvan::http {

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// A new easy handle with those options set; null when libcurl cannot make
// one. The caller adds what the transfer needs.
CurlHandle NewCurlHandle();

}  // namespace lorvan::http

#endif  // LORVAN_BASE_NET_CURL_HANDLE_H_
