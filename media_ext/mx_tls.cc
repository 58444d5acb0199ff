/*
 * Runs a TLS session on top of a tcp URLContext. tls_open opens tcp, directly or through an HTTP
 * proxy, has SetUpContext build the SSL objects and then does the handshake; tls_read and
 * tls_write move data until tls_close. OpenSSL calls back into BioRead and BioWrite, which work on
 * c->tcp; BioResult keeps a tcp error in io_err, and TlsError picks it up once the SSL call has
 * returned. SSL_get_error also looks at the thread's error queue, so the queue is cleared before
 * each handshake, read, write and shutdown.
 */
#include "media_ext/mx_tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>

#include "media_ext/mx_http.h"
#include "media_ext/mx_options.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

namespace {

// av_class has to stay first, as FFmpeg finds an object's AVClass through the pointer at its
// start. The option fields are filled by offset from kTlsOptions; tcp, ctx, ssl and bio_method are
// set while opening and released by FreeSession.
struct TLSContext {
  const AVClass* av_class;  // &tls_class.base
  char* ca_file;
  int verify;
  char* cert_file;
  char* key_file;
  int listen;
  char* host;  // "verifyhost"
  char* http_proxy;
  // A pointer carried as an integer option; tls_get_app_ctx casts it back.
  uint64_t appctx;
  URLContext* tcp;
  SSL_CTX* ctx;
  SSL* ssl;
  BIO_METHOD* bio_method;
  int io_err;  // the tcp error behind a failed BIO call
};

#define OFFSET(x) offsetof(TLSContext, x)
constexpr int kDE = AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM;

// "ca_file" and "cafile" write the same field, so the one set last wins.
const AVOption kTlsOptions[] = {
    {"ca_file",
     "Certificate Authority database file",
     OFFSET(ca_file),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDE},
    {"cafile",
     "Certificate Authority database file",
     OFFSET(ca_file),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDE},
    // On unless turned off: an unverified peer may be anyone on the path.
    {"tls_verify",
     "Verify the peer certificate",
     OFFSET(verify),
     AV_OPT_TYPE_INT,
     {.i64 = 1},
     0,
     1,
     kDE},
    {"cert_file",
     "Certificate file",
     OFFSET(cert_file),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDE},
    {"key_file",
     "Private key file",
     OFFSET(key_file),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDE},
    {"listen",
     "Listen for incoming connections",
     OFFSET(listen),
     AV_OPT_TYPE_INT,
     {.i64 = 0},
     0,
     1,
     kDE},
    {"verifyhost",
     "Verify against a specific hostname",
     OFFSET(host),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDE},
    {"http_proxy",
     "Set proxy to tunnel through",
     OFFSET(http_proxy),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     kDE},
    MxUint64Option("appctx", "appctx", OFFSET(appctx), kDE),
    {nullptr},
};
#undef OFFSET

// Decides whether a name is matched as an address or as a DNS name, and whether it goes out as
// SNI: "::1" is a literal, "localhost" is not. The in6_addr buffer is large enough for both
// families.
bool IsIpLiteral(const char* host) {
  unsigned char addr[sizeof(in6_addr)];
  return inet_pton(AF_INET, host, addr) == 1 ||
         inet_pton(AF_INET6, host, addr) == 1;
}

// Logs and empties this thread's OpenSSL error queue.
void DrainErrors(URLContext* h) {
  char text[256];
  while (unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, text, sizeof(text));
    av_log(h, AV_LOG_ERROR, "%s\n", text);
  }
}

// Our error for a failed SSL call; the queue is drained.
int TlsError(URLContext* h, TLSContext* c, int ret) {
  int out;
  // Has to run before DrainErrors, since it reads the queue that DrainErrors empties.
  switch (SSL_get_error(c->ssl, ret)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      out = AVERROR(EAGAIN);
      break;
    case SSL_ERROR_ZERO_RETURN:
      out = AVERROR_EOF;
      break;
    default:
      // A tcp failure keeps its own code, say AVERROR(ECONNRESET). A refused certificate leaves
      // io_err at 0 and so becomes EIO.
      out = c->io_err ? c->io_err : AVERROR(EIO);
      break;
  }
  DrainErrors(h);
  // Reset so that a later failure is not blamed on this tcp error.
  c->io_err = 0;
  return out;
}

