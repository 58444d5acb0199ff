// Our own URL layer: URL contexts bound to one of our protocols. The
// framework sees it only through the byte streams of mx_avio.h.
#ifndef LORVAN_MEDIA_EXT_MX_URL_H_
#define LORVAN_MEDIA_EXT_MX_URL_H_

#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

#include "media_ext/mx_report.h"

// Seek queries beside AVSEEK_SIZE; the offset passed with them is 0.
constexpr int AVSEEK_READED_SIZE = 0x30000;  // bytes received so far
constexpr int AVSEEK_IS_EOF = 0x40000;       // 1 at end, 0 not

constexpr int URL_PROTOCOL_FLAG_NESTED_SCHEME = 1;
constexpr int URL_PROTOCOL_FLAG_NETWORK = 2;

struct URLProtocol;

struct URLContext {
  const AVClass* av_class;  // &ffurl_context_class.base
  const URLProtocol* prot;
  void* priv_data;
  char* filename;
  int flags;
  int max_packet_size;  // 0: a stream protocol
  int is_streamed;
  int is_connected;
  AVIOInterruptCB interrupt_callback;
  int64_t rw_timeout;  // µs
  char* protocol_whitelist;
  char* protocol_blacklist;
  int min_packet_size;
  uint64_t log_handle;
};

struct URLProtocol {
  const char* name;
  int (*url_open)(URLContext* h, const char* url, int flags);
  int (*url_open2)(URLContext* h,
                   const char* url,
                   int flags,
                   AVDictionary** options);
  int (*url_read)(URLContext* h, unsigned char* buf, int size);
  int (*url_write)(URLContext* h, const unsigned char* buf, int size);
  int64_t (*url_seek)(URLContext* h, int64_t pos, int whence);
  int (*url_close)(URLContext* h);
  int (*url_read_pause)(URLContext* h, int pause);
  int64_t (*url_read_seek)(URLContext* h,
                           int stream_index,
                           int64_t timestamp,
                           int flags);
  int (*url_get_file_handle)(URLContext* h);
  int (*url_get_short_seek)(URLContext* h);
  const AVClass* priv_data_class;  // an MxClass for our protocols
  int priv_data_size;
  int flags;
  const char* default_whitelist;
  int (*url_accept)(URLContext* s, URLContext** c);
  int (*url_handshake)(URLContext* c);
};

extern const MxClass ffurl_context_class;

// The registered protocol names, in order; null-terminated.
const char* const* mx_url_protocol_names();
// Whether the framework, not this layer, serves a registered scheme.
bool mx_url_is_framework_protocol(const char* name);
// The scheme of a URL found as the framework finds it ("file" when none).
void mx_url_scheme(const char* url, char* out, int out_size);
// Replaces the protocols this layer serves (null restores ours); tests only.
void mx_url_set_protocols_for_testing(const URLProtocol* const* list);

int ffurl_alloc(URLContext** puc,
                const char* filename,
                int flags,
                const AVIOInterruptCB* int_cb);
int ffurl_connect(URLContext* uc, AVDictionary** options);
// Reports go to the null reporting context built from options' "appctx"
// until the context is connected.
int ffurl_open_whitelist(URLContext** puc,
                         const char* filename,
                         int flags,
                         const AVIOInterruptCB* int_cb,
                         AVDictionary** options,
                         const char* whitelist,
                         const char* blacklist,
                         URLContext* parent);
int ffurl_read(URLContext* h, unsigned char* buf, int size);
int ffurl_read_complete(URLContext* h, unsigned char* buf, int size);
int ffurl_write(URLContext* h, const unsigned char* buf, int size);
int64_t ffurl_seek(URLContext* h, int64_t pos, int whence);
int64_t ffurl_size(URLContext* h);
int ffurl_get_file_handle(URLContext* h);
int ffurl_get_short_seek(URLContext* h);
int ffurl_closep(URLContext** h);
// A client of a listening context (*c must be null), connected once
// ffurl_handshake succeeded.
int ffurl_accept(URLContext* s, URLContext** c);
int ffurl_handshake(URLContext* c);
int ff_check_interrupt(AVIOInterruptCB* cb);

extern "C" {
APPCtx* ff_url_get_app_ctx(void* h);
uint64_t ff_url_get_log_handle(void* h);
}

#endif  // LORVAN_MEDIA_EXT_MX_URL_H_
