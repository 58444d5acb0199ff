/*
 * Opens, accepts, reads, writes and closes TCP sockets for the URL layer, raising reports on the
 * way. The options fill a TCPContext, then tcp_open overrides some of them from the URL's query,
 * resolves the host and connects, listens or waits for one client; the resulting descriptor in the
 * context is what the other callbacks work on. Reports find their receiver and handle through
 * tcp_class, which reads app_ctx and log_handle, so tcp_open sets both before its first report.
 * Failures come back as negative AVERROR values, and errno has to survive until the fatal report
 * has printed it.
 */
#include "media_ext/mx_tcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "base/host_resolver.h"
#include "media_ext/mx_address.h"
#include "media_ext/mx_network.h"
#include "media_ext/mx_options.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

namespace {

constexpr int kDefaultOpenTimeoutUs = 5000000;
constexpr int kParallelAttempts = 3;

#define OFFSET(x) offsetof(TCPContext, x)
constexpr int kDE = AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM;

// The option code writes through these offsets, so a field's type must match its option's type.
// The -1 defaults mean not set, and the entry with the null name ends the table.
const AVOption kTcpOptions[] = {
    {"listen",
     "Listen for incoming connections",
     OFFSET(listen),
     AV_OPT_TYPE_INT,
     {.i64 = 0},
     0,
     2,
     kDE},
    {"timeout",
     "set timeout (in microseconds) of socket I/O operations",
     OFFSET(rw_timeout),
     AV_OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     INT_MAX,
     kDE},
    {"listen_timeout",
     "Connection awaiting timeout (in milliseconds)",
     OFFSET(listen_timeout),
     AV_OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     INT_MAX,
     kDE},
    {"send_buffer_size",
     "Socket send buffer size (in bytes)",
     OFFSET(send_buffer_size),
     AV_OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     INT_MAX,
     kDE},
    {"recv_buffer_size",
     "Socket receive buffer size (in bytes)",
     OFFSET(recv_buffer_size),
     AV_OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     INT_MAX,
     kDE},
    {"tcp_nodelay",
     "Use TCP_NODELAY to disable nagle's algorithm",
     OFFSET(tcp_nodelay),
     AV_OPT_TYPE_BOOL,
     {.i64 = 0},
     0,
     1,
     kDE},
    {"tcp_mss",
     "Maximum segment size for outgoing TCP packets",
     OFFSET(tcp_mss),
     AV_OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     INT_MAX,
     kDE},
    MxUint64Option("appctx",
                   "set app ctx",
                   OFFSET(appctx),
                   AV_OPT_FLAG_DECODING_PARAM),
    MxUint64Option("net_point",
                   "Select network point to work",
                   OFFSET(net_point),
                   kDE),
    MxSetApFunOption(OFFSET(set_ap_fun)),
    MxPlhOption(OFFSET(plh)),
    {nullptr},
};
#undef OFFSET

// Fatal reports name the system error at the time of the report.
#define TCP_FATAL(s, ret, fmt, ...)                                       \
  MX_REPORT(s, AV_LOG_FATAL, ret, "ret:%d neterrno:%d " fmt, ret, -errno, \
            ##__VA_ARGS__)

// Reads errno, so call it right after the failing setsockopt. The failure is only logged, and the
// socket goes on with the system's value.
void LogSockoptFailure(TCPContext* s, const char* what) {
  char errbuf[100];
  av_strerror(AVERROR(errno), errbuf, sizeof(errbuf));
  MX_LOG(s, AV_LOG_WARNING, "setsockopt(%s): %s", what, errbuf);
}

// Every socket of the protocol, before any option and before it connects.
void customize_fd(void* ctx, int fd) {
  auto* s = static_cast<TCPContext*>(ctx);
  MX_LOG(s, AV_LOG_INFO, "func:%llu,net point:%llu",
         static_cast<unsigned long long>(s->set_ap_fun),
         static_cast<unsigned long long>(s->net_point));
  if (s->net_point && s->set_ap_fun) {
    // The address came as option text: call it only when registered.
    if (mx_address_registered(static_cast<uintptr_t>(s->set_ap_fun),
                              kMxAddressNetPointHook)) {
      reinterpret_cast<MxNetPointHook>(static_cast<uintptr_t>(s->set_ap_fun))(
          s->net_point, fd);
    } else {
      MX_LOG(s, AV_LOG_ERROR, "net point hook %llu is not registered",
             static_cast<unsigned long long>(s->set_ap_fun));
    }
  }
  // Buffer sizes go in before the connect or listen because TCP settles its window scaling in the
  // handshake. Values of 0 or less leave the system's choice.
  if (s->recv_buffer_size > 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &s->recv_buffer_size,
                 sizeof(s->recv_buffer_size)))
    LogSockoptFailure(s, "SO_RCVBUF");
  if (s->send_buffer_size > 0 &&
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &s->send_buffer_size,
                 sizeof(s->send_buffer_size)))
    LogSockoptFailure(s, "SO_SNDBUF");
  if (s->tcp_nodelay > 0 && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY,
                                       &s->tcp_nodelay, sizeof(s->tcp_nodelay)))
    LogSockoptFailure(s, "TCP_NODELAY");
  if (s->tcp_mss > 0 &&
      setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &s->tcp_mss, sizeof(s->tcp_mss)))
    LogSockoptFailure(s, "TCP_MAXSEG");
}