// The BIO below OpenSSL reads and writes our tcp context, so the tcp
// reports stay on the path and no send raises SIGPIPE.
int BioResult(BIO* b, int ret, bool reading) {
  if (ret >= 0)
    return ret;
  BIO_clear_retry_flags(b);
  // An interrupted call gives 0 with no retry flag and leaves io_err alone, so with nothing else
  // recorded TlsError answers EIO.
  if (ret == AVERROR_EXIT)
    return 0;
  // The retry flag is what makes SSL_get_error say WANT_READ or WANT_WRITE, which TlsError turns
  // back into EAGAIN. Without it a tcp that is merely not ready would look like a broken one.
  if (ret == AVERROR(EAGAIN)) {
    if (reading)
      BIO_set_retry_read(b);
    else
      BIO_set_retry_write(b);
  } else {
    static_cast<TLSContext*>(BIO_get_data(b))->io_err = ret;
  }
  return -1;
}

int BioWrite(BIO* b, const char* buf, int len) {
  auto* c = static_cast<TLSContext*>(BIO_get_data(b));
  return BioResult(
      b, ffurl_write(c->tcp, reinterpret_cast<const unsigned char*>(buf), len),
      false);
}

int BioRead(BIO* b, char* buf, int len) {
  auto* c = static_cast<TLSContext*>(BIO_get_data(b));
  return BioResult(
      b, ffurl_read(c->tcp, reinterpret_cast<unsigned char*>(buf), len), true);
}

int BioPuts(BIO* b, const char* str) {
  return BioWrite(b, str, static_cast<int>(strlen(str)));
}

// OpenSSL flushes the BIO during the handshake and takes a result of 0 or less as a failure, so
// flush must give 1 although nothing is buffered here.
long BioCtrl(BIO* b, int cmd, long num, void* ptr) {
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* b) {
  // OpenSSL refuses reads and writes on a BIO that is not marked initialised. The data pointer is
  // set later, by SetUpContext.
  BIO_set_init(b, 1);
  BIO_set_data(b, nullptr);
  return 1;
}

// Nothing to free: the BIO only borrows the TLSContext.
int BioDestroy(BIO* b) {
  return 1;
}

// Tears down a session at any stage of set-up, so tls_open can use it for a failure halfway. The
// order matters: SSL_shutdown may still write through the BIO to tcp, so tcp is closed last, and
// the BIO's method table is freed only after the BIO. The pointers are reset, so a second call
// finds nothing to free.
void FreeSession(TLSContext* c) {
  if (c->ssl) {
    ERR_clear_error();
    SSL_shutdown(c->ssl);
    SSL_free(c->ssl);  // frees the BIO too
    c->ssl = nullptr;
  }
  SSL_CTX_free(c->ctx);
  c->ctx = nullptr;
  BIO_meth_free(c->bio_method);
  c->bio_method = nullptr;
  ffurl_closep(&c->tcp);
  ERR_clear_error();
}

// The tcp URL under a tls one: same host, port and query; listening when
// tls listens.
std::string TcpUrl(const char* host, int port, const char* query, int listen) {
  std::string url = "tcp://";
  if (strchr(host, ':'))
    url += std::string("[") + host + "]";
  else
    url += host;
  url += ":" + std::to_string(port);
  char value[16];
  bool listen_in_query =
      query && av_find_info_tag(value, sizeof(value), "listen", query);
  if (query)
    url += query;
  if (listen && !listen_in_query)
    url += query ? "&listen=1" : "?listen=1";
  return url;
}

