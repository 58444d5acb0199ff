/*
 * Takes sockets from creation to a connected or accepted state while an interrupt callback can
 * still stop the work. Waits go through ff_poll_interrupt. ff_connect_parallel sends a lone
 * address through ff_listen_connect; for several it keeps a table of attempts, which StartAttempt
 * fills and one poll call watches together. On the listening side ff_listen_bind chains ff_listen
 * and ff_accept. On failure StartAttempt and ff_connect_parallel close the sockets they opened,
 * while functions that are given an fd leave it to the caller.
 */
#include "media_ext/mx_network.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/time.h>
}

namespace {

constexpr int kPollStepMs = 100;
constexpr int kNextAttemptDelayMs = 200;
// Sizes the fixed arrays in ff_connect_parallel, which clamps its parallel argument to this value
// before indexing them.
constexpr int kMaxParallel = 3;

// Reads errno, so it has to run before any other call that may change it, close() included.
int NetErrno() {
  return AVERROR(errno);
}

void SetNonBlocking(int fd, URLContext* h) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    av_log(h, AV_LOG_DEBUG, "ff_socket_nonblock failed\n");
}

// The address list with the families alternating, the first one's first.
std::vector<addrinfo*> Interleaved(addrinfo* addrs) {
  // Order inside a family is kept: A1 A2 A3 B1 becomes A1 B1 A2 A3. The result points into the
  // caller's list, which must outlive it.
  std::vector<addrinfo*> first, other;
  for (addrinfo* a = addrs; a; a = a->ai_next)
    (a->ai_family == addrs->ai_family ? first : other).push_back(a);
  std::vector<addrinfo*> out;
  for (size_t i = 0; i < first.size() || i < other.size(); ++i) {
    if (i < first.size())
      out.push_back(first[i]);
    if (i < other.size())
      out.push_back(other[i]);
  }
  return out;
}

// The numeric flags avoid a name lookup, which could block. host needs NI_MAXHOST bytes and port
// NI_MAXSERV.
void DescribeAddress(const addrinfo* a, char* host, char* port) {
  if (getnameinfo(a->ai_addr, a->ai_addrlen, host, NI_MAXHOST, port, NI_MAXSERV,
                  NI_NUMERICHOST | NI_NUMERICSERV)) {
    host[0] = '\0';
    port[0] = '\0';
  }
}

// One connect in flight. In ff_connect_parallel, attempts[i] and pfd[i] describe the same socket.
struct Attempt {
  int fd;
  int64_t deadline_us;
  const addrinfo* addr;
};

// Starts a connect: 0 pending, 1 connected at once, or the error (the
// socket is then closed).
int StartAttempt(Attempt* at,
                 const addrinfo* a,
                 int timeout_ms,
                 URLContext* h,
                 void (*customize_fd)(void*, int),
                 void* customize_ctx) {
  at->addr = a;
  at->fd = ff_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
  if (at->fd < 0)
    return NetErrno();
  at->deadline_us = av_gettime_relative() + int64_t{timeout_ms} * 1000;
  if (customize_fd)
    customize_fd(customize_ctx, at->fd);
  // Must precede connect(), which would otherwise block until the kernel gives up, out of reach of
  // the interrupt callback.
  SetNonBlocking(at->fd, h);
  for (;;) {
    if (connect(at->fd, a->ai_addr, a->ai_addrlen) == 0)
      return 1;
    int err = NetErrno();
    if (err == AVERROR(EINTR)) {
      if (ff_check_interrupt(&h->interrupt_callback)) {
        close(at->fd);
        return AVERROR_EXIT;
      }
      continue;
    }
    if (err == AVERROR(EINPROGRESS) || err == AVERROR(EAGAIN))
      return 0;
    close(at->fd);
    return err;
  }
}

}  // namespace

int ff_socket(int domain, int type, int protocol) {
  return socket(domain, type | SOCK_CLOEXEC, protocol);
}

int ff_poll_interrupt(pollfd* p,
                      nfds_t nfds,
                      int timeout_ms,
                      AVIOInterruptCB* cb) {
  const int64_t deadline =
      timeout_ms > 0 ? av_gettime_relative() + int64_t{timeout_ms} * 1000 : 0;
  for (;;) {
    if (ff_check_interrupt(cb))
      return AVERROR_EXIT;
    int step = kPollStepMs;
    if (deadline) {
      // Rounded up, so 250 us left still waits 1 ms instead of polling with 0. A 250 ms timeout
      // gives steps of about 100, 100 and 50 ms, then left_ms reaches 0 and the wait ends.
      int64_t left_ms = (deadline - av_gettime_relative() + 999) / 1000;
      if (left_ms <= 0)
        return AVERROR(ETIMEDOUT);
      if (left_ms < step)
        step = static_cast<int>(left_ms);
    }
    int ret = poll(p, nfds, step);
    if (ret > 0)
      return ret;
    if (ret < 0 && errno != EINTR)
      return NetErrno();
  }
}

