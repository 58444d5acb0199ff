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
#include "media_ext/mx_url_util.h"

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
  // Operations beyond the stream: listening sockets, handles, files and
  // folders.
  int (*url_accept)(URLContext* s, URLContext** c);
  int (*url_get_multi_file_handle)(URLContext* h,
                                   int** handles,
                                   int* numhandles);
  int (*url_shutdown)(URLContext* h, int flags);
  int (*url_check)(URLContext* h, int mask);
  int (*url_open_dir)(URLContext* h);
  int (*url_read_dir)(URLContext* h, AVIODirEntry** next);
  int (*url_close_dir)(URLContext* h);
  int (*url_delete)(URLContext* h);
  int (*url_move)(URLContext* h_src, URLContext* h_dst);
  int (*url_handshake)(URLContext* c);
};

extern const MxClass ffurl_context_class;

// The registered protocol names, in order; null-terminated.
const char* const* mx_url_protocol_names();
// Whether the framework, not this layer, serves a registered scheme.
bool mx_url_is_framework_protocol(const char* name);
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
// *c must be null; the protocol fills it with the accepted connection.
int ffurl_accept(URLContext* s, URLContext** c);
// Completes an accepted connection; it is closed by ffurl_closep from then
// on.
int ffurl_handshake(URLContext* c);
int ffurl_shutdown(URLContext* h, int flags);
// A list of av_malloc'd handles; a protocol with one handle gives a list of
// one.
int ffurl_get_multi_file_handle(URLContext* h, int** handles, int* numhandles);
// Move and delete within one protocol.
int avpriv_io_move(const char* url_src, const char* url_dst);
int avpriv_io_delete(const char* url);
// The framework's avio_check, avio_open_dir, avio_read_dir and
// avio_close_dir over our layer. An entry from mx_avio_read_dir is freed
// with avio_free_directory_entry; a null entry with 0 ends the listing.
int mx_avio_check(const char* url, int flags);
int mx_avio_open_dir(AVIODirContext** s,
                     const char* url,
                     AVDictionary** options);
int mx_avio_read_dir(AVIODirContext* s, AVIODirEntry** next);
int mx_avio_close_dir(AVIODirContext** s);
int ff_check_interrupt(AVIOInterruptCB* cb);

// Report 43 ("create") of a protocol's private context:
// "|0x<plh>|<name>|<priv>" with a parent log handle, else
// "|<app ctx>|<name>|<priv>".
void mx_report_create(URLContext* h,
                      const char* name,
                      uint64_t plh,
                      const APPCtx* app,
                      const void* priv);

extern "C" {
APPCtx* ff_url_get_app_ctx(void* h);
uint64_t ff_url_get_log_handle(void* h);
}

#endif  // LORVAN_MEDIA_EXT_MX_URL_H_
