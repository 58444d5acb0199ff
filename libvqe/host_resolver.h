// Host-name look-ups of the engine: IPv4, through the process's one look-up
// (base/host_resolver.h), which tests replace.
#ifndef LORVAN_LIBVQE_HOST_RESOLVER_H_
#define LORVAN_LIBVQE_HOST_RESOLVER_H_

#include <string>

#include "base/host_resolver.h"

namespace vqe_net {

// One host entry as the resolver gives it, addresses in dotted form.
using HostEntry = lorvan::HostEntry;

using Resolver = lorvan::HostLookup;

// gethostbyname_r: false when the name does not resolve.
bool SystemResolve(const std::string& host, HostEntry* entry);

// The resolver in use (SystemResolve unless a test set another).
bool Resolve(const std::string& host, HostEntry* entry);

// lorvan::SetHostLookupForTesting; null restores SystemResolve.
void SetResolverForTesting(Resolver resolver);

}  // namespace vqe_net

#endif  // LORVAN_LIBVQE_HOST_RESOLVER_H_