int ff_network_wait_fd_timeout(int fd,
                               int write,
                               int64_t timeout_us,
                               AVIOInterruptCB* cb) {
  pollfd p = {fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  int timeout_ms = 0;
  // Rounded up and capped at INT_MAX: 400 us becomes 1 ms, because 0 would mean no timeout to
  // ff_poll_interrupt.
  if (timeout_us > 0)
    timeout_ms =
        static_cast<int>(std::min<int64_t>((timeout_us + 999) / 1000, INT_MAX));
  int ret = ff_poll_interrupt(&p, 1, timeout_ms, cb);
  // poll also counts POLLERR and POLLHUP as ready, so 0 means the next call need not wait, not
  // that it will succeed.
  return ret > 0 ? 0 : ret;
}

int ff_listen(int fd, const sockaddr* addr, socklen_t addrlen) {
  // Has to be set before bind() to allow a port whose old connections are still in TIME_WAIT.
  int reuse = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)))
    av_log(nullptr, AV_LOG_WARNING, "setsockopt(SO_REUSEADDR) failed\n");
  if (bind(fd, addr, addrlen))
    return NetErrno();
  if (listen(fd, 1))
    return NetErrno();
  return 0;
}

int ff_accept(int fd, int timeout_ms, URLContext* h) {
  pollfd p = {fd, POLLIN, 0};
  int ret = ff_poll_interrupt(&p, 1, timeout_ms, &h->interrupt_callback);
  if (ret < 0)
    return ret;
  // On Linux an accepted socket does not inherit these modes from the listening one, so both are
  // set anew.
  int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0)
    return NetErrno();
  SetNonBlocking(client, h);
  return client;
}

int ff_listen_bind(int fd,
                   const sockaddr* addr,
                   socklen_t addrlen,
                   int timeout_ms,
                   URLContext* h) {
  int ret = ff_listen(fd, addr, addrlen);
  if (ret < 0)
    return ret;
  ret = ff_accept(fd, timeout_ms, h);
  if (ret < 0)
    return ret;
  // From here the client's socket replaces fd for the caller. On the error returns above, fd stays
  // open and remains the caller's to close.
  close(fd);
  return ret;
}

int ff_listen_connect(int fd,
                      const sockaddr* addr,
                      socklen_t addrlen,
                      int timeout_ms,
                      URLContext* h,
                      int will_try_next) {
  SetNonBlocking(fd, h);
  int ret;
  for (;;) {
    if (connect(fd, addr, addrlen) == 0)
      return 0;
    ret = NetErrno();
    if (ret == AVERROR(EINTR)) {
      if (ff_check_interrupt(&h->interrupt_callback))
        return AVERROR_EXIT;
      continue;
    }
    break;
  }
  // The connect is still pending. POLLOUT comes on success and on failure alike, so SO_ERROR must
  // be read to tell them apart; 0 there makes ret 0.
  if (ret == AVERROR(EINPROGRESS) || ret == AVERROR(EAGAIN)) {
    pollfd p = {fd, POLLOUT, 0};
    ret = ff_poll_interrupt(&p, 1, timeout_ms, &h->interrupt_callback);
    if (ret < 0) {
      MX_REPORT(h, AV_LOG_FATAL, ret,
                "ret:%d neterrno:%d ff_poll_interrupt error", ret, -errno);
      return ret;
    }
    int so_error = 0;
    socklen_t optlen = sizeof(so_error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &optlen)) {
      so_error = errno;
      MX_REPORT(h, AV_LOG_FATAL, AVERROR(so_error),
                "ret:%d neterrno:%d getsockop error", AVERROR(so_error),
                -errno);
    }
    ret = AVERROR(so_error);
    if (ret) {
      char errbuf[100];
      av_strerror(ret, errbuf, sizeof(errbuf));
      if (will_try_next) {
        av_log(h, AV_LOG_WARNING,
               "Connection to %s failed (%s), trying next address\n",
               h->filename, errbuf);
      } else {
        MX_REPORT(h, AV_LOG_FATAL, ret,
                  "ret:%d neterrno:%d Connection to %s failed: %s\n", ret,
                  -errno, h->filename, errbuf);
      }
    }
  }
  if (ret)
    MX_REPORT(h, AV_LOG_FATAL, ret, "ret:%d neterrno:%d default error", ret,
              -errno);
  return ret;
}

