// Host-name look-ups through the system's re-entrant resolver, and the one
// replaceable process-wide look-up, so tests answer without any query leaving
// the machine. Callers shape the answer (text forms, time bounds) themselves.
#ifndef LORVAN_BASE_HOST_RESOLVER_H_
#define LORVAN_BASE_HOST_RESOLVER_H_

#include <netdb.h>

#include <functional>
#include <string>
#include <vector>

namespace lorvan {

// One host entry as the resolver gives it, addresses in the text form of
// their family ("127.0.0.1", "::1").
struct HostEntry {
  std::string name;  // the official name
  int addrtype = 0;  // AF_INET, AF_INET6
  std::vector<std::string> addresses;
  std::vector<std::string> aliases;
};

// A look-up tests put in place of the system's. It answers for every
// family; false when `host` does not resolve.
using HostLookup =
    std::function<bool(const std::string& host, HostEntry* entry)>;

// gethostbyname2_r in one family (AF_INET or AF_INET6; AF_UNSPEC: IPv4, else
// IPv6); a numeric address of that family is answered without a query. False
// when the name does not resolve in that family.
bool SystemLookUpHost(const std::string& host, int family, HostEntry* entry);

// The process's look-up: SystemLookUpHost unless a test set another. Safe
// to use and replace from any thread.
bool LookUpHost(const std::string& host, int family, HostEntry* entry);
// Null restores the system's look-up.
void SetHostLookupForTesting(HostLookup lookup);

// getaddrinfo through the process's look-up: the system's getaddrinfo, or,
// while a test look-up is in place, its addresses for `host` (every one
// numeric, in order) with the hints applied. Returns getaddrinfo's code;
// the list is freed with freeaddrinfo.
int LookUpAddrInfo(const char* host,
                   const char* service,
                   const addrinfo* hints,
                   addrinfo** result);

}  // namespace lorvan

#endif  // LORVAN_BASE_HOST_RESOLVER_H_
