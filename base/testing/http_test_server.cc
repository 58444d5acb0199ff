#include "base/testing/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/file_util.h"
#include "base/string_util.h"

namespace lorvan {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 256u * 1024 * 1024;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Header lines may still end in CR LF.
std::string_view TrimLine(std::string_view s) {
  return lorvan::Trim(s, " \t\r\n");
}

bool HasHeader(const HttpTestHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name))
      return true;
  }
  return false;
}

// True when the comma-separated header value holds `token` (any case).
bool HeaderHasToken(std::string_view value, std::string_view token) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos)
      comma = value.size();
    if (EqualsIgnoreCase(TrimLine(value.substr(start, comma - start)), token))
      return true;
    start = comma + 1;
  }
  return false;
}

bool ParseUnsigned(std::string_view s, uint64_t* out) {
  if (s.empty() || s.size() > 18)
    return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

enum class RangeResult { kNone, kSatisfiable, kUnsatisfiable };

// A single "bytes=" range against a body of `size` bytes. Anything this
// server does not understand (other units, several ranges, bad syntax) is
// ignored, which HTTP allows.
RangeResult ParseRange(std::string_view header,
                       uint64_t size,
                       uint64_t* first,
                       uint64_t* last) {
  header = TrimLine(header);
  if (header.size() < 6 || !EqualsIgnoreCase(header.substr(0, 6), "bytes="))
    return RangeResult::kNone;
  std::string_view spec = TrimLine(header.substr(6));
  if (spec.find(',') != std::string_view::npos)
    return RangeResult::kNone;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos)
    return RangeResult::kNone;
  std::string_view a = TrimLine(spec.substr(0, dash));
  std::string_view b = TrimLine(spec.substr(dash + 1));
  uint64_t x = 0, y = 0;
  if (a.empty()) {  // suffix: the last y bytes
    if (!ParseUnsigned(b, &y))
      return RangeResult::kNone;
    if (y == 0 || size == 0)
      return RangeResult::kUnsatisfiable;
    *first = size - std::min(y, size);
    *last = size - 1;
    return RangeResult::kSatisfiable;
  }
  if (!ParseUnsigned(a, &x))
    return RangeResult::kNone;
  if (b.empty()) {
    y = UINT64_MAX;
  } else if (!ParseUnsigned(b, &y) || y < x) {
    return RangeResult::kNone;
  }
  if (x >= size)
    return RangeResult::kUnsatisfiable;
  *first = x;
  *last = std::min(y, size - 1);
  return RangeResult::kSatisfiable;
}

std::string PercentDecode(std::string_view s, bool* ok) {
  std::string out;
  *ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      *ok = false;
      return {};
    }
    out += static_cast<char>(
        std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

const char* ContentTypeFor(const fs::path& p) {
  static const struct {
    const char* ext;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".flv", "video/x-flv"},
      {".mp4", "video/mp4"},
      {".m3u8", "application/vnd.apple.mpegurl"},
      {".ts", "video/mp2t"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  };
  std::string ext = p.extension().string();
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& t : kTypes) {
    if (ext == t.ext)
      return t.type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string HttpTestRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualsIgnoreCase(k, name))
      return v;
  }
  return {};
}

bool HttpTestRequest::HasHeader(std::string_view name) const {
  return lorvan::HasHeader(headers, name);
}

HttpTestResponse HttpTestResponse::Make(int status,
                                        std::string body,
                                        std::string content_type) {
  HttpTestResponse r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty())
    r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

struct HttpTestServer::Connection {
  int id = 0;
  int fd = -1;         // closed (and set to -1) under mu_ by the serving thread
  SSL* ssl = nullptr;  // under TLS, once the handshake is done
  std::thread thread;
  std::atomic<bool> done{false};
  std::string buffer;  // bytes received but not yet consumed

