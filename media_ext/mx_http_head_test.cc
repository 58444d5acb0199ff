/*
 * Checks the head parsers and the request text rules on strings in memory, with no server or
 * socket. Tables pair inputs with results or list inputs that must be refused, and print the input
 * on failure so that the broken row can be told from its neighbours.
 */
#include "media_ext/mx_http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mx_http::ContentRange;
using mx_http::HeadResult;
using mx_http::ResponseHead;

TEST(HttpHead, StatusLines) {
  // The refused rows fail at different checks: "HTTP/2" at the prefix, "20 OK" at the third digit,
  // which is a space, "2000" at the character after the code, and "ICY 200 OK" at the length,
  // being only 10 characters.
  struct {
    const char* line;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/1.0 404", 404},
      {"HTTP/1.1 206 Partial Content", 206},
      {"HTTP/2 200 OK", -1},
      {"HTTP/1.1 20 OK", -1},
      {"HTTP/1.1 2000 OK", -1},
      {"ICY 200 OK", -1},
      {"HTTP/1.1 +20 OK", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mx_http::ParseStatusLine(c.line), c.status) << c.line;
}

TEST(HttpHead, ContentRangeIsStrictAndOverflowChecked) {
  ContentRange r;
  ASSERT_TRUE(mx_http::ParseContentRange("bytes 10-19/100", &r));
  EXPECT_EQ(r.start, 10);
  EXPECT_EQ(r.end, 19);
  EXPECT_EQ(r.total, 100);
  ASSERT_TRUE(mx_http::ParseContentRange("bytes 0-0/*", &r));
  EXPECT_EQ(r.total, -1);
  for (const char* bad :
       {"bytes 5-4/10", "bytes 0-9/9", "bytes -9/10", "items 0-9/10",
        "bytes 0-9", "bytes 0-99999999999999999999/*", "bytes */100",
        "bytes 0-9/1x", "bytes  0-9/10"}) {
    // Reset for each input, so a partial write shows. "bytes 0-9/1x" fails only after its start
    // and end have parsed, and those must not reach r.
    r = ContentRange{7, 8, 9};
    EXPECT_FALSE(mx_http::ParseContentRange(bad, &r)) << bad;
    EXPECT_EQ(r.start, 7) << bad;  // untouched
  }
}

TEST(HttpHead, ChunkSizes) {
  int64_t n = -1;
  ASSERT_TRUE(mx_http::ParseChunkSize("1a", &n));
  EXPECT_EQ(n, 26);
  ASSERT_TRUE(mx_http::ParseChunkSize("0;ext=1", &n));
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(mx_http::ParseChunkSize("7fffffffffffffff", &n));
  EXPECT_EQ(n, INT64_MAX);
  // One above INT64_MAX, so the last digit must be refused before it is added.
  EXPECT_FALSE(mx_http::ParseChunkSize("8000000000000000", &n));
  EXPECT_FALSE(mx_http::ParseChunkSize("", &n));
  EXPECT_FALSE(mx_http::ParseChunkSize("-1", &n));
  EXPECT_FALSE(mx_http::ParseChunkSize("g", &n));
}

TEST(HttpHead, WholeHeadInPiecesAndItsLimits) {
  const std::string head =
      "HTTP/1.1 302 Found\r\nLocation:  /next \r\nX-A:b\n\r\nBODY";
  ResponseHead h;
  size_t used = 0;
  // Stops one byte short of the whole head, as the last 4 bytes are the body. The cuts include
  // those between a CR and its LF.
  for (size_t cut = 0; cut < head.size() - 4; ++cut)
    EXPECT_EQ(mx_http::ParseHead(head.substr(0, cut), &h, &used),
              HeadResult::kNeedMore)
        << cut;
  ASSERT_EQ(mx_http::ParseHead(head, &h, &used), HeadResult::kDone);
  EXPECT_EQ(used, head.size() - 4);
  EXPECT_EQ(h.status, 302);
  ASSERT_EQ(h.headers.size(), 2u);
  EXPECT_EQ(h.headers[0].first, "Location");
  EXPECT_EQ(h.headers[0].second, "/next");
  EXPECT_EQ(h.headers[1].second, "b");

  // With "X: " before it the line has 4099 characters, 3 over the limit.
  const std::string long_value(mx_http::kMaxLine, 'v');
  EXPECT_EQ(mx_http::ParseHead("HTTP/1.1 200 OK\r\nX: " + long_value + "\r\n",
                               &h, &used),
            HeadResult::kBad);
  EXPECT_EQ(
      mx_http::ParseHead("HTTP/1.1 200 OK\r\n" + long_value + "v", &h, &used),
      HeadResult::kBad);  // no line end yet, already too long
  std::string many = "HTTP/1.1 200 OK\r\n";
  // Each added line is 109 bytes with its CRLF, far below the line limit, so only the limit on the
  // whole head can refuse this.
  while (many.size() <= mx_http::kMaxHead)
    many += "X-Pad: " + std::string(100, 'p') + "\r\n";
  EXPECT_EQ(mx_http::ParseHead(many + "\r\n", &h, &used), HeadResult::kBad);
  EXPECT_EQ(
      mx_http::ParseHead("HTTP/1.1 200 OK\r\nno colon\r\n\r\n", &h, &used),
      HeadResult::kBad);
  EXPECT_EQ(mx_http::ParseHead("HTTP/1.1 200 OK\r\nA B: c\r\n\r\n", &h, &used),
            HeadResult::kBad);
  EXPECT_EQ(mx_http::ParseHead("SSH-2.0\r\n\r\n", &h, &used), HeadResult::kBad);
}

TEST(HttpHead, RequestTexts) {
  EXPECT_TRUE(mx_http::IsHeaderBlock(""));
  EXPECT_TRUE(mx_http::IsHeaderBlock("X-A: 1\r\nX-B: two words\r\n"));
  // In order: no line end, a bare LF, a lone CR inside a line, a blank in the name, an empty name,
  // no colon.
  for (const char* bad : {"X-A: 1", "X-A: 1\n", "X-A: 1\rX: 2\r\n",
                          "X A: 1\r\n", ": 1\r\n", "X-A 1\r\n"})
    EXPECT_FALSE(mx_http::IsHeaderBlock(bad)) << bad;
  // The explicit length keeps the bytes after the NUL, which a plain literal would lose.
  EXPECT_FALSE(mx_http::IsHeaderBlock(std::string("X: a\0b\r\n", 8)));
  EXPECT_TRUE(mx_http::IsSingleLine("Agent/1.0 (x)"));
  EXPECT_FALSE(mx_http::IsSingleLine(std::string("a\0", 2)));
  EXPECT_FALSE(mx_http::IsSingleLine("a\rb"));
  EXPECT_TRUE(mx_http::IsHostText("cdn-1.example.com:8080"));
  EXPECT_TRUE(mx_http::IsHostText("[::1]:80"));
  for (const char* bad : {"", "a b", "h/x", "h\r\nX: y", "u@h"})
    EXPECT_FALSE(mx_http::IsHostText(bad)) << bad;
  // The slashes, "?" and "=" keep their meaning in the target, while the two bytes of a UTF-8
  // letter are escaped one by one.
  EXPECT_EQ(mx_http::EncodeTarget("/a b/\x01\x7f\xc3\xa9?q=1"),
            "/a%20b/%01%7F%C3%A9?q=1");
}

}  // namespace
