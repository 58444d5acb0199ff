/*
 * Table-driven checks of how a launch text becomes login cookies: first the decoding and splitting
 * helpers, then ParseLaunchArgument, which combines them, then LaunchCookies, which turns the
 * parsed fields into cookies. The fixture fixes the service settings before a test body runs, so
 * the expected domains do not depend on the machine. Nothing is written to a cookie store here;
 * the last two tests look at the list LaunchCookies returns. The tables pair an input with its
 * full expected result, and the input is streamed into most failure messages to identify the row.
 */
#include "host/browser/bridge/launch_params.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"

namespace client {
namespace {

// Its members set the environment while the fixture is built, and googletest builds a new fixture
// for each test. A test added here must use these values: tessavo.com hosts are inside the
// service, and hosts such as h.test are outside.
class LaunchParamsTest : public ::testing::Test {
 protected:
  lorvan::ScopedEnv cookie_domain_{"LORVAN_COOKIE_DOMAIN", ".tessavo.com"};
  lorvan::ScopedEnv web_host_{"LORVAN_WEB_HOST", "www.tessavo.com"};
  lorvan::ScopedEnv login_host_{"LORVAN_LOGIN_HOST", "www.tessavo.com"};
  lorvan::ScopedEnv origins_{"LORVAN_ALLOWED_ORIGINS", "http://127.0.0.1:8080"};
};

TEST_F(LaunchParamsTest, UrlDecode) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"%41", "A"},
      {"%2f%2F%3a", "//:"},
      // UTF-8 escapes stay the UTF-8 bytes of U+4E2D.
      {"%E4%B8%AD", "\xE4\xB8\xAD"},
      {"x\xE4\xB8\xADy", "x\xE4\xB8\xADy"},
      {"abc%4", "abc%4"},
      {"%", "%"},
      {"%%41", "%A"},
      {"%zz%4g", "%zz%4g"},
      {"a+b", "a+b"},
      {"", ""},
  };
  // In "%%41" the first '%' is followed by "%4", which is not two hexadecimal digits, so it stays;
  // decoding resumes at the next character and "%41" gives 'A'.
  for (const auto& c : cases)
    EXPECT_EQ(c.out, UrlDecode(c.in)) << c.in;
}

TEST_F(LaunchParamsTest, TrimRemovesBlanksOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"  a b  ", "a b"}, {"\ta\n ", "\ta\n"}, {"   ", ""}, {"", ""}};
  for (const auto& c : cases) {
    std::string text = c.in;
    // trim edits its argument and returns it, so both the result and the variable are compared.
    EXPECT_EQ(c.out, trim(text));
    EXPECT_EQ(c.out, text);
  }
}

TEST_F(LaunchParamsTest, Base64Decode) {
  // `length` allows a shorter read than the text: with 2 of the 4 characters of "dGVz" the twelve
  // bits hold one whole byte, "t", and with 1 the six bits hold none.
  const struct {
    std::string in;
    int length;  // -1: the whole text
    std::string out;
  } cases[] = {
      {"dG9rZW4=", -1, "token"},
      {"dG9rZW4", -1, "token"},  // padding lost in the pair split
      {"dG9r", -1, "tok"},
      {"dG8", -1, "to"},
      {"dA", -1, "t"},
      {"dG9r\r\nZW4=", -1, "token"},
      {"!!!!", -1, std::string(3, '\0')},  // other characters count as 0
      // A final single character yields nothing and reads nothing beyond.
      {"dG9rZ", -1, "tok"},
      {"dGVz", 1, ""},
      {"dGVz", 2, "t"},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    // Starts above zero to show that base64Decode adds to the count instead of setting it:
    // "dG9rZW4=" yields 5 bytes, so 10 is expected.
    int count = 5;
    int length = c.length < 0 ? static_cast<int>(c.in.size()) : c.length;
    std::string out = base64Decode(c.in.data(), length, count);
    EXPECT_EQ(c.out, out) << c.in << " / " << length;
    EXPECT_EQ(5 + static_cast<int>(c.out.size()), count) << c.in;
  }
}