  // Reads more bytes; false on end of stream or error.
  bool Fill() {
    char chunk[16384];
    for (;;) {
      ssize_t n = ssl ? SSL_read(ssl, chunk, sizeof(chunk))
                      : recv(fd, chunk, sizeof(chunk), 0);
      if (!ssl && n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  // One line ending in LF (CR stripped) into `line`; the line as received
  // is appended to `raw` when given.
  bool ReadLine(std::string* line, size_t limit, std::string* raw = nullptr) {
    for (;;) {
      size_t nl = buffer.find('\n');
      if (nl != std::string::npos) {
        if (raw)
          raw->append(buffer, 0, nl + 1);
        *line = buffer.substr(0, nl);
        if (!line->empty() && line->back() == '\r')
          line->pop_back();
        buffer.erase(0, nl + 1);
        return true;
      }
      if (buffer.size() > limit || !Fill())
        return false;
    }
  }

  bool ReadBytes(size_t n, std::string* out) {
    while (buffer.size() < n) {
      if (!Fill())
        return false;
    }
    out->append(buffer, 0, n);
    buffer.erase(0, n);
    return true;
  }
};

HttpTestServer::HttpTestServer() = default;

HttpTestServer::~HttpTestServer() {
  Stop();
}

namespace {

// An SSL_CTX with a fresh self-signed certificate for 127.0.0.1.
SSL_CTX* NewSelfSignedContext() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  SSL_CTX* ctx = nullptr;
  if (key && cert) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    ctx = SSL_CTX_new(TLS_server_method());
    if (ctx && (X509_sign(cert, key, EVP_sha256()) <= 0 ||
                SSL_CTX_use_certificate(ctx, cert) != 1 ||
                SSL_CTX_use_PrivateKey(ctx, key) != 1)) {
      SSL_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

}  // namespace

bool HttpTestServer::StartTls() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_)
      return false;
  }
  SSL_CTX* ctx = NewSelfSignedContext();
  if (!ctx)
    return false;
  tls_ = ctx;
  if (Start())
    return true;
  SSL_CTX_free(ctx);
  tls_ = nullptr;
  return false;
}

bool HttpTestServer::Start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (started_)
      return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    close(fd);
    return false;
  }
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  {
    std::lock_guard<std::mutex> lock(mu_);
    started_ = true;
    stopping_ = false;
  }
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_ || stopping_)
      return;
    stopping_ = true;
    // Wakes connection threads blocked in recv or send.
    for (auto& c : connections_) {
      if (c->fd >= 0)
        shutdown(c->fd, SHUT_RDWR);
    }
  }
  cv_.notify_all();
  WriteFully(wake_pipe_[1], std::string_view("", 1));
  if (accept_thread_.joinable())
    accept_thread_.join();
  // The accept thread has ended, so no connection is added any more.
  for (;;) {
    std::vector<std::unique_ptr<Connection>> conns;
    {
      std::lock_guard<std::mutex> lock(mu_);
      conns.swap(connections_);
      for (auto& c : conns) {
        if (c->fd >= 0)
          shutdown(c->fd, SHUT_RDWR);
      }
    }
    if (conns.empty())
      break;
    for (auto& c : conns) {
      if (c->thread.joinable())
        c->thread.join();
    }
  }
  close(listen_fd_);
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
  listen_fd_ = wake_pipe_[0] = wake_pipe_[1] = -1;
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
  tls_ = nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  started_ = false;
}

std::string HttpTestServer::url(std::string_view path) const {
  std::string u = (tls_ ? "https://" : "http://") + host_port();
  if (path.empty() || path.front() != '/')
    u += '/';
  u += path;
  return u;
}

std::string HttpTestServer::host_port() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void HttpTestServer::SetResponse(const std::string& path_or_target,
                                 HttpTestResponse response) {
  SetResponses(path_or_target, {std::move(response)});
}

void HttpTestServer::SetResponses(const std::string& path_or_target,
                                  std::vector<HttpTestResponse> responses) {
  std::lock_guard<std::mutex> lock(mu_);
  Route& r = routes_[path_or_target];
  r.responses = std::move(responses);
  r.next = 0;
  r.handler = nullptr;
}

void HttpTestServer::SetHandler(const std::string& path_or_target,
                                Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  Route& r = routes_[path_or_target];
  r.responses.clear();
  r.next = 0;
  r.handler = std::move(handler);
}

void HttpTestServer::SetDefaultHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  default_handler_ = std::move(handler);
}

void HttpTestServer::SetRedirect(const std::string& path_or_target,
                                 const std::string& location,
                                 int status) {
  HttpTestResponse r;
  r.status = status;
  r.headers.emplace_back("Location", location);
  SetResponse(path_or_target, std::move(r));
}

