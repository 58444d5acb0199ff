#include "base/settings.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace lorvan::settings {

TEST(Settings, EnvironmentOverridesDefault) {
  unsetenv("LORVAN_WEB_HOST");
  EXPECT_EQ(Get("web_host"), "www.tessavo.com");
  setenv("LORVAN_WEB_HOST", "127.0.0.1:8123", 1);
  EXPECT_EQ(Get("web_host"), "127.0.0.1:8123");
  setenv("LORVAN_WEB_HOST", "", 1);
  EXPECT_EQ(Get("web_host"), "");
  unsetenv("LORVAN_WEB_HOST");
  EXPECT_EQ(Get("no_such_setting"), "");
}

TEST(Settings, ListsAreTrimmedAndSkipEmptyItems) {
  setenv("LORVAN_ALLOWED_ORIGINS", " http://127.0.0.1:1 ,,http://a.test", 1);
  EXPECT_EQ(GetList("allowed_origins"),
            (std::vector<std::string>{"http://127.0.0.1:1", "http://a.test"}));
  setenv("LORVAN_ALLOWED_ORIGINS", "", 1);
  EXPECT_TRUE(GetList("allowed_origins").empty());
  unsetenv("LORVAN_ALLOWED_ORIGINS");
}

}  // namespace lorvan::settings
