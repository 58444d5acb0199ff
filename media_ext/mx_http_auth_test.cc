/*
 * Checks the header parser and line builder first on their own, then through whole opens against a
 * scripted local server. The first group feeds challenges into a zeroed AuthState and compares the
 * line with published responses or with digests worked out by OpenSSL. The HttpTest group scripts
 * one answer per request, opens a URL and then reads the Authorization lines out of the request
 * heads the server recorded. Param takes single values from such a line, and ExpectedDigest
 * recomputes the response from them as a server would.
 */
#include "media_ext/mx_http_auth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/testing/http_test_server.h"
#include "media_ext/mx_http.h"
#include "media_ext/mx_http_test_util.h"
#include "media_ext/testing/recording_app_ctx.h"

extern "C" {
#include <libavformat/avio.h>
}

// Authentication: Basic and Digest lines worked out alone, then answering
// a server's challenges as the framework's http does.
namespace {

using lorvan::HttpTestServer;
using media_ext_testing::LogCapture;
using media_ext_testing::ParsedReport;
using mx_http_testing::Handler;
using mx_http_testing::Heads;
using mx_http_testing::HttpTest;
using mx_http_testing::Pattern;
using mx_http_testing::Ranged;
using mx_http_testing::Reply;
using mx_http_testing::Response;
using mx_http_testing::Script;

using mx_http::AuthorizationLine;
using mx_http::AuthState;
using mx_http::AuthType;
using mx_http::HandleAuthHeader;

// MD5 in hex by OpenSSL, apart from the code under test.
std::string Md5(const std::string& s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), out, &n, EVP_md5(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", out[i]);
    hex += b;
  }
  return hex;
}

// The value of `key` in an Authorization line, quotes taken off.
std::string Param(const std::string& line, const std::string& key) {
  // The leading blank makes the name match whole: "nonce" must not be found inside "cnonce". The
  // step of key.size() + 2 then passes the blank, the name and the '='.
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos)
    return "<none>";
  at += key.size() + 2;
  if (line[at] == '"')
    return line.substr(at + 1, line.find('"', at + 1) - at - 1);
  // Unquoted values such as nc end at a comma or, when last in the line, at its "\r", so the line
  // must be passed with its line end.
  return line.substr(at, line.find_first_of(",\r", at) - at);
}

// Starts from a zeroed state, as a protocol context would; a refused challenge leaves the type at
// kNone.
AuthState Challenged(const std::string& challenge) {
  AuthState s{};
  HandleAuthHeader(&s, "WWW-Authenticate", challenge);
  return s;
}

// The client nonce is passed in, since a drawn one would make the published responses impossible
// to reproduce. The first case names no algorithm and the second names MD5; both must take the
// same path.
TEST(HttpAuthTest, DigestResponsesOfThePublishedExamples) {
  struct Case {
    const char* challenge;
    const char* user_info;
    const char* cnonce;
    const char* response;
  } cases[] = {
      // RFC 2617 section 3.5.
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
       "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "Mufasa:Circle%20Of%20Life", "0a4f113b",
       "6629fae49393a05397450978507c4ef1"},
      // RFC 7616 section 3.9.1, MD5.
      {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", "
       "algorithm=MD5, nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
       "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Mufasa:Circle%20of%20Life",
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "8ca523f5e9506fed4657c9700eebdbec"},
  };
  for (const Case& c : cases) {
    AuthState s = Challenged(c.challenge);
    ASSERT_EQ(s.type, AuthType::kDigest);
    const std::string line =
        AuthorizationLine(&s, c.user_info, "/dir/index.html", "GET", c.cnonce);
    EXPECT_EQ(Param(line, "response"), c.response) << line;
    EXPECT_EQ(Param(line, "username"), "Mufasa");
    EXPECT_EQ(Param(line, "qop"), "auth");
    // Every case has a fresh state, so each line is the first under its nonce.
    EXPECT_EQ(Param(line, "nc"), "00000001");
    EXPECT_EQ(Param(line, "cnonce"), c.cnonce);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  }
}

