// Board-data pipe peer: the streaming side's client. Connects to PATH and
// prints every DATA_MSG_CONTENTS as
//   contents TOTAL DATA_LENGTH TEXT
// Its own commands: "login" and "logout" send DATA_MSG_LOGIN and
// DATA_MSG_LOGOUT. Exits 2 on a framing error.
#include <sys/socket.h>
#include <sys/un.h>

#include "name_pipe/testing/peer_common.h"

namespace {

void PrintContents(const char* message, uint32_t total) {
  std::string text(message + 12, total - 12);
  peer::Say("contents %u %u %s", total, peer::U32At(message, 8), text.c_str());
}

bool ParseContents(std::string* received) {
  return peer::ParseMessages(received, 12, PrintContents);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PATH [--uid N]\n", argv[0]);
    return 1;
  }
  peer::DropToUidArgument(argc, argv);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = peer::SocketAddress(argv[1]);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof(addr)) != 0) {
    peer::Say("connect failed %d", errno);
    return 1;
  }
  peer::Say("connected");
  peer::Peer p(fd, ParseContents, {{"login", 1}, {"logout", 2}}, 2);
  return p.Run();
}
