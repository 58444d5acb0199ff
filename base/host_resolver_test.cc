#include "base/host_resolver.h"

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

  EXPECT_FALSE(SystemLookUpHost("::1", AF_INET, &entry));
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

}  // namespace
}  // namespace lorvan
