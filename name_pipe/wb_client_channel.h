// Client end of the frame pipe: sends rendered board frames to the
// streaming side's server and hears when it wants no more.
#ifndef LORVAN_NAME_PIPE_WB_CLIENT_CHANNEL_H_
#define LORVAN_NAME_PIPE_WB_CLIENT_CHANNEL_H_

#include <cstdint>
#include <string>

#include "name_pipe/pipe_channel_user.h"

class WB_ClientChannel : public PipeChannelUser {
 public:
  static constexpr unsigned kReadBufferSize = 35389440;
  // Frames are dropped while this many are not yet written: a server that
  // stops reading must not make the plug-in queue frames without end.
  static constexpr uint32_t kMaxUnsentFrames = 2;

  // Copies `pipe_name`; opens nothing. The callbacks run on the channel's
  // loop thread.
  WB_ClientChannel(const char* pipe_name,
                   PipeChannelCallback exit_callback,
                   PipeChannelCallback error_callback,
                   void* context);

  // Creates the client channel and connects to the pipe name (may block up
  // to the connect wait). Once per object.
  bool InitPipeChannel() override;
  // One WB_MSG_FRAME of `height` rows; only after InitPipeChannel succeeded.
  void SendWhiteBoardFrame(uint32_t width,
                           uint32_t height,
                           uint32_t data_length,
                           const void* data);
  bool ReadData(fvector<char>* buffer) override;
  ~WB_ClientChannel() override { CloseChannel(); }

 private:
  std::string pipe_name_;
  PipeChannelCallback exit_callback_;
};

#endif  // LORVAN_NAME_PIPE_WB_CLIENT_CHANNEL_H_