TEST(HttpAuthTest, SessionAndQoplessDigestsAndTheCounter) {
  // The second half of every expected response here, as method and URI stay the same in the blocks
  // that use it.
  const std::string ha2 = Md5("GET:/a?b=1");
  {
    AuthState s = Challenged(
        "Digest realm=\"r\", nonce=\"n1\", algorithm=MD5-sess, qop=\"auth\"");
    std::string line = AuthorizationLine(&s, "u:p", "/a?b=1", "GET", "c1");
    // For MD5-sess the plain user:realm:password hash is hashed again with the nonce and client
    // nonce, so "c1" enters the response twice: here and beside the count.
    const std::string ha1 = Md5(Md5("u:r:p") + ":n1:c1");
    EXPECT_EQ(Param(line, "response"),
              Md5(ha1 + ":n1:00000001:c1:auth:" + ha2));
    EXPECT_EQ(Param(line, "algorithm"), "MD5-sess");
    line = AuthorizationLine(&s, "u:p", "/a?b=1", "GET", "c2");
    EXPECT_EQ(Param(line, "nc"), "00000002");
    // A next nonce restarts the count.
    HandleAuthHeader(&s, "Authentication-Info", "nextnonce=\"n2\", rspauth=x");
    // The count ran 1, 2 under "n1" and is back at 1 under "n2". The unrelated rspauth pair must
    // not disturb the parsing.
    line = AuthorizationLine(&s, "u:p", "/a?b=1", "GET", "c3");
    EXPECT_EQ(Param(line, "nonce"), "n2");
    EXPECT_EQ(Param(line, "nc"), "00000001");
  }
  {
    // "auth-int" alone is not "auth": the digest without qop.
    AuthState s = Challenged("Digest realm=\"r\", nonce=\"n\", qop=auth-int");
    // No client nonce is given, yet the response is predictable: without a qop the drawn one
    // enters neither the hash nor the line.
    const std::string line = AuthorizationLine(&s, "u:p", "/a?b=1", "GET");
    EXPECT_EQ(Param(line, "response"), Md5(Md5("u:r:p") + ":n:" + ha2));
    EXPECT_EQ(Param(line, "qop"), "<none>");
    EXPECT_EQ(Param(line, "cnonce"), "<none>");
  }
  {
    // A drawn client nonce: 16 hex digits, new for every request.
    AuthState s = Challenged("Digest realm=\"r\", nonce=\"n\", qop=auth");
    const std::string a =
        Param(AuthorizationLine(&s, "u:p", "/", "GET"), "cnonce");
    const std::string b =
        Param(AuthorizationLine(&s, "u:p", "/", "GET"), "cnonce");
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
  }
}

// Each row hands over up to two challenges in order, nullptr meaning no second one. The second and
// third rows hold the same two kinds in both orders and must both end in Digest.
TEST(HttpAuthTest, ChallengesTakenAndRefused) {
  struct Case {
    const char* challenges[2];
    const char* user_info;
    const char* expected_start;  // "" for no line
  } cases[] = {
      {{"Basic realm=\"x\"", nullptr},
       "us%40r:p%3Ass",
       "Authorization: Basic dXNAcjpwOnNz\r\n"},
      {{"Basic realm=\"x\"", "Digest realm=\"r\", nonce=\"n\""},
       "u:p",
       "Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", "
       "uri=\"/\", response=\""},
      {{"Digest realm=\"r\", nonce=\"n\"", "Basic realm=\"x\""},
       "u:p",
       "Authorization: Digest "},
      // Nothing to answer with.
      {{"Basic realm=\"x\"", nullptr}, "user-without-password", ""},
      {{"Digest realm=\"r\", nonce=\"n\"", nullptr}, "u", ""},
      {{"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", nullptr},
       "u:p",
       ""},
      {{"Negotiate abc", nullptr}, "u:p", ""},
      // Credentials or challenges that would change our request.
      {{"Basic realm=\"x\"", nullptr}, "u:p%0d%0aX-Injected: 1", ""},
      {{"Digest realm=\"r\", nonce=\"n\"", nullptr}, "u%22:p", ""},
      {{"Digest realm=\"a\\\"b\", nonce=\"n\"", nullptr}, "u:p", ""},
  };
  for (const Case& c : cases) {
    AuthState s{};
    for (const char* challenge : c.challenges) {
      if (challenge)
        HandleAuthHeader(&s, "WWW-Authenticate", challenge);
    }
    const std::string line = AuthorizationLine(&s, c.user_info, "/", "GET");
    // An empty expectation means no line at all, so it is compared whole; a prefix test would pass
    // for any line. Otherwise only the start is compared, which spares the rows from spelling out
    // the response digest.
    if (!*c.expected_start)
      EXPECT_EQ(line, "") << c.challenges[0];
    else
      EXPECT_EQ(line.rfind(c.expected_start, 0), 0u) << line;
  }
}

