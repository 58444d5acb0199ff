/*
 * Tests the HTTP test server from the outside: each case scripts answers, sends hand-written
 * request bytes over a loopback socket, then checks the reply and often the request log. Reader
 * parses replies and keeps surplus bytes for the next one on the same connection, while ReadAll
 * returns the raw bytes up to the close for cases about framing. The fixture starts a fresh server
 * per test and its Get opens a new connection for each request; a derived fixture adds a folder
 * tree on disk. The TLS and stop cases make their own servers, because they start them differently
 * or decide when they stop.
 */
#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "base/file_util.h"

namespace lorvan {
namespace {

namespace fs = std::filesystem;

// The client side is written on plain sockets, so a framing fault in the
// server cannot hide behind the same code reading it.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  // A failed connect leaves nothing for the caller to close; -1 is the sign to check.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{60, 0};  // a hung server fails the test instead of hanging it
  // After the time-out recv returns -1, which ReadAll and Reader treat as the end of the stream,
  // so the test goes on with what it has.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

void Send(int fd, const std::string& s) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the test program. A failed ASSERT leaves only this helper; the calling test is marked failed
  // but continues.
  ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(s.size()));
}

// Everything until the server closes.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  // Returns when the server closes, so it suits requests whose connection ends after the answer.
  // On a kept-alive one it would sit until the receive time-out.
  while ((n = recv(fd, buf, sizeof(buf), 0)) > 0)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// A status of 0 means no usable status line arrived. When a header name repeats, the map keeps the
// last value.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool complete = false;  // the body arrived whole
};

