#include "base/host_resolver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

namespace lorvan {
namespace {

// Room for the entry's strings and address lists; grown while the resolver
// asks for more, up to a bound no real entry reaches.
constexpr size_t kFirstBufferSize = 1024;
constexpr size_t kMaxBufferSize = 1 << 20;

}  // namespace

bool SystemLookUpHost(const std::string& host, int family, HostEntry* entry) {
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

HostLookupSeam::HostLookupSeam(HostLookup fallback)
    : fallback_(std::move(fallback)) {}

bool HostLookupSeam::LookUp(const std::string& host, HostEntry* entry) const {
  HostLookup lookup;
  {
    std::lock_guard<std::mutex> hold(lock_);
    lookup = replacement_;
  }
  if (lookup)
    return lookup(host, entry);
  return fallback_ && fallback_(host, entry);
}

void HostLookupSeam::SetForTesting(HostLookup lookup) {
  std::lock_guard<std::mutex> hold(lock_);
  replacement_ = std::move(lookup);
}

}  // namespace lorvan