const char* FamilyText(int family) {
  switch (family) {
    case AF_INET:
      return "4";
    case AF_INET6:
      return "6";
    default:
      return "AF_UNSPEC";
  }
}

// Returns 0 with the socket stored in the context, or a negative error. Once the host is resolved,
// errors set ret and leave through fail, which closes the socket and frees the address list.
int tcp_open(URLContext* h, const char* uri, int flags) {
  auto* s = static_cast<TCPContext*>(h->priv_data);
  s->open_timeout = kDefaultOpenTimeoutUs;
  s->log_handle = h->log_handle;
  s->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(s->appctx));
  MX_REPORT(s, AV_LOG_INFO, kReportCreate, "|0x%llu|tcp|%p",
            static_cast<unsigned long long>(s->plh), static_cast<void*>(h));

  char proto[1024], hostname[1024], path[1024], buf[256];
  int port = 0;
  av_url_split(proto, sizeof(proto), nullptr, 0, hostname, sizeof(hostname),
               &port, path, sizeof(path), uri);
  if (strcmp(proto, "tcp")) {
    MX_REPORT(s, AV_LOG_FATAL, AVERROR(EINVAL), "%d proto is not tcp",
              AVERROR(EINVAL));
    return AVERROR(EINVAL);
  }
  if (port <= 0 || port >= 65536) {
    MX_REPORT(s, AV_LOG_FATAL, AVERROR(EINVAL), "%d invalid port",
              AVERROR(EINVAL));
    return AVERROR(EINVAL);
  }
  if (const char* q = strchr(uri, '?')) {
    if (av_find_info_tag(buf, sizeof(buf), "listen", q)) {
      char* end = nullptr;
      s->listen = static_cast<int>(strtol(buf, &end, 10));
      if (end == buf)  // "?listen" alone asks for it
        s->listen = 1;
    }
    if (av_find_info_tag(buf, sizeof(buf), "timeout", q))
      s->rw_timeout = static_cast<int>(strtol(buf, nullptr, 10));
    if (av_find_info_tag(buf, sizeof(buf), "listen_timeout", q))
      s->listen_timeout = static_cast<int>(strtol(buf, nullptr, 10));
  }
  // One value then serves both phases: timeout=200000 passes 200 ms to the connect and 200000 µs
  // to each wait in tcp_read and tcp_write.
  if (s->rw_timeout >= 0)
    s->open_timeout = h->rw_timeout = s->rw_timeout;

  MX_REPORT(s, AV_LOG_INFO, kReportDnsSt, "%s", "");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (s->listen)
    hints.ai_flags |= AI_PASSIVE;
  char portstr[10];
  snprintf(portstr, sizeof(portstr), "%d", port);
  addrinfo* ai = nullptr;
  // An empty host is passed as null, which with AI_PASSIVE is getaddrinfo's way to ask for the
  // wildcard address.
  int ret = lorvan::LookUpAddrInfo(hostname[0] ? hostname : nullptr, portstr,
                                   &hints, &ai);
  if (ret) {
    MX_REPORT(s, AV_LOG_FATAL, AVERROR(EIO),
              "%d Failed to resolve hostname. %s\n", -errno, gai_strerror(ret));
    return AVERROR(EIO);
  }
  MX_REPORT(s, AV_LOG_INFO, kReportDnsFrom, "%s", "player");
  MX_REPORT(s, AV_LOG_INFO, kReportDnsParser, "%s", "local");
  MX_REPORT(s, AV_LOG_INFO, kReportDnsEt, "%s", "");
  addrinfo* cur = ai;
  MX_REPORT(s, AV_LOG_INFO, kReportFamily, "%s", FamilyText(cur->ai_family));
  if (cur->ai_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(cur->ai_addr);
    if (!v6->sin6_port)
      v6->sin6_port = htons(port);
  }
  MX_REPORT(s, AV_LOG_INFO, kReportTcpConnect, "%s", "");

  int fd = -1;
  if (s->listen > 0) {
    // Stops at the first address a socket can be made for. cur then still points at that address,
    // which the listen below binds; if none works, ret holds the last error.
    while (cur && fd < 0) {
      fd = ff_socket(cur->ai_family, cur->ai_socktype, cur->ai_protocol);
      if (fd < 0) {
        ret = AVERROR(errno);
        cur = cur->ai_next;
      }
    }
    if (fd < 0) {
      MX_REPORT(s, AV_LOG_FATAL, ret, "neterrno:%d ff_socket failed", -errno);
      goto fail;
    }
    // Connecting sockets get this through the callback handed to ff_connect_parallel, so the
    // direct call is for listening ones.
    customize_fd(s, fd);
  }
  // Mode 2 returns without a client; tcp_accept takes them later.
  if (s->listen == 2) {
    if ((ret = ff_listen(fd, cur->ai_addr, cur->ai_addrlen)) < 0) {
      TCP_FATAL(s, ret, "ff_listen failed");
      goto fail;
    }
  } else if (s->listen == 1) {
    ret =
        ff_listen_bind(fd, cur->ai_addr, cur->ai_addrlen, s->listen_timeout, h);
    if (ret < 0) {
      TCP_FATAL(s, ret, "ff_listen_bind failed");
      goto fail;
    }
    fd = ret;  // the listening socket is closed
  } else {
    // The open timeout is in microseconds and the call takes milliseconds: 5000000 becomes 5000.
    // The connected socket is stored through the fd pointer.
    ret = ff_connect_parallel(ai, s->open_timeout / 1000, kParallelAttempts, h,
                              &fd, customize_fd, s);
    if (ret < 0) {
      MX_TRACE(s, "ret:%d neterrno:%d ff_connect_parallel failed", ret, -errno);
      goto fail;
    }
  }

  {
    // The block keeps info out of the scope of fail: C++ does not let a goto jump past its
    // initialization. A listening socket has no peer, so the zeroed info then reports an empty
    // address and port 0.
    AddInfo info{};
    get_add_info(fd, &info);
    h->is_streamed = 1;
    s->fd = fd;
    freeaddrinfo(ai);
    MX_LOG(s, AV_LOG_INFO, "timeout:%d", s->open_timeout);
    MX_REPORT(s, AV_LOG_INFO, kReportTcpConnected, "%s", "");
    MX_REPORT(s, AV_LOG_INFO, kReportHost, "%s", hostname);
    MX_REPORT(s, AV_LOG_INFO, kReportIp, "%s", info.ip);
    MX_REPORT(s, AV_LOG_INFO, kReportPort, "%d", info.port);
    MX_REPORT(s, AV_LOG_INFO, kReportFd, "%d", fd);
  }
  return 0;

