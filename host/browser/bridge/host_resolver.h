// Host-name look-ups bounded in time, so a caller on the UI thread never
// waits longer than it chose. The look-up itself is the process's one
// (lorvan::LookUpHost), which tests replace; the bridge's tests replace the
// whole resolver to see the bound it asks for.
#ifndef LORVAN_HOST_BROWSER_HOST_RESOLVER_H_
#define LORVAN_HOST_BROWSER_HOST_RESOLVER_H_

#include <chrono>
#include <string>

namespace client {

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // True when `host` resolves to at least one address within `bound`. A
  // look-up still running at the bound counts as not resolving.
  virtual bool Resolves(const std::string& host,
                        std::chrono::milliseconds bound) = 0;
};

// The process's look-up in either family (IPv4, else IPv6), each on a
// thread of its own that is left behind when the bound passes.
class SystemHostResolver : public HostResolver {
 public:
  bool Resolves(const std::string& host,
                std::chrono::milliseconds bound) override;
};

// The process's resolver: a SystemHostResolver unless a test set another.
HostResolver* GetHostResolver();
// Null restores the system resolver.
void SetHostResolverForTesting(HostResolver* resolver);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_HOST_RESOLVER_H_
