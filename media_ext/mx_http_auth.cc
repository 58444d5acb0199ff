/*
 * Turns a server's challenge headers into an AuthState, and that state into the Authorization line
 * of the next request. HandleAuthHeader splits a header value with ForEachParam, gathers the parts
 * in locals and replaces the caller's state in one go, so a refused challenge leaves the earlier
 * one in force. AuthorizationLine reads that state and changes only the counter nc, which goes
 * back to 0 with a new Digest challenge or a next nonce. Server values are checked while parsing,
 * user info and URI while building the line.
 */
#include "media_ext/mx_http_auth.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/url_escape.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/base64.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libavutil/random_seed.h>
}

namespace mx_http {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A value that may go between quotes in our request line.
bool Echoable(std::string_view v) {
  // Read as unsigned char: where char is signed, bytes from 0x80 up (UTF-8) would be negative and
  // count as control bytes.
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7f || c == '"')
      return false;
  }
  return true;
}

// key=value and key="quoted \"value\"" pairs separated by commas or
// blanks, as the framework reads them. False for a value we cannot echo.
template <typename Visit>
bool ForEachParam(std::string_view s, Visit visit) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (IsBlank(s[i]) || s[i] == ','))
      ++i;
    size_t key_start = i;
    while (i < s.size() && s[i] != '=')
      ++i;
    // A rest without '=' holds no pair, such as a trailing comma or a lone word. It ends the walk
    // as a success.
    if (i >= s.size())
      return true;
    std::string_view key = s.substr(key_start, i - key_start);
    ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        // The backslash is dropped and the next byte taken as it is, so an escaped quote does not
        // end the value. It stays in the value, though, and Echoable then refuses it.
        if (s[i] == '\\' && i + 1 < s.size())
          ++i;
        value += s[i];
      }
      // Steps over the closing quote. An unterminated value simply runs to the end of the header.
      if (i < s.size())
        ++i;
    } else {
      while (i < s.size() && !IsBlank(s[i]) && s[i] != ',')
        value += s[i++];
    }
    // Pairs before this one were already visited, so callers must collect into locals and drop
    // them on false.
    if (!Echoable(value))
      return false;
    visit(key, value);
  }
  return true;
}

template <size_t N>
void Put(char (&field)[N], std::string_view v) {
  // The std::string copy supplies the NUL that a string_view lacks; a value longer than N - 1
  // bytes is cut.
  av_strlcpy(field, std::string(v).c_str(), N);
}

// "auth" when the server's list offers it, else none.
std::string ChooseQop(const std::string& list) {
  size_t at = list.find("auth");
  if (at == std::string::npos)
    return "";
  size_t end = at + 4;
  // The match must be a whole list entry: in "auth,auth-int" it starts the list and a comma
  // follows at index 4, so it counts; in "auth-int" alone a '-' follows and it does not.
  bool starts = at == 0 || IsBlank(list[at - 1]) || list[at - 1] == ',';
  bool ends = end == list.size() || IsBlank(list[end]) || list[end] == ',';
  return starts && ends ? "auth" : "";
}

// Hashes the parts back to back with nothing between them, so callers pass each ":" themselves.
// Empty when the MD5 context cannot be allocated.
std::string Md5Hex(const std::vector<std::string_view>& parts) {
  AVMD5* md5 = av_md5_alloc();
  if (!md5)
    return "";
  av_md5_init(md5);
  for (std::string_view p : parts)
    av_md5_update(md5, reinterpret_cast<const uint8_t*>(p.data()), p.size());
  uint8_t hash[16];
  av_md5_final(md5, hash);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i)
    snprintf(hex + 2 * i, 3, "%02x", hash[i]);
  return hex;
}

// Unlike Echoable this lets a quote pass: Basic credentials travel as base64, and the Digest
// branch tests for quotes itself.
bool HasControl(std::string_view v) {
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7f)
      return true;
  }
  return false;
}

}  // namespace

