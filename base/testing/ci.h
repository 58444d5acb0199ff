// Tests that need a program or service scripts/install-deps installs (a
// private bus, a virtual display, nginx, the IPv6 loopback): where it is
// missing they skip, but under CI (the environment variable CI set and not
// empty), where everything was installed, they fail, so a broken install
// never looks like a green run.
#ifndef LORVAN_BASE_TESTING_CI_H_
#define LORVAN_BASE_TESTING_CI_H_

#include <gtest/gtest.h>

#include <cstdlib>

namespace lorvan {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

}  // namespace lorvan

// In a test body or SetUp: when `condition` does not hold, skips the test,
// or fails it under CI; `what` (streamed into the message) says why.
#define LORVAN_REQUIRE_OR_SKIP(condition, what) \
  do {                                          \
    if (!(condition)) {                         \
      if (::lorvan::InCi())                     \
        FAIL() << what << " (CI is set)";       \
      GTEST_SKIP() << what;                     \
    }                                           \
  } while (0)

#endif  // LORVAN_BASE_TESTING_CI_H_
