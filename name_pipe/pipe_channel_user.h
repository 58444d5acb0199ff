// What the two pipe users share: the channel they own, the send buffer
// reused for every message, and the owner's context and error callback.
#ifndef LORVAN_NAME_PIPE_PIPE_CHANNEL_USER_H_
#define LORVAN_NAME_PIPE_PIPE_CHANNEL_USER_H_

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "name_pipe/pipe_channel.h"

class PipeChannelUser : public PipeChannel::ReadCallback {
 public:
  // Closes the channel (waiting until the loop has) and joins its thread.
  ~PipeChannelUser() override;
  // The connection ended or failed: the error callback, on the loop thread.
  void ReadError() override;

  PipeChannel* channel() const { return channel_; }

 protected:
  PipeChannelUser(PipeChannelCallback error_callback, void* context);

  // Frames one message in the send buffer and hands it to the channel.
  void Send(uint32_t type,
            std::initializer_list<uint32_t> fields,
            const void* data,
            uint32_t length);
  // Closes the channel, waiting for a running callback. Each reader's own
  // destructor calls it first: the loop may call ReadData until then, and
  // once the reader's part is gone that would reach a pure method.
  void CloseChannel() {
    if (channel_)
      channel_->CloseHandle(0xFFFFFFFFu);
  }
  // Runs an owner callback (when set) with the owner's context.
  void Notify(PipeChannelCallback callback) {
    if (callback)
      callback(context_);
  }

  PipeChannel* channel_ = nullptr;

 private:
  std::vector<char> send_buffer_;
  void* context_;
  PipeChannelCallback error_callback_;
};

#endif  // LORVAN_NAME_PIPE_PIPE_CHANNEL_USER_H_
