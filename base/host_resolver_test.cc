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
}

TEST(HostResolverTest, SeamAnswersWithTheReplacementUntilRestored) {
  std::vector<std::string> fallback_asked;
  HostLookupSeam seam([&](const std::string& host, HostEntry* entry) {
    fallback_asked.push_back(host);
    entry->name = "fallback";
    return true;
  });
  HostEntry entry;
  ASSERT_TRUE(seam.LookUp("a.test", &entry));
  EXPECT_EQ(entry.name, "fallback");

  seam.SetForTesting([](const std::string& host, HostEntry* entry) {
    entry->name = "replaced";
    return host == "known.test";
  });
  EXPECT_FALSE(seam.LookUp("b.test", &entry));
  ASSERT_TRUE(seam.LookUp("known.test", &entry));
  EXPECT_EQ(entry.name, "replaced");

  seam.SetForTesting(nullptr);
  ASSERT_TRUE(seam.LookUp("c.test", &entry));
  EXPECT_EQ(entry.name, "fallback");
  EXPECT_EQ(fallback_asked, (std::vector<std::string>{"a.test", "c.test"}));
}

}  // namespace
}  // namespace lorvan
