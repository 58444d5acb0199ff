#include "media_ext/mx_url_util.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/error.h>
}

namespace {

constexpr char kSchemeChars[] =
    "abcdefghijklmnopqrstuvwxyz"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "0123456789+-.";

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // …

void Put(const std::string& s, char* out, size_t out_size) {
  if (out_size)
    av_strlcpy(out, s.c_str(), out_size);
}

struct Parts {
  std::string_view scheme;     // with ':'
  std::string_view authority;  // with "//"
  std::string_view path;
  std::string_view query;  // with '?'
  bool has_scheme = false;
};

Parts Split(std::string_view u) {
  Parts p;
  size_t n = 0;
  while (n < u.size() && (isalnum(static_cast<unsigned char>(u[n])) ||
                          u[n] == '+' || u[n] == '-' || u[n] == '.'))
    ++n;
  if (n && n < u.size() && u[n] == ':' &&
      isalpha(static_cast<unsigned char>(u[0]))) {
    p.scheme = u.substr(0, n + 1);
    p.has_scheme = true;
    u.remove_prefix(n + 1);
  }
  if (u.substr(0, 2) == "//") {
    size_t end = u.find_first_of("/?#", 2);
    if (end == std::string_view::npos)
      end = u.size();
    p.authority = u.substr(0, end);
    u.remove_prefix(end);
  }
  size_t hash = u.find('#');
  if (hash != std::string_view::npos)
    u = u.substr(0, hash);
  size_t q = u.find('?');
  if (q != std::string_view::npos) {
    p.query = u.substr(q);
    u = u.substr(0, q);
  }
  p.path = u;
  return p;
}

// RFC 3986 5.2.4.
std::string RemoveDots(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos)
        next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

}  // namespace

void mx_redact_url(const char* url, char* out, size_t out_size) {
  std::string_view u(url ? url : "");
  std::string r;
  size_t start = 0;
  size_t sep = u.find("://");
  if (sep != std::string_view::npos && u.find_first_of("/?#") >= sep) {
    size_t auth = sep + 3;
    size_t end = u.find_first_of("/?#", auth);
    if (end == std::string_view::npos)
      end = u.size();
    size_t at = u.substr(auth, end - auth).rfind('@');
    r.append(u.substr(0, auth));
    start = at == std::string_view::npos ? auth : auth + at + 1;
  }
  size_t q = u.find('?', start);
  if (q == std::string_view::npos) {
    r.append(u.substr(start));
  } else {
    r.append(u.substr(start, q - start));
    r += '?';
    r += kEllipsis;
  }
  Put(r, out, out_size);
}

void mx_redact_headers(const char* headers, char* out, size_t out_size) {
  static const char* const kSecret[] = {"cookie", "set-cookie", "authorization",
                                        "proxy-authorization"};
  std::string_view h(headers ? headers : "");
  std::string r;
  while (!h.empty()) {
    size_t eol = h.find('\n');
    std::string_view line =
        h.substr(0, eol == std::string_view::npos ? h.size() : eol + 1);
    h.remove_prefix(line.size());
    size_t colon = line.find(':');
    bool secret = false;
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
      for (const char* s : kSecret)
        secret = secret || !strcasecmp(name.c_str(), s);
    }
    if (!secret) {
      r.append(line);
      continue;
    }
    r.append(line.substr(0, colon + 1));
    r += ' ';
    r += kEllipsis;
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n")
      r += "\r\n";
    else if (!line.empty() && line.back() == '\n')
      r += '\n';
  }
  Put(r, out, out_size);
}

int mx_make_absolute_url(char* out,
                         int out_size,
                         const char* base,
                         const char* rel) {
  std::string_view b(base ? base : ""), r(rel ? rel : "");
  std::string result;
  Parts rp = Split(r);
  if (b.empty() || rp.has_scheme) {
    result = std::string(r);
  } else {
    Parts bp = Split(b);
    std::string_view frag;
    size_t hash = r.find('#');
    if (hash != std::string_view::npos)
      frag = r.substr(hash);
    result.append(bp.scheme);
    if (!rp.authority.empty()) {
      result.append(rp.authority);
      result += RemoveDots(rp.path);
      result.append(rp.query);
    } else {
      result.append(bp.authority);
      if (rp.path.empty()) {
        result.append(bp.path);
        result.append(rp.query.empty() ? bp.query : rp.query);
      } else {
        std::string merged;
        if (rp.path[0] == '/') {
          merged = std::string(rp.path);
        } else if (!bp.authority.empty() && bp.path.empty()) {
          merged = "/" + std::string(rp.path);
        } else {
          size_t slash = bp.path.rfind('/');
          merged = std::string(slash == std::string_view::npos
                                   ? std::string_view()
                                   : bp.path.substr(0, slash + 1)) +
                   std::string(rp.path);
        }
        result += RemoveDots(merged);
        result.append(rp.query);
      }
    }
    result.append(frag);
  }
  if (static_cast<int>(result.size()) >= out_size)
    return AVERROR(ENOMEM);
  memcpy(out, result.c_str(), result.size() + 1);
  return 0;
}

void mx_url_scheme(const char* filename, char* out, int out_size) {
  size_t len = strspn(filename, kSchemeChars);
  if (filename[len] != ':' &&
      (strncmp(filename, "subfile,", 8) || !strchr(filename + len + 1, ':'))) {
    av_strlcpy(out, "file", out_size);
    return;
  }
  size_t n = len < static_cast<size_t>(out_size) - 1 ? len : out_size - 1;
  memcpy(out, filename, n);
  out[n] = '\0';
}
