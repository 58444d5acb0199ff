// The HTTP client tests' shared parts: a test server answering each request
// from a script on the raw socket, canned responses, and a fixture that
// opens our http on a recording app context with its sleeps counted.
#ifndef LORVAN_MEDIA_EXT_MX_HTTP_TEST_UTIL_H_
#define LORVAN_MEDIA_EXT_MX_HTTP_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/http_test_server.h"
#include "media_ext/mx_address.h"
#include "media_ext/mx_http.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

extern "C" {
#include <libavformat/avio.h>
}

namespace mx_http_testing {

using lorvan::HttpTestRequest;
using lorvan::HttpTestResponse;
using lorvan::HttpTestServer;
using media_ext_testing::Parse;
using media_ext_testing::ParsedReport;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::SendAll;

using Options = std::vector<std::pair<std::string, std::string>>;
// Answers one connection: its socket and the request head it sent.
using Handler = std::function<void(int fd, const std::string& request)>;

// Answers the n-th request with handlers[n] on the raw socket (the last one
// repeats), which gets the request head as sent; each connection closes
// after its answer.
inline void Script(HttpTestServer* server, std::vector<Handler> handlers) {
  auto next = std::make_shared<std::atomic<size_t>>(0);
  server->SetDefaultHandler(
      [handlers = std::move(handlers), next](const HttpTestRequest&) {
        const Handler h =
            handlers[std::min(next->fetch_add(1), handlers.size() - 1)];
        HttpTestResponse r;
        r.raw = [h](int fd, const HttpTestRequest& req) { h(fd, req.head); };
        return r;
      });
  EXPECT_TRUE(server->Start());
}

// The request heads the server received, in order.
inline std::vector<std::string> Heads(const HttpTestServer& server) {
  std::vector<std::string> out;
  for (const HttpTestRequest& r : server.Requests())
    out.push_back(r.head);
  return out;
}

inline Handler Reply(const std::string& bytes) {
  return [bytes](int fd, const std::string&) { SendAll(fd, bytes); };
}

inline std::string Response(const std::string& status,
                            const std::string& headers,
                            const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The asked range of `body` from a 206, with `sent` of its bytes at most
// (0: the head alone).
inline Handler RangedCut(const std::string& body, size_t sent) {
  return [body, sent](int fd, const std::string& req) {
    size_t at = req.find("Range: bytes=");
    size_t start =
        at == std::string::npos ? 0 : std::stoull(req.substr(at + 13));
    std::string part = body.substr(start);
    SendAll(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                    std::to_string(start) + "-" +
                    std::to_string(body.size() - 1) + "/" +
                    std::to_string(body.size()) +
                    "\r\nContent-Length: " + std::to_string(part.size()) +
                    "\r\nConnection: close\r\n\r\n" + part.substr(0, sent));
  };
}

// A 206 for the Range of the request over `body`.
inline Handler Ranged(const std::string& body) {
  return RangedCut(body, body.size());
}

// The whole body as a 200, whatever range was asked, from a server that
// says it takes ranges.
inline Handler WholeCut(const std::string& body, size_t sent) {
  return [body, sent](int fd, const std::string&) {
    SendAll(fd, "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                    std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body.substr(0, sent));
  };
}

inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

// What the client slept, in milliseconds, since the fixture set up.
inline std::atomic<int> g_slept_ms{0};
inline void CountSleep(int ms) {
  g_slept_ms += ms;
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_slept_ms = 0;
    mx_http_set_sleep_for_testing(CountSleep);
  }
  void TearDown() override {
    ffurl_closep(&h_);
    mx_http_set_sleep_for_testing(nullptr);
  }
  int Open(const std::string& url,
           const Options& extra = {},
           const AVIOInterruptCB* cb = nullptr) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    for (const auto& [k, v] : extra)
      av_dict_set(&opts, k.c_str(), v.c_str(), 0);
    int ret = ffurl_open_whitelist(&h_, url.c_str(), AVIO_FLAG_READ, cb, &opts,
                                   nullptr, nullptr, nullptr);
    av_dict_free(&opts);
    return ret;
  }
  std::string ReadAll() {
    std::string out;
    unsigned char buf[4096];
    for (;;) {
      int n = ffurl_read(h_, buf, sizeof(buf));
      if (n <= 0)
        break;
      out.append(reinterpret_cast<char*>(buf), n);
    }
    return out;
  }
  std::vector<ParsedReport> Reports() const { return Parse(app_.reports()); }
  // The codes raised on the http context (its handle), in order.
  std::vector<int> HttpCodes() const {
    std::vector<int> out;
    for (const ParsedReport& r : Reports()) {
      if (r.handle == h_->log_handle && r.code != kReportTrace &&
          r.code != kReportTrack)
        out.push_back(r.code);
    }
    return out;
  }
  Options Callback() {
    void* fn = app_.ctx()->getAppValue(app_.ctx()->owner, kAppValueNextUrlFunc);
    mx_register_address(fn, kMxAddressUrlChangeHook);
    return {{"get_urls_fun", std::to_string(reinterpret_cast<uintptr_t>(fn))}};
  }

  RecordingAppCtx app_;
  URLContext* h_ = nullptr;
};

}  // namespace mx_http_testing

#endif  // LORVAN_MEDIA_EXT_MX_HTTP_TEST_UTIL_H_
