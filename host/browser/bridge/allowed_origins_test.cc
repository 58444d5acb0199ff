/*
 * Checks origin parsing, page admission and cookie domains with tables of inputs and expected
 * answers. The fixture puts the settings into environment variables, and the expectations in the
 * last two tables follow from those values.
 */
#include "host/browser/bridge/allowed_origins.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"

namespace client {
namespace {

// GoogleTest builds a new fixture for each test, so these members are constructed before each test
// body runs.
class AllowedOriginsTest : public ::testing::Test {
 protected:
  lorvan::ScopedEnv cookie_domain_{"LORVAN_COOKIE_DOMAIN", ".tessavo.com"};
  lorvan::ScopedEnv web_host_{"LORVAN_WEB_HOST", "www.tessavo.com"};
  lorvan::ScopedEnv login_host_{"LORVAN_LOGIN_HOST", "login.example.net"};
  // The spaces around the first item and the unusable "junk" are deliberate: the origin must still
  // be found and the other item ignored.
  lorvan::ScopedEnv origins_{"LORVAN_ALLOWED_ORIGINS",
                             " http://127.0.0.1:8080 ,junk"};
};

TEST_F(AllowedOriginsTest, OriginOf) {
  // The rows cover letter case, default and other ports, user information, a backslash after the
  // host, IPv6 brackets, a port with a letter in it, other schemes and a missing host.
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"HTTPS://Room.Tessavo.com:443/x?y", "https://room.tessavo.com"},
      {"http://a.test:80", "http://a.test"},
      {"http://a.test:8080#f", "http://a.test:8080"},
      {"https://www.tessavo.com@evil.test/", "https://evil.test"},
      {"https://h.test\\evil.test", "https://h.test"},
      {"http://[::1]:8080/a", "http://[::1]:8080"},
      {"https://h.test:8x/", ""},
      {"file:///etc/passwd", ""},
      {"about:blank", ""},
      {"https:///path", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.origin, OriginOf(c.url)) << c.url;
}

TEST_F(AllowedOriginsTest, WhichPagesMayReachTheEngine) {
  // The refused rows are near misses: a service name as prefix, as suffix without a dot or as user
  // information, and the listed address with port 8081 instead of 8080.
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://lorvan.internal/demo/index.html", true},
      {"https://www.tessavo.com/room", true},
      {"https://login.example.net/", true},
      {"https://room.tessavo.com:443/c", true},
      {"https://tessavo.com/", true},
      {"http://127.0.0.1:8080/page.html", true},
      {"http://room.tessavo.com/c", false},  // service pages are https
      {"https://tessavo.com.evil.test/", false},
      {"https://eviltessavo.com/", false},
      {"https://lorvan.internal.evil.test/", false},
      {"http://127.0.0.1:8081/", false},
      {"https://www.tessavo.com@evil.test/", false},
      {"data:text/html,<p>", false},
      {"about:blank", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.allowed, IsAllowedOrigin(c.url)) << c.url;
}

TEST_F(AllowedOriginsTest, ServiceCookieDomains) {
  // "example.net" is refused although "login.example.net" passes, because a host setting doesn't
  // cover its parent domain. "." is empty once its leading dot is gone.
  const struct {
    const char* domain;
    bool service;
  } cases[] = {
      {".tessavo.com", true},
      {"www.tessavo.com", true},
      {"tessavo.com", true},
      {"login.example.net", true},
      {"127.0.0.1", true},
      {"xtessavo.com", false},
      {"evil.example", false},
      {"example.net", false},
      {"", false},
      {".", false},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed domain tells which row
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(c.service, IsServiceCookieDomain(c.domain)) << c.domain;
}

}  // namespace
}  // namespace client
