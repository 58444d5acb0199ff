/*
 * Provides the far ends of socket tests and takes report texts apart. BindAny is the base of
 * Listener, ClosedPort and FreePort, which differ in what they do after the bind: listen, hold the
 * port, or give it back. The sockets block, so a test that accepts or reads waits for its peer.
 * Parse turns recorded reports into ParsedReport values, which Codes and Find then query.
 */
#include "media_ext/testing/socket_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "base/spawn.h"

namespace media_ext_testing {

namespace {

// Binds a stream socket to address:0; its port in *port.
int BindAny(const char* address, int* port) {
  sockaddr_storage ss{};
  socklen_t len;
  int family;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // The address text itself selects the family: the IPv4 parser is tried first, then IPv6, and a
  // host name fails both and gives -1.
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    family = v4->sin_family = AF_INET;
    len = sizeof(*v4);
  } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    family = v6->sin6_family = AF_INET6;
    len = sizeof(*v6);
  } else {
    return -1;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  // The port was left at 0, so the system picks one at bind, and getsockname writes it back into
  // ss.
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len)) {
    close(fd);
    return -1;
  }
  *port = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
  return fd;
}

}  // namespace

Listener::Listener(const char* address) {
  fd_ = BindAny(address, &port_);
  // A backlog of 8 lets clients finish connecting before Accept is called.
  if (fd_ >= 0 && listen(fd_, 8)) {
    close(fd_);
    fd_ = -1;
  }
}

Listener::~Listener() {
  if (fd_ >= 0)
    close(fd_);
}

int Listener::Accept() {
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

ClosedPort::ClosedPort() {
  // Keeping the socket bound stops another process from taking the port and listening on it.
  fd_ = BindAny("127.0.0.1", &port_);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0)
    close(fd_);
}

AcceptSignal::AcceptSignal() : waited_(waiting_.get_future()), cb_{Ask, this} {}

void AcceptSignal::Wait() {
  waited_.wait();
}

int AcceptSignal::Ask(void* opaque) {
  auto* self = static_cast<AcceptSignal*>(opaque);
  // A promise may be fulfilled only once and set_value would throw the second time, so the
  // exchange lets just the first call through.
  if (!self->told_.exchange(true))
    self->waiting_.set_value();
  return 0;
}

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr))) {
    close(fd);
    return -1;
  }
  return fd;
}

bool MakeTestCertificate(const std::string& dir) {
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.wait = true;
  options.fds = {{1, lorvan::kSpawnDevNull}, {2, lorvan::kSpawnDevNull}};
  lorvan::SpawnResult made = lorvan::Spawn(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
       "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
       "/CN=media test", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
       "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"},
      options);
  return made.started && made.exit_status == 0;
}

int FreePort() {
  int port = 0;
  int fd = BindAny("127.0.0.1", &port);
  // Once closed, the port may be taken by anyone, so use it soon. The result is 0 when the bind
  // failed.
  if (fd >= 0)
    close(fd);
  return port;
}

void SendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    done += n;
  }
}

std::string ReadBytes(int fd, size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    ssize_t got = recv(fd, out.data() + done, n - done, 0);
    if (got <= 0)
      break;
    done += got;
  }
  out.resize(done);
  return out;
}

std::vector<ParsedReport> Parse(const std::vector<Report>& reports) {
  std::vector<ParsedReport> out;
  for (const Report& r : reports) {
    ParsedReport p{r.code, 0, r.text};
    const std::string& t = r.text;
    size_t close_bracket = t.find(']');
    if (t.rfind("[0x", 0) == 0 && close_bracket != std::string::npos) {
      // The digits after "[0x" are read as decimal: "[0x1234]12:34:56.789<f,g,5>open" gives handle
      // 1234 and message "open".
      p.handle = strtoull(t.c_str() + 3, nullptr, 10);
      std::string rest = t.substr(close_bracket + 1);
      // "hh:mm:ss.mmm<file,func,line>" below info level.
      bool timed = rest.size() > 13 && rest[2] == ':' && rest[5] == ':' &&
                   rest[8] == '.' && rest[12] == '<' && isdigit(rest[0]);
      size_t gt = rest.find('>');
      // Without the time prefix the rest stays whole, so a '>' within a plain message cuts nothing
      // off.
      p.msg = timed && gt != std::string::npos ? rest.substr(gt + 1) : rest;
    }
    out.push_back(p);
  }
  return out;
}

std::vector<int> Codes(const std::vector<ParsedReport>& reports) {
  std::vector<int> codes;
  for (const ParsedReport& r : reports)
    codes.push_back(r.code);
  return codes;
}

// The pointer leads into the vector passed in, so keep that vector alive and unchanged while using
// it.
const ParsedReport* Find(const std::vector<ParsedReport>& reports, int code) {
  for (const ParsedReport& r : reports) {
    if (r.code == code)
      return &r;
  }
  return nullptr;
}

}  // namespace media_ext_testing
