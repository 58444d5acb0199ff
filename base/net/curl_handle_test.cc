/*
 * Checks the protocol rules of NewCurlHandle by running real transfers, both directly and through
 * redirects, and comparing libcurl's result codes.
 */
#include "base/net/curl_handle.h"

#include <curl/curl.h>

#include <string>

#include <gtest/gtest.h>

#include "base/testing/http_test_server.h"

namespace lorvan::http {
namespace {

CURLcode Perform(const std::string& url, bool follow) {
  CurlHandle handle = NewCurlHandle();
  if (!handle)
    return CURLE_FAILED_INIT;
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  // Discards the body. Returning the full byte count matters, because a smaller one would make
  // libcurl fail with a write error.
  curl_easy_setopt(
      handle.get(), CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  return curl_easy_perform(handle.get());
}

TEST(CurlHandleTest, OnlyHttpAndHttpsAlsoForRedirects) {
  HttpTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetResponse("/page", HttpTestResponse::Make(200, "ok"));
  server.SetRedirect("/to-file", "file:///etc/passwd", 302);
  server.SetRedirect("/to-page", server.url("/page"), 302);
  // The dict URL names the live server's port, so its expected failure must come from the protocol
  // rule and not from a refused connection.
  const struct {
    std::string url;
    CURLcode expected;
  } kCases[] = {
      {server.url("/page"), CURLE_OK},
      {server.url("/to-page"), CURLE_OK},
      {"file:///etc/passwd", CURLE_UNSUPPORTED_PROTOCOL},
      {"dict://127.0.0.1:" + std::to_string(server.port()) + "/x",
       CURLE_UNSUPPORTED_PROTOCOL},
      {server.url("/to-file"), CURLE_UNSUPPORTED_PROTOCOL},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Perform(c.url, true), c.expected) << c.url;
}

}  // namespace
}  // namespace lorvan::http
