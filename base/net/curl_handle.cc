/*
 * Makes an easy handle and sets the common options on it before any caller sees it.
 */
#include "base/net/curl_handle.h"

namespace lorvan::http {

CurlHandle NewCurlHandle() {
  CurlHandle handle(curl_easy_init());
  if (!handle)
    return handle;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  // 0x075500 is libcurl 7.85.0, which brought these string options; older ones take the bit masks
  // below.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS,
                   CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  return handle;
}

}  // namespace lorvan::http
