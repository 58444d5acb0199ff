// The http and https protocols of our URL layer: an HTTP/1.1 client over
// our tcp and tls contexts that reports every step of a request, asks the
// replacement-URL callback after certain failures, reconnects on broken
// reads and seeks, descrambles qk1 bodies and leaves an open with error
// tags of its own.
#ifndef LORVAN_MEDIA_EXT_MX_HTTP_H_
#define LORVAN_MEDIA_EXT_MX_HTTP_H_

#include <cstdint>

#include "media_ext/mx_url.h"

extern "C" {
#include <libavutil/error.h>
}

// Status tags beside the framework's AVERROR_HTTP_* ones.
constexpr int AVERROR_HTTP_408 = FFERRTAG(0xF8, '4', '0', '8');
constexpr int AVERROR_HTTP_411 = FFERRTAG(0xF8, '4', '1', '1');
constexpr int AVERROR_HTTP_413 = FFERRTAG(0xF8, '4', '1', '3');
constexpr int AVERROR_HTTP_414 = FFERRTAG(0xF8, '4', '1', '4');
constexpr int AVERROR_HTTP_416 = FFERRTAG(0xF8, '4', '1', '6');
// What an open returns in place of the framework's tags and of EIO.
constexpr int MX_ERROR_F400 = FFERRTAG('F', '4', '0', '0');
constexpr int MX_ERROR_F401 = FFERRTAG('F', '4', '0', '1');
constexpr int MX_ERROR_F403 = FFERRTAG('F', '4', '0', '3');
constexpr int MX_ERROR_F404 = FFERRTAG('F', '4', '0', '4');
constexpr int MX_ERROR_F4XX = FFERRTAG('F', '4', 'X', 'X');
constexpr int MX_ERROR_F5XX = FFERRTAG('F', '5', 'X', 'X');
constexpr int MX_ERROR_TCPC = FFERRTAG('T', 'C', 'P', 'C');
// A first body read of a suspicious size.
constexpr int MX_ERROR_HRDT = FFERRTAG('H', 'R', 'D', 'T');
// The replacement-URL callback's "fetch the same URL again".
constexpr int MX_ERROR_RETR = FFERRTAG('R', 'E', 'T', 'R');

// Flags of the replacement-URL request (NextUrlInfo::param).
constexpr int64_t kMxNextUrlRemoteIdentity = 1;
constexpr int64_t kMxNextUrlProxy = 2;

extern const MxClass http_class;
extern const MxClass https_class;
extern const URLProtocol ff_http_protocol;
extern const URLProtocol ff_https_protocol;

// Every wait of the protocols goes through this (milliseconds); tests
// replace it so nothing sleeps. Null restores the real one.
void mx_http_set_sleep_for_testing(void (*sleep_ms)(int ms));

// Asks the replacement-URL callback (when registered) after `error`: 0 when
// the location, and the host sent, are to be tried again.
int http_change_url(URLContext* h, int error);

// Asks the HTTP proxy at the other end of tcp for a tunnel to host:port
// (CONNECT); 0 once it answered 2xx, with nothing of the tunnel read yet.
int mx_http_connect_tunnel(URLContext* tcp, const char* host, int port);

// Puts into opts, where unset, what a nested open takes over from a parent
// http(s) connection: its current "headers", "http_proxy", "user_agent",
// "cookies", "referer" and "icy", and the context's "rw_timeout". Nothing
// for any other parent.
void mx_http_copy_options(const URLContext* parent, AVDictionary** opts);

// A new request for bytes off to end_off (0: to the end) on the kept-alive
// connection of an http or https context whose answer was read to its end:
// 0 once the new answer starts at off, AVERROR(EINVAL) when the connection
// cannot take another request (the caller opens a new one), or the
// request's error.
int mx_http_request_range(URLContext* h, int64_t off, int64_t end_off);

extern "C" {
// The tag for an HTTP status; anything not 400 or above gives default_error.
int ff_http_averror(int status_code, int default_averror);
APPCtx* http_get_app_ctx(void* priv);
uint64_t http_get_log_handle(void* priv);
}

#endif  // LORVAN_MEDIA_EXT_MX_HTTP_H_