void HttpTestServer::ServeDirectory(const std::string& url_prefix,
                                    const fs::path& dir,
                                    HttpTestResponse options) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string prefix = url_prefix.empty() ? "/" : url_prefix;
  if (prefix.front() != '/')
    prefix.insert(prefix.begin(), '/');
  folders_.push_back({prefix, dir, std::move(options)});
}

std::vector<HttpTestRequest> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

size_t HttpTestServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_.size();
}

std::vector<HttpTestRequest> HttpTestServer::RequestsFor(
    std::string_view path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<HttpTestRequest> out;
  for (const auto& r : log_) {
    if (r.path == path)
      out.push_back(r);
  }
  return out;
}

bool HttpTestServer::WaitForRequests(size_t n,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

void HttpTestServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

int HttpTestServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connection_count_;
}

int HttpTestServer::TlsHandshakeCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tls_handshakes_;
}

bool HttpTestServer::Send(Connection* c, std::string_view data) {
  if (!c->ssl)
    return WriteFully(c->fd, data);
  while (!data.empty()) {
    size_t n = 0;
    if (SSL_write_ex(c->ssl, data.data(), data.size(), &n) != 1)
      return false;
    data.remove_prefix(n);
  }
  return true;
}

const char* HttpTestServer::ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Unknown";
  }
}

bool HttpTestServer::Pause(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  if (d.count() <= 0)
    return !stopping_;
  auto now = std::chrono::steady_clock::now();
  // Saturate so "forever" does not overflow the deadline.
  auto max_wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::time_point::max() - now) -
                  std::chrono::hours(1);
  if (d >= max_wait) {
    cv_.wait(lock, [&] { return stopping_; });
    return false;
  }
  return !cv_.wait_until(lock, now + d, [&] { return stopping_; });
}

void HttpTestServer::ReapFinished() {
  std::vector<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::stable_partition(
        connections_.begin(), connections_.end(),
        [](const std::unique_ptr<Connection>& c) { return !c->done; });
    std::move(it, connections_.end(), std::back_inserter(finished));
    connections_.erase(it, connections_.end());
  }
  for (auto& c : finished)
    c->thread.join();
}

void HttpTestServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 || (fds[1].revents & POLLIN))
      return;
    ReapFinished();
    if (!(fds[0].revents & POLLIN))
      continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    auto c = std::make_unique<Connection>();
    c->id = ++connection_count_;
    c->fd = fd;
    Connection* raw = c.get();
    c->thread = std::thread([this, raw] {
      SSL* ssl = nullptr;
      if (tls_) {
        // TLS writes go through write(2), which a closed peer answers with
        // SIGPIPE; this thread is ours, so it simply never takes it.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        if (ssl && SSL_set_fd(ssl, raw->fd) == 1 && SSL_accept(ssl) == 1) {
          raw->ssl = ssl;
          std::lock_guard<std::mutex> l(mu_);
          ++tls_handshakes_;
        }
      }
      if (!tls_ || raw->ssl)
        Serve(raw);
      if (raw->ssl)
        SSL_shutdown(raw->ssl);
      SSL_free(ssl);
      raw->ssl = nullptr;
      std::lock_guard<std::mutex> l(mu_);
      // Half-close first so what was written still reaches the client.
      shutdown(raw->fd, SHUT_WR);
      close(raw->fd);
      raw->fd = -1;
      raw->done = true;
    });
    connections_.push_back(std::move(c));
  }
}

HttpTestResponse HttpTestServer::Answer(const HttpTestRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = routes_.find(request.target);
    if (it == routes_.end())
      it = routes_.find(request.path);
    if (it != routes_.end()) {
      Route& r = it->second;
      if (r.handler) {
        handler = r.handler;
      } else if (!r.responses.empty()) {
        HttpTestResponse out =
            r.responses[std::min(r.next, r.responses.size() - 1)];
        if (r.next < r.responses.size())
          ++r.next;
        return out;
      }
    }
  }
  if (handler)
    return handler(request);
  HttpTestResponse out;
  if (AnswerFromFolder(request, &out))
    return out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler = default_handler_;
  }
  if (handler)
    return handler(request);
  return HttpTestResponse::Make(404, "not found\n");
}