// Builds ctx, ssl and the BIO, in that order, for the side that c->listen selects. On an error it
// returns with whatever exists so far still in c, and the caller must run FreeSession.
int SetUpContext(URLContext* h, TLSContext* c, const char* name) {
  c->ctx = SSL_CTX_new(c->listen ? TLS_server_method() : TLS_client_method());
  if (!c->ctx)
    return AVERROR(ENOMEM);
  if (c->ca_file) {
    // A given file replaces the system's store instead of adding to it. A load failure is only
    // logged here; a peer that must be verified is then refused in the handshake for want of a
    // known issuer.
    if (!SSL_CTX_load_verify_locations(c->ctx, c->ca_file, nullptr)) {
      av_log(h, AV_LOG_ERROR, "SSL_CTX_load_verify_locations %s failed\n",
             c->ca_file);
      DrainErrors(h);
    }
  } else if (c->verify && !c->listen &&
             !SSL_CTX_set_default_verify_paths(c->ctx)) {
    DrainErrors(h);
  }
  if (c->cert_file &&
      !SSL_CTX_use_certificate_chain_file(c->ctx, c->cert_file)) {
    av_log(h, AV_LOG_ERROR, "Unable to load cert file %s\n", c->cert_file);
    DrainErrors(h);
    return AVERROR(EIO);
  }
  if (c->key_file &&
      !SSL_CTX_use_PrivateKey_file(c->ctx, c->key_file, SSL_FILETYPE_PEM)) {
    av_log(h, AV_LOG_ERROR, "Unable to load key file %s\n", c->key_file);
    DrainErrors(h);
    return AVERROR(EIO);
  }
  // A listening side asks its clients for certificates only when it was
  // given the authority that issues them.
  const bool verify_peer = c->verify && (!c->listen || c->ca_file);
  if (verify_peer) {
    SSL_CTX_set_verify(
        c->ctx,
        SSL_VERIFY_PEER | (c->listen ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
        nullptr);
  }
  c->ssl = SSL_new(c->ctx);
  if (!c->ssl)
    return AVERROR(ENOMEM);
  // Chain verification alone would accept a valid certificate issued for some other host, so the
  // expected name or address is set as well, before the handshake.
  if (verify_peer && !c->listen) {
    int ok;
    if (IsIpLiteral(name)) {
      ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl), name);
    } else {
      // A wildcard must fill a whole label: "*.example.com" can match, "w*.example.com" cannot.
      SSL_set_hostflags(c->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      ok = SSL_set1_host(c->ssl, name);
    }
    if (!ok) {
      DrainErrors(h);
      return AVERROR(EINVAL);
    }
  }
  c->bio_method = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "media url bio");
  if (!c->bio_method)
    return AVERROR(ENOMEM);
  BIO_meth_set_write(c->bio_method, BioWrite);
  BIO_meth_set_read(c->bio_method, BioRead);
  BIO_meth_set_puts(c->bio_method, BioPuts);
  BIO_meth_set_ctrl(c->bio_method, BioCtrl);
  BIO_meth_set_create(c->bio_method, BioCreate);
  BIO_meth_set_destroy(c->bio_method, BioDestroy);
  BIO* bio = BIO_new(c->bio_method);
  if (!bio)
    return AVERROR(ENOMEM);
  BIO_set_data(bio, c);
  // One BIO serves both directions, and the SSL owns it from here on.
  SSL_set_bio(c->ssl, bio, bio);
  // SNI carries DNS names only, so a literal is not sent. The name goes out even with verification
  // off, as a server may choose its certificate by it.
  if (!c->listen && !IsIpLiteral(name))
    SSL_set_tlsext_host_name(c->ssl, name);
  return 0;
}

