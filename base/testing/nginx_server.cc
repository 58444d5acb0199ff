/*
 * Runs nginx as a child process of the test, from a configuration written anew for each attempt.
 * Start() and StartTls() differ only in whether cert_ and key_ are filled; both then call
 * StartOnce() up to five times. StartOnce() first clears what an earlier run left, makes a new
 * prefix folder, picks a port, spawns nginx and waits for its pid file. Stop() ends the process
 * and then deletes the prefix, so whatever is needed from the logs has to be read before it.
 */
#include "base/testing/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "base/spawn.h"

namespace lorvan {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// Binding to port 0 lets the kernel choose an unused port, which getsockname() then reads back.
// The socket is closed again so that nginx can bind the port itself; 0 is returned on failure.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

NginxServer::~NginxServer() {
  Stop();
}

bool NginxServer::Available() {
  return access(kNginx, X_OK) == 0;
}

std::string NginxServer::url(std::string_view path) const {
  std::string p(path);
  if (p.empty() || p[0] != '/')
    p.insert(0, "/");
  return (cert_.empty() ? "http" : "https") + std::string("://127.0.0.1:") +
         std::to_string(port_) + p;
}

bool NginxServer::StartTls(const fs::path& root,
                           const fs::path& cert,
                           const fs::path& key,
                           const std::string& extra) {
  // Made absolute because nginx resolves relative names against its own folders, not the test's
  // working directory.
  cert_ = fs::absolute(cert);
  key_ = fs::absolute(key);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StartOnce(root, extra))
      return true;
  }
  return false;
}

bool NginxServer::Start(const fs::path& root, const std::string& extra) {
  // An object that served TLS before goes back to plain HTTP, since an empty cert_ is what selects
  // it.
  cert_.clear();
  key_.clear();
  // The free port may be taken between the probe and nginx's bind.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StartOnce(root, extra))
      return true;
  }
  return false;
}

bool NginxServer::StartOnce(const fs::path& root, const std::string& extra) {
  // Ends the child and removes the folder of an earlier run or failed attempt before prefix_ is
  // overwritten.
  Stop();
  char tmpl[] = "/tmp/lorvan-nginx-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return false;
  }
  prefix_ = tmpl;
  port_ = FreePort();
  const fs::path conf = prefix_ / "nginx.conf";
  const fs::path pid_file = prefix_ / "nginx.pid";
  {
    // The inner scope closes the stream, so the whole configuration is on disk before nginx is
    // spawned.
    std::ofstream out(conf);
    const std::string p = prefix_.string();
    // Without a daemon fork or a master process, the spawned pid is the server itself, the one
    // Stop() has to end.
    out << "daemon off;\nmaster_process off;\n"
        << "pid " << pid_file.string() << ";\n"
        << "error_log " << p << "/error.log warn;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n  access_log off;\n  sendfile on;\n"
        << "  default_type application/octet-stream;\n"
        << "  client_body_temp_path " << p << "/body;\n"
        << "  proxy_temp_path " << p << "/proxy;\n"
        << "  fastcgi_temp_path " << p << "/fastcgi;\n"
        << "  uwsgi_temp_path " << p << "/uwsgi;\n"
        << "  scgi_temp_path " << p << "/scgi;\n"
        << "  server {\n    listen 127.0.0.1:" << port_
        << (cert_.empty() ? "" : " ssl") << ";\n";
    if (!cert_.empty()) {
      out << "    ssl_certificate " << cert_.string() << ";\n"
          << "    ssl_certificate_key " << key_.string() << ";\n";
    }
    out << "    root " << fs::absolute(root).string() << ";\n"
        << "    " << extra << "\n"
        << "    location / { }\n  }\n}\n";
  }
  // nginx writes its pid file once it listens; wait for that event.
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch is in place before the spawn, so the pid file cannot be written unnoticed in
  // between.
  if (watch < 0 || inotify_add_watch(watch, prefix_.c_str(),
                                     IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    if (watch >= 0)
      close(watch);
    error_ = "inotify failed";
    return false;
  }
  SpawnOptions options;
  options.end_with_parent = true;
  options.search_path = false;
  // Output is dropped because messages are taken from error.log; "-e" names that log even for
  // errors met before the configuration is read.
  options.fds = {{1, kSpawnDevNull}, {2, kSpawnDevNull}};
  SpawnResult started =
      Spawn({kNginx, "-p", prefix_.string(), "-e",
             (prefix_ / "error.log").string(), "-c", conf.string()},
            options);
  if (!started.started) {
    close(watch);
    error_ = "nginx did not start";
    return false;
  }
  nginx_ = ChildProcess(started.pid);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    // A child that has already exited, for instance because its port was taken, ends the wait at
    // once instead of after 30 seconds.
    if (nginx_.TryWait())
      break;
    pollfd pfd{watch, POLLIN, 0};
    poll(&pfd, 1, 100);  // also looks at the child again now and then
    char events[4096];
    // Empties the queue so the next poll() sleeps again; the descriptor is non-blocking, so read()
    // fails once nothing is left. The events only wake the loop, and the pid file itself decides.
    while (read(watch, events, sizeof events) > 0) {
    }
    // The file exists for a moment before the pid is in it, hence the size check.
    ready = fs::exists(pid_file) && fs::file_size(pid_file) > 0;
  }
  close(watch);
  if (!ready) {
    // Read before Stop(), which deletes the log along with the prefix.
    std::ifstream log(prefix_ / "error.log");
    error_.assign(std::istreambuf_iterator<char>(log), {});
    if (error_.empty())
      error_ = "nginx did not come up";
    Stop();
    return false;
  }
  return true;
}

void NginxServer::Stop() {
  // The process ends before its folder is removed, so it cannot write there during the removal.
  // Calling this again is fine: an empty prefix_ skips the removal.
  nginx_.Terminate(std::chrono::seconds(10));
  nginx_ = ChildProcess();
  if (!prefix_.empty()) {
    std::error_code ec;
    // The error_code form reports failure without throwing, which matters because the destructor
    // comes through here.
    fs::remove_all(prefix_, ec);
    prefix_.clear();
  }
}

}  // namespace lorvan
