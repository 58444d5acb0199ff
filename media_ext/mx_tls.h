// The tls protocol of our URL layer: OpenSSL over our own tcp context, so
// every tcp report of the connection is raised. Peers are verified unless
// "tls_verify" is 0: against "ca_file" or the system's store, for the URL
// host or "verifyhost" (an IP literal against the certificate's IP
// addresses).
#ifndef LORVAN_MEDIA_EXT_MX_TLS_H_
#define LORVAN_MEDIA_EXT_MX_TLS_H_

#include <cstdint>

#include "media_ext/mx_url.h"

extern const MxClass tls_class;
extern const URLProtocol ff_tls_protocol;

extern "C" {
APPCtx* tls_get_app_ctx(void* priv);
}

#endif  // LORVAN_MEDIA_EXT_MX_TLS_H_
