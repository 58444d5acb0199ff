// What the test server's source files share: the header helpers, the
// limits of a request, the TLS set-up and one accepted connection.
#ifndef LORVAN_BASE_TESTING_HTTP_TEST_SERVER_INTERNAL_H_
#define LORVAN_BASE_TESTING_HTTP_TEST_SERVER_INTERNAL_H_

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "base/testing/http_test_server.h"

namespace lorvan {
namespace http_test_internal {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 256u * 1024 * 1024;

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Header lines may still end in CR LF.
std::string_view TrimLine(std::string_view s);
bool HasHeader(const HttpTestHeaders& headers, std::string_view name);
// True when the comma-separated header value holds `token` (any case).
bool HeaderHasToken(std::string_view value, std::string_view token);
bool ParseUnsigned(std::string_view s, uint64_t* out);

// An SSL_CTX with a fresh self-signed certificate for 127.0.0.1.
SSL_CTX* NewSelfSignedContext();
// The server side of a handshake on `fd`: the session, or null when it
// failed. Blocks SIGPIPE on the calling thread.
SSL* AcceptTls(SSL_CTX* ctx, int fd);

}  // namespace http_test_internal

struct HttpTestServer::Connection {
  int id = 0;
  int fd = -1;         // closed (and set to -1) under mu_ by the serving thread
  SSL* ssl = nullptr;  // under TLS, once the handshake is done
  std::thread thread;
  std::atomic<bool> done{false};
  std::string buffer;  // bytes received but not yet consumed

  // Reads more bytes; false on end of stream or error.
  bool Fill();
  // One line ending in LF (CR stripped) into `line`; the line as received
  // is appended to `raw` when given.
  bool ReadLine(std::string* line, size_t limit, std::string* raw = nullptr);
  bool ReadBytes(size_t n, std::string* out);
};

}  // namespace lorvan

#endif  // LORVAN_BASE_TESTING_HTTP_TEST_SERVER_INTERNAL_H_
