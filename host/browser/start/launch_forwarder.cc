/*
 * Passes launch URLs from a second start to the client already running, over a Unix stream socket,
 * and takes the file lock that one process at a time can hold. The sender opens a connection for
 * each URL, writes it and waits for the byte '1'. Listen binds the socket and starts a thread in
 * Run, which gives each accepted connection to Serve; Serve reads to the end of input and calls
 * on_url_ before it acknowledges. Stop wakes the thread through a pipe and joins it before closing
 * the descriptors it polls.
 */
#include "host/browser/start/launch_forwarder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/scoped_fd.h"
#include "base/xdg_dirs.h"

namespace client {

namespace {

// Bound for one hand-over, so a stuck peer cannot hold either side.
constexpr int kIoTimeoutSeconds = 5;

bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // sun_path holds 108 bytes on Linux, so 107 is the longest path taken; the last byte stays zero
  // from the memset.
  if (path.empty() || path.size() >= sizeof(address->sun_path))
    return false;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

void SetIoTimeout(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

lorvan::ScopedFd Connect(const std::string& path, int* error) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) {
    *error = ENAMETOOLONG;
    return {};
  }
  lorvan::ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    *error = errno;
    return {};
  }
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address),
              sizeof(address)) != 0) {
    *error = errno;
    return {};
  }
  return fd;
}

bool SendOne(const std::string& path, const std::string& url) {
  int error = 0;
  lorvan::ScopedFd fd = Connect(path, &error);
  if (!fd)
    return false;
  SetIoTimeout(fd.get());
  // Shutting down the writing half marks the end of the URL, which has no length or terminator;
  // without it Serve would read on until its timeout.
  bool ok =
      lorvan::WriteFully(fd.get(), url) && shutdown(fd.get(), SHUT_WR) == 0;
  char ack = 0;
  return ok && recv(fd.get(), &ack, 1, 0) == 1 && ack == '1';
}

}  // namespace

namespace {

// A folder only the user can use: a real folder (not a link), the user's,
// mode 0700.
bool IsUsersOwnFolder(const std::string& dir) {
  struct stat st;
  // lstat sees a link itself, so a link to a private folder fails. The mask takes in the setuid,
  // setgid and sticky bits: 0500, 0755 and 01700 all fail.
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == geteuid() && (st.st_mode & 07777) == 0700;
}

// `dir`, made when missing, when it is the user's own folder.
bool OwnFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  return IsUsersOwnFolder(dir);
}

// A refused XDG_RUNTIME_DIR leads straight to the cache folder, not to /tmp, which is tried only
// when the variable is unset, empty or relative. Returns an empty string when no folder will do.
std::string RuntimeFolder(std::string* note) {
  std::vector<std::string> passed;
  std::string found;
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (v && v[0] == '/') {
    if (IsUsersOwnFolder(v))
      found = v;
    else
      passed.push_back(v);
  } else {
    const std::string tmp = "/tmp/lorvan-runtime-" + std::to_string(geteuid());
    if (OwnFolder(tmp))
      found = tmp;
    else
      passed.push_back(tmp);
  }
  if (found.empty()) {
    const std::string cache = (lorvan::CacheHome() / "Lorvan").string();
    const std::string run = cache + "/run";
    if ((mkdir(cache.c_str(), 0700) == 0 || errno == EEXIST) && OwnFolder(run))
      found = run;
    else
      passed.push_back(run);
  }
  if (note) {
    note->clear();
    for (const std::string& dir : passed) {
      // XDG_RUNTIME_DIR may itself name the cache folder: missing at first, it is passed over,
      // then made and found, so there is nothing to report.
      if (dir == found)
        continue;
      *note += (note->empty() ? "" : ", ") + dir;
    }
    if (!note->empty()) {
      *note = "the runtime folder " + *note +
              " is not the user's own private folder (mode 0700)" +
              (found.empty() ? "" : "; using " + found + " instead");
    }
  }
  return found;
}

}  // namespace

std::string LaunchForwarder::DefaultSocketPath(std::string* note) {
  const std::string folder = RuntimeFolder(note);
  return folder.empty() ? std::string() : folder + "/lorvan-launch.sock";
}

bool LaunchForwarder::ClientIsRunning(const std::string& socket_path) {
  int error = 0;
  // Connected and closed at once: the client reads an empty hand-over,
  // which it ignores.
  return static_cast<bool>(Connect(socket_path, &error));
}

