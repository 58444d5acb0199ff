// The libuv channel behind PipeChannel::CreatePipeChannel.
#ifndef LORVAN_NAME_PIPE_PIPE_CHANNEL_IMPL_H_
#define LORVAN_NAME_PIPE_PIPE_CHANNEL_IMPL_H_

#include <memory>
#include <string>
#include <thread>

#include "name_pipe/pipe_channel.h"

class PipeChannelImpl : public PipeChannel {
 public:
  PipeChannelImpl(bool is_server,
                  ReadCallback* reader,
                  WriteLimit limit,
                  unsigned settle_ms = 0);
  ~PipeChannelImpl() override;

  std::string ServerName() override;
  void Exit() override;
  bool ConnectServer(const std::string& name) override;
  void CloseHandle(unsigned limit) override;
  void Write(const char* data, unsigned length) override;
  bool InitInternal(unsigned buffer_size) override;
  WriteCounts GetWriteCounts() override;

 private:
  // Everything the loop thread touches: handles, buffers, queue, the reader.
  // Shared with the loop thread, so a detached thread never outlives it.
  struct Loop;

  bool StartThread();

  std::shared_ptr<Loop> loop_;
  const bool _is_server;
  bool initialized_ = false;
  bool connect_started_ = false;
  std::thread thread_;
  std::string server_name_;
};

#endif  // LORVAN_NAME_PIPE_PIPE_CHANNEL_IMPL_H_