bool HttpTestServer::AnswerFromFolder(const HttpTestRequest& request,
                                      HttpTestResponse* out) {
  Folder folder;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Folder* best = nullptr;
    for (const Folder& f : folders_) {
      const std::string& p = f.prefix;
      bool match = request.path.compare(0, p.size(), p) == 0 &&
                   (p.back() == '/' || request.path.size() == p.size() ||
                    request.path[p.size()] == '/');
      if (match && (!best || p.size() > best->prefix.size()))
        best = &f;
    }
    if (!best)
      return false;
    folder = *best;
  }
  *out = folder.options;
  out->headers.clear();
  out->body.clear();
  out->reason.clear();

  bool ok = true;
  std::string rel =
      PercentDecode(request.path.substr(folder.prefix.size()), &ok);
  bool safe = ok && rel.find('\0') == std::string::npos;
  fs::path file = folder.dir;
  std::stringstream parts(rel);
  std::string part;
  while (safe && std::getline(parts, part, '/')) {
    if (part == "..")
      safe = false;
    else if (!part.empty() && part != ".")
      file /= part;
  }
  std::error_code ec;
  if (safe && fs::is_directory(file, ec))
    file /= "index.html";
  if (safe) {
    // Links inside the folder may point anywhere; keep to the folder.
    fs::path root = fs::weakly_canonical(folder.dir, ec);
    if (root.filename().empty())
      root = root.parent_path();
    fs::path real = fs::weakly_canonical(file, ec);
    auto mismatch =
        std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    safe = !ec && mismatch.first == root.end();
  }
  if (!safe || !fs::is_regular_file(file, ec)) {
    out->status = 404;
    out->body = "not found\n";
    out->headers.emplace_back("Content-Type", "text/plain");
    return true;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    out->status = 405;
    out->headers.emplace_back("Allow", "GET, HEAD");
    return true;
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  out->status = 200;
  out->body = ss.str();
  out->headers.emplace_back("Content-Type", ContentTypeFor(file));
  return true;
}

