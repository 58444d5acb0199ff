// The test server's life (start, stop, the accepted connections and their
// request loop), its routes and its request log. Requests are read in
// http_test_request.cc, answered in http_test_response.cc; TLS is in
// http_test_tls.cc.
#include "base/testing/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file_util.h"
#include "base/testing/http_test_server_internal.h"

namespace lorvan {

namespace fs = std::filesystem;

HttpTestServer::HttpTestServer() = default;

// Stop returns at once when the server was never started. It has to run before the members go:
// destroying a std::thread that is still joinable ends the process.
HttpTestServer::~HttpTestServer() {
  Stop();
}

bool HttpTestServer::Start() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A running server refuses a second start. Stop clears the flag as its last step, so the same
    // object can be started again afterwards.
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
  // Port 0 lets the kernel pick a free port; getsockname below reads the choice back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  // listen runs before Start returns, so a client may connect at once and waits in the backlog
  // until AcceptLoop takes it. pipe2 comes last, so on failure the socket is the one descriptor to
  // close.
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
    // Stop leaves this flag set. Without the reset a restarted server would close its first
    // connection and cancel each pause.
    stopping_ = false;
  }
  // Started last because the loop reads listen_fd_ and wake_pipe_ without a lock.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void HttpTestServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A call made while another Stop is under way also returns here, without waiting for that one
    // to finish.
    if (!started_ || stopping_)
      return;
    stopping_ = true;
    // Wakes connection threads blocked in recv or send.
    for (auto& c : connections_) {
      // Only shut down, not closed: the serving thread still uses the descriptor and closes it
      // itself.
      if (c->fd >= 0)
        shutdown(c->fd, SHUT_RDWR);
    }
  }
  cv_.notify_all();
  // The condition variable cannot wake poll, so one byte (the literal's terminator) goes to the
  // pipe that AcceptLoop watches.
  WriteFully(wake_pipe_[1], std::string_view("", 1));
  if (accept_thread_.joinable())
    accept_thread_.join();
  // The accept thread has ended, so no connection is added any more.
  for (;;) {
    // The list is taken out under the lock but joined outside it, since each serving thread needs
    // mu_ for its final clean-up and would deadlock otherwise. The next pass finds the list empty
    // and ends the loop.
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
  // SSL_CTX_free accepts null, so a plain server takes the same path. Clearing tls_ afterwards
  // turns url() back to http.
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

// Replaces whatever the route held. With an empty list the route has nothing to give, and Answer
// goes on to the folders and the default handler.
void HttpTestServer::SetResponses(const std::string& path_or_target,
                                  std::vector<HttpTestResponse> responses) {
  std::lock_guard<std::mutex> lock(mu_);
  Route& r = routes_[path_or_target];
  r.responses = std::move(responses);
  r.next = 0;
  // Answer prefers a handler to the list, so an old one left here would hide the new responses.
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
  // Brings the prefix to a leading slash: "" becomes "/", and "files" becomes "/files".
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
  // Counts what the log holds now, not new arrivals: with three requests logged, waiting for 3
  // returns at once. ClearRequests lowers the count again.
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

bool HttpTestServer::Pause(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  // Zero or less does not wait, but still reports a stop, so callers can use the result the same
  // way for every delay.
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
  // wait_until returns the predicate's value: true means stopping, hence the negation. A delay of
  // 24 hours is far below max_wait and ends up here.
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
  // A thread sets done as its last step under mu_, so these joins are short.
  for (auto& c : finished)
    c->thread.join();
}

void HttpTestServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    // The wake pipe is checked before the listening socket, so a stop wins over a waiting client.
    // The byte is not read, as the loop ends here.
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
    // Held until the connection is in the list. Stop therefore either finds it there or has set
    // stopping_ first, and the new thread cannot mark itself done before its entry is complete.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    auto c = std::make_unique<Connection>();
    c->id = ++connection_count_;
    c->fd = fd;
    // Moving the unique_ptr into the list leaves the object where it is, and it is destroyed only
    // after its thread is joined, so the pointer stays valid.
    Connection* raw = c.get();
    c->thread = std::thread([this, raw] {
      if (tls_) {
        raw->ssl =
            http_test_internal::AcceptTls(static_cast<SSL_CTX*>(tls_), raw->fd);
        if (raw->ssl) {
          std::lock_guard<std::mutex> l(mu_);
          ++tls_handshakes_;
        }
      }
      // A failed handshake skips serving: the connection is counted, but no request is logged.
      if (!tls_ || raw->ssl)
        Serve(raw);
      if (raw->ssl) {
        SSL_shutdown(raw->ssl);
        SSL_free(raw->ssl);
        raw->ssl = nullptr;
      }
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
  // Handlers are copied under the lock and called after it is released, so they may call the
  // server's own methods without deadlock and do not hold up other connections.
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
        // With three responses next runs 0, 1, 2, 3 and stays there, which picks entries 0, 1, 2,
        // 2.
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

void HttpTestServer::Serve(Connection* c) {
  for (;;) {
    HttpTestRequest req;
    if (!ReadRequest(c, &req))
      return;

    {
      std::lock_guard<std::mutex> lock(mu_);
      // Logged before the answer is made, so a client that has its reply finds the request in the
      // log, and WaitForRequests can return while the answer is still paused.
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
    if (!Respond(c, req, std::move(resp)))
      return;
  }
}

}  // namespace lorvan
