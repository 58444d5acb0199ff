#include "libvqe/host_resolver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>

namespace vqe_net {
namespace {

std::mutex resolver_lock;
Resolver& Current() {
  static Resolver* resolver = new Resolver();
  return *resolver;
}

// Room for the entry's strings and address lists; grown while the resolver
// asks for more, up to a bound no real entry reaches.
constexpr size_t kFirstBufferSize = 1024;
constexpr size_t kMaxBufferSize = 1 << 20;

}  // namespace

bool SystemResolve(const std::string& host, HostEntry* entry) {
  std::vector<char> buffer(kFirstBufferSize);
  hostent result_buf;
  hostent* result = nullptr;
  int h_error = 0;
  for (;;) {
    int rc = gethostbyname_r(host.c_str(), &result_buf, buffer.data(),
                             buffer.size(), &result, &h_error);
    if (rc == ERANGE && buffer.size() < kMaxBufferSize) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !result)
      return false;
    break;
  }
  HostEntry found;
  found.name = result->h_name ? result->h_name : "";
  found.addrtype = result->h_addrtype;
  for (char** address = result->h_addr_list; address && *address; ++address) {
    in_addr in;
    std::memcpy(&in, *address, sizeof(in));
    char dotted[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in, dotted, sizeof(dotted)))
      found.addresses.push_back(dotted);
  }
  for (char** alias = result->h_aliases; alias && *alias; ++alias)
    found.aliases.push_back(*alias);
  *entry = std::move(found);
  return true;
}

bool Resolve(const std::string& host, HostEntry* entry) {
  Resolver resolver;
  {
    std::lock_guard<std::mutex> hold(resolver_lock);
    resolver = Current();
  }
  return resolver ? resolver(host, entry) : SystemResolve(host, entry);
}

void SetResolverForTesting(Resolver resolver) {
  std::lock_guard<std::mutex> hold(resolver_lock);
  Current() = std::move(resolver);
}

}  // namespace vqe_net