void HttpTestServer::Serve(Connection* c) {
  for (;;) {
    // Request line and headers.
    HttpTestRequest req;
    req.connection = c->id;
    std::string line;
    // Blank lines before a request are tolerated.
    do {
      req.head.clear();
      if (!c->ReadLine(&line, kMaxHeaderBytes, &req.head))
        return;
    } while (line.empty());
    size_t header_bytes = line.size();
    bool bad = false;
    {
      size_t sp1 = line.find(' ');
      size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string::npos) {
        bad = true;
      } else {
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        req.version = line.substr(sp2 + 1);
        if (req.method.empty() || req.target.empty() ||
            req.version.compare(0, 5, "HTTP/") != 0) {
          bad = true;
        }
      }
    }
    for (;;) {
      if (!c->ReadLine(&line, kMaxHeaderBytes, &req.head))
        return;
      if (line.empty())
        break;
      header_bytes += line.size();
      if (header_bytes > kMaxHeaderBytes) {
        Send(c,
             "HTTP/1.1 431 Request Header Fields Too Large\r\n"
             "Content-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) {
        bad = true;
        continue;
      }
      req.headers.emplace_back(line.substr(0, colon),
                               std::string(TrimLine(line.substr(colon + 1))));
    }
    if (bad) {
      Send(c,
           "HTTP/1.1 400 Bad Request\r\n"
           "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos)
      req.query = req.target.substr(q + 1);

    // Body.
    if (EqualsIgnoreCase(req.Header("Expect"), "100-continue"))
      Send(c, "HTTP/1.1 100 Continue\r\n\r\n");
    if (HeaderHasToken(req.Header("Transfer-Encoding"), "chunked")) {
      for (;;) {
        if (!c->ReadLine(&line, kMaxHeaderBytes))
          return;
        size_t semi = line.find(';');
        std::string hex(TrimLine(line.substr(0, semi)));
        char* end = nullptr;
        errno = 0;
        unsigned long long size = std::strtoull(hex.c_str(), &end, 16);
        if (hex.empty() || *end || errno ||
            req.body.size() + size > kMaxBodyBytes) {
          Send(c,
               "HTTP/1.1 400 Bad Request\r\n"
               "Content-Length: 0\r\nConnection: close\r\n\r\n");
          return;
        }
        if (size == 0) {
          do {  // trailers, up to the blank line
            if (!c->ReadLine(&line, kMaxHeaderBytes))
              return;
          } while (!line.empty());
          break;
        }
        if (!c->ReadBytes(static_cast<size_t>(size), &req.body) ||
            !c->ReadLine(&line, kMaxHeaderBytes)) {
          return;
        }
      }
    } else if (req.HasHeader("Content-Length")) {
      uint64_t len = 0;
      if (!ParseUnsigned(TrimLine(req.Header("Content-Length")), &len) ||
          len > kMaxBodyBytes) {
        Send(c,
             "HTTP/1.1 400 Bad Request\r\n"
             "Content-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      if (!c->ReadBytes(static_cast<size_t>(len), &req.body))
        return;
    }

    {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(req);
    }
    cv_.notify_all();

    HttpTestResponse resp = Answer(req);
    if (resp.raw) {
      resp.raw(c->fd, req);
      return;
    }
    if (resp.close_without_response)
      return;
    if (!Pause(resp.delay_before_headers))
      return;

    // Byte ranges.
    bool is_head = req.method == "HEAD";
    std::string body = std::move(resp.body);
    HttpTestHeaders extra;
    int status = resp.status;
    std::string reason = resp.reason;
    if (status == 200 && resp.ranges) {
      extra.emplace_back("Accept-Ranges", "bytes");
      uint64_t first = 0, last = 0;
      RangeResult r =
          req.HasHeader("Range")
              ? ParseRange(req.Header("Range"), body.size(), &first, &last)
              : RangeResult::kNone;
      if (r == RangeResult::kSatisfiable) {
        extra.emplace_back("Content-Range", "bytes " + std::to_string(first) +
                                                "-" + std::to_string(last) +
                                                "/" +
                                                std::to_string(body.size()));
        body = body.substr(static_cast<size_t>(first),
                           static_cast<size_t>(last - first + 1));
        status = 206;
        reason.clear();
      } else if (r == RangeResult::kUnsatisfiable) {
        extra.emplace_back("Content-Range",
                           "bytes */" + std::to_string(body.size()));
        body.clear();
        status = 416;
        reason.clear();
      }
    }

    bool no_body = is_head || status == 204 || status == 304 ||
                   (status >= 100 && status < 200);
    bool client_close =
        HeaderHasToken(req.Header("Connection"), "close") ||
        (req.version == "HTTP/1.0" &&
         !HeaderHasToken(req.Header("Connection"), "keep-alive"));
    bool chunked = resp.chunked && !no_body;
    bool close_after = resp.close || resp.until_close || client_close ||
                       !keep_alive_ || resp.cut_after_body_bytes >= 0;

    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       (reason.empty() ? ReasonPhrase(status) : reason) +
                       "\r\n";
    for (const auto& [k, v] : resp.headers)
      head += k + ": " + v + "\r\n";
    for (const auto& [k, v] : extra) {
      if (!HasHeader(resp.headers, k))
        head += k + ": " + v + "\r\n";
    }
    if (chunked) {
      if (!HasHeader(resp.headers, "Transfer-Encoding"))
        head += "Transfer-Encoding: chunked\r\n";
    } else if (!resp.until_close &&
               !HasHeader(resp.headers, "Content-Length") && status != 204 &&
               !(status >= 100 && status < 200)) {
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (close_after && !HasHeader(resp.headers, "Connection"))
      head += "Connection: close\r\n";
    head += "\r\n";
    if (!Send(c, head))
      return;

    if (!no_body) {
      // Everything after the header block, as pieces with pauses between.
      std::vector<std::string> pieces;
      size_t step = resp.chunk_size ? resp.chunk_size : body.size();
      for (size_t off = 0; off < body.size(); off += step) {
        std::string_view piece = std::string_view(body).substr(off, step);
        if (chunked) {
          std::ostringstream framed;
          framed << std::hex << piece.size() << "\r\n" << piece << "\r\n";
          pieces.push_back(framed.str());
        } else {
          pieces.emplace_back(piece);
        }
      }
      if (chunked)
        pieces.emplace_back("0\r\n\r\n");
      int64_t budget = resp.cut_after_body_bytes;
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && !Pause(resp.delay_between_chunks))
          return;
        std::string_view piece = pieces[i];
        if (budget >= 0 && static_cast<int64_t>(piece.size()) >= budget) {
          Send(c, piece.substr(0, static_cast<size_t>(budget)));
          return;
        }
        if (!Send(c, piece))
          return;
        if (budget >= 0)
          budget -= static_cast<int64_t>(piece.size());
      }
    }
    if (close_after)
      return;
  }
}

}  // namespace lorvan