// addrs must hold at least one entry. With several, *fd is written only on success, so callers
// must go by the return value.
int ff_connect_parallel(addrinfo* addrs,
                        int timeout_ms_per_address,
                        int parallel,
                        URLContext* h,
                        int* fd,
                        void (*customize_fd)(void* ctx, int fd),
                        void* customize_ctx) {
  if (parallel > kMaxParallel)
    parallel = kMaxParallel;
  // With 0 no attempt could ever start.
  if (parallel < 1)
    parallel = 1;
  if (!addrs->ai_next) {
    *fd = ff_socket(addrs->ai_family, addrs->ai_socktype, addrs->ai_protocol);
    if (*fd < 0)
      return NetErrno();
    if (customize_fd)
      customize_fd(customize_ctx, *fd);
    int ret = ff_listen_connect(*fd, addrs->ai_addr, addrs->ai_addrlen,
                                timeout_ms_per_address, h, 0);
    if (ret) {
      close(*fd);
      *fd = -1;
    }
    return ret;
  }

  std::vector<addrinfo*> order = Interleaved(addrs);
  size_t next = 0;
  Attempt attempts[kMaxParallel];
  pollfd pfd[kMaxParallel];
  int count = 0;
  int64_t next_attempt_us = av_gettime_relative();
  int last_err = AVERROR(EIO);
  char host[NI_MAXHOST], port[NI_MAXSERV], errbuf[100];

  while (count > 0 || next < order.size()) {
    // next_attempt_us is not tested here: the wait below ends by that time or on an event, so a
    // failed attempt is replaced at once. With parallel 2, a third address starts when one of the
    // first two fails or expires.
    if (count < parallel && next < order.size()) {
      const addrinfo* a = order[next++];
      DescribeAddress(a, host, port);
      av_log(h, AV_LOG_VERBOSE, "Starting connection attempt to %s port %s\n",
             host, port);
      last_err = StartAttempt(&attempts[count], a, timeout_ms_per_address, h,
                              customize_fd, customize_ctx);
      if (last_err < 0) {
        // StartAttempt closed its socket and count was not raised, so the cleanup after the loop
        // touches only the earlier attempts.
        if (last_err == AVERROR_EXIT)
          break;
        av_strerror(last_err, errbuf, sizeof(errbuf));
        av_log(h, AV_LOG_VERBOSE, "Connected attempt failed: %s\n", errbuf);
        continue;
      }
      if (last_err > 0) {
        for (int i = 0; i < count; ++i)
          close(attempts[i].fd);
        *fd = attempts[count].fd;
        return 0;
      }
      pfd[count] = {attempts[count].fd, POLLOUT, 0};
      next_attempt_us = av_gettime_relative() + kNextAttemptDelayMs * 1000;
      ++count;
    }
    // The oldest attempt has the nearest deadline; a further attempt may
    // start sooner.
    int64_t until = attempts[0].deadline_us;
    // With a 5000 ms limit and an address left, the first wait lasts at most about 200 ms; with
    // none left it may run to the oldest deadline.
    if (count < parallel && next < order.size() && next_attempt_us < until)
      until = next_attempt_us;
    int wait_ms =
        static_cast<int>((until - av_gettime_relative() + 999) / 1000);
    // 0 or less would mean no timeout to ff_poll_interrupt.
    if (wait_ms < 1)
      wait_ms = 1;
    last_err = ff_poll_interrupt(pfd, count, wait_ms, &h->interrupt_callback);
    // A timeout here is no failure: it is time for a further attempt or for the deadline check
    // below.
    if (last_err < 0 && last_err != AVERROR(ETIMEDOUT))
      break;
    for (int i = 0; i < count; ++i) {
      // Cleared for each attempt, so the poll timeout or another attempt's error is not held
      // against this one.
      last_err = 0;
      if (pfd[i].revents) {
        int so_error = 0;
        socklen_t optlen = sizeof(so_error);
        if (getsockopt(attempts[i].fd, SOL_SOCKET, SO_ERROR, &so_error,
                       &optlen))
          last_err = NetErrno();
        else
          last_err = AVERROR(so_error);
        if (!last_err) {
          for (int j = 0; j < count; ++j) {
            if (j != i)
              close(attempts[j].fd);
          }
          *fd = attempts[i].fd;
          DescribeAddress(attempts[i].addr, host, port);
          av_log(h, AV_LOG_VERBOSE, "Successfully connected to %s port %s\n",
                 host, port);
          return 0;
        }
      }
      if (!last_err && attempts[i].deadline_us < av_gettime_relative())
        last_err = AVERROR(ETIMEDOUT);
      if (!last_err)
        continue;
      DescribeAddress(attempts[i].addr, host, port);
      av_strerror(last_err, errbuf, sizeof(errbuf));
      av_log(h, AV_LOG_VERBOSE, "Connection attempt to %s port %s failed: %s\n",
             host, port, errbuf);
      close(attempts[i].fd);
      // Closes the gap in both arrays and keeps them oldest first, which the use of attempts[0]
      // above needs. If entry 0 of 3 fails, 1 and 2 move down, and --i makes the loop look at slot
      // 0 again.
      for (int j = i; j + 1 < count; ++j) {
        attempts[j] = attempts[j + 1];
        pfd[j] = pfd[j + 1];
      }
      --count;
      --i;
    }
  }
  for (int i = 0; i < count; ++i)
    close(attempts[i].fd);
  if (last_err >= 0)
    last_err = AVERROR(ECONNREFUSED);
  if (last_err != AVERROR_EXIT) {
    av_strerror(last_err, errbuf, sizeof(errbuf));
    av_log(h, AV_LOG_ERROR, "Connection to %s failed: %s\n", h->filename,
           errbuf);
  }
  return last_err;
}
