/*
 * Serves the board-data pipe: the channel hands received bytes to ReadData, which turns whole
 * messages into login and logout callbacks, while contents go out through Send. login_read_
 * carries a login from ReadData to the PeerSettled call that follows it. SettlesWith judges a
 * further connection's bytes without consuming them or running a callback.
 */
#include "name_pipe/data_server_channel.h"

#include "name_pipe/pipe_messages.h"

Data_ServerChannel::Data_ServerChannel(PipeChannelCallback login_callback,
                                       PipeChannelCallback logout_callback,
                                       PipeChannelCallback error_callback,
                                       void* context)
    : PipeChannelUser(error_callback, context),
      login_callback_(login_callback),
      logout_callback_(logout_callback) {}

bool Data_ServerChannel::InitPipeChannel() {
  PipeChannel::WriteLimit limit;
  limit.max_bytes = kMaxUnsentBytes;
  limit.policy = PipeChannel::WriteLimit::kEndConnection;
  channel_ = PipeChannel::CreatePipeChannel(true, kReadBufferSize, this, limit,
                                            kLoginWaitMs);
  return channel_ != nullptr;
}

std::string Data_ServerChannel::ServerName() {
  return channel_ ? channel_->ServerName() : std::string();
}

void Data_ServerChannel::SendDataToolContents(int32_t length,
                                              const char* text) {
  // For "hi" the message is 14 bytes: 8 of header, 4 of length and 2 of text.
  if (length >= 0)
    Send(DATA_MSG_CONTENTS, {static_cast<uint32_t>(length)}, text, length);
}

bool Data_ServerChannel::ReadData(fvector<char>* buffer) {
  struct Handler {
    Data_ServerChannel* self;
    const char* Name(uint32_t type) {
      if (type == DATA_MSG_LOGIN)
        return "DATA_MSG_LOGIN";
      return type == DATA_MSG_LOGOUT ? "DATA_MSG_LOGOUT" : nullptr;
    }
    // A login lets reading go on; a logout ends it.
    bool Handle(uint32_t type) {
      // Whatever is not a login counts as a logout here, so only types that Name knows may arrive.
      bool login = type == DATA_MSG_LOGIN;
      // Keeps a login found earlier in the same read when a logout follows it.
      self->login_read_ = self->login_read_ || login;
      self->Notify(login ? self->login_callback_ : self->logout_callback_);
      return login;
    }
  } handler{this};
  return ReadPipeMessages(buffer, kReadBufferSize, handler);
}

bool Data_ServerChannel::PeerSettled() {
  const bool settled = login_read_;
  login_read_ = false;
  return settled;
}

// A client that comes while another is attached must log in first.
int Data_ServerChannel::SettlesWith(const fvector<char>& buffer) {
  if (buffer.size() < kPipeHeaderSize)
    return 0;
  const uint32_t type = GetU32LE(buffer.data());
  const uint32_t total = GetU32LE(buffer.data() + 4);
  // The total includes the 8-byte header, so a bare login has 8; a total of 5 is refused at once.
  if (type != DATA_MSG_LOGIN || total < kPipeHeaderSize ||
      total > kReadBufferSize)
    return -1;
  return buffer.size() >= total ? 1 : 0;
}