fail:
  if (fd >= 0)
    close(fd);
  freeaddrinfo(ai);
  return ret;
}

// The client's context is made first and filled by hand, since it never passes through tcp_open.
// On a failed accept it is closed again and the caller's pointer cleared.
int tcp_accept(URLContext* s, URLContext** c) {
  auto* sc = static_cast<TCPContext*>(s->priv_data);
  int ret = ffurl_alloc(c, s->filename, s->flags, &s->interrupt_callback);
  if (ret < 0)
    return ret;
  ret = ff_accept(sc->fd, sc->listen_timeout, s);
  if (ret < 0) {
    TCP_FATAL(s, ret, "ff_accept failed");
    ffurl_closep(c);
    return ret;
  }
  auto* cc = static_cast<TCPContext*>((*c)->priv_data);
  cc->fd = ret;
  cc->appctx = sc->appctx;
  cc->app_ctx = sc->app_ctx;
  cc->log_handle = (*c)->log_handle;
  (*c)->is_streamed = 1;
  return 0;
}

// Waits for data first unless the caller asked for non-blocking use, so the timeout and the
// interrupt callback apply to the wait and recv finds the socket ready.
int tcp_read(URLContext* h, unsigned char* buf, int size) {
  auto* s = static_cast<TCPContext*>(h->priv_data);
  if (!(h->flags & AVIO_FLAG_NONBLOCK)) {
    int ret = ff_network_wait_fd_timeout(s->fd, 0, h->rw_timeout,
                                         &h->interrupt_callback);
    if (ret) {
      TCP_FATAL(s, ret, "network wait timeout");
      return ret;
    }
  }
  ssize_t n = recv(s->fd, buf, size, 0);
  if (n == 0) {
    MX_TRACE(s, "AVERROR_EOF,errno:%d", errno);
    return AVERROR_EOF;
  }
  if (n < 0) {
    // Taken before the report, which may change errno. The report's ret is recv's -1; the caller
    // gets the system error.
    int err = AVERROR(errno);
    TCP_FATAL(s, static_cast<int>(n), "socket revc data failed");
    return err;
  }
  if (!s->first_read_done) {
    s->first_read_done = 1;
    MX_REPORT(s, AV_LOG_INFO, kReportRecPacket, "%d", static_cast<int>(n));
    MX_LOG(s, AV_LOG_INFO, "read first packed.\n");
  }
  return static_cast<int>(n);
}