TEST_F(LaunchParamsTest, SplitString) {
  using V = std::vector<std::string>;
  // Empty pieces survive at the front and in the middle but not at the end: "&a" gives two pieces,
  // "a&" gives one. The "==" row shows that a separator longer than one character is matched
  // whole.
  const struct {
    const char* text;
    const char* sep;
    V out;
  } cases[] = {
      {"a&b&c", "&", V{"a", "b", "c"}},
      {"a&&b", "&", V{"a", "", "b"}},
      {"a&", "&", V{"a"}},
      {"&a", "&", V{"", "a"}},
      {"", "&", V{}},
      {"ab==cd==", "==", V{"ab", "cd"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.out, SplitString(c.text, c.sep)) << c.text;
}

TEST_F(LaunchParamsTest, ParseLaunchArgument) {
  // `want` lists the LaunchParams fields in declaration order and is compared only when `yields`
  // is true, so the refused rows leave it empty.
  struct Case {
    const char* text;
    bool yields;
    LaunchParams want;
  };
  // Token, sid, auth_token and domain values are Base64 in the query and plain in the result:
  // "dG9rZW4" becomes "token". A filler pair such as ts=1 brings a row up to the required two
  // parameters.
  const Case cases[] = {
      // Outside the service: the origin keeps the port, the cookie domain is
      // the bare host.
      {"urlpath=https%3A%2F%2Fhost.example.org%3A8080%2Froom%2Fa%3Ftoken%3D"
       "dG9rZW4%26ts%3D1",
       true,
       {"https://host.example.org:8080/room/a?token=dG9rZW4&ts=1",
        "https://host.example.org:8080", "host.example.org", "token", "", "",
        ""}},
      // Inside the service domain; ';' separates pairs like '&'; blanks
      // around the text are trimmed; text before "urlpath=" is skipped.
      {"  lorvan?urlpath=https://room.tessavo.com/c?token=dG9rZW4;sid=c2lk"
       "&auth_token=YXV0aA&domain=d3d3LnRlc3Nhdm8uY29t  ",
       true,
       {"https://room.tessavo.com/c?token=dG9rZW4;sid=c2lk&auth_token=YXV0aA"
        "&domain=d3d3LnRlc3Nhdm8uY29t",
        "https://room.tessavo.com", ".tessavo.com", "token", "auth", "sid",
        "www.tessavo.com"}},
      // The last occurrence of a key wins.
      {"urlpath=http://h.test/?token=Zmlyc3Q&token=c2Vjb25k",
       true,
       {"http://h.test/?token=Zmlyc3Q&token=c2Vjb25k", "http://h.test",
        "h.test", "second", "", "", ""}},
      // An empty value does not count; the other pair does.
      {"urlpath=http://h.test/x?token=&sid=c2lk",
       true,
       {"http://h.test/x?token=&sid=c2lk", "http://h.test", "h.test", "", "",
        "sid", ""}},
      // The origin comes from the scheme at the start, not from one inside
      // the query.
      {"urlpath=https://a.tessavo.com/p?u=http://b.example/&token=dG9rZW4",
       true,
       {"https://a.tessavo.com/p?u=http://b.example/&token=dG9rZW4",
        "https://a.tessavo.com", ".tessavo.com", "token", "", "", ""}},
      // A query right after the host ends the origin.
      {"urlpath=http://h.test:81?token=dG9rZW4&ts=2",
       true,
       {"http://h.test:81?token=dG9rZW4&ts=2", "http://h.test:81", "h.test",
        "token", "", "", ""}},
      {"urlpath=https://h.test/?token=dG9rZW4", false, {}},  // one parameter
      {"urlpath=ftp://x/?u=http://y/&token=dG9rZW4", false, {}},
      {"urlpath=h.test/?token=a&ts=1", false, {}},
      {"https://h.test/?token=dG9rZW4&ts=1", false, {}},  // no "urlpath="
      {"urlpath=https://h.test/room", false, {}},         // no query
      {"urlpath=https://h.test/?a&b=&=c", false, {}},     // no usable pair
      {"urlpath", false, {}},
      {"   ", false, {}},
  };
  for (const Case& c : cases) {
    std::optional<LaunchParams> got = ParseLaunchArgument(c.text);
    // ASSERT ends the test at the first row whose outcome differs, so the field checks below never
    // read an absent result.
    ASSERT_EQ(c.yields, got.has_value()) << c.text;
    if (!got)
      continue;
    EXPECT_EQ(c.want.url, got->url) << c.text;
    EXPECT_EQ(c.want.host, got->host) << c.text;
    EXPECT_EQ(c.want.cookie_domain, got->cookie_domain) << c.text;
    EXPECT_EQ(c.want.token, got->token) << c.text;
    EXPECT_EQ(c.want.auth_token, got->auth_token) << c.text;
    EXPECT_EQ(c.want.sid, got->sid) << c.text;
    EXPECT_EQ(c.want.domain, got->domain) << c.text;
  }
}

// Flattens a cookie to "name=value domain url", plus " secure" for https, so one comparison covers
// order, count and fields, and a failure prints readable text.
std::vector<std::string> Describe(const std::vector<LaunchCookie>& cookies) {
  std::vector<std::string> out;
  for (const LaunchCookie& c : cookies) {
    out.push_back(c.name + "=" + c.value + " " + c.domain + " " + c.url +
                  (c.secure ? " secure" : ""));
  }
  return out;
}

TEST_F(LaunchParamsTest, LaunchCookiesOrderAndConditions) {
  using V = std::vector<std::string>;
  // The fields are positional: url, host, cookie_domain, token, auth_token, sid, domain.
  LaunchParams full{"https://room.tessavo.com/c?x",
                    "https://room.tessavo.com",
                    ".tessavo.com",
                    "tk",
                    "au",
                    "sd",
                    "www.tessavo.com"};
  // The first five cookies take the launch origin and the cookie domain; the sixth takes its URL
  // and domain from the `domain` field.
  const V six = {
      "PHPSESSID=tk .tessavo.com https://room.tessavo.com secure",
      "JSESSIONID=tk .tessavo.com https://room.tessavo.com secure",
      "TELKAR_YUNYING_ID=tk .tessavo.com https://room.tessavo.com secure",
      "auth_token=au .tessavo.com https://room.tessavo.com secure",
      "sid=sd .tessavo.com https://room.tessavo.com secure",
      "AUTH_TOKEN=au www.tessavo.com https://www.tessavo.com secure",
  };
  EXPECT_EQ(six, Describe(LaunchCookies(full, LaunchSource::kCustomUrl)));

  LaunchParams no_sid = full;
  no_sid.sid.clear();
  V five = six;
  // Index 4 is "sid". Without a sid just that cookie goes, and "AUTH_TOKEN" moves up to fifth
  // place.
  five.erase(five.begin() + 4);
  EXPECT_EQ(five, Describe(LaunchCookies(no_sid, LaunchSource::kCustomUrl)));

  // Plain http: the first five are not Secure; no auth token, no
  // "auth_token" and no "AUTH_TOKEN"; an empty token is still written.
  LaunchParams plain{"http://127.0.0.1:8080/?a",
                     "http://127.0.0.1:8080",
                     "127.0.0.1",
                     "",
                     "",
                     "sd",
                     "www.tessavo.com"};
  // `domain` is set here, yet "AUTH_TOKEN" is missing: it needs the authentication token as well.
  EXPECT_EQ((V{"PHPSESSID= 127.0.0.1 http://127.0.0.1:8080",
               "JSESSIONID= 127.0.0.1 http://127.0.0.1:8080",
               "TELKAR_YUNYING_ID= 127.0.0.1 http://127.0.0.1:8080",
               "sid=sd 127.0.0.1 http://127.0.0.1:8080"}),
            Describe(LaunchCookies(plain, LaunchSource::kCommandLine)));
}

TEST_F(LaunchParamsTest, LaunchCookiesRefuseWhatACookieCannotHold) {
  LaunchParams p{"https://room.tessavo.com/c?x",
                 "https://room.tessavo.com",
                 ".tessavo.com",
                 "ok",
                 "a;b",
                 "s d",
                 "evil.example"};
  // The custom-URL launch writes "AUTH_TOKEN" only for service domains; the
  // command line is the user's own.
  p.auth_token = "au";
  // The sid "s d" holds a blank and is dropped, leaving three token cookies and "auth_token",
  // which makes 4. "AUTH_TOKEN" for evil.example is the fifth, and only the command line gets it.
  EXPECT_EQ(4u, LaunchCookies(p, LaunchSource::kCustomUrl).size());
  EXPECT_EQ(5u, LaunchCookies(p, LaunchSource::kCommandLine).size());

  const char* bad_values[] = {"a;b", "s d",         "q\"",  "\xE4\xB8\xAD",
                              "a,b", "back\\slash", "tab\t"};
  for (const char* bad : bad_values) {
    // With the other two values cleared, only the three token cookies could be written, so an
    // empty list shows that all three were refused.
    LaunchParams q = p;
    q.token = bad;
    q.auth_token.clear();
    q.sid.clear();
    EXPECT_TRUE(LaunchCookies(q, LaunchSource::kCommandLine).empty()) << bad;
  }
  // A slash cannot be part of a host name, so "AUTH_TOKEN" is left out even for the command line;
  // the other four cookies do not use this field.
  LaunchParams bad_domain = p;
  bad_domain.domain = "x.tessavo.com/evil";
  EXPECT_EQ(4u, LaunchCookies(bad_domain, LaunchSource::kCommandLine).size());
}

}  // namespace
}  // namespace client
