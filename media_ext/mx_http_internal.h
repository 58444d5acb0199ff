// What the files of the http protocol share: its private context and the
// helpers they call in one another. mx_http.cc holds the protocol records
// and open; mx_http_connect.cc the connection, redirects and retries;
// mx_http_request.cc the request; mx_http_response.cc the response head;
// mx_http_read.cc the body; mx_http_seek.cc seeks and reconnection.
#ifndef LORVAN_MEDIA_EXT_MX_HTTP_INTERNAL_H_
#define LORVAN_MEDIA_EXT_MX_HTTP_INTERNAL_H_

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media_ext/mx_app_ctx.h"
#include "media_ext/mx_http_auth.h"
#include "media_ext/mx_qk1.h"
#include "media_ext/mx_url.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace mx_http_internal {

constexpr int kBufferSize = 8192;
constexpr int kUrlMax = 1024;
constexpr int kHostMax = 256;
constexpr uint64_t kUnknownSize = UINT64_MAX;
constexpr int kValidatorMax = 256;
constexpr char kDefaultUserAgent[] = "Lavf/58.45.100";

struct HTTPContext {
  const AVClass* av_class;  // &http_class.base or &https_class.base
  URLContext* hd;
  unsigned char buffer[kBufferSize];
  unsigned char* buf_ptr;
  unsigned char* buf_end;
  int http_code;
  int64_t chunksize;  // -1: not chunked
  int chunkend;
  uint64_t off;
  uint64_t end_off;
  uint64_t filesize;  // kUnknownSize when unknown
  char* location;
  char* new_location;
  int willclose;
  int seekable;  // -1 unknown
  char* headers;
  char* user_agent;
  char* referer;
  char* cookies;
  char* http_proxy;
  char* host_name;
  int icy;
  uint64_t icy_data_read;
  uint64_t icy_metaint;
  int multiple_requests;
  int reconnect;
  int reconnect_at_eof;
  int reconnect_streamed;
  int reconnect_open;  // a failed open is tried again under the same rules
  int reconnect_delay_max;
  uint64_t appctx;
  uint64_t get_urls_fun;
  uint64_t set_ap_fun;
  uint64_t plh;
  APPCtx* app_ctx;
  uint64_t log_handle;
  uint64_t net_point;
  uint8_t qk1_mask[kQk1MaskSize];
  int descramble;
  int content_range_seen;
  uint64_t range_end;  // past the last byte of the answer's Content-Range
  int status_error;    // the error status of the head being read
  int remote_identity;
  int last_read_err;
  uint64_t bytes_read;
  int first_read_done;
  // Reconnection tries in a row that brought no body byte.
  int reconnect_failures;
  // Set while a seek reconnects: a whole answer to a ranged request is
  // read up to the offset wanted instead of failing.
  int skip_to_offset;
  // The first answer's validators and size. Re-requests send If-Range with
  // them; an answer that disagrees means the resource changed under the
  // reconnection, which then fails rather than splice other bytes on.
  int validators_taken;
  uint64_t first_size;  // kUnknownSize when the first answer did not say
  char etag[kValidatorMax];
  char last_modified[kValidatorMax];
  char answer_etag[kValidatorMax];  // of the answer being read
  char answer_last_modified[kValidatorMax];
  int resource_changed;
  // Body bytes the connection brought since it was opened, and whether it
  // is a reconnection's: one that brings less than a useful amount fails.
  uint64_t connection_bytes;
  int reconnected;
  mx_http::AuthState auth;
  int compressed;
  z_stream* inflate;
  uint8_t* inflate_buffer;
  AVDictionary* chained_options;
  char response_start[128];
};

// mx_http_connect.cc
HTTPContext* Ctx(URLContext* h);
int64_t NowUs();
void* Lower(HTTPContext* s);
// A text that may replace the location: http(s), within kUrlMax, with a
// host of host characters.
bool AcceptableLocation(std::string_view url);
void SetText(char** field, const char* value);
void CloseLower(HTTPContext* s);
int OpenCnx(URLContext* h, uint64_t* child, int* redirects_out);
int64_t CheckedInterrupt(URLContext* h);
// Waits ms in steps of step_ms, asking the interrupt callback before each.
int InterruptibleWait(URLContext* h, int steps, int step_ms);

// mx_http_request.cc
// "host[:port]" as the Host header shows it.
std::string HostText(const char* host, int port);
// The checks every text a request carries passes before anything is sent.
bool RequestTextsValid(HTTPContext* s);
// Sends the request for path and reads the response head; 0, or -1 when
// the response does not start at the offset asked for.
int Connect(URLContext* h,
            const std::string& path,
            const std::string& host_text,
            const std::string& cookie_domain,
            const char* auth);

// mx_http_response.cc
// Ends the inflation of a compressed body, if any.
void ResetInflate(HTTPContext* s);
// The response head into the context: the status's error (0 for none), or
// a negative error when the head cannot be read.
int ReadHeader(URLContext* h);
// One head line from the lower connection, without its line end.
int GetLine(URLContext* h, std::string* line, size_t* head_bytes);

// mx_http_read.cc
int http_read(URLContext* h, unsigned char* buf, int size);
// Drops body bytes up to `off`: 0, or the error that ended the body first.
int SkipBodyTo(URLContext* h, uint64_t off);

// mx_http_seek.cc
// Waits before the next reconnection try, doubling from a short first
// delay after each failed one: 0, AVERROR(EIO) once the tries are spent or
// the delay passes "reconnect_delay_max", AVERROR_EXIT on an interrupt.
int ReconnectPause(URLContext* h);

// mx_http_seek.cc
int64_t SeekInternal(URLContext* h, int64_t off, int whence, int force);
int64_t http_seek(URLContext* h, int64_t off, int whence);

}  // namespace mx_http_internal

#endif  // LORVAN_MEDIA_EXT_MX_HTTP_INTERNAL_H_
