// Server end of the board-data pipe: listens under a generated name, sends
// the board's sync texts and hears the client log in and out.
#ifndef LORVAN_NAME_PIPE_DATA_SERVER_CHANNEL_H_
#define LORVAN_NAME_PIPE_DATA_SERVER_CHANNEL_H_

#include <cstdint>
#include <string>

#include "name_pipe/pipe_channel_user.h"

class Data_ServerChannel : public PipeChannelUser {
 public:
  static constexpr unsigned kReadBufferSize = 4194304;
  // Past this many bytes not yet written the connection is ended and the
  // error callback runs; the owner then renews the server.
  static constexpr uint64_t kMaxUnsentBytes = 64ull << 20;
  // A client that has not logged in this long after connecting is dropped,
  // and one that connects meanwhile takes its place: a hung or stray peer
  // cannot keep the board's client away. A logged-in client stays.
  static constexpr unsigned kLoginWaitMs = 5000;

  // Opens nothing. The callbacks (login and logout may be null) run on the
  // channel's loop thread.
  Data_ServerChannel(PipeChannelCallback login_callback,
                     PipeChannelCallback logout_callback,
                     PipeChannelCallback error_callback,
                     void* context);

  // Creates the server under a new name, listening. Once per object.
  bool InitPipeChannel() override;
  // The bare server name; empty without a channel.
  std::string ServerName();
  // One DATA_MSG_CONTENTS; only after InitPipeChannel succeeded.
  void SendDataToolContents(int32_t length, const char* text);
  bool ReadData(fvector<char>* buffer) override;
  bool PeerSettled() override;
  int SettlesWith(const fvector<char>& buffer) override;
  ~Data_ServerChannel() override { CloseChannel(); }

 private:
  PipeChannelCallback login_callback_;
  PipeChannelCallback logout_callback_;
  bool login_read_ = false;  // loop thread: a login since PeerSettled
};

#endif  // LORVAN_NAME_PIPE_DATA_SERVER_CHANNEL_H_
