#include "libvqe/host_resolver.h"

#include <sys/socket.h>

namespace vqe_net {
namespace {

lorvan::HostLookupSeam& Seam() {
  static lorvan::HostLookupSeam* seam =
      new lorvan::HostLookupSeam([](const std::string& host, HostEntry* entry) {
        return SystemResolve(host, entry);
      });
  return *seam;
}

}  // namespace

bool SystemResolve(const std::string& host, HostEntry* entry) {
  return lorvan::SystemLookUpHost(host, AF_INET, entry);
}

bool Resolve(const std::string& host, HostEntry* entry) {
  return Seam().LookUp(host, entry);
}

void SetResolverForTesting(Resolver resolver) {
  Seam().SetForTesting(std::move(resolver));
}

}  // namespace vqe_net