// Parses replies from a socket it does not own. One recv may bring more than one reply, so use the
// same Reader for the whole life of a connection; a new one would lose the buffered bytes.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // Splits at CR LF only, and drops the pair. When the stream ends first, the partial line stays
  // in buf_, where Rest can still return it.
  bool Line(std::string* line) {
    for (;;) {
      size_t p = buf_.find("\r\n");
      if (p != std::string::npos) {
        *line = buf_.substr(0, p);
        buf_.erase(0, p + 2);
        return true;
      }
      if (!More())
        return false;
    }
  }
  // All or nothing: on failure nothing is appended to out, and the bytes received so far stay in
  // buf_. Read relies on this to collect a body that was cut short.
  bool Bytes(size_t n, std::string* out) {
    while (buf_.size() < n) {
      if (!More())
        return false;
    }
    *out += buf_.substr(0, n);
    buf_.erase(0, n);
    return true;
  }
  std::string Rest() {
    while (More()) {
    }
    std::string r = buf_;
    buf_.clear();
    return r;
  }

  // One response; `head` for answers to HEAD (no body follows).
  Reply Read(bool head = false) {
    Reply r;
    std::string line;
    // "HTTP/1.1 200" is 12 characters: the code starts at index 9, after the version and a space,
    // and has 3 digits.
    if (!Line(&line) || line.size() < 12)
      return r;
    r.status = std::stoi(line.substr(9, 3));
    while (Line(&line) && !line.empty()) {
      // For "X-Extra: 1" the colon is at 7 and the first non-space after it at 9, giving "1" under
      // the key "x-extra".
      size_t c = line.find(':');
      std::string name = line.substr(0, c);
      for (char& ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      r.headers[name] = line.substr(line.find_first_not_of(' ', c + 1));
    }
    // These replies carry no body whatever their headers say; a HEAD answer still has a
    // Content-Length, and waiting for those bytes would block. An interim 100 also ends here,
    // leaving the final answer for the next Read.
    if (head || r.status < 200 || r.status == 204 || r.status == 304) {
      r.complete = true;
      return r;
    }
    if (r.headers["transfer-encoding"] == "chunked") {
      for (;;) {
        if (!Line(&line))
          return r;
        // Chunk sizes are hexadecimal, so "a" means 10 bytes.
        size_t size = std::stoul(line, nullptr, 16);
        if (size == 0) {
          // The zero chunk must be followed directly by the blank line for the body to count as
          // whole.
          r.complete = Line(&line) && line.empty();
          return r;
        }
        // The Line call takes the CR LF that closes the chunk's data, so the next pass starts at a
        // size line.
        if (!Bytes(size, &r.body) || !Line(&line))
          return r;
      }
    }
    if (r.headers.count("content-length")) {
      // When fewer bytes arrive than announced, complete stays false, but the part that did arrive
      // is still put in the body.
      r.complete = Bytes(std::stoul(r.headers["content-length"]), &r.body);
      if (!r.complete)
        r.body += Rest();
      return r;
    }
    // Without a length or chunks the close is what ends the body, so a cut cannot be told from a
    // proper end and complete is set either way.
    r.body = Rest();
    r.complete = true;
    return r;
  }

 private:
  bool More() {
    char b[4096];
    ssize_t n = recv(fd_, b, sizeof(b), 0);
    if (n <= 0)
      return false;
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

class HttpTestServerTest : public ::testing::Test {
 protected:
  // The server listens before the test body runs; if it cannot start, gtest skips the body.
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  // One request on a fresh connection.
  Reply Get(const std::string& target,
            const std::string& extra_headers = "",
            const std::string& method = "GET") {
    int fd = Connect(server_.port());
    EXPECT_GE(fd, 0);
    // extra_headers is pasted in as it is, so each header in it must bring its own CR LF.
    // Connection: close ends the exchange after one reply.
    Send(fd, method + " " + target +
                 " HTTP/1.1\r\nHost: " + server_.host_port() + "\r\n" +
                 extra_headers + "Connection: close\r\n\r\n");
    Reader reader(fd);
    // Read has to be told about HEAD, because the reply itself does not show that its body is left
    // out.
    Reply r = reader.Read(method == "HEAD");
    close(fd);
    return r;
  }

  HttpTestServer server_;
};

TEST_F(HttpTestServerTest, ListensOnLoopbackOnly) {
  EXPECT_GT(server_.port(), 0);
  EXPECT_EQ(server_.url("/a?b"),
            "http://127.0.0.1:" + std::to_string(server_.port()) + "/a?b");
  EXPECT_EQ(server_.url("x"), server_.url("/x"));
  int fd = Connect(server_.port());
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  getpeername(fd, reinterpret_cast<sockaddr*>(&local), &len);
  // INADDR_LOOPBACK is in host byte order, the socket address in network order, hence ntohl.
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
  close(fd);
}

TEST_F(HttpTestServerTest, ScriptedAnswerAndRequestLog) {
  HttpTestResponse resp = HttpTestResponse::Make(201, "created", "text/x-test");
  resp.headers.emplace_back("X-Extra", "1");
  server_.SetResponse("/api/items", resp);
  // Two routes share one path. The second matches only that exact target; other queries on the
  // path fall back to the first.
  server_.SetResponse("/api/items?special=1",
                      HttpTestResponse::Make(202, "special"));

  int fd = Connect(server_.port());
  // No route has this target with its query, so the answer comes from the plain path: 201.
  Send(fd,
       "POST /api/items?a=1&b=two HTTP/1.1\r\nHost: h\r\nX-Token: abc\r\n"
       "Content-Length: 11\r\nConnection: close\r\n\r\nhello world");
  Reply r = Reader(fd).Read();
  close(fd);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "created");
  EXPECT_EQ(r.headers["content-type"], "text/x-test");
  EXPECT_EQ(r.headers["x-extra"], "1");
  EXPECT_EQ(r.headers["content-length"], "7");

  EXPECT_EQ(Get("/api/items?special=1").status, 202);  // exact target first
  EXPECT_EQ(Get("/nothing/here").status, 404);

  // The POST, the special target and the 404 make three: a request is logged even when no route
  // answers it.
  ASSERT_TRUE(server_.WaitForRequests(3));
  std::vector<HttpTestRequest> log = server_.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/api/items?a=1&b=two");
  EXPECT_EQ(log[0].path, "/api/items");
  EXPECT_EQ(log[0].query, "a=1&b=two");
  EXPECT_EQ(log[0].version, "HTTP/1.1");
  EXPECT_EQ(log[0].Header("x-token"), "abc");
  // Index 1 follows Host: the list keeps the order and the spelling sent, while the Header lookup
  // above ignores case.
  EXPECT_EQ(log[0].headers[1],
            (std::pair<std::string, std::string>("X-Token", "abc")));
  EXPECT_EQ(log[0].body, "hello world");
  EXPECT_FALSE(log[0].HasHeader("Cookie"));
  EXPECT_EQ(server_.RequestsFor("/nothing/here").size(), 1u);
  server_.ClearRequests();
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(HttpTestServerTest, SingleRanges) {
  server_.SetResponse("/r", HttpTestResponse::Make(200, "0123456789"));
  // The body's ten bytes are numbered 0 to 9 and both ends of a range count, so 0-3 is four bytes.
  // "-3" asks for the last three, 7 to 9. Ends beyond the body are clamped: "-30" gives all of it,
  // 8-100 gives 8 and 9. A start at 10, or a suffix of zero bytes, selects nothing and gets 416.
  const struct {
    const char* range;
    int status;
    const char* content_range;
    const char* body;
  } kCases[] = {
      {"bytes=0-3", 206, "bytes 0-3/10", "0123"},
      {"bytes=4-", 206, "bytes 4-9/10", "456789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=-30", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=9-9", 206, "bytes 9-9/10", "9"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=-0", 416, "bytes */10", ""},
      // Not understood or several ranges: the whole body.
      {"bytes=5-2", 200, "", "0123456789"},
      {"bytes=0-1,3-4", 200, "", "0123456789"},
      {"items=0-1", 200, "", "0123456789"},
      {"bytes=x-1", 200, "", "0123456789"},
  };
  for (const auto& c : kCases) {
    Reply r = Get("/r", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range;
    // An absent header reads as "" through operator[], which is what the 200 rows expect.
    EXPECT_EQ(r.headers["content-range"], c.content_range) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.headers["content-length"], std::to_string(strlen(c.body)))
        << c.range;
  }
  EXPECT_EQ(Get("/r").headers["accept-ranges"], "bytes");

  HttpTestResponse no_ranges = HttpTestResponse::Make(200, "abc");
  no_ranges.ranges = false;
  server_.SetResponse("/plain", no_ranges);
  Reply r = Get("/plain", "Range: bytes=0-0\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "abc");
  // Ranges apply to 200 answers only.
  server_.SetResponse("/err", HttpTestResponse::Make(500, "oops"));
  // A partial answer would hold just "o"; the whole word shows that the range was ignored.
  EXPECT_EQ(Get("/err", "Range: bytes=0-0\r\n").body, "oops");
}

class HttpTestServerFilesTest : public HttpTestServerTest {
 protected:
  void SetUp() override {
    // The base starts the server; the folder can be added afterwards because routes may change
    // while it runs.
    HttpTestServerTest::SetUp();
    ASSERT_FALSE(temp_.path().empty());
    fs::create_directories(root_ / "www/sub dir");
    std::ofstream(root_ / "www/page.html") << "<p>hi</p>";
    // The data begins with a zero byte, so the length of 6 is given; as a plain C string it would
    // be empty.
    std::ofstream(root_ / "www/sub dir/data.bin", std::ios::binary)
        << std::string("\0\1\2\3\4\5", 6);
    std::ofstream(root_ / "www/sub dir/index.html") << "index";
    // This file lies beside the served folder, not in it, and the link made next points to it from
    // inside. Both are bait for the path test.
    std::ofstream(root_ / "secret.txt") << "secret";
    fs::create_symlink(root_ / "secret.txt", root_ / "www/link.txt");
    server_.ServeDirectory("/files", root_ / "www");
  }
  TempDir temp_{"http_files"};
  // Must stay below temp_: members are initialised in the order of declaration, and this one reads
  // the path of the other.
  const fs::path root_ = temp_.path();
};

TEST_F(HttpTestServerFilesTest, ServesFilesWithTypesRangesAndHead) {
  Reply r = Get("/files/page.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>hi</p>");
  EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");

  // The space is sent as %20 and has to be decoded to find the folder. The six bytes hold 0 to 5,
  // so range 2-3 returns the values 2 and 3.
  r = Get("/files/sub%20dir/data.bin", "Range: bytes=2-3\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, std::string("\2\3", 2));
  EXPECT_EQ(r.headers["content-range"], "bytes 2-3/6");
  EXPECT_EQ(r.headers["content-type"], "application/octet-stream");

  r = Get("/files/sub%20dir/", "", "GET");
  EXPECT_EQ(r.body, "index");

  r = Get("/files/page.html", "", "HEAD");
  EXPECT_EQ(r.status, 200);
  // The length of "<p>hi</p>" (3 + 2 + 4) is announced although no body follows.
  EXPECT_EQ(r.headers["content-length"], "9");
  EXPECT_EQ(r.body, "");

  EXPECT_EQ(Get("/files/page.html", "", "DELETE").status, 405);
}

TEST_F(HttpTestServerFilesTest, PathsCannotLeaveTheFolder) {
  // In turn: plain dot segments, the same with encoded dots, encoded slashes, a link that leads
  // outside, a missing file, an invalid escape, an encoded zero byte, and a path that begins with
  // the prefix's letters but does not go on with a slash.
  for (const char* target :
       {"/files/../secret.txt", "/files/%2e%2e/secret.txt",
        "/files/sub%20dir/..%2f..%2fsecret.txt", "/files/link.txt",
        "/files/missing.txt", "/files/bad%zz", "/files/a%00b",
        "/filessecret.txt"}) {
    Reply r = Get(target);
    EXPECT_EQ(r.status, 404) << target;
    // Also holds for the targets that contain the word themselves, so the 404 text must not repeat
    // the path.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
  }
}

TEST_F(HttpTestServerTest, ChunkedBodyIsFramedOnTheWire) {
  HttpTestResponse resp = HttpTestResponse::Make(200, "abcdefgh", "");
  resp.chunked = true;
  // Eight bytes in pieces of 3 give chunks of 3, 3 and 2, then the zero chunk.
  resp.chunk_size = 3;
  server_.SetResponse("/c", resp);
  int fd = Connect(server_.port());
  Send(fd, "GET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // Read raw, because Reader would remove the chunk framing that is checked here.
  std::string raw = ReadAll(fd);
  close(fd);
  std::string body = raw.substr(raw.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, "3\r\nabc\r\n3\r\ndef\r\n2\r\ngh\r\n0\r\n\r\n");
  EXPECT_NE(raw.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(raw.find("Content-Length"), std::string::npos);
}

TEST_F(HttpTestServerTest, CutsTheConnectionAfterNBodyBytes) {
  // The limit counts bytes on the wire after the headers. With chunks of 4, "4\r\n" is three bytes
  // and "0123" four, so a cut at 7 ends just after the data and one at 9 lets the closing CR LF
  // through as well.
  const struct {
    bool chunked;
    int64_t cut;
    const char* wire_body;
  } kCases[] = {
      {false, 0, ""},
      {false, 4, "0123"},
      {false, 10, "0123456789"},  // all of it, then closed
      {true, 7, "4\r\n0123"},
      {true, 9, "4\r\n0123\r\n"},
  };
  for (const auto& c : kCases) {
    HttpTestResponse resp = HttpTestResponse::Make(200, "0123456789", "");
    resp.chunked = c.chunked;
    resp.chunk_size = 4;
    resp.cut_after_body_bytes = c.cut;
    server_.SetResponse("/cut", resp);
    int fd = Connect(server_.port());
    // Keep-alive is asked for; the cut must close anyway.
    Send(fd, "GET /cut HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string raw = ReadAll(fd);
    close(fd);
    size_t end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(raw.substr(end + 4), c.wire_body) << c.cut;
    if (!c.chunked) {
      // The full length is announced even when fewer bytes follow, which is how a client can
      // notice the cut.
      EXPECT_NE(raw.find("Content-Length: 10\r\n"), std::string::npos);
    }
  }
}

TEST_F(HttpTestServerTest, RedirectsAndAnswerSequences) {
  server_.SetRedirect("/old", "/new", 301);
  // Leaves out the status, so the default of 302 applies. This client does not follow redirects,
  // so nothing has to listen at that address.
  server_.SetRedirect("/away", "http://127.0.0.1:1/x");
  Reply r = Get("/old");
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.headers["location"], "/new");
  r = Get("/away");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.headers["location"], "http://127.0.0.1:1/x");

  server_.SetResponses("/flaky", {HttpTestResponse::Make(503, "busy"),
                                  HttpTestResponse::Make(200, "one"),
                                  HttpTestResponse::Make(200, "two")});
  std::vector<std::string> bodies;
  // One request more than there are answers, to see the last one repeat.
  for (int i = 0; i < 4; ++i)
    bodies.push_back(Get("/flaky").body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"busy", "one", "two", "two"}));

  int calls = 0;
  // The handler runs on a serving thread. calls is read only after the replies have arrived, and
  // by then the handler has returned.
  server_.SetHandler("/echo", [&calls](const HttpTestRequest& req) {
    ++calls;
    return HttpTestResponse::Make(200, req.method + " " + req.query);
  });
  EXPECT_EQ(Get("/echo?q=1").body, "GET q=1");
  server_.SetDefaultHandler([](const HttpTestRequest& req) {
    return HttpTestResponse::Make(200, req.path);
  });
  EXPECT_EQ(Get("/any/thing").body, "/any/thing");
  // Still one: the request for /any/thing went to the default handler and not to this route.
  EXPECT_EQ(calls, 1);
}

TEST_F(HttpTestServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  server_.SetResponse("/k", HttpTestResponse::Make(200, "kept"));
  int fd = Connect(server_.port());
  // One Reader for the whole connection, since the two answers sent back to back below may arrive
  // in a single recv.
  Reader reader(fd);
  for (int i = 0; i < 3; ++i) {
    Send(fd, "GET /k HTTP/1.1\r\nHost: h\r\n\r\n");
    Reply r = reader.Read();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.body, "kept");
    // A kept-alive HTTP/1.1 answer carries no Connection header.
    EXPECT_EQ(r.headers.count("connection"), 0u);
  }
  // Two requests sent at once are answered in order.
  Send(fd,
       "GET /k?1 HTTP/1.1\r\nHost: h\r\n\r\n"
       "GET /missing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // "/k?1" has no route of its own and is answered through its path, "/k".
  EXPECT_EQ(reader.Read().status, 200);
  Reply last = reader.Read();
  EXPECT_EQ(last.status, 404);
  EXPECT_EQ(last.headers["connection"], "close");
  EXPECT_EQ(reader.Rest(), "");  // closed after the answer
  close(fd);

  // Three single requests plus the pair sent together.
  ASSERT_TRUE(server_.WaitForRequests(5));
  for (const HttpTestRequest& req : server_.Requests())
    EXPECT_EQ(req.connection, 1);
  EXPECT_EQ(server_.ConnectionCount(), 1);

  // HTTP/1.0 without keep-alive, and a server with keep-alive off, close.
  fd = Connect(server_.port());
  // HTTP/1.0 closes by default, so ReadAll ends although no Connection header was sent.
  Send(fd, "GET /k HTTP/1.0\r\n\r\n");
  std::string raw = ReadAll(fd);
  close(fd);
  EXPECT_NE(raw.find("\r\n\r\nkept"), std::string::npos);
  // Changed while the server runs, and seen by the connection opened next.
  server_.set_keep_alive(false);
  fd = Connect(server_.port());
  Send(fd, "GET /k HTTP/1.1\r\nHost: h\r\n\r\n");
  raw = ReadAll(fd);
  close(fd);
  EXPECT_NE(raw.find("Connection: close\r\n"), std::string::npos);
}

TEST_F(HttpTestServerTest, RequestBodiesChunkedAndWithExpectContinue) {
  server_.SetResponse("/up", HttpTestResponse::Make(200, "ok"));
  int fd = Connect(server_.port());
  // A chunk extension, a chunk holding one space, and a trailer. The connection stays open, so the
  // server has to consume the trailer to its blank line, or the next request would start in the
  // middle of it. The decoded body is "hello", " " and "world".
  Send(fd,
       "PUT /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;ext=1\r\nhello\r\n1\r\n \r\n5\r\nworld\r\n0\r\nX-Trailer: t\r\n\r\n");
  Reader reader(fd);
  EXPECT_EQ(reader.Read().body, "ok");
  Send(fd,
       "POST /up HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
       "Content-Length: 4\r\nConnection: close\r\n\r\n");
  // The body is held back until the interim 100 arrives. Read returns it as a reply of its own,
  // and the final answer follows once the data is sent.
  EXPECT_EQ(reader.Read().status, 100);
  Send(fd, "data");
  EXPECT_EQ(reader.Read().body, "ok");
  close(fd);
  ASSERT_TRUE(server_.WaitForRequests(2));
  EXPECT_EQ(server_.Requests()[0].body, "hello world");
  EXPECT_EQ(server_.Requests()[1].body, "data");
}

TEST_F(HttpTestServerTest, MalformedRequestsGet400) {
  // The faults in turn: a request line of one word, a protocol that is not HTTP, a header without
  // a colon, a negative length, and a chunk size that is not hexadecimal.
  for (const char* req :
       {"NONSENSE\r\n\r\n", "GET /x FTP/1.0\r\n\r\n",
        "GET /x HTTP/1.1\r\nno colon here\r\n\r\n",
        "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
    int fd = Connect(server_.port());
    Send(fd, req);
    std::string raw = ReadAll(fd);
    close(fd);
    // The first 12 characters reach to the end of the status code, so the reason phrase is not
    // fixed here.
    EXPECT_EQ(raw.substr(0, 12), "HTTP/1.1 400") << req;
  }
}

TEST_F(HttpTestServerTest, NoAnswerAndBodyUntilClose) {
  HttpTestResponse silent;
  silent.close_without_response = true;
  server_.SetResponse("/silent", silent);
  int fd = Connect(server_.port());
  Send(fd, "GET /silent HTTP/1.1\r\nHost: h\r\n\r\n");
  // The connection closes without a single byte, not even a status line.
  EXPECT_EQ(ReadAll(fd), "");
  close(fd);

  HttpTestResponse open_ended = HttpTestResponse::Make(200, "to the end", "");
  open_ended.until_close = true;
  server_.SetResponse("/open", open_ended);
  fd = Connect(server_.port());
  // Does not ask for a close; ReadAll returning the whole body shows that the server ends the
  // connection itself, as nothing else marks the end.
  Send(fd, "GET /open HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string raw = ReadAll(fd);
  close(fd);
  EXPECT_EQ(raw.find("Content-Length"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "to the end");
}

TEST_F(HttpTestServerTest, RawAnswerOwnsTheSocketAndTheHeadIsKeptAsSent) {
  HttpTestResponse raw;
  // Once this returns, the server closes the connection without adding anything, so the client
  // sees exactly these bytes.
  raw.raw = [](int fd, const HttpTestRequest& request) {
    // Not HTTP at all, then a cut: the test speaks for the server.
    WriteFully(fd, "garbage for " + request.target);
  };
  server_.SetResponse("/raw", raw);
  int fd = Connect(server_.port());
  // Mixes a bare LF with CR LF and has extra spaces around a value. The log must keep the head
  // byte for byte, while Header gives the trimmed value.
  const std::string head =
      "GET /raw?q=1 HTTP/1.1\r\nHost: h\nX-Odd:  spaced \r\n\r\n";
  Send(fd, head);
  EXPECT_EQ(ReadAll(fd), "garbage for /raw?q=1");
  close(fd);
  ASSERT_TRUE(server_.WaitForRequests(1));
  HttpTestRequest logged = server_.Requests()[0];
  EXPECT_EQ(logged.head, head);
  EXPECT_EQ(logged.Header("X-Odd"), "spaced");
}

TEST(HttpTestServerTls, ServesOverTlsWithAFreshSelfSignedCertificate) {
  HttpTestServer server;
  ASSERT_TRUE(server.StartTls());
  server.SetResponse("/s", HttpTestResponse::Make(200, "secret"));
  EXPECT_EQ(server.url("/s").rfind("https://127.0.0.1:", 0), 0u);

  // A plain request on the TLS port gets no HTTP answer.
  int fd = Connect(server.port());
  // These bytes are no TLS greeting, so the handshake fails, the request is not served and the
  // count stays at 0.
  Send(fd, "GET /s HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(ReadAll(fd).find("secret"), std::string::npos);
  close(fd);
  EXPECT_EQ(server.TlsHandshakeCount(), 0);

  // A client that does not verify completes the handshake and is answered;
  // one that verifies refuses the certificate.
  for (bool verify : {false, true}) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    // With SSL_VERIFY_PEER a certificate that chains to no trusted root makes SSL_connect fail;
    // with SSL_VERIFY_NONE the handshake goes through.
    SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                       nullptr);
    fd = Connect(server.port());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string got;
    if (SSL_connect(ssl) == 1) {
      const std::string req =
          "GET /s HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
      SSL_write(ssl, req.data(), static_cast<int>(req.size()));
      char buf[4096];
      int n;
      while ((n = SSL_read(ssl, buf, sizeof(buf))) > 0)
        got.append(buf, static_cast<size_t>(n));
    }
    // SSL_set_fd does not hand over the descriptor, so it still needs its own close below.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    if (verify) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
      EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "secret");
    }
  }
  ASSERT_TRUE(server.WaitForRequests(1));
  // The verifying client gives up before it finishes its side of the handshake, so only the other
  // one is counted, and only that one sent a request.
  EXPECT_EQ(server.TlsHandshakeCount(), 1);
  EXPECT_EQ(server.Requests()[0].path, "/s");
}

// Stop() must end pauses at once: tests that exercise client time-outs stop
// the server while it is still "waiting".
TEST(HttpTestServerStop, CancelsPausesBeforeHeadersAndBetweenChunks) {
  for (bool between_chunks : {false, true}) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    HttpTestResponse slow = HttpTestResponse::Make(200, "first|second", "");
    if (between_chunks) {
      // "first|" is six bytes, so the body splits into "first|" and "second", with the long pause
      // between them.
      slow.chunk_size = 6;
      slow.delay_between_chunks = std::chrono::hours(24);
    } else {
      slow.delay_before_headers = std::chrono::hours(24);
    }
    server.SetResponse("/slow", slow);
    int fd = Connect(server.port());
    Send(fd, "GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
    // The request is logged before any pause begins, so this returns although the answer is a day
    // away. Should Stop run before the pause is entered, Pause sees the flag at once and does not
    // wait.
    ASSERT_TRUE(server.WaitForRequests(1));
    std::string got;
    if (between_chunks) {
      // The first piece arrives; the rest waits.
      while (got.find("first|") == std::string::npos) {
        char b[256];
        ssize_t n = recv(fd, b, sizeof(b), 0);
        ASSERT_GT(n, 0);
        got.append(b, static_cast<size_t>(n));
      }
    }
    // Run on another thread so that the time it takes can be checked: 30 seconds is far less than
    // the 24-hour pause it has to break off.
    auto stopped = std::async(std::launch::async, [&server] { server.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)),
              std::future_status::ready);
    got += ReadAll(fd);
    close(fd);
    EXPECT_EQ(got.find("second"), std::string::npos);
    if (!between_chunks) {
      // The pause came before the headers, so not even a status line may have been written.
      EXPECT_EQ(got, "");
    }
  }
}

TEST(HttpTestServerStop, StopsWithIdleConnectionsAndRestarts) {
  HttpTestServer server;
  ASSERT_TRUE(server.Start());
  int idle = Connect(server.port());  // never sends anything
  ASSERT_GE(idle, 0);
  server.Stop();
  // The silent client sees a plain end of stream: Stop does not wait for a request to arrive.
  EXPECT_EQ(ReadAll(idle), "");
  close(idle);
  server.Stop();  // twice is fine
  // The restart picks its port anew, so port() is asked again for the next connection.
  ASSERT_TRUE(server.Start());
  server.SetResponse("/x", HttpTestResponse::Make(200, "again"));
  int fd = Connect(server.port());
  Send(fd, "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(ReadAll(fd).find("again"), std::string::npos);
  close(fd);
}

}  // namespace
}  // namespace lorvan