void HandleAuthHeader(AuthState* state,
                      std::string_view name,
                      std::string_view value) {
  const std::string n(name);
  if (!av_strcasecmp(n.c_str(), "Authentication-Info")) {
    std::string next;
    if (ForEachParam(value,
                     [&](std::string_view k, const std::string& v) {
                       if (k == "nextnonce")
                         next = v;
                     }) &&
        !next.empty()) {
      Put(state->nonce, next);
      state->nc = 0;
    }
    return;
  }
  if (av_strcasecmp(n.c_str(), "WWW-Authenticate"))
    return;
  // The length test comes first so that value[len] exists; the blank after the word keeps a longer
  // scheme name from matching.
  auto scheme = [&](const char* word) {
    const size_t len = strlen(word);
    return value.size() > len &&
           !av_strncasecmp(std::string(value.substr(0, len)).c_str(), word,
                           len) &&
           value[len] == ' ';
  };
  // Relies on the order kNone < kBasic < kDigest: Basic is not taken once a Digest challenge is
  // held, while Digest passes over either.
  if (scheme("Basic") && state->type <= AuthType::kBasic) {
    AuthState basic{};
    basic.type = AuthType::kBasic;
    if (!ForEachParam(value.substr(6),
                      [&](std::string_view k, const std::string& v) {
                        if (k == "realm")
                          Put(basic.realm, v);
                      }))
      return;
    *state = basic;
  } else if (scheme("Digest") && state->type <= AuthType::kDigest) {
    // Starts from zeros, so a parameter this challenge omits is empty instead of left from the one
    // before, and nc starts again.
    AuthState digest{};
    digest.type = AuthType::kDigest;
    std::string qop, stale;
    if (!ForEachParam(value.substr(7),
                      [&](std::string_view k, const std::string& v) {
                        if (k == "realm")
                          Put(digest.realm, v);
                        else if (k == "nonce")
                          Put(digest.nonce, v);
                        else if (k == "opaque")
                          Put(digest.opaque, v);
                        else if (k == "algorithm")
                          Put(digest.algorithm, v);
                        else if (k == "qop")
                          qop = v;
                        else if (k == "stale")
                          stale = v;
                      }))
      return;
    Put(digest.qop, ChooseQop(qop));
    digest.stale = !av_strcasecmp(stale.c_str(), "true");
    *state = digest;
  }
}

std::string AuthorizationLine(AuthState* state,
                              std::string_view user_info,
                              std::string_view uri,
                              std::string_view method,
                              std::string_view cnonce) {
  if (state->type == AuthType::kNone ||
      user_info.find(':') == std::string_view::npos)
    return "";
  const std::string decoded = lorvan::UnescapePercent(user_info);
  // Checked after decoding, because "%0d%0a" becomes a line break only there.
  if (HasControl(decoded) || HasControl(uri))
    return "";
  if (state->type == AuthType::kBasic) {
    std::string encoded(AV_BASE64_SIZE(decoded.size()), '\0');
    av_base64_encode(encoded.data(), static_cast<int>(encoded.size()),
                     reinterpret_cast<const uint8_t*>(decoded.data()),
                     static_cast<int>(decoded.size()));
    // AV_BASE64_SIZE counts the terminating NUL, which must not end up in the header: 9 decoded
    // bytes give a buffer of 13, cut to 12 here.
    encoded.resize(strlen(encoded.c_str()));
    return "Authorization: Basic " + encoded + "\r\n";
  }
  // The ':' required above is still there after decoding, and later ones belong to the password:
  // "u@x:pa:ss word" splits into "u@x" and "pa:ss word".
  const size_t colon = decoded.find(':');
  const std::string_view user = std::string_view(decoded).substr(0, colon);
  const std::string_view password = std::string_view(decoded).substr(colon + 1);
  // Both go between quotes in the line. The password may hold a quote, as it only enters the hash.
  if (user.find('"') != std::string_view::npos ||
      uri.find('"') != std::string_view::npos)
    return "";
  const bool sess = !av_strcasecmp(state->algorithm, "MD5-sess");
  if (state->algorithm[0] && av_strcasecmp(state->algorithm, "MD5") && !sess)
    return "";
  std::string client_nonce(cnonce);
  if (client_nonce.empty()) {
    char hex[17];
    snprintf(hex, sizeof(hex), "%08x%08x", av_get_random_seed(),
             av_get_random_seed());
    client_nonce = hex;
  }
  // Counted before it is formatted, so the first line under a nonce says 00000001. The refusals
  // above return earlier and use up no count.
  ++state->nc;
  char nc[9];
  snprintf(nc, sizeof(nc), "%08x", state->nc);

  // Hashes the stored, possibly cut, realm and nonce, the same text the line sends, so both sides
  // work from equal values.
  std::string ha1 = Md5Hex({user, ":", state->realm, ":", password});
  if (sess)
    ha1 = Md5Hex({ha1, ":", state->nonce, ":", client_nonce});
  const std::string ha2 = Md5Hex({method, ":", uri});
  // Without a qop the count and client nonce stay out of this hash, and the line below omits them
  // too.
  const std::string response =
      !state->qop[0] ? Md5Hex({ha1, ":", state->nonce, ":", ha2})
                     : Md5Hex({ha1, ":", state->nonce, ":", nc, ":",
                               client_nonce, ":", state->qop, ":", ha2});
  if (ha1.empty() || ha2.empty() || response.empty())
    return "";
  std::string line = "Authorization: Digest username=\"" + std::string(user) +
                     "\", realm=\"" + state->realm + "\", nonce=\"" +
                     state->nonce + "\", uri=\"" + std::string(uri) +
                     "\", response=\"" + response + "\"";
  if (state->algorithm[0])
    line += std::string(", algorithm=\"") + state->algorithm + "\"";
  if (state->opaque[0])
    line += std::string(", opaque=\"") + state->opaque + "\"";
  if (state->qop[0])
    line += std::string(", qop=\"") + state->qop + "\", cnonce=\"" +
            client_nonce + "\", nc=" + nc;
  return line + "\r\n";
}

}  // namespace mx_http