// Opens tcp, then the proxy tunnel if there is one, then TLS; each step needs the one before it.
// Returns 0 or a negative error, and from the tcp open onwards a failure leaves through
// FreeSession.
int tls_open(URLContext* h,
             const char* uri,
             int flags,
             AVDictionary** options) {
  auto* c = static_cast<TLSContext*>(h->priv_data);
  ERR_clear_error();
  char host[256];
  int port = -1;
  av_url_split(nullptr, 0, nullptr, 0, host, sizeof(host), &port, nullptr, 0,
               uri);
  const char* query = strchr(uri, '?');
  char value[16];
  if (query && av_find_info_tag(value, sizeof(value), "listen", query))
    c->listen = 1;
  // "verifyhost" changes the name that is verified and sent as SNI, but not the host that tcp
  // connects to.
  const std::string name = c->host ? c->host : host;
  const bool tunnel = c->http_proxy && !c->listen;
  char proxy_host[256] = {};
  int proxy_port = -1;
  if (tunnel) {
    av_url_split(nullptr, 0, nullptr, 0, proxy_host, sizeof(proxy_host),
                 &proxy_port, nullptr, 0, c->http_proxy);
    if (!proxy_host[0])
      return AVERROR(EINVAL);
  }
  const std::string tcp_url =
      tunnel ? TcpUrl(proxy_host, proxy_port < 0 ? 80 : proxy_port, nullptr, 0)
             : TcpUrl(host, port, query, c->listen);

  // AVIO_FLAG_NONBLOCK is not passed on, so the tunnel and the handshake run blocking;
  // SyncNonBlock applies the caller's choice from the first read or write. Options that tls did
  // not take itself are offered to tcp.
  int ret = ffurl_open_whitelist(
      &c->tcp, tcp_url.c_str(), AVIO_FLAG_READ_WRITE, &h->interrupt_callback,
      options, h->protocol_whitelist, h->protocol_blacklist, h);
  if (ret)
    goto fail;
  if (tunnel && (ret = mx_http_connect_tunnel(c->tcp, host, port)) < 0)
    goto fail;
  if ((ret = SetUpContext(h, c, name.c_str())) < 0)
    goto fail;
  ERR_clear_error();
  ret = c->listen ? SSL_accept(c->ssl) : SSL_connect(c->ssl);
  if (ret <= 0) {
    // Read while the SSL still exists. The caller only gets an error code, so the log is where the
    // reason for a refusal shows.
    long verified = SSL_get_verify_result(c->ssl);
    if (verified != X509_V_OK) {
      av_log(h, AV_LOG_ERROR, "TLS peer not verified for %s: %s\n",
             name.c_str(), X509_verify_cert_error_string(verified));
    } else if (ret == 0) {
      av_log(h, AV_LOG_ERROR, "Unable to negotiate TLS/SSL session\n");
    }
    ret = TlsError(h, c, ret);
    if (ret >= 0)
      ret = AVERROR(EIO);
    goto fail;
  }
  return 0;

fail:
  FreeSession(c);
  return ret;
}

// The caller can change h->flags between calls, so the flag is copied down before each read and
// write, replacing the previous state.
void SyncNonBlock(URLContext* h, TLSContext* c) {
  c->tcp->flags &= ~AVIO_FLAG_NONBLOCK;
  c->tcp->flags |= h->flags & AVIO_FLAG_NONBLOCK;
}

int tls_read(URLContext* h, unsigned char* buf, int size) {
  auto* c = static_cast<TLSContext*>(h->priv_data);
  SyncNonBlock(h, c);
  ERR_clear_error();
  int ret = SSL_read(c->ssl, buf, size);
  if (ret > 0)
    return ret;
  return TlsError(h, c, ret);
}

// No SSL write mode is set, so after EAGAIN OpenSSL expects the same buffer and size to be passed
// again.
int tls_write(URLContext* h, const unsigned char* buf, int size) {
  auto* c = static_cast<TLSContext*>(h->priv_data);
  SyncNonBlock(h, c);
  ERR_clear_error();
  int ret = SSL_write(c->ssl, buf, size);
  if (ret > 0)
    return ret;
  return TlsError(h, c, ret);
}

int tls_close(URLContext* h) {
  FreeSession(static_cast<TLSContext*>(h->priv_data));
  return 0;
}

int tls_get_file_handle(URLContext* h) {
  return ffurl_get_file_handle(static_cast<TLSContext*>(h->priv_data)->tcp);
}

int tls_get_short_seek(URLContext* h) {
  return ffurl_get_short_seek(static_cast<TLSContext*>(h->priv_data)->tcp);
}

}  // namespace

const MxClass tls_class =
    MxContextClass("tls", kTlsOptions, tls_get_app_ctx, nullptr);

const URLProtocol ff_tls_protocol = {
    .name = "tls",
    .url_open2 = tls_open,
    .url_read = tls_read,
    .url_write = tls_write,
    .url_close = tls_close,
    .url_get_file_handle = tls_get_file_handle,
    .url_get_short_seek = tls_get_short_seek,
    .priv_data_class = &tls_class.base,
    .priv_data_size = sizeof(TLSContext),
    .flags = URL_PROTOCOL_FLAG_NETWORK,
};

extern "C" {

APPCtx* tls_get_app_ctx(void* priv) {
  return priv ? reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(
                    static_cast<TLSContext*>(priv)->appctx))
              : nullptr;
}

}  // extern "C"