// Looks for the name right after a line break, so the text inside another header's value does not
// match. The line is returned with its closing "\r\n", which Param needs to end an unquoted last
// value.
std::string AuthLine(const std::string& request) {
  size_t at = request.find("\r\nAuthorization: ");
  if (at == std::string::npos)
    return "";
  return request.substr(at + 2, request.find("\r\n", at + 2) + 2 - at - 2);
}

// The response a server expects for a Digest line of GET with qop.
std::string ExpectedDigest(const std::string& line,
                           const std::string& user,
                           const std::string& password) {
  // Realm, nonces and count are read back from the line, while user and password come from the
  // test. A match therefore shows that the line agrees with itself and was made with the right
  // credentials.
  std::string ha1 = Md5(user + ":" + Param(line, "realm") + ":" + password);
  if (Param(line, "algorithm") == "MD5-sess")
    ha1 = Md5(ha1 + ":" + Param(line, "nonce") + ":" + Param(line, "cnonce"));
  return Md5(ha1 + ":" + Param(line, "nonce") + ":" + Param(line, "nc") + ":" +
             Param(line, "cnonce") +
             ":auth:" + Md5("GET:" + Param(line, "uri")));
}

// Blanks the two values that differ between any two clients: the random cnonce, and the response
// computed from it. The line must hold both keys, or replace() is given a position outside the
// string.
std::string WithoutNonceAndResponse(std::string line) {
  for (const char* key : {"cnonce", "response"}) {
    const std::string v = Param(line, key);
    // Searches for the value from its key onward, so equal text earlier in the line is left alone.
    line.replace(line.find(v, line.find(std::string(key) + "=")), v.size(),
                 "*");
  }
  return line;
}

// MD5-sess together with a qop makes the response depend on every value the line carries except
// opaque, algorithm and the user's own spelling of the URL.
const char kDigestChallenge[] =
    "WWW-Authenticate: Digest realm=\"lorvan\", nonce=\"abc123\", "
    "opaque=\"op\", algorithm=MD5-sess, qop=\"auth,auth-int\"\r\n";

// Follows one connection context through a challenge, an authenticated read and a seek, then holds
// its first line against the one the framework's own client sends.
TEST_F(HttpTest, DigestAfterA401EqualsTheFrameworksAndCountsOnAfterSeeks) {
  LogCapture log;
  const std::string body = Pattern(5000);
  HttpTestServer server;
  // One answer per expected request: the 401 for the bare open, the body for the repeated request,
  // and the body again for the request the seek makes.
  Script(&server, {Reply(Response("401 Unauthorized", kDigestChallenge, "")),
                   Ranged(body), Ranged(body)});
  // Decodes to user "u@x" and password "pa:ss word": an escaped ':' in the password must not move
  // the split, which is at the first one.
  const std::string user_info = "u%40x:pa%3Ass%20word";
  ASSERT_EQ(Open("http://" + user_info + "@127.0.0.1:" +
                     std::to_string(server.port()) + "/dir/m.bin?q=1",
                 {{"reconnect", "1"}}),
            0);
  unsigned char buf[100];
  ASSERT_EQ(ffurl_read_complete(h_, buf, 100), 100);
  ASSERT_EQ(ffurl_seek(h_, 3000, SEEK_SET), 3000);
  EXPECT_EQ(ReadAll(), body.substr(3000));
  const auto requests = Heads(server);
  ASSERT_EQ(requests.size(), 3u);
  // Credentials are held back until a challenge arrives, even though the URL has them from the
  // start.
  EXPECT_EQ(AuthLine(requests[0]), "");
  const std::string first = AuthLine(requests[1]);
  const std::string after_seek = AuthLine(requests[2]);
  for (const std::string& line : {first, after_seek})
    EXPECT_EQ(Param(line, "response"),
              ExpectedDigest(line, "u@x", "pa:ss word"))
        << line;
  // The digest covers the request target as sent, path and query, without host or user info.
  EXPECT_EQ(Param(first, "uri"), "/dir/m.bin?q=1");
  EXPECT_EQ(Param(first, "nc"), "00000001");
  // The challenge state outlives the seek: the new request goes out with credentials at once and
  // counts on under the same nonce, with a client nonce of its own.
  EXPECT_EQ(Param(after_seek, "nc"), "00000002");
  EXPECT_NE(Param(first, "cnonce"), Param(after_seek, "cnonce"));

  // Neither the user nor the password reaches a log line or a report.
  auto clean = [](const std::string& text) {
    // Both the encoded and the decoded spellings are looked for, since either could slip into a
    // message.
    for (const char* part : {"u%40x", "u@x", "pa%3A", "pa:ss"})
      EXPECT_EQ(text.find(part), std::string::npos) << text;
  };
  for (const std::string& line : log.lines())
    clean(line);
  for (const ParsedReport& r : Reports())
    clean(r.msg);

  // Debian's http answers the same challenge with the same line.
  HttpTestServer theirs;
  // A second server, so that its recorded heads hold the framework's requests alone.
  Script(&theirs, {Reply(Response("401 Unauthorized", kDigestChallenge, "")),
                   Reply(Response("200 OK", "", "x"))});
  AVIOContext* pb = nullptr;
  ASSERT_GE(avio_open2(&pb,
                       ("http://" + user_info + "@127.0.0.1:" +
                        std::to_string(theirs.port()) + "/dir/m.bin?q=1")
                           .c_str(),
                       AVIO_FLAG_READ, nullptr, nullptr),
            0);
  avio_closep(&pb);
  // Index 1 is the request after the 401. Both lines are the first under the nonce, so nc agrees
  // and only the two masked values may differ.
  EXPECT_EQ(WithoutNonceAndResponse(first),
            WithoutNonceAndResponse(AuthLine(Heads(theirs).at(1))));
}

