/*
 * Tests the bounded resolver with the real system look-up and with injected ones. The injected
 * functions run on the resolver's own threads, so what they share with the test is guarded by a
 * mutex or passed through promises. The 30-second bounds are just ceilings for slow machines; a
 * look-up that answers returns sooner.
 */
#include "host/browser/host_resolver.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace client {
namespace {

using std::chrono::milliseconds;

TEST(HostResolverTest, SystemResolverAnswersLocalNames) {
  SystemHostResolver resolver;
  EXPECT_TRUE(resolver.Resolves("localhost", milliseconds(30000)));
  EXPECT_TRUE(resolver.Resolves("127.0.0.1", milliseconds(30000)));
  EXPECT_TRUE(resolver.Resolves("::1", milliseconds(30000)));
}

TEST(HostResolverTest, OnlyHostNamesAreLookedUp) {
  std::vector<std::string> looked_up;
  std::mutex mutex;
  SystemHostResolver resolver([&](const std::string& host) {
    std::lock_guard<std::mutex> hold(mutex);
    looked_up.push_back(host);
    return host == "known.test";
  });
  EXPECT_TRUE(resolver.Resolves("known.test", milliseconds(30000)));
  EXPECT_FALSE(resolver.Resolves("unknown.test", milliseconds(30000)));
  for (const char* bad : {"", "a b", "x/y", "%41", "a\nb"})
    EXPECT_FALSE(resolver.Resolves(bad, milliseconds(30000))) << bad;
  // One character over the 253 limit, though each character is allowed.
  EXPECT_FALSE(resolver.Resolves(std::string(254, 'a'), milliseconds(30000)));
  std::lock_guard<std::mutex> hold(mutex);
  // Just the two well-formed names arrive here, which shows that the others were refused before
  // the look-up and not by its answer.
  EXPECT_EQ((std::vector<std::string>{"known.test", "unknown.test"}),
            looked_up);
}

TEST(HostResolverTest, AHangingLookupCountsAsNotResolving) {
  // Shared ownership keeps the promises alive for the look-up's thread, which can outlast the
  // Resolves call.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> lookup_done = finished->get_future();
  SystemHostResolver resolver([released, finished](const std::string&) {
    released.wait();
    finished->set_value();
    return true;
  });
  // The look-up can't finish before the release below, so this false can come from nothing but the
  // 20 ms bound.
  EXPECT_FALSE(resolver.Resolves("slow.test", milliseconds(20)));
  // The abandoned look-up ends later without harm.
  release->set_value();
  EXPECT_EQ(std::future_status::ready,
            lookup_done.wait_for(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace client
