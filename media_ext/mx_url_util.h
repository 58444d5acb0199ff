// URL helpers: log-line redaction and relative references.
#ifndef LORVAN_MEDIA_EXT_MX_URL_UTIL_H_
#define LORVAN_MEDIA_EXT_MX_URL_UTIL_H_

#include <cstddef>

// The scheme of a URL found as the framework finds it ("file" when none).
void mx_url_scheme(const char* url, char* out, int out_size);

// A URL as log lines show it: no user info, the query (and what follows)
// as "?…". Cut to out_size - 1 bytes.
void mx_redact_url(const char* url, char* out, size_t out_size);
// Header lines ("Name: value", CRLF or LF separated) as log lines show
// them: Cookie, Set-Cookie, Authorization and Proxy-Authorization values as
// "…".
void mx_redact_headers(const char* headers, char* out, size_t out_size);
// Resolves rel against base as the framework does (RFC 3986, with paths
// without a scheme taken as file paths). 0, or AVERROR(ENOMEM) when out is
// too small.
int mx_make_absolute_url(char* out,
                         int out_size,
                         const char* base,
                         const char* rel);

#endif  // LORVAN_MEDIA_EXT_MX_URL_UTIL_H_
