/*
 * Tests the system resolver, first with the real look-up and then with one that a test supplies
 * through AnswerWith. The cases check which names it accepts, that refused names do not reach the
 * look-up, and that a look-up past the bound counts as not resolving.
 */
#include "host/browser/bridge/host_resolver.h"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/host_resolver.h"

namespace client {
namespace {

using std::chrono::milliseconds;

// The process's look-up answers as `answer` says (true: one address) while
// a case runs.
class HostResolverTest : public ::testing::Test {
 protected:
  // The replacement is process-wide, so it is taken out after each case.
  void TearDown() override { lorvan::SetHostLookupForTesting(nullptr); }

  static void AnswerWith(std::function<bool(const std::string&)> answer) {
    lorvan::SetHostLookupForTesting(
        [answer](const std::string& host, lorvan::HostEntry* entry) {
          if (!answer(host))
            return false;
          entry->addresses = {"192.0.2.1"};
          return true;
        });
  }
};

TEST_F(HostResolverTest, SystemResolverAnswersLocalNames) {
  SystemHostResolver resolver;
  EXPECT_TRUE(resolver.Resolves("localhost", milliseconds(30000)));
  EXPECT_TRUE(resolver.Resolves("127.0.0.1", milliseconds(30000)));
  EXPECT_TRUE(resolver.Resolves("::1", milliseconds(30000)));
}

TEST_F(HostResolverTest, OnlyHostNamesAreLookedUp) {
  std::vector<std::string> looked_up;
  // The look-up runs on a thread of its own, so the list needs a lock.
  std::mutex mutex;
  AnswerWith([&](const std::string& host) {
    std::lock_guard<std::mutex> hold(mutex);
    looked_up.push_back(host);
    return host == "known.test";
  });
  SystemHostResolver resolver;
  EXPECT_TRUE(resolver.Resolves("known.test", milliseconds(30000)));
  EXPECT_FALSE(resolver.Resolves("unknown.test", milliseconds(30000)));
  for (const char* bad : {"", "a b", "x/y", "%41", "a\nb"})
    EXPECT_FALSE(resolver.Resolves(bad, milliseconds(30000))) << bad;
  // One character over the limit of 253.
  EXPECT_FALSE(resolver.Resolves(std::string(254, 'a'), milliseconds(30000)));
  std::lock_guard<std::mutex> hold(mutex);
  // The refused names must be missing. The order is fixed because each Resolves waits for its
  // look-up.
  EXPECT_EQ((std::vector<std::string>{"known.test", "unknown.test"}),
            looked_up);
}

TEST_F(HostResolverTest, AHangingLookupCountsAsNotResolving) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  // Held by shared_ptr, since the look-up's thread can still be using it when the test function
  // ends.
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> lookup_done = finished->get_future();
  AnswerWith([released, finished](const std::string&) {
    released.wait();
    finished->set_value();
    return true;
  });
  SystemHostResolver resolver;
  // The look-up is still blocked on released, so the 20 ms bound has to end the wait.
  EXPECT_FALSE(resolver.Resolves("slow.test", milliseconds(20)));
  // The abandoned look-up ends later without harm.
  release->set_value();
  EXPECT_EQ(std::future_status::ready,
            lookup_done.wait_for(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace client