int tcp_write(URLContext* h, const unsigned char* buf, int size) {
  auto* s = static_cast<TCPContext*>(h->priv_data);
  if (!(h->flags & AVIO_FLAG_NONBLOCK)) {
    int ret = ff_network_wait_fd_timeout(s->fd, 1, h->rw_timeout,
                                         &h->interrupt_callback);
    if (ret) {
      TCP_FATAL(s, ret, "network wait timeout");
      return ret;
    }
  }
  // MSG_NOSIGNAL turns a vanished peer into EPIPE; without it the send would raise SIGPIPE, which
  // ends the process by default.
  ssize_t n = send(s->fd, buf, size, MSG_NOSIGNAL);
  // Saved because the report below may change errno; it is put back before TCP_FATAL prints it.
  int saved = errno;
  // Comes before the error check, so a failed first send is reported as well. The text is the
  // monotonic time in microseconds, not a byte count.
  if (!s->first_write_done) {
    s->first_write_done = 1;
    MX_REPORT(s, AV_LOG_INFO, kReportSendPacket, "%lld",
              static_cast<long long>(lorvan::Clock::Get()->NowTicksUs()));
  }
  if (n < 0) {
    errno = saved;
    TCP_FATAL(s, static_cast<int>(n), "socket send failed");
    return AVERROR(saved);
  }
  return static_cast<int>(n);
}

int tcp_close(URLContext* h) {
  auto* s = static_cast<TCPContext*>(h->priv_data);
  close(s->fd);
  // With -1 here a later use of the descriptor fails with EBADF instead of reaching a socket that
  // reused the number.
  s->fd = -1;
  MX_REPORT(s, AV_LOG_INFO, kReportClosed, "%s", "");
  return 0;
}

int tcp_shutdown(URLContext* h, int flags) {
  auto* s = static_cast<TCPContext*>(h->priv_data);
  int how = SHUT_RD;
  if ((flags & AVIO_FLAG_READ) && (flags & AVIO_FLAG_WRITE))
    how = SHUT_RDWR;
  else if (flags & AVIO_FLAG_WRITE)
    how = SHUT_WR;
  return shutdown(s->fd, how) ? AVERROR(errno) : 0;
}

int tcp_get_file_handle(URLContext* h) {
  return static_cast<TCPContext*>(h->priv_data)->fd;
}

// A configured size wins; otherwise the kernel's current buffer size is read. The protocol table
// offers the result as the short-seek distance.
int tcp_get_window_size(URLContext* h) {
  auto* s = static_cast<TCPContext*>(h->priv_data);
  if (s->recv_buffer_size > 0)
    return s->recv_buffer_size;
  int avail = 0;
  socklen_t len = sizeof(avail);
  if (getsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &avail, &len))
    return AVERROR(errno);
  return avail;
}

}  // namespace

const MxClass tcp_class =
    MxContextClass("tcp", kTcpOptions, tcp_get_app_ctx, tcp_get_log_handle);

// priv_data_class points at the base of tcp_class, so the first pointer of a TCPContext leads back
// to the full MxClass.
const URLProtocol ff_tcp_protocol = {
    .name = "tcp",
    .url_open = tcp_open,
    .url_read = tcp_read,
    .url_write = tcp_write,
    .url_close = tcp_close,
    .url_get_file_handle = tcp_get_file_handle,
    .url_get_short_seek = tcp_get_window_size,
    .priv_data_class = &tcp_class.base,
    .priv_data_size = sizeof(TCPContext),
    .flags = URL_PROTOCOL_FLAG_NETWORK,
    .url_accept = tcp_accept,
    .url_shutdown = tcp_shutdown,
};

// Fills in stages, so an early return leaves the later fields as the caller had them: fd after
// getpeername, then address, family and port together.
void get_add_info(int fd, AddInfo* info) {
  sockaddr_storage peer{};
  socklen_t len = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len))
    return;
  info->fd = fd;
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)
    return;
  // A local buffer, so a failed conversion cannot disturb info->ip. NI_NUMERICHOST keeps name
  // lookups out of it.
  char host[sizeof(info->ip)];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, host, sizeof(host),
                  nullptr, 0, NI_NUMERICHOST))
    return;
  av_strlcpy(info->ip, host, sizeof(info->ip));
  info->family = peer.ss_family;
  info->port = ntohs(peer.ss_family == AF_INET
                         ? reinterpret_cast<sockaddr_in*>(&peer)->sin_port
                         : reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
}

extern "C" {

// A null context answers null instead of being read.
APPCtx* tcp_get_app_ctx(void* priv) {
  return priv ? static_cast<TCPContext*>(priv)->app_ctx : nullptr;
}

uint64_t tcp_get_log_handle(void* priv) {
  return priv ? static_cast<TCPContext*>(priv)->log_handle : 0;
}

}  // extern "C"
