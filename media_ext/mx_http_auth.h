// HTTP authentication from a URL's user info: Basic and Digest (MD5 and
// MD5-sess, qop "auth" or none) as the framework answers a 401. Pure: the
// client nonce is given or drawn here, nothing is sent or logged.
#ifndef LORVAN_MEDIA_EXT_MX_HTTP_AUTH_H_
#define LORVAN_MEDIA_EXT_MX_HTTP_AUTH_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace mx_http {

enum class AuthType { kNone, kBasic, kDigest };

// Plain data: it lives in a protocol context the URL layer zeroes. Values
// are NUL-terminated and cut to the framework's field sizes.
struct AuthState {
  AuthType type;
  char realm[200];
  char nonce[300];
  char opaque[300];
  char algorithm[10];
  char qop[30];  // "auth" or empty, as chosen from the server's list
  bool stale;
  uint32_t nc;  // requests made under this nonce
};

// Takes "WWW-Authenticate" (a Digest challenge wins over Basic, a later
// challenge of the same kind replaces the earlier) and
// "Authentication-Info" (its "nextnonce"). A challenge whose values hold a
// quote or a control byte is ignored: they are echoed into our request.
void HandleAuthHeader(AuthState* state,
                      std::string_view name,
                      std::string_view value);

// The "Authorization: ...\r\n" line for user info "user:password"
// (percent-encoded as in the URL) on a request of `method` for `uri` (the
// request target as sent). Empty when there is nothing to send: no
// challenge, no ':' in the user info, credentials with control bytes, or an
// algorithm other than MD5/MD5-sess. Each Digest line counts one request;
// `cnonce` empty draws 16 hex digits.
std::string AuthorizationLine(AuthState* state,
                              std::string_view user_info,
                              std::string_view uri,
                              std::string_view method,
                              std::string_view cnonce = {});

}  // namespace mx_http

#endif  // LORVAN_MEDIA_EXT_MX_HTTP_AUTH_H_
