/*
 * Checks how settings are looked up, and that the README agrees with the table in code. ScopedEnv
 * sets a variable, or clears it when given null, so each case controls the environment it reads.
 * The README test needs the source folder at run time.
 */
#include "base/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/build_paths.h"
#include "base/testing/scoped_env.h"

namespace lorvan::settings {

TEST(Settings, EnvironmentOverridesDefault) {
  // Clears any value from the surrounding environment, so that the default is what gets tested.
  ScopedEnv unset("LORVAN_WEB_HOST", nullptr);
  EXPECT_EQ(Get("web_host"), "www.tessavo.com");
  {
    ScopedEnv set("LORVAN_WEB_HOST", "127.0.0.1:8123");
    EXPECT_EQ(Get("web_host"), "127.0.0.1:8123");
  }
  {
    ScopedEnv empty("LORVAN_WEB_HOST", "");
    EXPECT_EQ(Get("web_host"), "");
  }
  EXPECT_EQ(Get("no_such_setting"), "");
}

TEST(Settings, ListsAreTrimmedAndSkipEmptyItems) {
  {
    // Has a space on each side of the first item and an empty item between the commas; two clean
    // items must remain.
    ScopedEnv set("LORVAN_ALLOWED_ORIGINS",
                  " http://127.0.0.1:1 ,,http://a.test");
    EXPECT_EQ(
        GetList("allowed_origins"),
        (std::vector<std::string>{"http://127.0.0.1:1", "http://a.test"}));
  }
  ScopedEnv empty("LORVAN_ALLOWED_ORIGINS", "");
  EXPECT_TRUE(GetList("allowed_origins").empty());
}

TEST(Settings, IsSetSeesAnEmptyValue) {
  {
    ScopedEnv unset("LORVAN_TEST_WINDOWED", nullptr);
    EXPECT_FALSE(IsSet("test_windowed"));
  }
  {
    ScopedEnv empty("LORVAN_TEST_WINDOWED", "");
    EXPECT_TRUE(IsSet("test_windowed"));
  }
  // The variable exists but the table has no such setting, so the answer is still false.
  ScopedEnv unknown("LORVAN_NO_SUCH_SETTING", "1");
  EXPECT_FALSE(IsSet("no_such_setting"));
}

// The README's settings table is the list users read: every setting is in
// it, and nothing else is.
TEST(Settings, ReadmeTableListsEverySetting) {
  const std::string source = SourceDir();
  ASSERT_FALSE(source.empty());
  std::ifstream in(source + "/README.md");
  ASSERT_TRUE(in);
  std::set<std::string> listed;
  std::string line;
  const std::string kRow = "| `LORVAN_";
  while (std::getline(in, line)) {
    if (line.compare(0, kRow.size(), kRow) != 0)
      continue;
    // The name runs from the end of the prefix to the closing backquote, so the row for
    // LORVAN_WEB_HOST yields WEB_HOST.
    size_t end = line.find('`', kRow.size());
    ASSERT_NE(end, std::string::npos) << line;
    listed.insert(line.substr(kRow.size(), end - kRow.size()));
  }
  std::set<std::string> known;
  for (const Setting& setting : All()) {
    std::string name;
    for (const char* c = setting.name; *c; ++c)
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    known.insert(name);
  }
  // Comparing sets catches a missing row as well as a surplus one, but not a difference in order.
  EXPECT_EQ(listed, known);
}

}  // namespace lorvan::settings
