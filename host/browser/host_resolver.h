// Host-name look-ups bounded in time, so a caller on the UI thread never
// waits longer than it chose. Tests replace the resolver.
#ifndef LORVAN_HOST_BROWSER_HOST_RESOLVER_H_
#define LORVAN_HOST_BROWSER_HOST_RESOLVER_H_

#include <chrono>
#include <functional>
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

// The system's resolver (IPv4 or IPv6, lorvan::SystemLookUpHost), each
// look-up on a thread of its own that is left behind when the bound passes.
// `lookup` replaces the system's (tests).
class SystemHostResolver : public HostResolver {
 public:
  using Lookup = std::function<bool(const std::string&)>;
  SystemHostResolver();
  explicit SystemHostResolver(Lookup lookup);
  bool Resolves(const std::string& host,
                std::chrono::milliseconds bound) override;

 private:
  Lookup lookup_;
};

// The process's resolver: a SystemHostResolver unless a test set another.
HostResolver* GetHostResolver();
// Null restores the system resolver.
void SetHostResolverForTesting(HostResolver* resolver);

}  // namespace client

#endif  // LORVAN_HOST_BROWSER_HOST_RESOLVER_H_
