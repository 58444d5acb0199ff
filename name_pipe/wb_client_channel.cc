/*
 * Queues board frames on the frame pipe and turns the server's exit message into the exit
 * callback. InitPipeChannel has to succeed before frames are sent. Incoming bytes reach ReadData,
 * which leaves splitting them into messages to ReadPipeMessages and supplies a local Handler.
 */
#include "name_pipe/wb_client_channel.h"

#include "name_pipe/pipe_messages.h"

WB_ClientChannel::WB_ClientChannel(const char* pipe_name,
                                   PipeChannelCallback exit_callback,
                                   PipeChannelCallback error_callback,
                                   void* context)
    : PipeChannelUser(error_callback, context),
      pipe_name_(pipe_name ? pipe_name : ""),
      exit_callback_(exit_callback) {}

bool WB_ClientChannel::InitPipeChannel() {
  PipeChannel::WriteLimit limit;
  limit.max_messages = kMaxUnsentFrames;
  limit.policy = PipeChannel::WriteLimit::kDrop;
  channel_ =
      PipeChannel::CreatePipeChannel(false, kReadBufferSize, this, limit);
  return channel_ && channel_->ConnectServer(pipe_name_);
}

void WB_ClientChannel::SendWhiteBoardFrame(uint32_t width,
                                           uint32_t height,
                                           uint32_t data_length,
                                           const void* data) {
  // The message is 20 bytes longer than the pixels, an 8-byte header and three 4-byte fields: 4
  // bytes of pixels make 24.
  Send(WB_MSG_FRAME, {width, height, data_length}, data, data_length);
}

bool WB_ClientChannel::ReadData(fvector<char>* buffer) {
  struct Handler {
    WB_ClientChannel* self;
    const char* Name(uint32_t type) {
      return type == WB_MSG_EXIT ? "WB_MSG_EXIT" : nullptr;
    }
    // The server wants no more frames: reading ends.
    bool Handle(uint32_t type) {
      self->Notify(self->exit_callback_);
      // False stops the parsing too, so a second exit message in the same buffer causes no second
      // callback.
      return false;
    }
  } handler{this};
  return ReadPipeMessages(buffer, kReadBufferSize, handler);
}
