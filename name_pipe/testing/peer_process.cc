/*
 * Runs a helper program as a child and talks to it over two pipes, one text line at a time. Start
 * has to succeed first, since it sets the descriptors that Send writes and ReadLine polls. Bytes
 * read past a newline stay in pending_ for the next ReadLine; WaitFor loops over ReadLine, so both
 * consume the same stream in order.
 */
#include "name_pipe/testing/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/scoped_fd.h"
#include "base/spawn.h"
#include "name_pipe/testing/peer_common.h"

namespace name_pipe_testing {

std::string FramePipeServerProgram() {
  return NAME_PIPE_FRAME_PIPE_SERVER;
}

std::string BoardDataClientProgram() {
  return NAME_PIPE_BOARD_DATA_CLIENT;
}

PeerProcess::~PeerProcess() {
  if (in_ >= 0)
    close(in_);
  if (child_.running()) {
    child_.Signal(SIGKILL);
    child_.Wait();
  }
  if (out_ >= 0)
    close(out_);
}

bool PeerProcess::Start(const std::vector<std::string>& argv, int pass_fd) {
  // A peer that has ended makes Send fail instead of ending us.
  signal(SIGPIPE, SIG_IGN);
  int to_child[2], from_child[2];
  // Close-on-exec keeps our ends out of the child: with its own copy of to_child[1] it would never
  // see end of input.
  if (pipe2(to_child, O_CLOEXEC) != 0)
    return false;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }
  // The child's ends are closed here on return; an open from_child[1] in this process would keep
  // ReadLine from ever seeing end of output.
  lorvan::ScopedFd child_in(to_child[0]), child_out(from_child[1]);
  lorvan::SpawnOptions options;
  options.search_path = false;
  options.end_with_parent = true;
  options.fds = {{0, child_in.get()}, {1, child_out.get()}};
  if (pass_fd >= 0)
    options.fds.push_back({3, pass_fd});
  lorvan::SpawnResult started = lorvan::Spawn(argv, options);
  if (!started.started) {
    close(to_child[1]);
    close(from_child[0]);
    return false;
  }
  child_ = lorvan::ChildProcess(started.pid);
  in_ = to_child[1];
  out_ = from_child[0];
  return true;
}

bool PeerProcess::Send(const std::string& command) {
  std::string line = command + "\n";
  return peer::WriteAll(in_, line.data(), line.size());
}

bool PeerProcess::ReadLine(std::string* line, std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      *line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Checked after the search, so a line already in pending_ is returned even with a bound of
    // zero.
    if (left.count() <= 0 || out_ < 0)
      return false;
    struct pollfd fd = {out_, POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return false;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    pending_.append(chunk, n);
  }
}

bool PeerProcess::WaitFor(const std::string& prefix,
                          std::string* line,
                          std::vector<std::string>* before,
                          std::chrono::milliseconds bound) {
  // One deadline covers all the lines: with 30 s and a first line after 10 s, the next ReadLine
  // gets about 20 s.
  auto end = std::chrono::steady_clock::now() + bound;
  std::string next;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (!ReadLine(&next, left))
      return false;
    if (next.compare(0, prefix.size(), prefix) == 0) {
      if (line)
        *line = next;
      return true;
    }
    if (before)
      before->push_back(next);
  }
}

// Blocks without a bound and leaves in_ open, so a peer that ends at end of input must be told to
// finish first. A second call gives -1.
int PeerProcess::Wait() {
  if (!child_.running())
    return -1;
  return child_.Wait().ShellCode();
}

}  // namespace name_pipe_testing