// `held` is written only on kTaken. The lock belongs to the open file and goes when its last
// descriptor closes, also by the process's death; the lock file stays on disk.
LaunchForwarder::LockResult LaunchForwarder::TakeInstanceLock(
    const std::string& socket_path,
    lorvan::ScopedFd* held,
    std::string* error) {
  const std::string path = socket_path.empty() ? "(no private runtime folder)"
                                               : socket_path + ".lock";
  auto unavailable = [&](const std::string& why) {
    if (error)
      *error = "the one-client lock " + path + " cannot be had: " + why;
    return LockResult::kUnavailable;
  };
  if (socket_path.empty())
    return unavailable("the user has no private folder for it");
  lorvan::ScopedFd fd(
      open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
           0600));
  if (!fd) {
    return unavailable(errno == ELOOP ? std::string("it is a symbolic link")
                                      : std::strerror(errno));
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return unavailable("it is not a regular file");
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return LockResult::kHeld;
    return unavailable(std::strerror(errno));
  }
  *held = std::move(fd);
  return LockResult::kTaken;
}

bool LaunchForwarder::ForwardToRunningClient(
    const std::string& socket_path,
    const std::vector<std::string>& urls) {
  if (urls.empty())
    return false;
  // Stops at the first URL not acknowledged; those before it have been delivered by then.
  for (const std::string& url : urls) {
    if (!SendOne(socket_path, url))
      return false;
  }
  return true;
}

LaunchForwarder::LaunchForwarder() = default;

LaunchForwarder::~LaunchForwarder() {
  Stop();
}

bool LaunchForwarder::Listen(const std::string& socket_path,
                             std::function<void(const std::string&)> on_url) {
  if (listen_fd_ >= 0)
    return false;
  sockaddr_un address;
  if (!FillAddress(socket_path, &address))
    return false;
  int error = 0;
  if (Connect(socket_path, &error))
    return false;  // another client is listening
  struct stat st;
  // Nobody answered, so a socket here is a leftover, and bind would fail with EADDRINUSE while it
  // exists. Anything else is left in place.
  if (lstat(socket_path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return false;
    unlink(socket_path.c_str());
  }
  lorvan::ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd)
    return false;
  // Owner-only from its creation on.
  mode_t old_mask = umask(0177);
  // bind makes the socket file with mode 0777 less the mask: 0777 & ~0177 = 0600.
  int bound =
      bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
  umask(old_mask);
  if (bound != 0 || listen(fd.get(), 8) != 0 ||
      pipe2(wake_fds_, O_CLOEXEC) != 0)
    return false;
  listen_fd_ = fd.release();
  socket_path_ = socket_path;
  on_url_ = std::move(on_url);
  // The thread reads listen_fd_, wake_fds_ and on_url_ without a lock, so they are set before it
  // starts and stay unchanged until Stop has joined it.
  thread_ = std::thread(&LaunchForwarder::Run, this);
  return true;
}

// Must not be called from on_url_: the listener's thread would join itself. A second call finds
// listen_fd_ at -1 and does nothing.
void LaunchForwarder::Stop() {
  if (listen_fd_ < 0)
    return;
  char wake = 0;
  if (write(wake_fds_[1], &wake, 1) < 0) {
    // The listener also ends when the pipe closes below.
  }
  if (thread_.joinable())
    thread_.join();
  close(listen_fd_);
  close(wake_fds_[0]);
  close(wake_fds_[1]);
  listen_fd_ = -1;
  wake_fds_[0] = wake_fds_[1] = -1;
  unlink(socket_path_.c_str());
}

void LaunchForwarder::Run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    // The wake pipe is looked at before the listener, so Stop is obeyed even while connections
    // wait.
    if (n < 0 || fds[1].revents)
      return;
    if (!(fds[0].revents & POLLIN))
      continue;
    lorvan::ScopedFd connection(
        accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection)
      Serve(connection.get());
  }
}

void LaunchForwarder::Serve(int connection) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      peer.uid != geteuid())
    return;
  SetIoTimeout(connection);
  std::string url;
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(connection, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return;
    if (n == 0)
      break;
    url.append(buffer, static_cast<size_t>(n));
    // Checked after each append: 65536 bytes are still taken, 65537 are dropped without an answer.
    if (url.size() > kMaxUrlLength)
      return;
  }
  if (url.empty())
    return;
  // A slow handler delays the acknowledgement, and the sender's recv gives up after 5 seconds.
  on_url_(url);
  lorvan::WriteFully(connection, "1");
}

}  // namespace client
