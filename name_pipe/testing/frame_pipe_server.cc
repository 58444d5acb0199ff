// Frame pipe peer: the streaming side's server. Binds PATH (or uses an
// already connected socket, --fd N), accepts one client and prints every
// frame message as
//   frame TYPE TOTAL WIDTH HEIGHT DATA_LENGTH FNV1A64_OF_DATA
// (--no-sum prints 0 for the checksum). Its own command: "exit" sends
// WB_MSG_EXIT. Exits 3 on a framing error.
#include <sys/socket.h>
#include <sys/un.h>

#include "name_pipe/testing/peer_common.h"

namespace {

bool g_sum = true;

void PrintFrame(const char* message, uint32_t total) {
  uint64_t sum = g_sum ? peer::Fnv1a(message + 20, total - 20) : 0;
  peer::Say("frame 0 %u %u %u %u %016llx", total, peer::U32At(message, 8),
            peer::U32At(message, 12), peer::U32At(message, 16),
            (unsigned long long)sum);
}

bool ParseFrames(std::string* received) {
  return peer::ParseMessages(received, 20, PrintFrame);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PATH|--fd N [--uid N] [--no-sum]\n", argv[0]);
    return 1;
  }
  g_sum = !peer::HasFlag(argc, argv, "--no-sum");
  int fd;
  if (strcmp(argv[1], "--fd") == 0 && argc > 2) {
    fd = atoi(argv[2]);
  } else {
    peer::DropToUidArgument(argc, argv);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = peer::SocketAddress(argv[1]);
    if (listener < 0 || bind(listener, (struct sockaddr*)&addr, sizeof(addr)) ||
        listen(listener, 8)) {
      peer::Say("listen failed %d", errno);
      return 1;
    }
    peer::Say("listening");
    fd = accept(listener, NULL, NULL);
    close(listener);
    unlink(argv[1]);
    if (fd < 0) {
      peer::Say("accept failed %d", errno);
      return 1;
    }
  }
  peer::Say("connected");
  peer::Peer p(fd, ParseFrames, {{"exit", 1}}, 3);
  return p.Run();
}
