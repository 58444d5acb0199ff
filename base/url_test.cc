/*
 * Accepted URL texts are parsed and compared part by part, and refused texts must yield no value.
 * The accepted cases cover normalisation: scheme and host in lower case, default ports filled in,
 * dot segments resolved and the fragment dropped. The origin is expected to be rebuilt from these
 * normalised parts, without user information. The last test covers the variant that takes only
 * http and https.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace lorvan {
namespace {

TEST(UrlTest, Parts) {
  const struct {
    const char* text;
    const char* scheme;
    const char* host;
    // Holds the scheme's default when the text names no port (80 for http, 443 for https), and 0
    // for the two custom schemes in the table.
    int port;
    const char* path;
    const char* query;
    const char* origin;
  } cases[] = {
      {"HTTPS://Room.Example.TEST:443/A/b?X=1#f", "https", "room.example.test",
       443, "/A/b", "X=1", "https://room.example.test"},
      {"http://a.test", "http", "a.test", 80, "/", "", "http://a.test"},
      {"http://a.test:80/", "http", "a.test", 80, "/", "", "http://a.test"},
      {"https://a.test:8443?q", "https", "a.test", 8443, "/", "q",
       "https://a.test:8443"},
      {"https://a.test:080/", "https", "a.test", 80, "/", "",
       "https://a.test:80"},
      {"http://[::1]:8080/p", "http", "[::1]", 8080, "/p", "",
       "http://[::1]:8080"},
      {"https://[::FFFF:1.2.3.4]/", "https", "[::ffff:1.2.3.4]", 443, "/", "",
       "https://[::ffff:1.2.3.4]"},
      {"http://127.0.0.1:8080/x.html", "http", "127.0.0.1", 8080, "/x.html", "",
       "http://127.0.0.1:8080"},
      // Escapes stay as written in path and query.
      {"https://h.test/a%20b/%zz?k=%41&v=a%2Bb", "https", "h.test", 443,
       "/a%20b/%zz", "k=%41&v=a%2Bb", "https://h.test"},
      {"https://h.test/a/../b/./c", "https", "h.test", 443, "/b/c", "",
       "https://h.test"},
      {"https://h.test#x?y", "https", "h.test", 443, "/", "", "https://h.test"},
      // User information never becomes the host.
      {"https://www.example.test@evil.test/", "https", "evil.test", 443, "/",
       "", "https://evil.test"},
      {"https://u:p@h.test/", "https", "h.test", 443, "/", "",
       "https://h.test"},
      // A backslash ends the authority of a web URL, as in a browser.
      {"https://h.test\\evil.test", "https", "h.test", 443, "/evil.test", "",
       "https://h.test"},
      {"http://evil.test\\@good.test/", "http", "evil.test", 80, "/@good.test/",
       "", "http://evil.test"},
      {"lorvan://x/y", "lorvan", "x", 0, "/y", "", "lorvan://x"},
      {"chrome://crash", "chrome", "crash", 0, "/", "", "chrome://crash"},
  };
  for (const auto& c : cases) {
    std::optional<Url> url = ParseUrl(c.text);
    // ASSERT ends the test here, since the checks below would dereference an empty optional.
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(c.scheme, url->scheme) << c.text;
    EXPECT_EQ(c.host, url->host) << c.text;
    EXPECT_EQ(c.port, url->port) << c.text;
    EXPECT_EQ(c.path, url->path) << c.text;
    EXPECT_EQ(c.query, url->query) << c.text;
    EXPECT_EQ(c.origin, url->origin) << c.text;
  }
}

TEST(UrlTest, NotAnUrl) {
  // The reasons for refusal are a missing scheme, no "//" after the scheme, an empty host, a port
  // that has a non-digit or exceeds 65535, and raw spaces or line breaks.
  for (const char* text :
       {"", "a.test/x", "/path", "://h.test/", "about:blank",
        "data:text/html,<p>", "spotify:track:1", "https://", "https:///path",
        "https://?q", "file:///etc/passwd", "https://h.test:8x/",
        "https://h.test:99999/", "https://a b.test/", "https://h.test/a b",
        "https://h.test/\n", "https://@/x"}) {
    EXPECT_FALSE(ParseUrl(text)) << text;
  }
  EXPECT_FALSE(ParseUrl(std::string("https://h.test\0.evil.test/", 26)));
}

TEST(UrlTest, HttpOnly) {
  EXPECT_TRUE(ParseHttpUrl("http://h.test/"));
  EXPECT_TRUE(ParseHttpUrl("HTTPS://h.test/"));
  EXPECT_FALSE(ParseHttpUrl("ftp://h.test/"));
  EXPECT_FALSE(ParseHttpUrl("lorvan://h.test/"));
  // It has a host and a path like a web URL, so the scheme is what must get it refused.
  EXPECT_FALSE(ParseHttpUrl("javascript://h.test/%0Aalert(1)"));
}

}  // namespace
}  // namespace lorvan
