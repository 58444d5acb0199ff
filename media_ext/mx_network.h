// Socket steps of the tcp protocol: interruptible waits, connect (one
// address or several in parallel), listen and accept. Failures of connect
// raise fatal reports on the URL context; the rest return the error.
//
// Every wait runs in steps of at most 100 ms and asks the interrupt
// callback before each step. Name resolution is not interruptible.
#ifndef LORVAN_MEDIA_EXT_MX_NETWORK_H_
#define LORVAN_MEDIA_EXT_MX_NETWORK_H_

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>

#include "media_ext/mx_url.h"

// A socket of the family, close-on-exec.
int ff_socket(int domain, int type, int protocol);
// poll in steps of at most 100 ms until an event, the timeout (ms; <= 0:
// none) or an interrupt: the number of ready entries, AVERROR(ETIMEDOUT),
// AVERROR_EXIT or the negated error.
int ff_poll_interrupt(pollfd* p,
                      nfds_t nfds,
                      int timeout_ms,
                      AVIOInterruptCB* cb);
// Waits until fd can be read (write = 0) or written: 0, AVERROR(ETIMEDOUT)
// after timeout_us (<= 0: none), AVERROR_EXIT or the negated error.
int ff_network_wait_fd_timeout(int fd,
                               int write,
                               int64_t timeout_us,
                               AVIOInterruptCB* cb);
// Binds and listens (backlog 1): 0 or the negated error.
int ff_listen(int fd, const sockaddr* addr, socklen_t addrlen);
// Waits for one client (timeout in ms; < 0: none) and accepts it: the new
// non-blocking socket or the error.
int ff_accept(int fd, int timeout_ms, URLContext* h);
// ff_listen, then ff_accept; the listening socket is closed once a client
// came. The client's socket or the error.
int ff_listen_bind(int fd,
                   const sockaddr* addr,
                   socklen_t addrlen,
                   int timeout_ms,
                   URLContext* h);
// Non-blocking connect, waiting at most timeout_ms (<= 0: none): 0 or the
// error. will_try_next turns the failure into a warning.
int ff_listen_connect(int fd,
                      const sockaddr* addr,
                      socklen_t addrlen,
                      int timeout_ms,
                      URLContext* h,
                      int will_try_next);
// Connects to the first of addrs that answers, with up to `parallel`
// attempts at once (families interleaved, a new one every 200 ms while
// the others wait), each bounded by timeout_ms_per_address. customize_fd
// sees every socket before it connects. 0 with *fd set, or the error.
int ff_connect_parallel(addrinfo* addrs,
                        int timeout_ms_per_address,
                        int parallel,
                        URLContext* h,
                        int* fd,
                        void (*customize_fd)(void* ctx, int fd),
                        void* customize_ctx);

#endif  // LORVAN_MEDIA_EXT_MX_NETWORK_H_
