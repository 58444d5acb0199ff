#include "host/browser/bridge/host_resolver.h"

#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/host_resolver.h"

namespace client {

namespace {

// Either family will do.
bool LookUpResolves(const std::string& host) {
  lorvan::HostEntry entry;
  return lorvan::LookUpHost(host, AF_UNSPEC, &entry) &&
         !entry.addresses.empty();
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

std::atomic<HostResolver*> g_test_resolver{nullptr};

}  // namespace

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
  // A system look-up cannot be cancelled; a late answer lands in the shared
  // state and is dropped with it.
  std::thread([state, host] {
    bool resolves = LookUpResolves(host);
    std::lock_guard<std::mutex> hold(state->mutex);
    state->resolves = resolves;
    state->done = true;
    state->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(state->mutex);
  state->done_cv.wait_for(hold, bound, [&] { return state->done; });
  return state->done && state->resolves;
}

HostResolver* GetHostResolver() {
  if (HostResolver* resolver = g_test_resolver.load())
    return resolver;
  static SystemHostResolver* resolver = new SystemHostResolver();
  return resolver;
}

void SetHostResolverForTesting(HostResolver* resolver) {
  g_test_resolver.store(resolver);
}

}  // namespace client
