// A scripted HTTP/1.1 server for tests. It listens on 127.0.0.1 only, on a
// port the system picks, and answers from its own threads: static files from
// a folder, scripted answers per path (status, headers, body), single byte
// ranges, redirects, chunked bodies, pauses, cut connections. Every request
// is logged so tests can check what a client sent (a malformed request gets
// 400 and is not logged). An answer can instead hand the connection to the
// test (raw bytes, cuts, stalls), and the server can speak TLS with a
// certificate made when it starts.
//
//   HttpTestServer server;
//   ASSERT_TRUE(server.Start());
//   server.SetResponse("/conf",
//                      HttpTestResponse::Make(200, "{}", "application/json"));
//   Fetch(server.url("/conf?x=1"));
//   ASSERT_TRUE(server.WaitForRequests(1));
//   EXPECT_EQ(server.Requests()[0].query, "x=1");
#ifndef LORVAN_BASE_TESTING_HTTP_TEST_SERVER_H_
#define LORVAN_BASE_TESTING_HTTP_TEST_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lorvan {

using HttpTestHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct HttpTestRequest {
  int connection = 0;   // 1-based; requests on a kept-alive connection share it
  std::string method;   // "GET"
  std::string target;   // as sent: path with query, "/a/b?x=1"
  std::string path;     // target up to '?'
  std::string query;    // after '?' (without it); "" when none
  std::string version;  // "HTTP/1.1"
  HttpTestHeaders headers;  // as sent, in order
  std::string body;         // de-chunked when sent chunked
  // The request line and headers as received, CRLFs and the blank line
  // that ends them included.
  std::string head;

  // First value of the header `name` (any case); "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// A scripted answer.
struct HttpTestResponse {
  // Writes the answer itself on the accepted socket (the TCP socket, below
  // TLS on a TLS server): raw bytes, pauses, cuts. The server writes nothing
  // for this request and closes the connection when it returns; every other
  // field is ignored.
  using RawWriter = std::function<void(int fd, const HttpTestRequest&)>;
  RawWriter raw;

  int status = 200;
  std::string reason;  // empty: the usual phrase for `status`
  // Sent as given. Content-Length is added unless present here (so a test
  // can send a wrong one), and unless `chunked` or `until_close`.
  HttpTestHeaders headers;
  std::string body;

  // Transfer-Encoding: chunked.
  bool chunked = false;
  // The body goes out in pieces of this many bytes (each its own chunk when
  // chunked); 0 sends it in one piece.
  size_t chunk_size = 0;
  // Pauses, by waiting; Stop() cuts them short. A very long delay (such as
  // std::chrono::hours(24)) effectively means "until the server stops".
  std::chrono::milliseconds delay_before_headers{0};
  std::chrono::milliseconds delay_between_chunks{0};
  // Closes the connection once this many bytes following the header block
  // have been written (chunk framing included); -1 never cuts. 0 sends the
  // headers only.
  int64_t cut_after_body_bytes = -1;
  // Closes the connection without writing anything.
  bool close_without_response = false;
  // Honours a single "Range: bytes=..." on a 200 answer with 206 and
  // Content-Range (416 when unsatisfiable). Several ranges are ignored (the
  // whole body is sent), as HTTP allows.
  bool ranges = true;
  // No Content-Length: the body ends when the connection closes.
  bool until_close = false;
  // Closes the connection after this answer (no keep-alive).
  bool close = false;

  // A plain answer with a body and, when not empty, a Content-Type.
  static HttpTestResponse Make(int status,
                               std::string body,
                               std::string content_type = "text/plain");
};

class HttpTestServer {
 public:
  using Handler = std::function<HttpTestResponse(const HttpTestRequest&)>;

  HttpTestServer();
  ~HttpTestServer();  // stops
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Binds 127.0.0.1 on a free port and starts serving. False on failure.
  bool Start();
  // As Start, speaking TLS only, with a self-signed certificate for
  // 127.0.0.1 made now (so a client that verifies refuses it).
  bool StartTls();
  // Cancels pauses, closes every connection and joins the threads. Safe to
  // call twice.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://" under TLS) followed by `path` (a
  // '/' is put in front when missing).
  std::string url(std::string_view path = "/") const;
  // "127.0.0.1:<port>", for host settings.
  std::string host_port() const;

  // Answers are looked up in this order: the exact target (with query), the
  // path, the longest static-folder prefix, the default handler; else 404.
  // All may be changed while the server runs.
  void SetResponse(const std::string& path_or_target,
                   HttpTestResponse response);
  // Answers with each response in turn; the last one repeats.
  void SetResponses(const std::string& path_or_target,
                    std::vector<HttpTestResponse> responses);
  void SetHandler(const std::string& path_or_target, Handler handler);
  void SetDefaultHandler(Handler handler);
  // An answer with `status` and "Location: location".
  void SetRedirect(const std::string& path_or_target,
                   const std::string& location,
                   int status = 302);
  // Serves the files under `dir` for paths beginning with `url_prefix`
  // ("/" for all): GET and HEAD, ranges, a Content-Type by extension,
  // index.html for a folder. Paths that would leave `dir` answer 404.
  // `options` (its status, headers and body ignored) adds pauses, chunking
  // or cuts to every file answer.
  void ServeDirectory(const std::string& url_prefix,
                      const std::filesystem::path& dir,
                      HttpTestResponse options = {});
  // Keep-alive is on by default (HTTP/1.1 rules: "Connection: close" or
  // HTTP/1.0 without "keep-alive" end the connection).
  void set_keep_alive(bool on) { keep_alive_ = on; }

  // The request log.
  std::vector<HttpTestRequest> Requests() const;
  size_t RequestCount() const;
  // The logged requests whose path is `path`.
  std::vector<HttpTestRequest> RequestsFor(std::string_view path) const;
  // Waits until at least `n` requests have been logged (or the time is up).
  bool WaitForRequests(
      size_t n,
      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  void ClearRequests();
  // Connections accepted so far.
  int ConnectionCount() const;
  // TLS handshakes completed so far.
  int TlsHandshakeCount() const;

  // The standard reason phrase of `status` ("Unknown" when none).
  static const char* ReasonPhrase(int status);

 private:
  struct Connection;
  struct Route {
    std::vector<HttpTestResponse> responses;
    size_t next = 0;
    Handler handler;
  };
  struct Folder {
    std::string prefix;
    std::filesystem::path dir;
    HttpTestResponse options;
  };

  void AcceptLoop();
  void Serve(Connection* c);
  // Reads one request; false when the connection is to end (a malformed
  // request has had its 400 or 431).
  bool ReadRequest(Connection* c, HttpTestRequest* request);
  // Writes the answer; false when the connection is to end.
  bool Respond(Connection* c,
               const HttpTestRequest& request,
               HttpTestResponse response);
  // Waits up to `d`; false when the server is stopping.
  bool Pause(std::chrono::milliseconds d);
  HttpTestResponse Answer(const HttpTestRequest& request);
  bool AnswerFromFolder(const HttpTestRequest& request, HttpTestResponse* out);
  void ReapFinished();
  // Writes all of `data` on the connection (through TLS when on).
  bool Send(Connection* c, std::string_view data);

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> keep_alive_{true};
  // An SSL_CTX while serving TLS.
  void* tls_ = nullptr;
  std::thread accept_thread_;

  // Guards everything below.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  bool started_ = false;
  std::map<std::string, Route> routes_;
  std::vector<Folder> folders_;
  Handler default_handler_;
  std::vector<HttpTestRequest> log_;
  std::vector<std::unique_ptr<Connection>> connections_;
  int connection_count_ = 0;
  int tls_handshakes_ = 0;
};

}  // namespace lorvan

#endif  // LORVAN_BASE_TESTING_HTTP_TEST_SERVER_H_
