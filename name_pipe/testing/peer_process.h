// Test support: the pipe peers as child processes driven line by line.
#ifndef LORVAN_NAME_PIPE_TESTING_PEER_PROCESS_H_
#define LORVAN_NAME_PIPE_TESTING_PEER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/spawn.h"

namespace name_pipe_testing {

// Paths of the peer programs in the build tree.
std::string FramePipeServerProgram();
std::string BoardDataClientProgram();

class PeerProcess {
 public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // Kills a peer still running and reaps it.
  ~PeerProcess();

  // Starts argv[0] with stdin and stdout on pipes to us; `pass_fd`, when not
  // negative, becomes the child's fd 3.
  bool Start(const std::vector<std::string>& argv, int pass_fd = -1);
  // Writes `command` and a newline to the peer's stdin.
  bool Send(const std::string& command);
  // The next stdout line; false at end of output or when `bound` passes.
  bool ReadLine(std::string* line,
                std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Reads lines up to the first that starts with `prefix` (stored in
  // `line`); the lines before it go to `before`.
  bool WaitFor(const std::string& prefix,
               std::string* line = nullptr,
               std::vector<std::string>* before = nullptr,
               std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Waits for the peer to end: its exit status, 128 + signal, -1 on error.
  int Wait();
  // -1 once reaped.
  pid_t pid() const { return child_.running() ? child_.pid() : -1; }

 private:
  lorvan::ChildProcess child_;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace name_pipe_testing

#endif  // LORVAN_NAME_PIPE_TESTING_PEER_PROCESS_H_
