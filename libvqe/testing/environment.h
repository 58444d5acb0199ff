// Tests that need a part of the machine (Xvfb, a message bus) skip where it
// is missing, except under CI, where scripts/install-deps has installed it:
// there a missing part is a broken install and fails the test.
#ifndef LORVAN_LIBVQE_TESTING_ENVIRONMENT_H_
#define LORVAN_LIBVQE_TESTING_ENVIRONMENT_H_

#include <gtest/gtest.h>

#include <cstdlib>

namespace vqe_testing {

// The CI environment variable is set and not empty.
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

}  // namespace vqe_testing

// Ends the test: a skip, or under CI a failure, giving `why`.
#define VQE_SKIP_OR_FAIL_UNDER_CI(why)                       \
  do {                                                       \
    if (::vqe_testing::UnderCi())                            \
      GTEST_FAIL() << why << " (CI installs it: a failure)"; \
    GTEST_SKIP() << why;                                     \
  } while (0)

#endif  // LORVAN_LIBVQE_TESTING_ENVIRONMENT_H_
