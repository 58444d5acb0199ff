/*
 * Sends framed messages over the owned channel and passes connection errors on to the owner's
 * callback.
 */
#include "name_pipe/pipe_channel_user.h"

#include "name_pipe/pipe_messages.h"

PipeChannelUser::PipeChannelUser(PipeChannelCallback error_callback,
                                 void* context)
    : context_(context), error_callback_(error_callback) {}

PipeChannelUser::~PipeChannelUser() {
  DestroyPipeChannel(channel_);
}

void PipeChannelUser::ReadError() {
  Notify(error_callback_);
}

void PipeChannelUser::Send(uint32_t type,
                           std::initializer_list<uint32_t> fields,
                           const void* data,
                           uint32_t length) {
  // Without a channel, or when the total exceeds 32 bits, nothing is sent and the caller is not
  // told. Calls must not overlap: they share send_buffer_ without a lock.
  if (channel_ && BuildPipeMessage(&send_buffer_, type, fields, data, length))
    channel_->Write(send_buffer_.data(), send_buffer_.size());
}
