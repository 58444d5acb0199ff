// Shared parts of the pipe peers, written on plain POSIX calls and on their
// own framing code, so a framing fault of the library cannot hide behind
// itself. A peer reads commands from stdin, one a line, and prints one line
// on stdout per event.
//
// Commands of every peer:
//   raw HEX                send these bytes in one write
//   msg TYPE TOTAL BODY    send a header (type, total length) and BODY zero
//                          bytes in one write
//   pause / resume         stop / go on reading the connection
//   flood                  send 8-byte messages of type 7 without end
//   close                  close the connection
//   quit                   end
#ifndef LORVAN_NAME_PIPE_TESTING_PEER_COMMON_H_
#define LORVAN_NAME_PIPE_TESTING_PEER_COMMON_H_

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>

#include "name_pipe/line_output.h"

namespace peer {

inline void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteFormattedLine(1, format, args);
  va_end(args);
}

inline uint32_t U32At(const char* bytes, size_t at) {
  const unsigned char* p = (const unsigned char*)bytes + at;
  return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void AppendU32(std::string* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes->push_back((char)((value >> (8 * i)) & 0xff));
}

inline uint64_t Fnv1a(const char* data, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= (unsigned char)data[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Writes everything (SIGPIPE is ignored by the peers and their drivers).
inline bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += n;
  }
  return true;
}

// Cuts the complete messages of type 0 off the front of `received`. Their
// length field is the last of `head_size` header bytes and counts the data
// behind it; each message goes to `print`. False on a framing error.
inline bool ParseMessages(std::string* received,
                          uint32_t head_size,
                          void (*print)(const char* message, uint32_t total)) {
  while (received->size() >= 8) {
    uint32_t type = U32At(received->data(), 0);
    uint32_t total = U32At(received->data(), 4);
    if (type != 0 || total < head_size) {
      Say("bad header %u %u", type, total);
      return false;
    }
    if (received->size() < total)
      return true;
    uint32_t length = U32At(received->data(), head_size - 4);
    if (total != head_size + length) {
      Say("bad length %u %u", total, length);
      return false;
    }
    print(received->data(), total);
    received->erase(0, total);
  }
  return true;
}

// "--uid N" among the arguments: become that user (group too) before the
// socket is made.
inline void DropToUidArgument(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--uid") != 0)
      continue;
    uid_t uid = (uid_t)atol(argv[i + 1]);
    if (setgroups(0, NULL) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
      Say("uid failed %d", errno);
      exit(4);
    }
  }
}

inline struct sockaddr_un SocketAddress(const char* path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path);
  return addr;
}

inline bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], flag) == 0)
      return true;
  return false;
}

// The connection and the stdin commands of one peer.
class Peer {
 public:
  // Cuts the bytes received so far into messages; false on a framing error
  // (the peer then ends with `framing_exit`).
  typedef bool (*Parser)(std::string* received);
  // A peer's own commands: each sends a bare header (total length 8) of
  // its type.
  typedef std::map<std::string, uint32_t> HeaderCommands;

  Peer(int fd, Parser parser, HeaderCommands commands, int framing_exit)
      : fd_(fd),
        parser_(parser),
        commands_(commands),
        framing_exit_(framing_exit) {
    signal(SIGPIPE, SIG_IGN);
  }

  int fd() const { return fd_; }

  void Send(const std::string& bytes) {
    if (fd_ >= 0 && WriteAll(fd_, bytes.data(), bytes.size()))
      Say("sent %zu", bytes.size());
    else
      Say("send failed");
  }

  void SendHeader(uint32_t type, uint32_t total, size_t body) {
    std::string bytes;
    AppendU32(&bytes, type);
    AppendU32(&bytes, total);
    bytes.append(body, '\0');
    Send(bytes);
  }

  int Run() {
    std::string line;
    for (;;) {
      struct pollfd fds[2] = {{0, POLLIN, 0}, {-1, 0, 0}};
      if (fd_ >= 0) {
        fds[1].fd = fd_;
        fds[1].events = (paused_ ? 0 : POLLIN) | (flooding_ ? POLLOUT : 0);
      }
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        return 1;
      }
      if (fds[0].revents) {
        char chunk[4096];
        ssize_t n = read(0, chunk, sizeof(chunk));
        if (n <= 0)
          return 0;
        line.append(chunk, n);
        size_t end;
        while ((end = line.find('\n')) != std::string::npos) {
          std::string one = line.substr(0, end);
          line.erase(0, end + 1);
          if (!Dispatch(one.c_str()))
            return 0;
        }
      }
      if (fd_ < 0)
        continue;
      if (flooding_ && (fds[1].revents & POLLOUT) && !Flood())
        return 0;
      if (!paused_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        int status = Receive();
        if (status >= 0)
          return status;
      }
    }
  }

 private:
  // -1 to go on, else the exit status.
  int Receive() {
    char chunk[1 << 16];
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      return -1;
    if (n <= 0) {
      if (!received_.empty()) {
        Say("bad truncated %zu", received_.size());
        return framing_exit_;
      }
      Say("eof");
      return 0;
    }
    received_.append(chunk, n);
    return parser_(&received_) ? -1 : framing_exit_;
  }

  bool Flood() {
    std::string bytes;
    for (int i = 0; i < 1024; ++i) {
      AppendU32(&bytes, 7);
      AppendU32(&bytes, 8);
    }
    ssize_t n =
        send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
      return true;
    if (n < 0) {
      Say("eof");
      return false;
    }
    return true;
  }

  bool Dispatch(const char* line) {
    unsigned type, total;
    size_t body;
    if (strncmp(line, "raw ", 4) == 0) {
      std::string bytes;
      for (const char* p = line + 4; p[0] && p[1]; p += 2) {
        char hex[3] = {p[0], p[1], 0};
        bytes.push_back((char)strtoul(hex, NULL, 16));
      }
      Send(bytes);
    } else if (sscanf(line, "msg %u %u %zu", &type, &total, &body) == 3) {
      SendHeader(type, total, body);
    } else if (strcmp(line, "pause") == 0) {
      paused_ = true;
      Say("paused");
    } else if (strcmp(line, "resume") == 0) {
      paused_ = false;
      Say("resumed");
    } else if (strcmp(line, "flood") == 0) {
      flooding_ = true;
      Say("flooding");
    } else if (strcmp(line, "close") == 0) {
      if (fd_ >= 0)
        close(fd_);
      fd_ = -1;
      Say("closed");
    } else if (strcmp(line, "quit") == 0) {
      return false;
    } else if (commands_.count(line)) {
      SendHeader(commands_[line], 8, 0);
    } else {
      Say("unknown command %s", line);
    }
    return true;
  }

  int fd_;
  Parser parser_;
  HeaderCommands commands_;
  int framing_exit_;
  bool paused_ = false;
  bool flooding_ = false;
  std::string received_;
};

}  // namespace peer

#endif  // LORVAN_NAME_PIPE_TESTING_PEER_COMMON_H_
