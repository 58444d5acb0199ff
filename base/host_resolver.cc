/*
 * Resolves host names through gethostbyname2_r or getaddrinfo unless a replacement function is
 * installed for the process. LookUpHost and LookUpAddrInfo copy the replacement under a lock and
 * call the copy after releasing it, so a slow look-up does not hold up other threads. Replaced
 * addrinfo look-ups still pass each address through getaddrinfo, so the service and hints apply as
 * usual.
 */
#include "base/host_resolver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <utility>

namespace lorvan {
namespace {

// Room for the entry's strings and address lists; grown while the resolver
// asks for more, up to a bound no real entry reaches.
constexpr size_t kFirstBufferSize = 1024;
// Doubling from 1024 reaches this bound after ten steps; a look-up that still reports ERANGE then
// fails.
constexpr size_t kMaxBufferSize = 1 << 20;

std::mutex& LookupLock() {
  static std::mutex lock;
  return lock;
}

// Never destroyed: look-ups may run on threads left behind at exit.
HostLookup& Replacement() {
  static auto* lookup = new HostLookup();
  return *lookup;
}

}  // namespace

bool SystemLookUpHost(const std::string& host, int family, HostEntry* entry) {
  if (family == AF_UNSPEC) {
    return SystemLookUpHost(host, AF_INET, entry) ||
           SystemLookUpHost(host, AF_INET6, entry);
  }
  if (family != AF_INET && family != AF_INET6)
    return false;
  std::vector<char> buffer(kFirstBufferSize);
  hostent result_buf;
  hostent* result = nullptr;
  int h_error = 0;
  for (;;) {
    int rc = gethostbyname2_r(host.c_str(), family, &result_buf, buffer.data(),
                              buffer.size(), &result, &h_error);
    if (rc == ERANGE && buffer.size() < kMaxBufferSize) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !result)
      return false;
    break;
  }
  // The strings and lists in `result` point into `buffer`, so they are copied out before it goes.
  // `entry` is assigned only once the copy is complete, and a failed look-up leaves it untouched.
  HostEntry found;
  found.name = result->h_name ? result->h_name : "";
  found.addrtype = result->h_addrtype;
  for (char** address = result->h_addr_list; address && *address; ++address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(result->h_addrtype, *address, text, sizeof(text)))
      found.addresses.push_back(text);
  }
  for (char** alias = result->h_aliases; alias && *alias; ++alias)
    found.aliases.push_back(*alias);
  *entry = std::move(found);
  return true;
}

bool LookUpHost(const std::string& host, int family, HostEntry* entry) {
  HostLookup lookup;
  {
    std::lock_guard<std::mutex> hold(LookupLock());
    lookup = Replacement();
  }
  if (lookup)
    return lookup(host, entry);
  return SystemLookUpHost(host, family, entry);
}

void SetHostLookupForTesting(HostLookup lookup) {
  std::lock_guard<std::mutex> hold(LookupLock());
  Replacement() = std::move(lookup);
}

int LookUpAddrInfo(const char* host,
                   const char* service,
                   const addrinfo* hints,
                   addrinfo** result) {
  *result = nullptr;
  HostLookup lookup;
  {
    std::lock_guard<std::mutex> hold(LookupLock());
    lookup = Replacement();
  }
  // A null host stands for the wildcard or loopback address; there is no name to replace, and it
  // could not become a std::string.
  if (!lookup || !host)
    return getaddrinfo(host, service, hints, result);
  HostEntry entry;
  if (!lookup(host, &entry) || entry.addresses.empty())
    return EAI_NONAME;
  addrinfo numeric{};
  if (hints)
    numeric = *hints;
  // Makes getaddrinfo fail on text that is not a numeric address instead of sending a query for
  // it.
  numeric.ai_flags |= AI_NUMERICHOST;
  // glibc allocates every node on its own, so lists chain and free as one.
  addrinfo** tail = result;
  int first_error = 0;
  for (const std::string& address : entry.addresses) {
    addrinfo* found = nullptr;
    int rc = getaddrinfo(address.c_str(), service, &numeric, &found);
    if (rc) {
      // An address that fails is skipped. Its error is returned only if no address at all gives a
      // node, and then the first error wins.
      if (!first_error)
        first_error = rc;
      continue;
    }
    *tail = found;
    // One call can yield several nodes, for example one per socket type when the hints name none,
    // so the tail moves past all of them.
    while (*tail)
      tail = &(*tail)->ai_next;
  }
  return *result ? 0 : first_error;
}

}  // namespace lorvan
