// The tcp protocol of our URL layer: the framework's tcp with a report at
// every step of a connection and a fatal report at every socket failure,
// and the network-point hook that sees each new socket before it is used.
#ifndef LORVAN_MEDIA_EXT_MX_TCP_H_
#define LORVAN_MEDIA_EXT_MX_TCP_H_

#include <cstdint>

#include "media_ext/mx_url.h"

// The network-point hook ("set_ap_fun"); called only when its address was
// registered as kMxAddressNetPointHook. Its result is not used.
using MxNetPointHook = void (*)(uint64_t net_point, int32_t fd);

struct TCPContext {
  const AVClass* av_class;  // &tcp_class.base
  int fd;
  int listen;            // 0 connect, 1 accept one client, 2 listen only
  int open_timeout;      // µs
  int rw_timeout;        // µs, -1: the URL context's
  int listen_timeout;    // ms, -1: none
  int recv_buffer_size;  // -1: the system's
  int send_buffer_size;
  int tcp_nodelay;
  int tcp_mss;
  int first_write_done;
  int first_read_done;
  APPCtx* app_ctx;  // "appctx" as taken at open
  uint64_t appctx;
  uint64_t net_point;
  uint64_t set_ap_fun;
  uint64_t plh;
  uint64_t log_handle;  // the URL context's, taken at open
};

extern const MxClass tcp_class;
extern const URLProtocol ff_tcp_protocol;

// The peer of a connected socket. Left as it was when the socket has no
// peer; otherwise fd is set and, for an IPv4 or IPv6 peer, the numeric
// address, the family and the port in host byte order.
void get_add_info(int fd, AddInfo* info);

extern "C" {
APPCtx* tcp_get_app_ctx(void* priv);
uint64_t tcp_get_log_handle(void* priv);
}

#endif  // LORVAN_MEDIA_EXT_MX_TCP_H_
