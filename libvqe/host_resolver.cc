/*
 * Fixes the engine's look-ups to IPv4 by passing AF_INET, and leaves resolving and the test
 * replacement to the shared base functions.
 */
#include "libvqe/host_resolver.h"

#include <sys/socket.h>

namespace vqe_net {

bool SystemResolve(const std::string& host, HostEntry* entry) {
  return lorvan::SystemLookUpHost(host, AF_INET, entry);
}

bool Resolve(const std::string& host, HostEntry* entry) {
  return lorvan::LookUpHost(host, AF_INET, entry);
}

void SetResolverForTesting(Resolver resolver) {
  lorvan::SetHostLookupForTesting(std::move(resolver));
}

}  // namespace vqe_net
