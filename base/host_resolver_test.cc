/*
 * Checks the system look-up on numeric addresses, which need no network, and then the process-wide
 * look-up with a replacement installed. The replacement is shared state that outlives a test body,
 * so the tests that set one pass null again at the end. Their lambdas also show what reaches a
 * replacement: the host, but not the family asked for.
 */
#include "base/host_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvan {
namespace {

// Numeric addresses are answered by the resolver itself, without a query.
TEST(HostResolverTest, NumericAddressesInTheirFamily) {
  HostEntry entry;
  ASSERT_TRUE(SystemLookUpHost("127.0.0.1", AF_INET, &entry));
  EXPECT_EQ(entry.name, "127.0.0.1");
  EXPECT_EQ(entry.addrtype, AF_INET);
  EXPECT_EQ(entry.addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(entry.aliases.empty());

  ASSERT_TRUE(SystemLookUpHost("::1", AF_INET6, &entry));
  EXPECT_EQ(entry.addrtype, AF_INET6);
  EXPECT_EQ(entry.addresses, std::vector<std::string>{"::1"});

  // An address of the other family is a plain failure, which is what lets AF_UNSPEC go on from
  // IPv4 to IPv6 below.
  EXPECT_FALSE(SystemLookUpHost("::1", AF_INET, &entry));
  // Families other than the two IP ones are refused before the resolver is called.
  EXPECT_FALSE(SystemLookUpHost("127.0.0.1", AF_UNIX, &entry));

  // Either family: IPv4 first.
  ASSERT_TRUE(SystemLookUpHost("::1", AF_UNSPEC, &entry));
  EXPECT_EQ(entry.addrtype, AF_INET6);
  ASSERT_TRUE(SystemLookUpHost("127.0.0.1", AF_UNSPEC, &entry));
  EXPECT_EQ(entry.addrtype, AF_INET);
}

TEST(HostResolverTest, ProcessLookupAnswersWithTheReplacementUntilRestored) {
  HostEntry entry;
  ASSERT_TRUE(LookUpHost("127.0.0.1", AF_INET, &entry));
  EXPECT_EQ(entry.addresses, std::vector<std::string>{"127.0.0.1"});

  std::vector<std::string> asked;
  // Captures `asked` by reference, so it must be uninstalled before this test returns. It fills in
  // the name even for hosts it refuses; only the return value tells a hit from a miss.
  SetHostLookupForTesting([&](const std::string& host, HostEntry* entry) {
    asked.push_back(host);
    entry->name = "replaced";
    return host == "known.test";
  });
  EXPECT_FALSE(LookUpHost("b.test", AF_INET, &entry));
  ASSERT_TRUE(LookUpHost("known.test", AF_INET6, &entry));
  EXPECT_EQ(entry.name, "replaced");
  // The replacement answers numeric addresses too: nothing reaches the
  // system while it is in place.
  EXPECT_FALSE(LookUpHost("127.0.0.1", AF_INET, &entry));
  EXPECT_EQ(asked,
            (std::vector<std::string>{"b.test", "known.test", "127.0.0.1"}));

  SetHostLookupForTesting(nullptr);
  ASSERT_TRUE(LookUpHost("127.0.0.1", AF_INET, &entry));
  EXPECT_EQ(entry.name, "127.0.0.1");
}

// The replacement answers getaddrinfo-shaped look-ups too, address by
// address in its order; the system's answers numeric hosts itself.
TEST(HostResolverTest, AddrInfoThroughTheProcessLookup) {
  addrinfo hints{};
  // Limits the answer to one node per address. Without a socket type getaddrinfo gives a node for
  // each type, and the list of families below would hold repeats.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  ASSERT_EQ(LookUpAddrInfo("127.0.0.1", "80", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, AF_INET);
  freeaddrinfo(list);

  SetHostLookupForTesting([](const std::string& host, HostEntry* entry) {
    if (host != "two.test")
      return false;
    // IPv6 comes first to show that the given order is kept, and the last entry fails as a numeric
    // address and is skipped without spoiling the other two.
    entry->addresses = {"::1", "127.0.0.1", "not an address"};
    return true;
  });
  EXPECT_EQ(LookUpAddrInfo("none.test", "80", &hints, &list), EAI_NONAME);
  // `list` still held the freed pointer from the first look-up, so null here shows that the result
  // is cleared even on failure.
  EXPECT_EQ(list, nullptr);
  ASSERT_EQ(LookUpAddrInfo("two.test", "8080", &hints, &list), 0);
  std::vector<int> families;
  for (addrinfo* a = list; a; a = a->ai_next) {
    families.push_back(a->ai_family);
    int port =
        a->ai_family == AF_INET
            ? ntohs(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_port)
            : ntohs(reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_port);
    EXPECT_EQ(port, 8080);
  }
  EXPECT_EQ(families, (std::vector<int>{AF_INET6, AF_INET}));
  freeaddrinfo(list);
  SetHostLookupForTesting(nullptr);
}

}  // namespace
}  // namespace lorvan
