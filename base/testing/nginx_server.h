// Debian's nginx started for a test: serves a folder on 127.0.0.1 at a free
// port, plain or over TLS, with its own configuration, pid file, logs and
// temp folders in a private prefix, as one process in the foreground that
// the test owns and stops by its pid (never the system service).
//
//   NginxServer nginx;
//   ASSERT_TRUE(nginx.Start(dir)) << nginx.error();
//   Fetch(nginx.url("/file.zip"));
#ifndef LORVAN_BASE_TESTING_NGINX_SERVER_H_
#define LORVAN_BASE_TESTING_NGINX_SERVER_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "base/spawn.h"

namespace lorvan {

class NginxServer {
 public:
  NginxServer() = default;
  ~NginxServer();  // stops
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // True when nginx is installed.
  static bool Available();

  // Serves `root` (read-only: GET, HEAD, byte ranges). `extra` goes into
  // the server block as it is. Returns once nginx listens.
  bool Start(const std::filesystem::path& root, const std::string& extra = "");
  // The same over TLS with a PEM certificate (chain) and key; url() then
  // gives "https://".
  bool StartTls(const std::filesystem::path& root,
                const std::filesystem::path& cert,
                const std::filesystem::path& key,
                const std::string& extra = "");
  void Stop();

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  const std::string& error() const { return error_; }

 private:
  bool StartOnce(const std::filesystem::path& root, const std::string& extra);

  std::filesystem::path prefix_;
  std::filesystem::path cert_;  // empty: plain HTTP
  std::filesystem::path key_;
  ChildProcess nginx_;
  int port_ = 0;
  std::string error_;
};

}  // namespace lorvan

#endif  // LORVAN_BASE_TESTING_NGINX_SERVER_H_
