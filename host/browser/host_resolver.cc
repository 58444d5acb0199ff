/*
 * Answers whether a host name resolves, within a time the caller sets. The name is first checked
 * for length and characters, then looked up on a detached thread while the caller waits on a
 * condition variable. Caller and thread share one reference-counted state, so either may finish
 * first.
 */
#include "host/browser/host_resolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace client {

namespace {

bool GetAddrInfoResolves(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (result)
    freeaddrinfo(result);
  return rc == 0;
}

// A host name of at most 253 characters: letters, digits, '-', '.', '_', or
// an IPv6 literal. Anything else is not looked up.
bool IsLookupName(const std::string& host) {
  if (host.empty() || host.size() > 253)
    return false;
  for (unsigned char c : host) {
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':'))
      return false;
  }
  return true;
}

// Not owned: whoever sets a resolver must keep it alive until it is replaced. It is atomic because
// look-ups may read it from other threads.
std::atomic<HostResolver*> g_test_resolver{nullptr};

}  // namespace

SystemHostResolver::SystemHostResolver()
    : SystemHostResolver(GetAddrInfoResolves) {}

SystemHostResolver::SystemHostResolver(Lookup lookup)
    : lookup_(std::move(lookup)) {}

bool SystemHostResolver::Resolves(const std::string& host,
                                  std::chrono::milliseconds bound) {
  if (!IsLookupName(host))
    return false;
  struct State {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool resolves = false;
  };
  auto state = std::make_shared<State>();
  // getaddrinfo cannot be cancelled; a late answer lands in the shared state
  // and is dropped with it.
  std::thread([state, lookup = lookup_, host] {
    // The look-up runs before the mutex is taken. Were it held meanwhile, the waiting caller could
    // not reacquire it at the bound and would wait for the full look-up.
    bool resolves = lookup(host);
    std::lock_guard<std::mutex> hold(state->mutex);
    state->resolves = resolves;
    state->done = true;
    state->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(state->mutex);
  // The predicate covers an answer that arrives before the wait begins, as well as spurious
  // wake-ups.
  state->done_cv.wait_for(hold, bound, [&] { return state->done; });
  return state->done && state->resolves;
}

HostResolver* GetHostResolver() {
  if (HostResolver* resolver = g_test_resolver.load())
    return resolver;
  // Created on first use and not deleted, so it stays usable while the process exits.
  static SystemHostResolver* resolver = new SystemHostResolver();
  return resolver;
}

void SetHostResolverForTesting(HostResolver* resolver) {
  g_test_resolver.store(resolver);
}

}  // namespace client