// Runs whole exchanges to see when a 401 is answered again and when it ends the open. The number
// of requests is checked beside the result, as a loop that tried once too often could still end in
// the same error.
TEST_F(HttpTest, AuthenticationEndsAsTheFrameworksLoopDecides) {
  struct Case {
    std::vector<std::string> statuses;  // challenges, then the last answer
    int result;
    size_t requests;
  } cases[] = {
      // A wrong password: the second 401 is final.
      {{"401 Unauthorized\n" + std::string(kDigestChallenge),
        "401 Unauthorized\n" + std::string(kDigestChallenge)},
       MX_ERROR_F401,
       2},
      // A stale nonce is answered again with the new one.
      {{"401 Unauthorized\n" + std::string(kDigestChallenge),
        "401 Unauthorized\nWWW-Authenticate: Digest realm=\"lorvan\", "
        "nonce=\"fresh\", qop=auth, stale=true\r\n",
        "200 OK\n"},
       0,
       3},
      // No user info: one more request without credentials, then F401.
      {{"401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"\r\n",
        "401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"\r\n"},
       MX_ERROR_F401,
       2},
  };
  for (const Case& c : cases) {
    std::vector<Handler> script;
    for (const std::string& st : c.statuses) {
      // Each entry is a status, a '\n' and then the header lines: "200 OK\n" gives the status "200
      // OK" and no extra headers.
      const size_t nl = st.find('\n');
      script.push_back(
          Reply(Response(st.substr(0, nl), st.substr(nl + 1), "ok")));
    }
    HttpTestServer server;
    Script(&server, script);
    // Only the row with Basic challenges goes without user info, so the scheme name tells which
    // URL to build.
    const bool with_user = c.statuses[0].find("Basic") == std::string::npos;
    // The cases share the fixture's one handle, so the context of the case before is closed first.
    ffurl_closep(&h_);
    EXPECT_EQ(Open("http://" + std::string(with_user ? "u:p@" : "") +
                   "127.0.0.1:" + std::to_string(server.port()) + "/a"),
              c.result);
    const auto requests = Heads(server);
    ASSERT_EQ(requests.size(), c.requests);
    // Only the stale row succeeds. Its second challenge replaced the whole state, so the count is
    // 1 again although a request was already made under the old nonce, and the missing algorithm
    // means plain MD5.
    if (c.result == 0) {
      const std::string last = AuthLine(requests.back());
      EXPECT_EQ(Param(last, "nonce"), "fresh");
      EXPECT_EQ(Param(last, "nc"), "00000001");
      EXPECT_EQ(Param(last, "response"), ExpectedDigest(last, "u", "p"));
      EXPECT_EQ(ReadAll(), "ok");
    }
    if (!with_user) {
      // With no user info there is no ':' to split at, so AuthorizationLine gives an empty line
      // and the repeated request goes out bare.
      EXPECT_EQ(AuthLine(requests.back()), "");
    }
  }
}

}  // namespace
